// What the engine costs per frame, beside the bare kernel (the library it
// runs, called directly): steady, while a level glides, while a tone
// glides (its weights in two-frame steps), while the layout crossfades, and
// in the block where a crossfade starts. A change every block keeps a move
// under way all the time. And the default preset's engine over the bare
// kernel as one figure, the two taking turns block by block so that a
// change of machine load reaches both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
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

// Every block, the setting alternates between two values (none: steady).
void run_engine(benchmark::State& state, double host::Settings::*field, double first, double second) {
    const auto frames = static_cast<int>(state.range(0));
    Audio a(static_cast<std::size_t>(frames));
    auto e = std::make_unique<host::Engine>(k_rate, library().proc());
    host::Settings s;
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

void BM_EngineSteady(benchmark::State& state) { run_engine(state, nullptr, 0, 0); }
// The send and dry levels move frame by frame around the kernel.
void BM_EngineLevelGliding(benchmark::State& state) { run_engine(state, &host::Settings::wet_db, -12, -6); }
// The tone's weights move in the kernel, in two-frame steps.
void BM_EngineToneGliding(benchmark::State& state) { run_engine(state, &host::Settings::damping_hz, 4000, 8000); }
// Two networks run all the time (building or fading).
void BM_EngineCrossfading(benchmark::State& state) { run_engine(state, &host::Settings::size_m, 7, 15); }

// The kernel and the engine at the default preset take turns on the same
// input, a block each; the counter engine_over_kernel is the ratio of their
// summed times (the time reported is both together).
void BM_EngineOverKernel(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto frames = static_cast<int>(state.range(0));
    Audio a(static_cast<std::size_t>(frames));
    const host::Design d = host::design(host::Settings{}, k_rate);
    host::Instance instance;
    auto e = std::make_unique<host::Engine>(k_rate, library().proc());
    e->start(host::Settings{});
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
BENCHMARK(BM_EngineLevelGliding)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineToneGliding)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineCrossfading)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineCrossfadeStart)->Arg(64)->Arg(256);
BENCHMARK(BM_EngineOverKernel)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
