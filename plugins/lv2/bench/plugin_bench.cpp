// What the plugin costs: run() per frame with fixed settings against the
// bare kernel (the library it comes from, called directly), run() while a
// level glides and while the layout crossfades, and one designer call.
#include <benchmark/benchmark.h>

#include "airhost/engine.h"
#include "frame_bench.h"
#include "signals.h"

namespace air::lv2::test {
namespace {

using air::bench::Audio;
using air::bench::k_rate;
using air::bench::set_frames;

void BM_BareKernel(benchmark::State& state) { air::bench::run_bare_kernel(state, host::Library(AIR_KERNEL_LIBRARY)); }

// Every `move` blocks, the control at `port` alternates between two values.
void run_plugin(benchmark::State& state, const char* setting, float first, float second) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    PluginHost host(k_rate);
    host.connect_audio(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data());
    const host::SettingInfo* info = setting ? host::find_setting(setting) : nullptr;
    bool flip = false;
    for (auto _ : state) {
        if (info) host.setting_control(*info) = (flip = !flip) ? first : second;
        host.run(static_cast<std::uint32_t>(frames));
        benchmark::DoNotOptimize(a.out_l.data());
    }
    set_frames(state);
}

void BM_PluginRun(benchmark::State& state) { run_plugin(state, nullptr, 0, 0); }
// A new level every block: the block glides all the time (one kernel call a frame).
void BM_PluginRunGainGliding(benchmark::State& state) { run_plugin(state, "wet", -12, -6); }
// A new room size every block: two networks run all the time (building or
// fading), and each crossfade starts with one network's rings cleared.
void BM_PluginRunLayoutCrossfading(benchmark::State& state) { run_plugin(state, "size", 7, 15); }

// The one block in which a layout change starts: the designer's call, the
// second network's rings cleared, both networks run. The move is played
// out, untimed, before the next.
void BM_PluginRunLayoutChangeStart(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    PluginHost host(k_rate);
    host.connect_audio(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data());
    float& size = host.setting_control(*host::find_setting("size"));
    const auto settle =
        static_cast<std::size_t>((host::Engine::k_build_max_s + host::Engine::k_fade_s) * k_rate) + frames;
    bool flip = false;
    for (auto _ : state) {
        size = (flip = !flip) ? 15.0f : 7.0f;
        host.run(static_cast<std::uint32_t>(frames));
        state.PauseTiming();
        for (std::size_t done = 0; done < settle; done += frames) host.run(static_cast<std::uint32_t>(frames));
        state.ResumeTiming();
    }
    set_frames(state);
}

void BM_DesignerCall(benchmark::State& state) {
    host::Settings a, b;
    b.size_m = 20;
    b.decay_s = 1.4;
    host::Blocks blocks;
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::design_into((flip = !flip) ? a : b, k_rate, blocks));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_BareKernel)->Arg(64)->Arg(256);
BENCHMARK(BM_PluginRun)->Arg(64)->Arg(256);
BENCHMARK(BM_PluginRunGainGliding)->Arg(64)->Arg(256);
BENCHMARK(BM_PluginRunLayoutCrossfading)->Arg(64)->Arg(256);
BENCHMARK(BM_PluginRunLayoutChangeStart)->Arg(64)->Arg(256);
BENCHMARK(BM_DesignerCall);

}  // namespace
}  // namespace air::lv2::test

BENCHMARK_MAIN();
