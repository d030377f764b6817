// A minimal CLAP host over the C headers DPF ships: loads the plugin,
// scans its parameters, processes blocks with parameter events and saves
// and restores state: the Format of formats.h for CLAP.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/process.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "formats.h"
#include "module.h"

namespace air::dpf::test {
namespace {

// What the GUI driver offers a plugin's window: the gui callbacks (all
// accepted) and, on Linux, one timer, which the driver fires itself.
const clap_host_gui k_host_gui = {
    [](const clap_host*) {},
    [](const clap_host*, uint32_t, uint32_t) { return true; },
    [](const clap_host*) { return true; },
    [](const clap_host*) { return true; },
    [](const clap_host*, bool) {},
};
// A registration gets id 1 whatever period it asks for, and run_gui passes the same 1 to on_timer,
// so the two must change together.
const clap_host_timer_support k_host_timer = {
    [](const clap_host*, uint32_t, clap_id* id) {
        *id = 1;
        return true;
    },
    [](const clap_host*, clap_id) { return true; },
};

// The host, offering the extensions that get_extension returns; its
// requests (restart, process, callback) are ignored.
constexpr clap_host test_host(decltype(clap_host::get_extension) get_extension) {
    // The host data stays null because these hosts are shared constants; ClapInstance fills it in
    // its own copy.
    return {
        CLAP_VERSION_INIT,
        nullptr,
        "air format test host",
        "GuitarAirMixer",
        "",
        "1.0",
        get_extension,
        [](const clap_host*) {},
        [](const clap_host*) {},
        [](const clap_host*) {},
    };
}

// The host run_gui uses. Ids are compared as text, since the plugin's string lives in another
// binary and has another address. The tail id gets null here, so an instance on this host counts
// no tail notices.
const clap_host k_gui_host = test_host([](const clap_host*, const char* id) -> const void* {
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &k_host_gui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &k_host_timer;
    return nullptr;
});

// The tail extension (the CLAP headers DPF ships do not declare it): the
// plugin's get, and the host's changed, which counts into the instance.
struct PluginTail {
    uint32_t (*get)(const clap_plugin*);
};
struct HostTail {
    void (*changed)(const clap_host*);
};
// The cast holds only while host_data points to an int, which the ClapInstance constructor
// arranges before the plugin is created.
const HostTail k_host_tail = {[](const clap_host* host) { ++*static_cast<int*>(host->host_data); }};

const clap_host k_host = test_host([](const clap_host*, const char* id) -> const void* {
    return std::strcmp(id, "clap.tail") == 0 ? &k_host_tail : nullptr;
});

// The parameter events of one block, all at its first frame.
struct EventList {
    std::vector<clap_event_param_value> events;
    // The context is this object's own address, so an EventList has to stay where it was built: a
    // copy's callbacks would go on reading the original's events.
    clap_input_events in{this,
                         [](const clap_input_events* l) {
                             return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->events.size());
                         },
                         [](const clap_input_events* l, uint32_t i) {
                             // The header is the first member of the event, so the plugin can read
                             // the type there and then treat the same address as the whole
                             // parameter event. The pointer holds until the vector changes, which
                             // is after the plugin's process call has returned.
                             return &static_cast<const EventList*>(l->ctx)->events[i].header;
                         }};
};

// One plugin instance, active and processing from the end of the constructor to the destructor.
// set() queues events, process() hands them over with the next block, and save(), load(), values()
// and tail() ask the plugin directly.
class ClapInstance : public Instance {
public:
    ClapInstance(const clap_plugin_factory* factory, const char* id, double rate, uint32_t max_block,
                 const clap_host* host = &k_host, bool mono_input = false)
        : mono_(mono_input) {
        // The host's data is the instance's count of tail notices.
        host_ = *host;
        host_.host_data = &tail_notices;
        // The plugin keeps the host pointer for its whole life, so it gets the address of the
        // member copy and not of the shared constant. The host data is already filled in, as the
        // plugin may call the host from init on.
        plugin_ = factory->create_plugin(factory, &host_, id);
        if (!plugin_ || !plugin_->init(plugin_)) throw std::runtime_error("the plugin did not initialise");
        params_ = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        if (!params_ || !state_) throw std::runtime_error("the plugin has no params or state extension");
        // The port layout can be changed only while the plugin is inactive, so this comes before
        // activate. It also comes before the port is read, so that input_channels describes the
        // chosen layout.
        if (mono_input) select_mono();
        const auto* ports =
            static_cast<const clap_plugin_audio_ports*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        clap_audio_port_info port{};
        if (!ports || ports->count(plugin_, true) != 1 || !ports->get(plugin_, 0, true, &port))
            throw std::runtime_error("the plugin has not one audio input port");
        input_channels = port.channel_count;
        // Blocks may be from 1 to max_block frames long; a caller of process() must keep within
        // that range.
        if (!plugin_->activate(plugin_, rate, 1, max_block)) throw std::runtime_error("the plugin did not activate");
        if (!plugin_->start_processing(plugin_)) throw std::runtime_error("the plugin did not start processing");
    }
    // Undoes the constructor's steps in reverse, the order CLAP requires: processing stops before
    // deactivation, and destroy comes last.
    ~ClapInstance() override {
        plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
        plugin_->destroy(plugin_);
    }

