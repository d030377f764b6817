// What the frame benchmarks share: a steady stereo signal, the count of
// frames each iteration processes, and the bare kernel (a library's entry
// point called directly at the default settings), the cost every
// front-end's is read against.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/loader.h"

namespace air::bench {

constexpr double k_rate = 48000;

struct Audio {
    std::vector<float> l, r, out_l, out_r;
    // Two sines a little apart, so that the channels differ everywhere.
    explicit Audio(std::size_t frames) : l(frames), r(frames), out_l(frames), out_r(frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            l[i] = 0.25f * static_cast<float>(std::sin(0.031 * double(i)));
            r[i] = 0.25f * static_cast<float>(std::sin(0.029 * double(i)));
        }
    }
};

// Reports items as frames, so that the benchmarks compare per frame.
inline void set_frames(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Blocks of state.range(0) frames through the entry point proc.
inline void run_bare_kernel(benchmark::State& state, GuitarAirMixerProcFn proc) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    const air::host::Design d = air::host::design(air::host::Settings{}, k_rate);
    air::host::Instance instance;
    for (auto _ : state) {
        instance.process(proc, d.c, a.l.data(), 1, a.r.data(), 1, a.out_l.data(), 1, a.out_r.data(), 1,
                         static_cast<int>(frames));
        benchmark::DoNotOptimize(a.out_l.data());
    }
    set_frames(state);
}
inline void run_bare_kernel(benchmark::State& state, const air::host::Library& library) {
    run_bare_kernel(state, library.proc());
}

}  // namespace air::bench
