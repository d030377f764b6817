// The floating-point environment of every library: what a call hands back
// in MXCSR, which modes it processes with, the load-time probe, and the
// anti-denormal offset.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "libraries.h"
#include "numeric/daz_probe.h"
#include "numeric/denormal_offset.h"

namespace air::test {
namespace {

constexpr std::uint32_t k_ftz = 0x8000, k_daz = 0x0040, k_flags = 0x003F;

bool restores_whole_register(Environment e) {
    return e == Environment::FlushToZero || e == Environment::FlushToZeroProbedDaz;
}

class FpEnvironment : public ::testing::TestWithParam<LibraryRow> {
protected:
    // MXCSR after one call made with the given register, on the realistic
    // fixture or at the channel gate.
    std::uint32_t mxcsr_after(std::uint32_t caller, std::int32_t channels) {
        Library library(GetParam().path());
        model::Instance m = prefilled_instance(3);
        const Stereo in = noise_stereo(256, 4);
        Stereo out(256);
        std::uint32_t after = 0;
        with_mxcsr(caller, [&] {
            call(library.proc(), m, in, out, 0, 256, channels);
            after = _mm_getcsr();
        });
        return after;
    }
};

// Caller registers: defaults; both modes already set; one of them; other
// rounding modes with sticky flags already raised.
const std::uint32_t k_callers[] = {0x1F80, 0x9FC0, 0x9F80, 0x1FC0, 0x7FBF, 0xDF80, 0x3FA1};

TEST_P(FpEnvironment, HandsTheCallerItsRegisterBack) {
    const Environment e = GetParam().environment;
    for (const std::uint32_t caller : k_callers) {
        const std::uint32_t after = mxcsr_after(caller, 2);
        if (restores_whole_register(e)) {
            EXPECT_EQ(after, caller) << std::hex << caller;
        } else {
            // The two mode bits and all control bits as the caller had them;
            // sticky flags are only ever added by processing.
            EXPECT_EQ(after & ~k_flags, caller & ~k_flags) << std::hex << caller;
            EXPECT_EQ(after & caller & k_flags, caller & k_flags) << std::hex << caller;
        }
    }
}

TEST_P(FpEnvironment, TheChannelGatesEarlyReturnRestoresToo) {
    for (const std::uint32_t caller : k_callers) EXPECT_EQ(mxcsr_after(caller, 1), caller) << std::hex << caller;
}

// Processing always raises the inexact flag in SSE arithmetic. The
// whole-register builds discard it; the multi-core builds let it through,
// as do the SSE2 builds that never touch the register; the x87 builds do no
// SSE arithmetic at all.
TEST_P(FpEnvironment, StickyFlagsRaisedWhileProcessing) {
    const LibraryRow& row = GetParam();
    const std::uint32_t after = mxcsr_after(0x1F80, 2);
    const bool survive = row.environment == Environment::FlushAndZeroDenormals ||
                         (row.environment == Environment::Leave && row.family != Family::X87);
    EXPECT_EQ((after & 0x20) != 0, survive) << std::hex << after;
}

// In-line filter 2 multiplies its saved previous input by b1 in single
// precision: with a denormal input, flush-to-zero clears a denormal product
// and denormals-are-zero clears even a normal one.
TEST_P(FpEnvironment, ProcessesWithTheModesItsClassSets) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    const float denormal = 1e-39f;
    ASSERT_EQ(std::fpclassify(denormal), FP_SUBNORMAL);
    struct Case {
        float gain;
        std::uint32_t clearing_mode;
    };
    for (const Case k : {Case{0.5f, k_ftz | k_daz}, Case{0x1p30f, k_daz}}) {
        model::Instance m;
        m.c = quiet_coefficients();
        m.c.inline2_b1 = k.gain;
        m.state.inline2_x1_even = denormal;
        const std::uint32_t r =
            (static_cast<std::uint32_t>(m.state.write_index) - 2 + m.c.inline1_offset + m.c.inline2_offset) & 0xFFFF;
        Stereo out(1);
        with_mxcsr(0x1F80, [&] { call(library.proc(), m, Stereo(1), out); });
        const bool cleared = row.family != Family::X87 && (processing_bits(row.environment) & k.clearing_mode) != 0;
        volatile float product = k.gain * denormal;
        EXPECT_EQ(bits(m.ring[r]), bits(cleared ? 0.0f : product)) << "gain " << k.gain;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, FpEnvironment, ::testing::ValuesIn(all_libraries()), row_name);

TEST(DenormalsAreZeroProbe, DecidesOnMxcsrMaskBitSix) {
    struct Case {
        std::uint32_t mask;
        unsigned char fill;
        bool supported;
    };
    const Case cases[] = {{0x0000FFFF, 0, true}, {0x00000040, 0, true}, {0x0000FFBF, 0, false},
                          {0, 0, false},         {0, 0xFF, false},      {0x00000040, 0xFF, true}};
    for (const Case& k : cases) {
        unsigned char area[512];
        std::memset(area, k.fill, sizeof area);
        std::memcpy(area + 28, &k.mask, sizeof k.mask);
        EXPECT_EQ(air::daz_supported_by(area), k.supported) << std::hex << k.mask << " fill " << int(k.fill);
    }
}

TEST(DenormalsAreZeroProbe, FindsSupportOnThisProcessor) {
    // Every processor that runs this suite's x86-64 or SSE2 builds in
    // practice has it; the class tests above then expect it in use.
    EXPECT_TRUE(air::probe_daz_support());
}

TEST(AntiDenormalOffset, IsTheSinglePrecisionValueWidened) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(air::k_anti_denormal_offset), 0x3AF357C2A0000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(air::k_anti_denormal_offset)), 0x179ABE15u);
    EXPECT_NE(air::k_anti_denormal_offset, 1e-24);
}

// Silence in: the offset builds keep the network away from zero with
// values of the offset's order; the multi-core builds stay exactly silent.
TEST_P(FpEnvironment, SilenceStaysSilentOnlyWithoutTheOffset) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    model::Instance m;
    m.c = realistic_coefficients();
    Stereo in(2000), out(2000);
    call(library.proc(), m, in, out);
    float largest = 0.0f;
    std::size_t zeros = 0;
    for (const float x : out.l) largest = std::max(largest, std::fabs(x)), zeros += (x == 0.0f);
    bool ring_silent = true;
    for (const float x : m.ring) ring_silent = ring_silent && x == 0.0f;
    if (row.offset) {
        EXPECT_EQ(zeros, 0u);
        EXPECT_GT(largest, 1e-25f);
        EXPECT_LT(largest, 1e-21f);
        EXPECT_FALSE(ring_silent);
    } else {
        EXPECT_EQ(bits(largest), bits(0.0f));
        EXPECT_TRUE(ring_silent);
    }
}

}  // namespace
}  // namespace air::test
