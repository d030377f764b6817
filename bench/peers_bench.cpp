// Time per stereo frame of this kernel beside other reverbs, in one run.
//
//   air_peers --kernel=LIB.so [--kernel=LIB.so...] [--rounds=N] [--seconds=S] [--block=N] URI...
//
// Every subject processes the same stereo noise at 48 kHz in blocks of 128
// frames (or N): a pass-through (the cost of the harness and the buffers),
// each kernel library given, with the host's default (studio) block (the
// ratios are to the first), the engine every front-end runs
// (airhost/engine.h: the input diffuser, the kernels and the dry signal) at
// the default preset on the first kernel, in its default quality and in
// eco; where the processor runs the x86-64 kernel four frames at a time,
// the same build of the kernel (builds/frame_loops.h) one frame at a time,
// bare and in the engine; and each LV2 plugin named by URI, run through
// lilv with its controls at their defaults. The subjects take turns, round
// after round, so that a change of machine load reaches them alike; each
// round processes S seconds of audio per subject, and the table gives the
// median of the rounds in ns per frame, with the ratio to the kernel. A
// plugin that does not load or instantiate is listed as skipped, with the
// reason.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"
#include "airhost/shared_library.h"
#include "builds/frame_loops.h"
#include "kernel/mixer_records.h"

namespace {

constexpr double k_rate = 48000;
// Frames per block: --block=N, 128 unless given; the largest is the
// array below.
constexpr int k_most_block = 4096;
int block_frames = 128;

// The process closures for kernels, engine and plugins capture raw pointers to objects that main
// owns elsewhere, so those objects must live until the last call. ns_per_frame gains one value per
// timed round.
struct Subject {
    std::string name;
    std::function<void(const float* in0, const float* in1, float* out0, float* out1)> process;  // one block
    std::vector<double> ns_per_frame;
};

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    air::host::NoiseSequence sequence(seed);
    std::vector<float> v(n);
    for (float& x : v) x = 0.25f * sequence.next_signed();
    return v;
}

// The kernel: one instance with its own records and rings.
struct KernelInstance {
    // Called without a check in process(), so main has to set it and refuse null before the first
    // block.
    GuitarAirMixerProcFn proc = nullptr;
    MixerCoefficients c{};
    MixerState state{};
    // The parentheses matter: they give that many zeroed floats, where a braced list would make a
    // vector holding the number itself.
    std::vector<float> ring = std::vector<float>(MIXER_MAIN_RING_FLOATS);
    std::vector<float> secondary = std::vector<float>(MIXER_SECONDARY_RING_FLOATS);

    void process(const float* in0, const float* in1, float* out0, float* out1) {
        MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0), 1, 0, 0, 0}, {const_cast<float*>(in1), 1, 0, 0, 0}};
        MixerChannelBuffer outputs[2] = {{out0, 1, 0, 0, 0}, {out1, 1, 0, 0, 0}};
        MixerDelayMemory delay{ring.data(), 0, 0, 0, secondary.data()};
        std::int32_t frames = 0;
        proc(inputs, 0, block_frames, outputs, 2, &frames, &c, &state, &delay);
    }
};

