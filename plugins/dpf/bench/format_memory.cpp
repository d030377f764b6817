// Resident memory per plugin instance, in each format beside the engine
// they all run: 16 instances made and each run through a second of audio at
// 48 kHz (so that every page an instance uses in play is touched), then the
// growth of the process's resident set over those 16, per instance. One
// subject a process, so that no subject reuses the heap another freed; one
// instance is made and run before counting, so that what a format loads
// once (the binary, its static data) is not counted. A VST3 instance is the
// component with its edit controller, as a host makes them.
//   dpf_format_memory engine|lv2
//   dpf_format_memory vst3|clap PLUGIN_BINARY
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "airhost/engine.h"
#include "airhost/loader.h"
#include "formats.h"
#include "frame_bench.h"
#include "plugin_host.h"

namespace {

constexpr int k_instances = 16;
constexpr std::size_t k_block = 256;

// The process's resident set in KiB (/proc/self/statm's second field).
double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A second of audio through `process` in host-sized blocks.
void play(const std::function<void(const float*, const float*, float*, float*, std::uint32_t)>& process) {
    air::bench::Audio a(k_block);
    for (std::size_t done = 0; done < std::size_t(air::bench::k_rate); done += k_block)
        process(a.l.data(), a.r.data(), a.out_l.data(), a.out_r.data(), k_block);
}

// make() returns one instance, already run; the growth per instance.
template <class Make>
double per_instance(const Make& make) {
    { auto warm = make(); }
    const double before = resident_kib();
    std::vector<decltype(make())> kept;
    for (int i = 0; i < k_instances; ++i) kept.push_back(make());
    return (resident_kib() - before) / k_instances;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string subject = argc > 1 ? argv[1] : "";
    const double rate = air::bench::k_rate;
    try {
        double kib = 0;
        if (subject == "engine" && argc == 2) {
            static const air::host::Library library(AIR_KERNEL_LIBRARY);
            kib = per_instance([&] {
                auto e = std::make_unique<air::host::Engine>(rate, library.proc());
                e->start(air::host::Settings{});
                play([&](const float* i0, const float* i1, float* o0, float* o1, std::uint32_t n) {
                    e->process(i0, i1, o0, o1, static_cast<int>(n));
                });
                return e;
            });
        } else if (subject == "lv2" && argc == 2) {
            kib = per_instance([&] {
                auto h = std::make_unique<air::lv2::test::PluginHost>(rate);
                play([&](const float* i0, const float* i1, float* o0, float* o1, std::uint32_t n) {
                    h->connect_audio(i0, i1, o0, o1);
                    h->run(n);
                });
                return h;
            });
        } else if ((subject == "vst3" || subject == "clap") && argc == 3) {
            const auto format =
                subject == "vst3" ? air::dpf::test::open_vst3(argv[2]) : air::dpf::test::open_clap(argv[2]);
            kib = per_instance([&] {
                auto i = format->create(rate, k_block);
                play([&](const float* i0, const float* i1, float* o0, float* o1, std::uint32_t n) {
                    i->process(i0, i1, o0, o1, n);
                });
                return i;
            });
        } else {
            std::cerr << "usage: dpf_format_memory engine|lv2\n       dpf_format_memory vst3|clap PLUGIN_BINARY\n";
            return 2;
        }
        std::printf("%s %.0f KiB per instance\n", subject.c_str(), kib);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << subject << ": " << e.what() << "\n";
        return 1;
    }
}
