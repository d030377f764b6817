// validate() on the hand-made realistic block of the kernel tests, and on
// that block broken one rule at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "airhost/design.h"
#include "fixtures.h"

namespace air::host {
namespace {

// Joins the problems validate() reports, one per line, so an empty string means the block passed
// and a failed comparison with "" prints the broken rules.
std::string problems_of(const MixerCoefficients& c) {
    std::string all;
    for (const auto& p : validate(c)) all += p + "\n";
    return all;
}

TEST(Validate, AcceptsTheRealisticFixtureAndEveryPreset) {
    EXPECT_EQ(problems_of(air::test::realistic_coefficients()), "");
    // The presets are checked at 44100 Hz only.
    for (const auto& p : presets()) EXPECT_EQ(problems_of(design(p.settings, 44100).c), "") << p.name;
}

struct Broken {
    const char* rule;
    std::function<void(MixerCoefficients&)> breaks;
    // Matched as a substring, so a row still passes when its change trips other rules too.
    const char* said;  // a phrase the report must contain
};

class ValidateCatches : public ::testing::TestWithParam<Broken> {};

TEST_P(ValidateCatches, EachBrokenRule) {
    // Each case starts from a fresh copy, so one row's damage cannot reach the next.
    MixerCoefficients c = air::test::realistic_coefficients();
    GetParam().breaks(c);
    const std::string report = problems_of(c);
    EXPECT_NE(report.find(GetParam().said), std::string::npos) << "report was: " << report;
}

// Some phrases and edits rely on the fixture's numbers: tap 7's offset must be 314 there for the
// report to say 315. The kernel doubles the input filter's sum, so an input_a2 of 0.5 acts as 1.0,
// where the poles no longer decay.
const Broken k_broken[] = {
    {"odd_tap_offset", [](MixerCoefficients& c) { c.tap_offset_7 += 1; }, "tap_offset_7 is 315, an odd offset"},
    {"odd_allpass_offset", [](MixerCoefficients& c) { c.coupled_ap_write_offset = -661; }, "odd offset"},
    {"filters_on_one_pair", [](MixerCoefficients& c) { c.inline2_offset = 0; }, "in-line filter 2"},
    {"tap_inside_output_allpass",
     [](MixerCoefficients& c) {
         // Taps are chained, so taking the same 1400 floats off the next offset moves tap 19
         // alone, by 700 pairs.
         c.tap_offset_19 += 2 * 700;
         c.tap_offset_20 -= 2 * 700;
     },
     "inside the output allpass's delay line"},
    {"tap_among_the_filters", [](MixerCoefficients& c) { c.tap_offset_1 = -60; }, "below the coupled allpass"},
    {"output_allpass_past_one_lap", [](MixerCoefficients& c) { c.out_ap_read_offset += 60000; }, "more than one lap"},
    {"output_allpass_writing_upwards", [](MixerCoefficients& c) { c.out_ap_write_offset = 4; }, "must be negative"},
    {"unstable_biquad", [](MixerCoefficients& c) { c.input_a2 = 0.5f; }, "input biquad is unstable"},
    {"unstable_biquad_a1", [](MixerCoefficients& c) { c.input_a1 = -0.61f; }, "input biquad is unstable"},
    {"unstable_inline_filter", [](MixerCoefficients& c) { c.inline1_a1 = -1.0f; }, "in-line filter 1 is unstable"},
    {"allpass_gain_of_one",
     [](MixerCoefficients& c) {
         // With no cross gain the loop gain is the feedback itself, and at 1 the delayed pair
         // circulates undiminished.
         c.coupled_ap_feedback = 1.0f;
         c.coupled_ap_cross_gain = 0.0f;
     },
     "the coupled allpass does not decay"},
    {"allpass_cross_gain_tips_it_over",
     [](MixerCoefficients& c) {
         // The cross product is at right angles to the delayed pair, lengthening it by sqrt(1 +
         // 0.25²), about 1.031; times 0.98 that gives about 1.010, above 1 although the feedback
         // alone is below it.
         c.out_ap_feedback = 0.98f;
         c.out_ap_cross_gain = 0.25f;
     },
     "the output allpass does not decay"},
    {"not_a_number", [](MixerCoefficients& c) { c.tap_gain_3 = NAN; }, "not a finite number"},
};

// The rule string becomes the test's name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Rules, ValidateCatches, ::testing::ValuesIn(k_broken),
                         [](const auto& info) { return std::string(info.param.rule); });

TEST(Validate, StationPositionsFollowTheChain) {
    const MixerCoefficients c = air::test::realistic_coefficients();
    const auto pos = station_positions(c);
    EXPECT_EQ(pos[0], 34);           // p
    EXPECT_EQ(pos[1], 34 + 46);      // r
    EXPECT_EQ(pos[2], 34 + 46 + 4);  // u
    // Tap k stands at index k + 2, so tap 1 is at 84 + 6 = 90.
    EXPECT_EQ(pos[3], pos[2] + 6);   // tap 1
    EXPECT_EQ(pos[25], pos[24] + c.out_ap_write_offset);
}

}  // namespace
}  // namespace air::host