    // Nothing reaches the plugin until the next process(). Values set before it stay in the order
    // of the calls, so of two for one id the later is read last.
    void set(uint32_t id, double plain) override {
        clap_event_param_value e{};
        // The second field is the event's time within the block: frame 0, so the value holds from
        // the block's first sample.
        e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = -1;
        // Here -1 is CLAP's wildcard: the value is for the parameter as a whole, not for one note,
        // port, channel or key.
        e.port_index = e.channel = e.key = -1;
        e.value = plain;
        pending_.events.push_back(e);
    }
    // False tells the caller that no preset was chosen; program() and presets() answer in the same
    // way with -1 and an empty list.
    bool select_preset(std::size_t) override { return false; }

    void process(const float* in0, const float* in1, float* out0, float* out1, uint32_t n) override {
        // CLAP uses one buffer type for input and output, with pointers to non-const samples,
        // hence the casts.
        float* ins[2] = {const_cast<float*>(in0), const_cast<float*>(in1)};
        float* outs[2] = {out0, out1};
        // With the mono layout the channel count is 1, so the plugin is shown in0 alone and in1
        // goes unused.
        clap_audio_buffer in{ins, nullptr, mono_ ? 1u : 2u, 0, 0};
        clap_audio_buffer out{outs, nullptr, 2, 0, 0};
        clap_process p{};
        // The running frame count: three blocks of 256 start at 0, 256 and 512. The transport
        // pointer stays null, which in CLAP means a free-running host.
        p.steady_time = frame_;
        p.frames_count = n;
        p.audio_inputs = &in;
        p.audio_outputs = &out;
        p.audio_inputs_count = p.audio_outputs_count = 1;
        p.in_events = &pending_.in;
        p.out_events = &output_;
        // Only the plugin's own call lies between the two watch calls; filling the structures
        // before and clearing the events after are the host's work and stay outside.
        watch(true);
        const clap_process_status status = plugin_->process(plugin_, &p);
        watch(false);
        if (status == CLAP_PROCESS_ERROR) throw std::runtime_error("process failed");
        // Without this the same values would be sent again with the next block. A block that fails
        // throws before this point, so its events stay queued and the frame count does not move.
        pending_.events.clear();
        frame_ += n;
    }

    std::vector<uint8_t> save() override {
        std::vector<uint8_t> bytes;
        clap_ostream s{&bytes, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                           auto& b = *static_cast<std::vector<uint8_t>*>(s->ctx);
                           b.insert(b.end(), static_cast<const uint8_t*>(data),
                                    static_cast<const uint8_t*>(data) + size);
                           // Reporting the full size tells the plugin that all of it was written,
                           // so it need not offer a remainder again.
                           return static_cast<int64_t>(size);
                       }};
        // A refused save drops whatever was written before the refusal, so the caller sees an
        // empty vector and not half a state.
        if (!state_->save(plugin_, &s)) bytes.clear();
        return bytes;
    }
    bool load(const std::vector<uint8_t>& state) override {
        struct Reader {
            const std::vector<uint8_t>* bytes;
            std::size_t at;
        } reader{&state, 0};
        clap_istream s{&reader, [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
                           auto& r = *static_cast<Reader*>(s->ctx);
                           // Hands out at most what is left, and 0 marks the end. With 10 bytes
                           // and requests of 8, the plugin gets 8, then 2, then 0.
                           const uint64_t n = std::min<uint64_t>(size, r.bytes->size() - r.at);
                           // An empty vector's data() may be null, which memcpy must not be given
                           // even for zero bytes.
                           if (n) std::memcpy(data, r.bytes->data() + r.at, n);
                           r.at += n;
                           return static_cast<int64_t>(n);
                       }};
        return state_->load(plugin_, &s);
    }

