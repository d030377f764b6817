/*
 * Checks the scan that finds the largest sample magnitude by comparing float bit patterns as
 * integers, along with the count of samples beyond full scale and the silencing of samples that
 * are not finite. The first test compares the scan with a plain scalar loop, while the other two
 * use small hand-written buffers with known answers. With the sign bit cleared, a larger integer
 * means a larger magnitude, infinity lies above every finite value and NaN above infinity, so one
 * integer maximum shows both the peak and whether everything is finite.
 */
#include "airhost/magnitude_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace air::host {
namespace {

std::uint32_t magnitude_bits(float x) { return std::bit_cast<std::uint32_t>(x) & k_magnitude_mask; }

// The scalar definition the SSE2 scan must agree with.
std::uint32_t reference_largest(const std::vector<float>& v) {
    std::uint32_t m = 0;
    for (float x : v) m = std::max(m, magnitude_bits(x));
    return m;
}

constexpr float k_inf = std::numeric_limits<float>::infinity();
const float k_nan = std::numeric_limits<float>::quiet_NaN();
// The sign bit is set here, so this value ranks above infinity only after masking.
const float k_negative_nan = -std::numeric_limits<float>::quiet_NaN();

struct Extreme {
    const char* name;
    float value;
};

// Every value that has a special place in the order of magnitudes' bits.
const Extreme k_extremes[] = {
    {"0.5", 0.5f},
    {"-0.75", -0.75f},
    {"-0", -0.0f},
    {"full scale", 1.0f},
    {"just above full scale", std::nextafter(1.0f, 2.0f)},
    {"-full scale", -1.0f},
    {"smallest denormal", std::numeric_limits<float>::denorm_min()},
    {"-largest finite", -std::numeric_limits<float>::max()},
    {"+inf", k_inf},
    {"-inf", -k_inf},
    {"NaN", k_nan},
    {"negative NaN", k_negative_nan},
};

// Lengths around the eight-sample rounds and their remainder, and every
// position of the extreme in them: a lane the reduction missed, or a
// remainder sample, would give the background's peak instead.
TEST(MagnitudeScan, FindsTheLargestMagnitudeInEveryLaneAndInTheRemainder) {
    for (const auto& e : k_extremes)
        for (std::size_t n : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
            for (std::size_t at = 0; at < n; ++at) {
                std::vector<float> v(n);
                // The background alternates in sign and peaks at 0.004, reached at index 4. The
                // extremes -0 and the smallest denormal lie below it, so for them the expected
                // result is usually the background's own peak.
                for (std::size_t i = 0; i < n; ++i) v[i] = (i % 2 ? -1.0f : 1.0f) * 1e-3f * float(i % 5);
                v[at] = e.value;
                const std::uint32_t got = largest_magnitude_bits(v.data(), n);
                ASSERT_EQ(got, reference_largest(v)) << e.name << " at " << at << " of " << n;
                ASSERT_GE(got, magnitude_bits(e.value)) << e.name << " at " << at << " of " << n;
            }
        }
}

TEST(MagnitudeScan, SaysWhatIsNotFiniteAndBeyondFullScale) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool finite;
        double peak;  // when finite
        std::int64_t beyond_full_scale;
    };
    // The ten samples of "above full scale" put 3.0 at index 9, past the first round of eight, so
    // both peak and count must include the remainder.
    const std::vector<Case> cases = {
        {"nothing", {}, true, 0.0, 0},
        {"silence and -0", {0.0f, -0.0f, 0.0f}, true, 0.0, 0},
        {"exactly full scale", {0.25f, -1.0f, 1.0f}, true, 1.0, 0},
        {"above full scale", {1.5f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f}, true, 3.0, 3},
        {"largest finite", {-std::numeric_limits<float>::max()}, true, std::numeric_limits<float>::max(), 1},
        {"+inf in the remainder", {0, 0, 0, 0, 0, 0, 0, 0, k_inf}, false, 0, 1},
        {"-inf in a round", {0, -k_inf, 0, 0, 0, 0, 0, 0}, false, 0, 1},
        {"negative NaN", {0.5f, k_negative_nan}, false, 0, 0},
    };
    for (const auto& c : cases) {
        const std::uint32_t m = largest_magnitude_bits(c.samples.data(), c.samples.size());
        EXPECT_EQ(m < k_infinity_bits, c.finite) << c.name;
        if (c.finite) {
            EXPECT_EQ(float_of_bits(m), c.peak) << c.name;
        }
        // NaN has bits above full scale but is not counted as beyond it, so the bit test expects
        // true for a NaN buffer whose count is 0.
        EXPECT_EQ(m > k_full_scale_bits, c.beyond_full_scale > 0 || !c.finite) << c.name;
        EXPECT_EQ(count_beyond_full_scale(c.samples.data(), c.samples.size()), c.beyond_full_scale) << c.name;
    }
}

TEST(MagnitudeScan, SilencesOnlyTheSamplesThatAreNotFinite) {
    std::vector<float> v = {0.5f,           k_nan, -k_inf, 1e30f, -0.25f, k_inf, std::numeric_limits<float>::max(),
                            k_negative_nan, 0.125f};
    const std::vector<float> expected = {0.5f, 0, 0, 1e30f, -0.25f, 0, std::numeric_limits<float>::max(), 0, 0.125f};
    EXPECT_EQ(silence_non_finite(v.data(), v.size()), 4);
    // Bits are compared because == would accept -0 for 0: a silenced -inf must become +0, and kept
    // samples must stay unchanged to the bit.
    for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v[i]), std::bit_cast<std::uint32_t>(expected[i])) << "sample " << i;
    std::vector<float> finite = {1e30f, -3.0f};
    EXPECT_EQ(silence_non_finite(finite.data(), finite.size()), 0);
    EXPECT_EQ(finite[0], 1e30f);
}

}  // namespace
}  // namespace air::host
