// What a block costs in each plugin format, per frame, at fixed settings:
// the bare kernel (the library the plugins carry a copy of, called
// directly), the LV2 plugin's run(), and the VST3 and CLAP builds' process
// through the test hosts (format_checks.h), all in one process.
//   dpf_format_bench VST3_BINARY CLAP_BINARY [benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>

#include "formats.h"
#include "frame_bench.h"
#include "signals.h"

namespace air::dpf::test {
namespace {

using air::bench::Audio;
using air::bench::k_rate;
using air::bench::set_frames;
std::string g_vst3_path, g_clap_path;

void BM_BareKernel(benchmark::State& state) { air::bench::run_bare_kernel(state, host::Library(AIR_KERNEL_LIBRARY)); }

void BM_Lv2Run(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    lv2::test::PluginHost host(k_rate);
    host.connect_audio(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data());
    for (auto _ : state) {
        host.run(static_cast<std::uint32_t>(frames));
        benchmark::DoNotOptimize(a.out_l.data());
    }
    set_frames(state);
}

void run_format(benchmark::State& state, Format& format) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Audio a(frames);
    auto instance = format.create(k_rate, 4096);
    for (auto _ : state) {
        instance->process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), static_cast<std::uint32_t>(frames));
        benchmark::DoNotOptimize(a.out_l.data());
    }
    set_frames(state);
}

void BM_Vst3Process(benchmark::State& state) {
    static const auto format = open_vst3(g_vst3_path);
    run_format(state, *format);
}

void BM_ClapProcess(benchmark::State& state) {
    static const auto format = open_clap(g_clap_path);
    run_format(state, *format);
}

BENCHMARK(BM_BareKernel)->Arg(64)->Arg(256);
BENCHMARK(BM_Lv2Run)->Arg(64)->Arg(256);
BENCHMARK(BM_Vst3Process)->Arg(64)->Arg(256);
BENCHMARK(BM_ClapProcess)->Arg(64)->Arg(256);

}  // namespace
}  // namespace air::dpf::test

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: dpf_format_bench VST3_BINARY CLAP_BINARY [benchmark options]\n";
        return 2;
    }
    air::dpf::test::g_vst3_path = argv[1];
    air::dpf::test::g_clap_path = argv[2];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