    // One entry per parameter, in the plugin's order. One that cannot be read keeps its place with
    // its index as id and NaN as value, and NaN equals nothing, so comparing two lists shows the
    // failure.
    std::vector<std::pair<uint32_t, double>> values() override {
        std::vector<std::pair<uint32_t, double>> out;
        for (uint32_t i = 0, n = params_->count(plugin_); i < n; ++i) {
            clap_param_info info{};
            double value = std::nan("");
            if (params_->get_info(plugin_, i, &info) && params_->get_value(plugin_, info.id, &value))
                out.emplace_back(info.id, value);
            else
                out.emplace_back(i, std::nan(""));
        }
        return out;
    }
    int program() override { return -1; }
    uint32_t tail() override {
        const auto* ext = static_cast<const PluginTail*>(plugin_->get_extension(plugin_, "clap.tail"));
        // A plugin without the extension counts as having no tail.
        return ext ? ext->get(plugin_) : 0;
    }

    const clap_plugin* plugin() const { return plugin_; }
    // Parameter values the plugin has sent the host (its GUI's edits).
    long output_values() const { return output_values_.load(); }
    const clap_plugin_params* params() const { return params_; }

private:
    // The mono configuration from the audio-ports-config extension, which
    // the CLAP headers DPF ships do not declare.
    void select_mono() {
        // The plugin writes through this struct, so the order and types of its fields have to
        // match the extension's own declaration exactly; the same goes for the function table
        // below.
        struct Config {
            clap_id id;
            char name[CLAP_NAME_SIZE];
            uint32_t input_port_count, output_port_count;
            bool has_main_input;
            uint32_t main_input_channel_count;
            const char* main_input_port_type;
            bool has_main_output;
            uint32_t main_output_channel_count;
            const char* main_output_port_type;
        };
        struct Configs {
            uint32_t (*count)(const clap_plugin*);
            bool (*get)(const clap_plugin*, uint32_t, Config*);
            bool (*select)(const clap_plugin*, clap_id);
        };
        const auto* configs = static_cast<const Configs*>(plugin_->get_extension(plugin_, "clap.audio-ports-config"));
        if (!configs) throw std::runtime_error("the plugin offers no audio-ports configurations");
        // Takes the first configuration with one main input channel and two main output channels.
        // If the plugin refuses it, that is an error and no later one is tried.
        for (uint32_t i = 0, n = configs->count(plugin_); i < n; ++i) {
            Config c{};
            if (configs->get(plugin_, i, &c) && c.has_main_input && c.main_input_channel_count == 1 &&
                c.has_main_output && c.main_output_channel_count == 2 &&
                std::strcmp(c.main_input_port_type, CLAP_PORT_MONO) == 0) {
                if (!configs->select(plugin_, c.id)) throw std::runtime_error("the mono configuration was refused");
                return;
            }
        }
        throw std::runtime_error("the plugin offers no mono in, stereo out configuration");
    }

    bool mono_ = false;
    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_params* params_ = nullptr;
    const clap_plugin_state* state_ = nullptr;
    EventList pending_;  // filled before process(), read by the plugin only
    // Atomic because run_gui reads it on the main thread while process() adds to it on the audio
    // thread.
    std::atomic<long> output_values_{0};
    const clap_output_events output_{
        this, [](const clap_output_events* list, const clap_event_header* e) {
            // Only parameter values in CLAP's core event space are counted; other events are
            // accepted too, but leave the count alone.
            if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
                ++static_cast<ClapInstance*>(list->ctx)->output_values_;
            return true;
        }};
    int64_t frame_ = 0;
};

