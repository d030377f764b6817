// What the engine costs per frame, beside the bare kernel (the library it
// runs, called directly): steady, while a level glides, while a tone
// glides (its weights in two-frame steps), while the layout crossfades, and
// in the block where a crossfade starts. A change every block keeps a move
// under way all the time. And the default preset's engine over the bare
// kernel as one figure, the two taking turns block by block so that a
// change of machine load reaches both alike. Where the processor runs the
// x86-64 kernel four frames at a time, the same build one frame at a time
// (builds/frame_loops.h), bare and in the engine, beside it.
//
//   air_engine_bench --count-instructions
//       under valgrind --tool=callgrind --collect-atstart=no: the bare
//       kernel and the steady engine, both loops, at 64 and 128 frames a
//       block, each set's count dumped as "ir <subject> <frames> <frames
//       processed>".
//
// Fine quality (the default, two networks) throughout, and eco (one) steady
// and in turn with the kernel; the engine's memory, the same in both, as a
// counter of the steady run.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "builds/frame_loops.h"
#include "frame_bench.h"

namespace {

namespace host = air::host;
using air::bench::Audio;
using air::bench::k_rate;
using air::bench::set_frames;

// The library the plugin compiles in, from the gen<N> folders beside this
// program in the build tree.
const host::Library& library() {
    static const host::Library l = [] {
        host::use_library_dir(host::executable_dir());
        return host::Library(host::library_path(3, "GENERIC_MULTI_CORE"));
    }();
    return l;
}

void BM_BareKernel(benchmark::State& state) { air::bench::run_bare_kernel(state, library()); }
// The same build as the library, one frame at a time.
GuitarAirMixerProcFn one_frame() { return air::k_frame_loop_kernels[0].one_frame; }
void BM_BareKernelOneFrame(benchmark::State& state) { air::bench::run_bare_kernel(state, one_frame()); }

host::Settings in_quality(double quality) {
    host::Settings s;
    s.quality = quality;
    return s;
}

// Every block, the setting alternates between two values (none: steady).
void run_engine(benchmark::State& state, double host::Settings::*field, double first, double second,
                GuitarAirMixerProcFn proc = nullptr, double quality = 1) {
    const auto frames = static_cast<int>(state.range(0));
    Audio a(static_cast<std::size_t>(frames));
    auto e = std::make_unique<host::Engine>(k_rate, proc ? proc : library().proc());
    host::Settings s = in_quality(quality);
    e->start(s);
    bool flip = false;
    for (auto _ : state) {
        if (field) {
            s.*field = (flip = !flip) ? first : second;
            e->change(s);
        }
        e->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), frames);
        benchmark::DoNotOptimize(a.out_l.data());
    }
    set_frames(state);
}

void BM_EngineSteady(benchmark::State& state) {
    run_engine(state, nullptr, 0, 0);
    state.counters["bytes"] = double(sizeof(host::Engine));
}
void BM_EngineSteadyOneFrame(benchmark::State& state) { run_engine(state, nullptr, 0, 0, one_frame()); }
void BM_EngineSteadyEco(benchmark::State& state) { run_engine(state, nullptr, 0, 0, nullptr, 0); }
// The send and dry levels move frame by frame around the kernel.
void BM_EngineLevelGliding(benchmark::State& state) { run_engine(state, &host::Settings::wet_db, -12, -6); }
// The tone's weights move in the kernel, in two-frame steps.
void BM_EngineToneGliding(benchmark::State& state) { run_engine(state, &host::Settings::damping_hz, 4000, 8000); }
// Two networks run all the time (building or fading).
void BM_EngineCrossfading(benchmark::State& state) { run_engine(state, &host::Settings::size_m, 7, 15); }