// The features plugins ask for: URIDs, and the block length and rate as
// options (fixed blocks of block_frames frames).
struct HostFeatures {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto& ids = static_cast<HostFeatures*>(h)->ids;
                         auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
                         return it->second;
                     }};
    std::int32_t block = block_frames;
    float rate = static_cast<float>(k_rate);
    LV2_Options_Option options[5];
    LV2_Feature map_feature{LV2_URID__map, &map};
    LV2_Feature options_feature{LV2_OPTIONS__options, options};
    LV2_Feature bounded_feature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature fixed_feature{LV2_BUF_SIZE__fixedBlockLength, nullptr};
    const LV2_Feature* list[5] = {&map_feature, &options_feature, &bounded_feature, &fixed_feature, nullptr};

    // The member initialisers have run by now, so map is ready and id() can be used to fill the
    // options.
    HostFeatures() {
        const LV2_URID int_type = id(LV2_ATOM__Int), float_type = id(LV2_ATOM__Float);
        const char* lengths[3] = {LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength,
                                  LV2_BUF_SIZE__nominalBlockLength};
        for (int i = 0; i < 3; ++i)
            options[i] = {LV2_OPTIONS_INSTANCE, 0, id(lengths[i]), sizeof block, int_type, &block};
        options[3] = {LV2_OPTIONS_INSTANCE, 0,          id("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                      sizeof rate,          float_type, &rate};
        options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }
    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

// One LV2 plugin instance with every port connected.
class PluginInstance {
public:
    PluginInstance(LilvWorld* world, const LilvPlugin* plugin, HostFeatures& host, std::string& why) {
        instance_ = lilv_plugin_instantiate(plugin, k_rate, host.list);
        if (!instance_) {
            why = "does not instantiate";
            return;
        }
        LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls_.resize(ports, 0.0f);
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool is_input = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio)) {
                (is_input ? audio_in_ : audio_out_).push_back(i);
            } else if (lilv_port_is_a(plugin, port, control)) {
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(plugin, port, &def, &min, &max);
                if (def)
                    controls_[i] = lilv_node_as_float(def);
                else if (min)
                    controls_[i] = lilv_node_as_float(min);
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                auto& buffer = atom_buffers_.emplace_back(std::make_unique<std::uint64_t[]>(512));
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.get());
                sequence->atom.type = host.id(LV2_ATOM__Sequence);
                sequence->atom.size = is_input ? sizeof(LV2_Atom_Sequence_Body) : 4096 - sizeof(LV2_Atom);
                lilv_instance_connect_port(instance_, i, buffer.get());
            } else {
                auto& buffer = scratch_.emplace_back(block_frames, 0.0f);
                lilv_instance_connect_port(instance_, i, buffer.data());
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(atom);
        if (audio_in_.empty() || audio_out_.empty() || audio_out_.size() > 2) {
            why = "has " + std::to_string(audio_in_.size()) + " audio inputs and " + std::to_string(audio_out_.size()) +
                  " outputs";
            return;
        }
        lilv_instance_activate(instance_);
        active_ = true;
    }
    ~PluginInstance() {
        if (!instance_) return;
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    bool ready() const { return active_; }
    std::size_t inputs() const { return audio_in_.size(); }

    // A mono-input plugin gets the sum of the two channels' halves.
    void process(const float* in0, const float* in1, float* out0, float* out1) {
        const float* ins[2] = {in0, in1};
        if (audio_in_.size() == 1) {
            for (int i = 0; i < block_frames; ++i) mono_[i] = 0.5f * (in0[i] + in1[i]);
            lilv_instance_connect_port(instance_, audio_in_[0], mono_);
        } else {
            for (std::size_t k = 0; k < audio_in_.size(); ++k)
                lilv_instance_connect_port(instance_, audio_in_[k], const_cast<float*>(ins[k % 2]));
        }
        float* outs[2] = {out0, out1};
        for (std::size_t k = 0; k < audio_out_.size(); ++k)
            lilv_instance_connect_port(instance_, audio_out_[k], outs[k]);
        lilv_instance_run(instance_, block_frames);
        if (audio_out_.size() == 1) std::memcpy(out1, out0, sizeof(float) * block_frames);
    }

private:
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    std::vector<std::uint32_t> audio_in_, audio_out_;
    std::vector<float> controls_;
    std::vector<std::vector<float>> scratch_;
    std::vector<std::unique_ptr<std::uint64_t[]>> atom_buffers_;
    float mono_[k_most_block] = {};
};

// Takes a copy, so sorting leaves the caller's round order alone. An even count averages the
// middle two: 1, 2, 3, 4 gives 0.5 * (2 + 3) = 2.5. The list must not be empty; main ensures that
// by running at least one timed round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> kernel_paths;
    int rounds = 15;
    double seconds = 1.0;
    std::vector<std::string> uris;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--kernel=", 0) == 0)
            kernel_paths.push_back(arg.substr(9));
        else if (arg.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::stoi(arg.substr(9)));
        else if (arg.rfind("--seconds=", 0) == 0)
            seconds = std::max(0.01, std::stod(arg.substr(10)));
        else if (arg.rfind("--block=", 0) == 0)
            block_frames = std::clamp(std::stoi(arg.substr(8)), 1, k_most_block);
        else
            uris.push_back(arg);
    }
    if (kernel_paths.empty()) {
        std::fprintf(stderr,
                     "usage: air_peers --kernel=LIB.so [--kernel=LIB.so...] [--rounds=N] [--seconds=S] [--block=N] "
                     "URI...\n");
        return 2;
    }

    const int blocks = static_cast<int>(seconds * k_rate / block_frames);
    const std::size_t frames = static_cast<std::size_t>(blocks) * block_frames;
    const std::vector<float> in0 = noise(frames, 1), in1 = noise(frames, 2);
    std::vector<float> out0(block_frames), out1(block_frames);

    std::vector<Subject> subjects;
    subjects.push_back({"pass-through",
                        [](const float* a, const float* b, float* x, float* y) {
                            std::memcpy(x, a, sizeof(float) * block_frames);
                            std::memcpy(y, b, sizeof(float) * block_frames);
                        },
                        {}});

    std::vector<air::host::SharedLibrary> libraries;
    std::vector<std::unique_ptr<KernelInstance>> kernels;
    for (const std::string& path : kernel_paths) {
        std::string why;
        air::host::SharedLibrary library = air::host::SharedLibrary::open(path, why);
        if (!library) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        auto kernel = std::make_unique<KernelInstance>();
        kernel->proc = library.entry();
        libraries.push_back(std::move(library));
        air::host::Blocks blocks;
        if (!kernel->proc ||
            air::host::design_into(air::host::Settings{}, k_rate, blocks).status != air::host::DesignStatus::ok) {
            std::fprintf(stderr, "no GuitarAirMixerProc in %s, or no design\n", path.c_str());
            return 1;
        }
        kernel->c = blocks.c;
        subjects.push_back(
            {"kernel " + path,
             [k = kernel.get()](const float* a, const float* b, float* x, float* y) { k->process(a, b, x, y); },
             {}});
        kernels.push_back(std::move(kernel));
    }

    // The default preset's engine on the first kernel, as a plugin runs it.
    auto engine = std::make_unique<air::host::Engine>(k_rate, kernels.front()->proc);
    engine->start(air::host::Settings{});
    subjects.push_back({"engine, default preset (first kernel)",
                        [e = engine.get()](const float* a, const float* b, float* x, float* y) {
                            e->process(a, b, x, y, block_frames);
                        },
                        {}});
    // The same in eco quality: one network where the default runs two.
    air::host::Settings eco;
    eco.quality = 0;
    auto eco_engine = std::make_unique<air::host::Engine>(k_rate, kernels.front()->proc);
    eco_engine->start(eco);
    subjects.push_back({"engine, default preset in eco (first kernel)",
                        [e = eco_engine.get()](const float* a, const float* b, float* x, float* y) {
                            e->process(a, b, x, y, block_frames);
                        },
                        {}});

    // The one-frame loop of the build the engine's library is (gen3
    // GENERIC_MULTI_CORE: flush and zero denormals, no offset), beside the
    // library's own choice, bare and in the engine.
    std::unique_ptr<KernelInstance> one_frame;
    std::unique_ptr<air::host::Engine> one_frame_engine;
    if (air::four_frame_loop_available()) {
        one_frame = std::make_unique<KernelInstance>();
        one_frame->proc = air::k_frame_loop_kernels[0].one_frame;
        one_frame->c = kernels.front()->c;
        subjects.push_back(
            {"kernel, one frame at a time (same build)",
             [k = one_frame.get()](const float* a, const float* b, float* x, float* y) { k->process(a, b, x, y); },
             {}});
        one_frame_engine = std::make_unique<air::host::Engine>(k_rate, one_frame->proc);
        one_frame_engine->start(air::host::Settings{});
        subjects.push_back({"engine, one frame at a time",
                            [e = one_frame_engine.get()](const float* a, const float* b, float* x, float* y) {
                                e->process(a, b, x, y, block_frames);
                            },
                            {}});
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    HostFeatures host;
    std::vector<std::unique_ptr<PluginInstance>> instances;
    for (const std::string& uri : uris) {
        LilvNode* node = lilv_new_uri(world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(plugins, node);
        lilv_node_free(node);
        if (!plugin) {
            std::printf("skipped  %s: not installed\n", uri.c_str());
            continue;
        }
        LilvNode* label = lilv_plugin_get_name(plugin);
        const std::string name = lilv_node_as_string(label);
        lilv_node_free(label);
        std::string why;
        auto instance = std::make_unique<PluginInstance>(world, plugin, host, why);
        if (!instance->ready()) {
            std::printf("skipped  %s (%s): %s\n", name.c_str(), uri.c_str(), why.c_str());
            continue;
        }
        PluginInstance* p = instance.get();
        subjects.push_back({name + (p->inputs() == 1 ? " [mono in]" : ""),
                            [p](const float* a, const float* b, float* x, float* y) { p->process(a, b, x, y); },
                            {}});
        instances.push_back(std::move(instance));
    }

    // One warm-up round, then the timed rounds, the subjects taking turns.
    for (int r = 0; r <= rounds; ++r)
        for (Subject& s : subjects) {
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < blocks; ++b) {
                const std::size_t at = static_cast<std::size_t>(b) * block_frames;
                s.process(in0.data() + at, in1.data() + at, out0.data(), out1.data());
            }
            const auto stop = std::chrono::steady_clock::now();
            if (r > 0)
                s.ns_per_frame.push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                                         static_cast<double>(frames));
        }

    const double ours = median(subjects[1].ns_per_frame);
    const std::string title = "ns per stereo frame, 48 kHz, " + std::to_string(block_frames) + "-frame blocks";
    std::printf("\n%-52s %12s %14s\n", title.c_str(), "median", "vs kernel");
    for (const Subject& s : subjects) {
        const double m = median(s.ns_per_frame);
        std::printf("%-52s %12.1f %13.2fx\n", s.name.c_str(), m, m / ours);
    }
    std::printf("(%d rounds of %.2f s of audio per subject; the ratio above 1 means slower than the kernel)\n", rounds,
                seconds);

    instances.clear();
    lilv_world_free(world);
    return 0;
}
