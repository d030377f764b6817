// What the plugin costs: run() per frame with fixed settings against the
// bare kernel (the library it comes from, called directly), run() while a
// level glides and while the layout crossfades, and one designer call.
#include <benchmark/benchmark.h>

#include "airhost/engine.h"
#include "airhost/instance.h"
#include "signals.h"

namespace air::lv2::test {
namespace {

constexpr double k_rate = 48000;

struct Audio {
    Stereo in, out;
    explicit Audio(std::size_t frames) : in(burst(k_rate, double(frames) / k_rate)), out(frames) {
        // A steady signal everywhere, not the burst's silence.
        for (std::size_t i = 0; i < frames; ++i) {
            in.l[i] = 0.25f * static_cast<float>(std::sin(0.031 * double(i)));
            in.r[i] = 0.25f * static_cast<float>(std::sin(0.029 * double(i)));
        }
    }
};

void set_frames(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BareKernel(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    host::Library library(AIR_KERNEL_LIBRARY);
    const host::Design d = host::design(host::Settings{}, k_rate);
    host::Instance instance;
    for (auto _ : state) {
        instance.process(library.proc(), d.c, a.in.l.data(), 1, a.in.r.data(), 1, a.out.l.data(), 1, a.out.r.data(), 1,
                         static_cast<int>(frames));
        benchmark::DoNotOptimize(a.out.l.data());
    }
    set_frames(state);
}

// Every `move` blocks, the control at `port` alternates between two values.
void run_plugin(benchmark::State& state, const char* setting, float first, float second) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    PluginHost host(k_rate);
    host.connect_audio(a.in.l.data(), a.in.r.data(), a.out.l.data(), a.out.r.data());
    const host::SettingInfo* info = setting ? host::find_setting(setting) : nullptr;
    bool flip = false;
    for (auto _ : state) {
        if (info) host.setting_control(*info) = (flip = !flip) ? first : second;
        host.run(static_cast<std::uint32_t>(frames));
        benchmark::DoNotOptimize(a.out.l.data());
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
    host.connect_audio(a.in.l.data(), a.in.r.data(), a.out.l.data(), a.out.r.data());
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
    MixerCoefficients c;
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::design_into((flip = !flip) ? a : b, k_rate, c));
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