// The kernel and the engine at the default preset take turns on the same
// input, a block each; the counter engine_over_kernel is the ratio of their
// summed times (the time reported is both together).
void run_engine_over_kernel(benchmark::State& state, double quality) {
    using clock = std::chrono::steady_clock;
    const auto frames = static_cast<int>(state.range(0));
    Audio a(static_cast<std::size_t>(frames));
    const host::Design d = host::design(in_quality(quality), k_rate);
    host::Instance instance;
    auto e = std::make_unique<host::Engine>(k_rate, library().proc());
    e->start(in_quality(quality));
    clock::duration kernel{}, engine{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        instance.process(library().proc(), d.c, a.l.data(), 1, a.r.data(), 1, a.out_l.data(), 1, a.out_r.data(), 1,
                         frames);
        benchmark::DoNotOptimize(a.out_l.data());
        const auto t1 = clock::now();
        e->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), frames);
        benchmark::DoNotOptimize(a.out_l.data());
        const auto t2 = clock::now();
        kernel += t1 - t0;
        engine += t2 - t1;
    }
    state.counters["engine_over_kernel"] = kernel.count() > 0 ? double(engine.count()) / double(kernel.count()) : 0;
    set_frames(state);
}
void BM_EngineOverKernel(benchmark::State& state) { run_engine_over_kernel(state, 1); }
void BM_EngineOverKernelEco(benchmark::State& state) { run_engine_over_kernel(state, 0); }

// The one block in which a layout change starts: the designer's call, the
// second network's rings cleared, both networks run. The move is played
// out, untimed, before the next.
void BM_EngineCrossfadeStart(benchmark::State& state) {
    const auto frames = static_cast<int>(state.range(0));
    Audio a(static_cast<std::size_t>(frames));
    auto e = std::make_unique<host::Engine>(k_rate, library().proc());
    host::Settings s;
    e->start(s);
    const int settle = static_cast<int>((host::Engine::k_build_max_s + host::Engine::k_fade_s) * k_rate) + frames;
    bool flip = false;
    for (auto _ : state) {
        s.size_m = (flip = !flip) ? 15 : 7;
        e->change(s);
        e->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), frames);
        state.PauseTiming();
        for (int done = 0; done < settle; done += frames)
            e->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), frames);
        state.ResumeTiming();
    }
    set_frames(state);
}

BENCHMARK(BM_BareKernel)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineSteady)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineSteadyEco)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineLevelGliding)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineToneGliding)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineCrossfading)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineCrossfadeStart)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineOverKernel)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineOverKernelEco)->Arg(64)->Arg(256);

// The counts cover the measured calls only: collection is on around
// them, after a warm-up call.
int count_instructions() {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "--count-instructions is meant to run under valgrind --tool=callgrind\n");
        return 1;
    }
    constexpr int k_frames_per_set = 16384;
    struct Subject {
        const char* name;
        bool engine;
        GuitarAirMixerProcFn proc;
    };
    std::vector<Subject> subjects = {{"kernel", false, library().proc()}, {"engine", true, library().proc()}};
    if (air::four_frame_loop_available()) {
        subjects.push_back({"kernel-one-frame", false, one_frame()});
        subjects.push_back({"engine-one-frame", true, one_frame()});
    }
    for (const Subject& s : subjects)
        for (int frames : {64, 128}) {
            Audio a(static_cast<std::size_t>(frames));
            const host::Design d = host::design(host::Settings{}, k_rate);
            host::Instance instance;
            auto e = std::make_unique<host::Engine>(k_rate, s.proc);
            e->start(host::Settings{});
            const auto call = [&] {
                if (s.engine)
                    e->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), frames);
                else
                    instance.process(s.proc, d.c, a.l.data(), 1, a.r.data(), 1, a.out_l.data(), 1, a.out_r.data(), 1,
                                     frames);
            };
            call();
            const int calls = k_frames_per_set / frames;
            CALLGRIND_ZERO_STATS;
            CALLGRIND_TOGGLE_COLLECT;
            for (int i = 0; i < calls; ++i) call();
            CALLGRIND_TOGGLE_COLLECT;
            const std::string name =
                std::string("ir ") + s.name + " " + std::to_string(frames) + " " + std::to_string(calls * frames);
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--count-instructions") == 0) return count_instructions();
    if (air::four_frame_loop_available()) {
        benchmark::RegisterBenchmark("BM_BareKernelOneFrame", BM_BareKernelOneFrame)->Arg(64)->Arg(256);
        benchmark::RegisterBenchmark("BM_EngineSteadyOneFrame", BM_EngineSteadyOneFrame)->Arg(64)->Arg(256);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
