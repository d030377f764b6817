// Time of one design_into() call, the designer a real-time thread calls when
// a setting moves: every preset at 48 and 192 kHz.
#include <benchmark/benchmark.h>

#include <string>

#include "airhost/design.h"

namespace {

void design_preset(benchmark::State& state, const air::host::Preset* preset, double rate) {
    MixerCoefficients c{};
    for (auto _ : state) {
        const auto report = air::host::design_into(preset->settings, rate, c);
        benchmark::DoNotOptimize(report);
        benchmark::DoNotOptimize(c);
    }
}

const int registered = [] {
    for (const auto& preset : air::host::presets())
        for (double rate : {48000.0, 192000.0})
            benchmark::RegisterBenchmark(
                ("design_into/" + std::string(preset.name) + "/" + std::to_string(static_cast<int>(rate))).c_str(),
                design_preset, &preset, rate);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