// The loaded plugin binary and its factory. Instances call code in that binary, so each must be
// gone before the ClapFormat that made it.
class ClapFormat : public Format {
public:
    explicit ClapFormat(const std::string& path) : module_(path) {
        entry_ = static_cast<const clap_plugin_entry*>(module_.symbol("clap_entry"));
        if (!entry_->init(path.c_str())) throw std::runtime_error("clap_entry.init failed");
        factory_ = static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (!factory_ || factory_->get_plugin_count(factory_) != 1)
            throw std::runtime_error("the plugin factory does not offer one plugin");
        // Copied into a string of our own, so create() does not depend on the descriptor staying
        // in place.
        id_ = factory_->get_plugin_descriptor(factory_, 0)->id;
    }
    ~ClapFormat() override { entry_->deinit(); }

    const char* name() const override { return "CLAP"; }
    bool has_units() const override { return false; }
    bool has_groups() const override { return true; }

    // CLAP describes parameters through a plugin instance and not the factory, so one is made for
    // the scan and destroyed on return.
    std::vector<ParameterInfo> parameters() override {
        ClapInstance instance(factory_, id_.c_str(), k_rate, k_max_block);
        const auto* params = instance.params();
        std::vector<ParameterInfo> out;
        for (uint32_t i = 0, n = params->count(instance.plugin()); i < n; ++i) {
            clap_param_info info{};
            if (!params->get_info(instance.plugin(), i, &info)) throw std::runtime_error("get_info failed");
            ParameterInfo p;
            p.id = info.id;
            p.name = info.name;
            p.min = info.min_value;
            p.max = info.max_value;
            p.def = info.default_value;
            p.bypass = (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
            // The module path is "group/symbol"; the group is shown capitalised.
            const std::string module = info.module;
            p.module = module;
            // For "space/size" the group is "space", shown as "Space". A path without a slash is
            // taken whole, since find then returns npos, and an empty path leaves the group empty,
            // which the next line checks before touching its first letter.
            p.group = module.substr(0, module.find('/'));
            if (!p.group.empty()) p.group[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p.group[0])));
            char text[CLAP_NAME_SIZE] = {};
            // The plugin's own wording of the minimum; if it gives none, bottom_text keeps its
            // default.
            if (params->value_to_text(instance.plugin(), info.id, info.min_value, text, sizeof text))
                p.bottom_text = text;
            out.push_back(p);
        }
        return out;
    }
    std::vector<std::string> presets() override { return {}; }
    std::unique_ptr<Instance> create(double rate, uint32_t max_block, bool mono_input = false) override {
        return std::make_unique<ClapInstance>(factory_, id_.c_str(), rate, max_block, &k_host, mono_input);
    }
    std::string version() override { return factory_->get_plugin_descriptor(factory_, 0)->version; }

    int run_gui(long edits_wanted);

private:
    // Declared first and so destroyed last: entry_ and factory_ point into the binary, and the
    // destructor still calls deinit through it.
    Module module_;
    const clap_plugin_entry* entry_ = nullptr;
    const clap_plugin_factory* factory_ = nullptr;
    std::string id_;
};

}  // namespace

