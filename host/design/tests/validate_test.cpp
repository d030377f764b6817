// validate() on the hand-made realistic block of the kernel tests, and on
// that block broken one rule at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "fixtures.h"

namespace air::host {
namespace {

std::string problems_of(const MixerCoefficients& c) {
    std::string all;
    for (const auto& p : validate(c)) all += p + "\n";
    return all;
}

TEST(Validate, AcceptsTheRealisticFixtureAndEveryPreset) {
    EXPECT_EQ(problems_of(air::test::realistic_coefficients()), "");
    for (const auto& p : presets()) EXPECT_EQ(problems_of(design(p.settings, 44100).c), "") << p.name;
}

struct Broken {
    const char* rule;
    std::function<void(MixerCoefficients&)> breaks;
    const char* said;  // a phrase the report must contain
};

class ValidateCatches : public ::testing::TestWithParam<Broken> {};

TEST_P(ValidateCatches, EachBrokenRule) {
    MixerCoefficients c = air::test::realistic_coefficients();
    GetParam().breaks(c);
    const std::string report = problems_of(c);
    EXPECT_NE(report.find(GetParam().said), std::string::npos) << "report was: " << report;
}

const Broken k_broken[] = {
    {"odd_tap_offset", [](MixerCoefficients& c) { c.tap_offset_7 += 1; }, "tap_offset_7 is 315, an odd offset"},
    {"odd_allpass_offset", [](MixerCoefficients& c) { c.coupled_ap_write_offset = -661; }, "odd offset"},
    {"filters_on_one_pair", [](MixerCoefficients& c) { c.inline2_offset = 0; }, "in-line filter 2"},
    {"filter_2_just_below_filter_1", [](MixerCoefficients& c) { c.inline2_offset = -2; },
     "in-line filter 2 at 32 loses its previous output to in-line filter 1"},
    {"filter_1_below_the_send", [](MixerCoefficients& c) { c.inline1_offset = 65534; },
     "reads its previous output at the send's pair"},
    {"output_allpass_delay_line_across_the_send",
     [](MixerCoefficients& c) { c.out_ap_write_offset = -(stations(c).v + 200); }, "past the end of the ring"},
    {"output_allpass_moved_over_the_taps", [](MixerCoefficients& c) { c.out_ap_read_offset += 60000; },
     "the ring does not decay"},
    {"output_allpass_writing_upwards", [](MixerCoefficients& c) { c.out_ap_write_offset = 4; }, "must be negative"},
    {"unstable_biquad", [](MixerCoefficients& c) { c.input_a2 = 0.5f; }, "input biquad is unstable"},
    {"unstable_biquad_a1", [](MixerCoefficients& c) { c.input_a1 = -0.61f; }, "input biquad is unstable"},
    {"unstable_inline_filter", [](MixerCoefficients& c) { c.inline1_a1 = -1.0f; }, "in-line filter 1 is unstable"},
    {"allpass_gain_of_one",
     [](MixerCoefficients& c) {
         c.coupled_ap_feedback = 1.0f;
         c.coupled_ap_cross_gain = 0.0f;
     },
     "the coupled allpass does not decay"},
    {"allpass_cross_gain_tips_it_over",
     [](MixerCoefficients& c) {
         c.out_ap_feedback = 0.98f;
         c.out_ap_cross_gain = 0.25f;
     },
     "the output allpass does not decay"},
    {"not_a_number", [](MixerCoefficients& c) { c.tap_gain_3 = NAN; }, "not a finite number"},
};

INSTANTIATE_TEST_SUITE_P(Rules, ValidateCatches, ::testing::ValuesIn(k_broken),
                         [](const auto& info) { return std::string(info.param.rule); });

TEST(Validate, StationsFollowTheChainAndWrapAroundTheRing) {
    MixerCoefficients c = air::test::realistic_coefficients();
    Stations s = stations(c);
    EXPECT_EQ(s.p, 34);
    EXPECT_EQ(s.r, 34 + 46);
    EXPECT_EQ(s.u, 34 + 46 + 4);
    EXPECT_EQ(s.taps[0], s.u + 6);
    EXPECT_EQ(s.taps[1], s.taps[0] + c.tap_offset_2);
    EXPECT_EQ(s.q, s.taps[19] + c.cross_tap_offset);
    EXPECT_EQ(s.h, s.v + c.out_ap_write_offset);
    EXPECT_EQ(output_allpass_delay(s), 577);
    c.tap_offset_1 = -2 * 50;  // below the write pair: wraps to the ring's end
    s = stations(c);
    EXPECT_EQ(s.taps[0], 65536 + s.u - 100);
}

// The realistic block has no recirculation but the output allpass's own:
// every tap reads the send's stretch, below the output allpass's write.
TEST(Validate, OriginsFollowTheSignalBackAlongTheRing) {
    const MixerCoefficients c = air::test::realistic_coefficients();
    const Stations s = stations(c);
    const Origin tap = origin_of(c, s, s.taps[4], Reader::tap);
    EXPECT_EQ(tap.origin, Source::send);
    // The coupled allpass writes at u = r + 4 what filter 2 made of r in the
    // same frame, so its output is two frames younger than its place says.
    EXPECT_EQ(tap.frames, s.taps[4] / 2 - 2);
    const double both_filters = first_order_peak_gain(0.6, 0.2, -0.25) * first_order_peak_gain(0.55, 0.15, -0.3) *
                                coupled_allpass_peak_gain(0.6, 0.6, 0.3);
    EXPECT_NEAR(tap.peak_gain, both_filters, 1e-6);
    const Origin back = origin_of(c, s, s.v, Reader::output_allpass);
    EXPECT_EQ(back.origin, Source::output_allpass);
    EXPECT_EQ(back.frames, 577);
    EXPECT_EQ(back.peak_gain, 1.0);
    const RingLoop loop = ring_loop(c);
    EXPECT_NEAR(loop.feedback, 0.5 * std::sqrt(1 + 0.25 * 0.25), 1e-6);
    EXPECT_EQ(loop.taps, 0.0);
    EXPECT_EQ(loop.cross_tap, 0.0);
}

TEST(Validate, PeakGainsOfTheStages) {
    EXPECT_DOUBLE_EQ(first_order_peak_gain(0.5, 0.5, 0.0), 1.0);     // two-point average: 1 at 0 Hz
    EXPECT_DOUBLE_EQ(first_order_peak_gain(0.5, -0.5, 0.0), 1.0);    // difference: 1 at Nyquist
    EXPECT_NEAR(first_order_peak_gain(0.1, 0.0, -0.9), 1.0, 1e-12);  // one-pole low pass, 1 at 0 Hz
    EXPECT_TRUE(std::isinf(first_order_peak_gain(1, 0, 1.0)));
    EXPECT_DOUBLE_EQ(coupled_allpass_peak_gain(0.7, 0.7, 0.0), 1.0);  // an allpass
    EXPECT_GT(coupled_allpass_peak_gain(0.7, 0.7, 0.2), 1.0);         // the cross term adds gain
    EXPECT_TRUE(std::isinf(coupled_allpass_peak_gain(0.9, 0.9, 0.5)));
}

// One fixture per recirculating path: each carried to a loop gain of 1
// must be refused, naming that path, and the block is accepted just below
// the limit.
struct Loop {
    const char* path;
    void (*to_gain)(MixerCoefficients&, double);  // sets the path so the ring's loop gain is the given value
    const char* said;
    bool over_frequency = false;  // the gain is the loop's peak over frequency, below the sum of its paths
};

// The realistic block's output allpass: k = 0.5, f = 0.5, c = 0.25, so the
// taps feed its write pair with 1 - k f = 0.75, through wet_sum_gain 0.5.
constexpr double k_into_write = 0.75 * 0.5;
double feedback_of(const MixerCoefficients& c) { return ring_loop(c).feedback; }

// Taps 18, 19 and 20 read one, two and three pairs after 100 frames above
// h with gains t, t and -t: one slot group, so one rotation, and
// |1 + z - z^2| = sqrt(1 + 4 sin^2 w) peaks at sqrt 5, below the 3 their
// magnitudes add up to; the output allpass's feedback, 577 frames long,
// lines up with that peak within a small fraction of it.
void three_taps_to_peak(MixerCoefficients& c, double g) {
    const Stations s = stations(c);
    c.tap_offset_18 += s.h + 200 - s.taps[17];
    c.tap_offset_19 = 2;
    c.tap_offset_20 = 2;
    c.cross_tap_offset = s.q - (s.h + 204);
    const double t = (g - feedback_of(c)) / (std::sqrt(5.0) * std::sqrt(2.0) * k_into_write);
    c.tap_gain_18 = static_cast<float>(t);
    c.tap_gain_19 = static_cast<float>(t);
    c.tap_gain_20 = static_cast<float>(-t);
}

const Loop k_loops[] = {
    {"output_allpass_feedback",
     [](MixerCoefficients& c, double g) {
         c.out_ap_cross_gain = 0.0f;
         c.out_ap_feedback = static_cast<float>(g);
     },
     "its own feedback through the stages it passes"},
    {"tap_in_the_output_allpass_delay_line",
     [](MixerCoefficients& c, double g) {
         // Tap 20 moves 200 floats above the write pair h; the cross-fed
         // tap stays where it was.
         const Stations s = stations(c);
         const int moved = s.h + 200 - s.taps[19];
         c.tap_offset_20 += moved;
         c.cross_tap_offset -= moved;
         c.tap_gain_20 = static_cast<float>((g - feedback_of(c)) / (std::sqrt(2.0) * k_into_write));
     },
     "taps reading its delay line 20"},
    {"tap_pair_of_both_slot_groups_at_one_lag",
     [](MixerCoefficients& c, double g) {
         // Taps 20 (slots as they are) and 15 (slots exchanged) both read
         // 200 floats above h: one complex gain of magnitude sqrt 2 times
         // either's, where their magnitudes add up to 2 times it.
         const Stations s = stations(c);
         const int moved = s.h + 200 - s.taps[19];
         c.tap_offset_20 += moved;
         c.cross_tap_offset -= moved;
         const int moved_15 = s.h + 200 - s.taps[14];
         c.tap_offset_15 += moved_15;
         c.tap_offset_16 -= moved_15;
         const double each = (g - feedback_of(c)) / (2 * k_into_write);
         c.tap_gain_20 = static_cast<float>(each);
         c.tap_gain_15 = static_cast<float>(each);
     },
     "taps reading its delay line 15, 20"},
    {"cross_tap_in_the_output_allpass_delay_line",
     [](MixerCoefficients& c, double g) {
         const Stations s = stations(c);
         const int moved = s.h + 300 - s.q;
         c.cross_tap_offset += moved;
         c.out_ap_read_offset -= moved;
         c.cross_tap_gain = static_cast<float>((g - feedback_of(c)) / 0.75);
     },
     "the cross-fed tap"},
    {"in_line_filter_inside_the_loop",
     [](MixerCoefficients& c, double g) {
         // In-line filter 1 moves just above h, where it works on what the
         // output allpass wrote; its gain at 0 Hz scales the feedback.
         const Stations s = stations(c);
         const int r = s.r;
         c.inline1_offset = s.h + 2;
         c.inline2_offset = r - c.inline1_offset;
         c.inline1_b1 = 0.0f;
         c.inline1_a1 = 0.0f;
         c.inline1_b0 = static_cast<float>(g / feedback_of(c) * c.inline1_b0);
     },
     "its own feedback through the stages it passes"},
    {"taps_whose_phases_never_line_up", three_taps_to_peak, "taps reading its delay line 18, 19, 20", true},
};

class ValidateRingLoop : public ::testing::TestWithParam<Loop> {};

TEST_P(ValidateRingLoop, RefusesALoopGainOfOneAndAcceptsOneBelowTheLimit) {
    MixerCoefficients at_one = air::test::realistic_coefficients();
    GetParam().to_gain(at_one, 1.0);
    if (GetParam().over_frequency) {
        // The grid finds the loop above the limit, and never above its peak.
        const LoopPeak peak = ring_loop_peak(at_one, k_max_loop_gain);
        EXPECT_GE(peak.at_least, k_max_loop_gain);
        EXPECT_LE(peak.at_least, 1.0 + 1e-6);
        EXPECT_GT(ring_loop(at_one).total(), 1.1);
    } else {
        EXPECT_NEAR(ring_loop(at_one).total(), 1.0, 1e-6);
    }
    const std::string report = problems_of(at_one);
    EXPECT_NE(report.find("the ring does not decay"), std::string::npos) << report;
    EXPECT_NE(report.find(GetParam().said), std::string::npos) << report;

    MixerCoefficients below = air::test::realistic_coefficients();
    GetParam().to_gain(below, k_max_loop_gain - 0.01);
    EXPECT_EQ(problems_of(below), "");
    if (GetParam().over_frequency) {
        // Accepted over frequency where the sum of its paths says it grows.
        EXPECT_GT(ring_loop(below).total(), 1.0);
        const LoopPeak peak = ring_loop_peak(below, k_max_loop_gain);
        EXPECT_LT(peak.at_most, k_max_loop_gain);
        EXPECT_GE(peak.at_most, k_max_loop_gain - 0.01 - 1e-6);
    }
}

// The peak over frequency is the loop's gain in the kernel: the three taps
// put at 0.97 over frequency keep a minute of full-scale noise bounded, at
// 1.02 it grows without end.
TEST(Validate, TheLoopsPeakOverFrequencyIsTheKernelsLoopGain) {
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    const auto last_over_tenth_second = [&](double peak) {
        MixerCoefficients c = air::test::realistic_coefficients();
        three_taps_to_peak(c, peak);
        constexpr int rate = 48000, block = 4800;
        Instance instance;
        NoiseSequence noise(0x5eed);
        std::vector<float> in0(block), in1(block), out0(block), out1(block);
        double tenth = 0, last = 0;
        for (int second = 0; second < 60; ++second)
            for (int at = 0; at < rate; at += block) {
                for (int i = 0; i < block; ++i) {
                    in0[i] = static_cast<float>(noise.next());
                    in1[i] = static_cast<float>(noise.next());
                }
                instance.process(library.proc(), c, in0.data(), 1, in1.data(), 1, out0.data(), 1, out1.data(), 1,
                                 block);
                for (int i = 0; i < block; ++i) {
                    const double e = double(out0[i]) * out0[i] + double(out1[i]) * out1[i];
                    if (second == 9) tenth += e;
                    if (second == 59) last += std::isfinite(e) ? e : INFINITY;
                }
            }
        return last / tenth;
    };
    EXPECT_LT(last_over_tenth_second(k_max_loop_gain - 0.01), 1.5);
    EXPECT_GT(last_over_tenth_second(1.02), 1e6);
}

// The pair above, at the loop gain that the sum of the two taps'
// magnitudes would have put at the limit: the true magnitude, sqrt 2 below
// that sum, is accepted; the same two gains at two lags (where the taps'
// phases can line up at some frequency) are refused.
TEST(Validate, ATapPairAtOneLagCountsItsTrueMagnitude) {
    const Loop& pair = k_loops[2];
    MixerCoefficients c = air::test::realistic_coefficients();
    const double feedback = feedback_of(c);
    const double by_sum = feedback + std::sqrt(2.0) * (k_max_loop_gain - 0.01 - feedback);
    ASSERT_GT(by_sum, 1.0);
    pair.to_gain(c, k_max_loop_gain - 0.01);
    EXPECT_NEAR(ring_loop(c).total(), k_max_loop_gain - 0.01, 1e-6);
    EXPECT_EQ(problems_of(c), "");
    c.tap_offset_15 -= 2;
    c.tap_offset_16 += 2;
    EXPECT_NEAR(ring_loop(c).total(), by_sum, 1e-6);
    EXPECT_NE(problems_of(c).find("the ring does not decay"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, ValidateRingLoop, ::testing::ValuesIn(k_loops),
                         [](const auto& info) { return std::string(info.param.path); });

}  // namespace
}  // namespace air::host
