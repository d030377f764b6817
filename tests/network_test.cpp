// The whole network against the model, for every library.
#include <gtest/gtest.h>

#include <set>

#include "libraries.h"

namespace air::test {
namespace {

class EveryLibrary : public ::testing::TestWithParam<LibraryRow> {};

// Runs the library and the model from the same instance; returns the
// model's instance after the call.
model::Instance expect_model_agrees(const LibraryRow& row, const Library& library, const Stereo& in,
                                    model::Instance expected, const std::string& what) {
    model::Instance actual = expected;
    Stereo want(in.l.size()), got(in.l.size());
    model_call(row, expected, in, want);
    EXPECT_EQ(call(library.proc(), actual, in, got), static_cast<std::int32_t>(in.l.size()));
    EXPECT_EQ(bit_difference(got.l, want.l), "") << what;
    EXPECT_EQ(bit_difference(got.r, want.r), "") << what;
    EXPECT_EQ(compare_instances(actual, expected), "") << what;
    return expected;
}

// Realistic noise, and noise whose magnitude spans forty octaves so that
// sums lose bits.
TEST_P(EveryLibrary, MatchesTheModelOfItsFamilyBitForBit) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    expect_model_agrees(row, library, noise_stereo(3000, 7), prefilled_instance(11), "realistic");
    expect_model_agrees(row, library, wide_noise_stereo(3000, 7), prefilled_instance(11, true), "wide range");
}

// Exact power-of-two terms that cancel, so that the order of accumulation
// decides what is left; each seed draws other gains.
TEST_P(EveryLibrary, AccumulatesInTheNetworksOrder) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
        expect_model_agrees(row, library, cancelling_stereo(400, seed), cancelling_instance(seed + 100),
                            "seed " + std::to_string(seed));
}

// Three terms of one sum set to +B, -B and a small s, in every arrangement:
// s survives only where it joins after both big terms, so each arrangement
// pins where the sum adds its terms. B = 2^70 loses s even in x87 registers.
struct Arrangement {
    int big, minus_big, small;
};

std::vector<Arrangement> arrangements(int terms) {
    std::vector<Arrangement> all;
    for (int i = 0; i < terms; ++i)
        for (int j = 0; j < terms; ++j)
            for (int k = 0; k < terms; ++k)
                if (i != j && j != k && i != k) all.push_back({i, j, k});
    return all;
}

constexpr float k_big = 0x1p70f;

float term_value(const Arrangement& a, int term) {
    return term == a.big ? k_big : term == a.minus_big ? -k_big : term == a.small ? 1.0f : 0.0f;
}

// The input filter's five terms, in the order b2·x[n-2], b0·x[n],
// b1·x[n-1], -a2·y[n-2], -a1·y[n-1]; every weight makes its term half the
// value.
TEST_P(EveryLibrary, InputFilterAddsItsTermsInOrder) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    std::set<float> results;
    for (const Arrangement& a : arrangements(5)) {
        model::Instance expected;
        expected.c = quiet_coefficients();
        expected.c.input_b2 = expected.c.input_b0 = expected.c.input_b1 = 0.5f;
        expected.c.input_a2 = expected.c.input_a1 = -0.5f;
        expected.c.send_gain_ch0 = expected.c.send_gain_ch1 = 1.0f;
        MixerState& s = expected.state;
        s.input_x2_ch0 = s.input_x2_ch1 = term_value(a, 0);
        s.input_x1_ch0 = s.input_x1_ch1 = term_value(a, 2);
        s.input_y2_ch0 = s.input_y2_ch1 = term_value(a, 3);
        s.input_y1_ch0 = s.input_y1_ch1 = term_value(a, 4);
        Stereo in(1);
        in.l[0] = in.r[0] = term_value(a, 1);
        const std::string what = std::to_string(a.big) + std::to_string(a.minus_big) + std::to_string(a.small);
        const model::Instance after = expect_model_agrees(row, library, in, expected, what);
        results.insert(after.ring[static_cast<std::uint32_t>(after.state.write_index) + 1]);
    }
    EXPECT_EQ(results.size(), 2u) << "the fixture must tell the orders apart";
}

// The same for the twenty taps, read through an output stage that passes
// tap sum a + b to output 0 and a - b to output 1.
TEST_P(EveryLibrary, TapNetworkAddsItsTapsInOrder) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    const int taps[] = {1, 2, 3, 6, 15, 16, 19, 20};
    for (const Arrangement& a : arrangements(8)) {
        model::Instance m;
        m.c = quiet_coefficients();
        m.c.wet_sum_gain = 1.0f;
        m.c.out_ap_forward = 1.0f;
        std::uint32_t t =
            (static_cast<std::uint32_t>(m.state.write_index) - 2 + m.c.inline1_offset + m.c.inline2_offset + 4) &
            0xFFFF;
        for (int k = 1; k <= 20; ++k) {
            t = (t + m.c.*tap_offset_field(k)) & 0xFFFF;
            m.c.*tap_gain_field(k) = 1.0f;
            for (int i = 0; i < 8; ++i)
                if (taps[i] == k) m.ring[t] = term_value(a, i), m.ring[t + 1] = -term_value(a, (i + 3) % 8);
        }
        const std::string what = std::to_string(a.big) + std::to_string(a.minus_big) + std::to_string(a.small);
        expect_model_agrees(row, library, Stereo(1), m, what);
    }
}

// Odd offsets and write indices lie outside what a host may pass; the
// kernel forces every pair position even, so that no pair can start at a
// ring's last float and reach past it. The rings here are exactly their
// size: under AddressSanitizer a stray access fails the run.
TEST_P(EveryLibrary, OddPositionsStayInsideTheRings) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    for (const std::int32_t odd : {1, 65535, -1, 4095}) {
        model::Instance m = prefilled_instance(77);
        m.state.write_index = odd;
        m.c.inline1_offset = odd;
        m.c.inline2_offset = odd + 2;
        m.c.coupled_ap_write_offset = odd;
        for (int k = 1; k <= 20; ++k) m.c.*tap_offset_field(k) = k % 2 ? odd : 2 * k;
        m.c.cross_tap_offset = odd;
        m.c.out_ap_read_offset = odd;
        m.c.out_ap_write_offset = -odd;
        expect_model_agrees(row, library, noise_stereo(300, 78), m, "odd " + std::to_string(odd));
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, EveryLibrary, ::testing::ValuesIn(all_libraries()), row_name);

}  // namespace
}  // namespace air::test