// The plugin's own floating window, resized to 1.5 times its size when
// the driver (window_test.sh) asks, while another thread processes audio
// through the same instance without pause: the window's life never stops
// the audio. The driver asks by making a file in the working folder:
// "resize", then "close"; the host prints each step once it is done
// ("shown", "edits", "resized", flushed), so that the driver waits for
// what happened, never for a time. The edits made in the window (by
// xdotool) reach the host through process(): at least `edits_wanted`
// parameter values.
int ClapFormat::run_gui(long edits_wanted) {
#ifdef _WIN32
    const char* api = CLAP_WINDOW_API_WIN32;
#else
    const char* api = CLAP_WINDOW_API_X11;
#endif
    // Made with k_gui_host, as the default host offers neither the gui nor the timer extension.
    ClapInstance instance(factory_, id_.c_str(), k_rate, k_max_block, &k_gui_host);
    const clap_plugin* plugin = instance.plugin();
    const auto* gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    const auto* timer =
        static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (!gui || !gui->is_api_supported(plugin, api, true) || !gui->create(plugin, api, true)) {
        std::cout << "FAILED: the plugin offers no floating " << api << " window\n";
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256), out_l(256), out_r(256);
        for (long k = 0; !stop.load(); ++k) {
            // The phase runs on across blocks: block 0 ends at sample 255 and block 1 starts at
            // 256, so the tone has no jump at the seams.
            for (std::size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = 0.2f * static_cast<float>(std::sin(0.05 * double(k * 256 + long(i))));
            instance.process(l.data(), r.data(), out_l.data(), out_r.data(), 256);
            blocks.fetch_add(1);
        }
    });
    const auto asked = [](const char* name) { return std::ifstream(name).good(); };
    uint32_t width = 0, height = 0;
    // Both start at 0, so a size the plugin does not report shows up as a failure at the end.
    gui->get_size(plugin, &width, &height);
    gui->suggest_title(plugin, "Guitar Air Mixer");
    gui->show(plugin);
    std::cout << "shown " << width << "x" << height << std::endl;
    // Blocks processed before the window was shown are subtracted later, so that they cannot hide
    // a stall.
    const long shown_at = blocks.load();
    const auto start = std::chrono::steady_clock::now();
    bool resized = false, resize_asked = false, edits_seen = false, closed = false;
    // A driver that never asks to close: the host gives up after this long.
    const double limit = 300;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limit) {
        // With no edits wanted this line is not printed at all; otherwise it is printed once, when
        // the count first reaches the number.
        if (!edits_seen && edits_wanted > 0 && instance.output_values() >= edits_wanted) {
            edits_seen = true;
            std::cout << "edits " << instance.output_values() << std::endl;
        }
        // The file is not removed once seen, so the flag keeps the resize from being repeated on
        // each turn of the loop. If "close" is there as well, the resize still comes first.
        if (!resize_asked && asked("resize")) {
            resize_asked = true;
            // Multiplied before dividing, as 3 / 2 alone would be 1 in integers: 760x440 becomes
            // 1140x660. A plugin that cannot resize is not asked to, and counts as refusing.
            resized = gui->can_resize(plugin) && gui->set_size(plugin, width * 3 / 2, height * 3 / 2);
            std::cout << "resized to " << width * 3 / 2 << "x" << height * 3 / 2 << (resized ? "" : " refused")
                      << std::endl;
        }
        if (asked("close")) {
            closed = true;
            break;
        }
#ifdef _WIN32
        MSG msg;
        // PeekMessage returns at once when the queue is empty, so the loop goes on to the timer
        // and the driver's files; the window gets its input and painting through this queue.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
#endif
        if (timer) timer->on_timer(plugin, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken before the window is hidden, so blocks processed during teardown do not count.
    const long during = blocks.load() - shown_at;
    gui->hide(plugin);
    // The audio thread is still running here, so closing the window is also done under processing.
    gui->destroy(plugin);
    stop.store(true);
    // The thread uses the instance and the locals above, so it must end before they go. The edits
    // are read after it, so that those sent with the last block are included.
    audio.join();
    const long edits = instance.output_values();
    std::cout << "window " << width << "x" << height << " shown for " << seconds << " s; " << during
              << " blocks processed meanwhile; " << edits << " parameter values from the window reached the host\n";
    // The message below tests the same conditions in the same order and names the first that
    // failed. The last needs no test of its own: if the others hold, it is the edits that fell
    // short.
    if (!closed || width == 0 || height == 0 || !resized || during < 100 || edits < edits_wanted) {
        std::cout << "FAILED: "
                  << (!closed                     ? "no request to close within the host's limit"
                      : width == 0 || height == 0 ? "no window size"
                      : !resized                  ? "no resize"
                      : during < 100              ? "audio stalled"
                                                  : "the window's edits did not reach the host")
                  << "\n";
        return 1;
    }
    return 0;
}

std::unique_ptr<Format> open_clap(const std::string& path) { return std::make_unique<ClapFormat>(path); }

// run_gui is not part of Format, so the concrete type is used; the temporary keeps the binary
// loaded until run_gui has returned.
int run_clap_gui(const std::string& path, long edits_wanted) { return ClapFormat(path).run_gui(edits_wanted); }

}  // namespace air::dpf::test
