// The Engine's own arithmetic around the kernel (the dry signal beside the
// input diffuser, glides, crossfades) runs under the flush modes the
// kernel sets, so that a quiet input's subnormal samples do not reach the
// output, and the host's modes are as they were after every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "airhost/engine.h"
#include "airhost/library_table.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"

#if defined(__SSE2__)
#include "numeric/fp_environment.h"
#endif

namespace air::host {
namespace {

constexpr double k_rate = 48000;

std::string name_of(const LibraryRow& row) {
    return "gen" + std::to_string(row.generation) + "/" + row.processor_class;
}

// A guitar far below the noise floor: noise at -700 dB with every third
// sample subnormal, both signs, and runs of exact zeros between notes.
std::vector<float> quiet_input(std::uint32_t seed, int frames) {
    NoiseSequence noise(seed);
    std::vector<float> x(frames);
    for (int i = 0; i < frames; ++i) {
        const float v = noise.next_centred();
        if ((i / 4800) % 3 == 2)
            x[i] = 0.0f;
        else if (i % 3 == 0)
            x[i] = v * 0x1p-130f;  // subnormal
        else
            x[i] = v * 0x1p-116f;
    }
    return x;
}

int subnormals(const std::vector<float>& v) {
    int n = 0;
    for (float s : v) n += std::fpclassify(s) == FP_SUBNORMAL;
    return n;
}

#if defined(__SSE2__)
// The modes each environment policy sets, as a kernel call shows them: a
// kernel that adds the anti-denormal offset hides its flush-to-zero under
// it (its output is never that small), so only denormals-are-zero shows.
TEST(EngineFlush, FindsTheModesTheKernelSets) {
    for (const LibraryRow& row : library_table()) {
        const Library library(library_path(row.generation, row.processor_class));
        const auto e = std::make_unique<Engine>(k_rate, library.proc());
        std::uint32_t want = 0;
        if (row.environment == "FlushAndZeroDenormals" || row.environment == "FlushToZeroProbedDaz")
            want |= k_denormals_are_zero;
        if (row.environment != "LeaveEnvironment" && !row.offset) want |= k_flush_to_zero;
        EXPECT_EQ(e->kernel_flush_modes(), want) << name_of(row);
    }
}

// Whatever the host thread's modes, the engine hands them back as they were.
TEST(EngineFlush, LeavesTheThreadsModesAsTheyWere) {
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    const std::uint32_t saved = read_mxcsr();
    for (const std::uint32_t modes :
         {0u, k_flush_to_zero, k_denormals_are_zero, k_flush_to_zero | k_denormals_are_zero}) {
        write_mxcsr((saved & ~(k_flush_to_zero | k_denormals_are_zero)) | modes);
        const auto e = std::make_unique<Engine>(k_rate, library.proc());
        e->start(Settings{});
        std::vector<float> l = quiet_input(1, 512), r = quiet_input(2, 512);
        e->process(l.data(), r.data(), l.data(), r.data(), 512);
        EXPECT_EQ(read_mxcsr() & (k_flush_to_zero | k_denormals_are_zero), modes) << modes;
    }
    write_mxcsr(saved);
}
#endif

// Studio (its diffuser on) over a quiet input, in blocks of a host's size,
// with the thread's modes off as a host leaves them: no output sample is
// subnormal with any library, fixed settings or moving (a glide of the
// levels, a crossfade to a larger room). Bypass is left out: it hands the
// host its own input back as it came.
TEST(EngineFlush, QuietInputGivesNoSubnormalOutput) {
#if defined(__SSE2__)
    const std::uint32_t saved = read_mxcsr();
    write_mxcsr(saved & ~(k_flush_to_zero | k_denormals_are_zero));
#endif
    constexpr int k_frames = 48000, k_block = 480;
    const std::vector<float> l = quiet_input(0x51u, k_frames), r = quiet_input(0x52u, k_frames);
    const Settings studio = find_preset("studio").settings;
    ASSERT_GT(studio.diffusion_pct, 0);
    for (const LibraryRow& row : library_table()) {
        const Library library(library_path(row.generation, row.processor_class));
        for (const bool moving : {false, true}) {
            const auto e = std::make_unique<Engine>(k_rate, library.proc());
            e->start(studio);
            std::vector<float> out_l(k_frames), out_r(k_frames);
            for (int at = 0; at < k_frames; at += k_block) {
                if (moving && at == 9600) {
                    Settings s = studio;
                    s.wet_db = -20;
                    s.dry_db = -3;
                    e->change(s);
                }
                if (moving && at == 19200) {
                    Settings s = studio;
                    s.size_m = 18;
                    e->change(s);
                }
                e->process(l.data() + at, r.data() + at, out_l.data() + at, out_r.data() + at, k_block);
            }
            const std::string what = name_of(row) + (moving ? " moving" : " fixed");
            EXPECT_EQ(subnormals(out_l), 0) << what;
            EXPECT_EQ(subnormals(out_r), 0) << what;
        }
    }
#if defined(__SSE2__)
    write_mxcsr(saved);
#endif
}

}  // namespace
}  // namespace air::host
