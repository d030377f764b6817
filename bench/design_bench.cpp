// Time of one design_into() call, the designer a real-time thread calls when
// a setting moves: every preset at 48 and 192 kHz. Beside it the time of
// validate() on the designer's blocks, whose loops the sum of their paths'
// gains bounds, and of the bound over frequency (ring_loop_peak), which
// validate() runs only where that sum is not below the limit: here on the
// same blocks with their loop taps raised until the sum reaches 1.
#include <benchmark/benchmark.h>

#include <string>

#include "airhost/design.h"

namespace {

void design_preset(benchmark::State& state, const air::host::Preset* preset, double rate) {
    air::host::Blocks blocks;
    for (auto _ : state) {
        const auto report = air::host::design_into(preset->settings, rate, blocks);
        benchmark::DoNotOptimize(report);
        benchmark::DoNotOptimize(blocks);
    }
}

void validate_preset(benchmark::State& state, const air::host::Preset* preset, double rate) {
    const MixerCoefficients c = air::host::design(preset->settings, rate).c;
    for (auto _ : state) benchmark::DoNotOptimize(air::host::validate(c));
}

// The preset's block with every loop tap's gain scaled so that the sum of
// the loop's paths is 1.
MixerCoefficients taps_raised_to_a_sum_of_one(const air::host::Preset* preset, double rate) {
    MixerCoefficients c = air::host::design(preset->settings, rate).c;
    const air::host::RingLoop loop = air::host::ring_loop(c);
    const double scale = (1 - loop.feedback - loop.cross_tap) / loop.taps;
    for (int k = 1; k <= 20; ++k)
        if (loop.tap_mask & (1u << (k - 1)))
            air::host::tap_gain(c, k) = static_cast<float>(air::host::tap_gain(c, k) * scale);
    return c;
}

void loop_peak_preset(benchmark::State& state, const air::host::Preset* preset, double rate) {
    const MixerCoefficients c = taps_raised_to_a_sum_of_one(preset, rate);
    air::host::LoopPeak peak;
    for (auto _ : state) {
        peak = air::host::ring_loop_peak(c, air::host::k_max_loop_gain);
        benchmark::DoNotOptimize(peak);
    }
    state.counters["peak"] = peak.at_least;
    state.counters["bound"] = peak.at_most;
    state.counters["grid"] = peak.grid;
}

const int registered = [] {
    for (const auto& preset : air::host::presets())
        for (double rate : {48000.0, 192000.0}) {
            const std::string at = "/" + std::string(preset.name) + "/" + std::to_string(static_cast<int>(rate));
            benchmark::RegisterBenchmark(("design_into" + at).c_str(), design_preset, &preset, rate);
            benchmark::RegisterBenchmark(("validate" + at).c_str(), validate_preset, &preset, rate);
            benchmark::RegisterBenchmark(("ring_loop_peak" + at).c_str(), loop_peak_preset, &preset, rate)
                ->Unit(benchmark::kMillisecond);
        }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
