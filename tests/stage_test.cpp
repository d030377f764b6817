// Each stage in isolation, with the other weights at zero and the stations
// far apart, checked against hand-derived values. Run on the libraries
// without the anti-denormal offset, where these values are exact.
#include <gtest/gtest.h>

#include <bit>

#include "libraries.h"

namespace air::test {
namespace {

std::vector<LibraryRow> libraries_without_offset() {
    std::vector<LibraryRow> rows;
    for (const auto& row : all_libraries())
        if (!row.offset) rows.push_back(row);
    return rows;
}

// Positions of the first frame's stations for a given write index.
struct Stations {
    std::uint32_t w, p, r, u, t[21], q, v, h, s;
    explicit Stations(const MixerCoefficients& c, std::int32_t write_index) {
        const auto at = [](std::int64_t x) { return static_cast<std::uint32_t>(x & 0xFFFF); };
        w = at(write_index - 2);
        p = at(w + c.inline1_offset);
        r = at(p + c.inline2_offset);
        u = at(r + 4);
        t[0] = u;
        for (int k = 1; k <= 20; ++k) t[k] = at(t[k - 1] + c.*tap_offset_field(k));
        q = at(t[20] + c.cross_tap_offset);
        v = at(q + c.out_ap_read_offset);
        h = at(v + c.out_ap_write_offset);
        s = (u + 2) & 0xFFF;
    }
};

class Stage : public ::testing::TestWithParam<LibraryRow> {
protected:
    void SetUp() override {
        library_ = std::make_unique<Library>(GetParam().path());
        m_.c = quiet_coefficients();
        m_.state.write_index = 2 * 5000;
    }
    // Runs frames of the given input; returns the outputs.
    Stereo run(const Stereo& in) {
        Stereo out(in.l.size());
        call(library_->proc(), m_, in, out);
        return out;
    }
    void prefill_rings(std::uint32_t seed) {
        Noise noise(seed);
        for (float& x : m_.ring) x = noise.next();
        for (float& x : m_.secondary) x = noise.next();
    }

    model::Instance m_;

private:
    std::unique_ptr<Library> library_;
};

TEST_P(Stage, SendWritesTheFilteredChannel0IntoTheOddSlot) {
    struct Case {
        float b0, gain;
        float factor;  // the filter output is twice b0 times the input
    };
    for (const Case k : {Case{0.5f, 1.0f, 1.0f}, Case{1.0f, 1.0f, 2.0f}, Case{0.5f, 0.25f, 0.25f}}) {
        SetUp();
        m_.c.input_b0 = k.b0;
        m_.c.send_gain_ch0 = m_.c.send_gain_ch1 = k.gain;
        const Stereo in = noise_stereo(10, 4);
        run(in);
        // The latest frame's pair is lowest.
        const std::uint32_t last = m_.state.write_index;
        EXPECT_EQ(last, 2u * 5000 - 20);
        for (std::uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(bits(m_.ring[last + 2 * i]), bits(in.r[9 - i] * k.factor)) << i;
            EXPECT_EQ(bits(m_.ring[last + 2 * i + 1]), bits(in.l[9 - i] * k.factor)) << i;
        }
    }
}

// The state holds x[n-1], x[n-2], y[n-2], y[n-1] per channel; each weight
// picks one of them.
TEST_P(Stage, InputFilterWeightsPickTheirHistory) {
    struct Case {
        const char* weight;
        float MixerCoefficients::*field;
        float value;
        float expected_ch0, expected_ch1;  // first output from the history below
    };
    const Case cases[] = {
        {"b2 weighs x[n-2]", &MixerCoefficients::input_b2, 0.5f, 2.0f, 20.0f},
        {"b1 weighs x[n-1]", &MixerCoefficients::input_b1, 0.5f, 1.0f, 10.0f},
        {"a2 weighs y[n-2]", &MixerCoefficients::input_a2, -0.5f, 3.0f, 30.0f},
        {"a1 weighs y[n-1]", &MixerCoefficients::input_a1, -0.5f, 4.0f, 40.0f},
    };
    for (const Case& k : cases) {
        SetUp();
        m_.c.*k.field = k.value;
        m_.c.send_gain_ch0 = m_.c.send_gain_ch1 = 1.0f;
        m_.state.input_x1_ch0 = 1, m_.state.input_x2_ch0 = 2, m_.state.input_y2_ch0 = 3, m_.state.input_y1_ch0 = 4;
        m_.state.input_x1_ch1 = 10, m_.state.input_x2_ch1 = 20, m_.state.input_y2_ch1 = 30, m_.state.input_y1_ch1 = 40;
        Stereo in(1);
        run(in);
        const std::uint32_t w = m_.state.write_index;
        EXPECT_EQ(bits(m_.ring[w + 1]), bits(k.expected_ch0)) << k.weight;
        EXPECT_EQ(bits(m_.ring[w]), bits(k.expected_ch1)) << k.weight;
    }
}

TEST_P(Stage, HistoriesAreStoredNewestFirstForInputsOldestFirstForOutputs) {
    m_.c.input_b0 = 0.25f;  // y = x / 2
    const Stereo in = noise_stereo(3, 8);
    run(in);
    const MixerState& s = m_.state;
    EXPECT_EQ(bits(s.input_x1_ch0), bits(in.l[2]));
    EXPECT_EQ(bits(s.input_x2_ch0), bits(in.l[1]));
    EXPECT_EQ(bits(s.input_y1_ch0), bits(in.l[2] * 0.5f));
    EXPECT_EQ(bits(s.input_y2_ch0), bits(in.l[1] * 0.5f));
    EXPECT_EQ(bits(s.input_x1_ch1), bits(in.r[2]));
    EXPECT_EQ(bits(s.input_x2_ch1), bits(in.r[1]));
    EXPECT_EQ(bits(s.input_y1_ch1), bits(in.r[2] * 0.5f));
    EXPECT_EQ(bits(s.input_y2_ch1), bits(in.r[1] * 0.5f));
}

TEST_P(Stage, WriteIndexMovesDownOnePairAndWraps) {
    struct Case {
        std::int32_t start;
        std::uint32_t first_pair;
    };
    for (const Case k : {Case{0, 65534}, Case{2, 0}, Case{65538, 0}, Case{-2, 65532}, Case{65534, 65532}}) {
        SetUp();
        m_.state.write_index = k.start;
        m_.c.input_b0 = 0.5f;
        m_.c.send_gain_ch0 = m_.c.send_gain_ch1 = 1.0f;
        const Stereo in = noise_stereo(2, 1);
        run(in);
        const std::uint32_t second = (k.first_pair - 2) & 0xFFFF;
        EXPECT_EQ(m_.state.write_index, static_cast<std::int32_t>(second)) << k.start;
        EXPECT_EQ(bits(m_.ring[k.first_pair + 1]), bits(in.l[0])) << k.start;
        EXPECT_EQ(bits(m_.ring[second + 1]), bits(in.l[1])) << k.start;
    }
}

TEST_P(Stage, InlineFilterOneWorksInPlaceOnItsStation) {
    prefill_rings(12);
    const model::Instance before = m_;
    const Stations at(m_.c, m_.state.write_index);
    // Identity: the ring keeps its values. Feedback alone: the pair above,
    // written one frame earlier, comes down.
    m_.c.inline1_b0 = 1.0f;
    run(Stereo(1));
    EXPECT_EQ(bits(m_.ring[at.p]), bits(before.ring[at.p]));
    EXPECT_EQ(bits(m_.ring[at.p + 1]), bits(before.ring[at.p + 1]));
    EXPECT_EQ(bits(m_.state.inline1_x1_even), bits(before.ring[at.p]));
    EXPECT_EQ(bits(m_.state.inline1_x1_odd), bits(before.ring[at.p + 1]));

    m_ = before;
    m_.c.inline1_a1 = -1.0f;
    run(Stereo(1));
    EXPECT_EQ(bits(m_.ring[at.p]), bits(before.ring[at.p + 2]));
    EXPECT_EQ(bits(m_.ring[at.p + 1]), bits(before.ring[at.p + 3]));

    m_ = before;
    m_.c.inline1_b1 = 1.0f;
    m_.state.inline1_x1_even = 0.75f;
    m_.state.inline1_x1_odd = -0.5f;
    run(Stereo(1));
    EXPECT_EQ(bits(m_.ring[at.p]), bits(0.75f));
    EXPECT_EQ(bits(m_.ring[at.p + 1]), bits(-0.5f));
}

TEST_P(Stage, InlineFilterOneAtOffsetZeroFiltersTheSameFramesSend) {
    m_.c.inline1_offset = 0;
    m_.c.input_b0 = 0.5f;
    m_.c.send_gain_ch0 = m_.c.send_gain_ch1 = 1.0f;
    m_.c.inline1_b0 = 0.5f;
    const Stereo in = noise_stereo(1, 6);
    run(in);
    const std::uint32_t w = m_.state.write_index;
    EXPECT_EQ(bits(m_.ring[w]), bits(in.r[0] * 0.5f));
    EXPECT_EQ(bits(m_.ring[w + 1]), bits(in.l[0] * 0.5f));
    EXPECT_EQ(bits(m_.state.inline1_x1_even), bits(in.r[0]));
    EXPECT_EQ(bits(m_.state.inline1_x1_odd), bits(in.l[0]));
}

// With the allpass weights at zero its output is the delayed pair alone and
// its delay input is in-line filter 2's output: the ring value at r passed
// through unchanged (b0 = 1).
TEST_P(Stage, CoupledAllpassDelaysOneAndTwoThousandFortyEightFrames) {
    for (const int delay : {1, 2048, 7}) {
        SetUp();
        prefill_rings(40);
        m_.c.inline2_b0 = 1.0f;
        m_.c.coupled_ap_write_offset = delay == 2048 ? 0 : -2 * delay;
        const model::Instance before = m_;
        const Stations at(m_.c, m_.state.write_index);
        const int frames = delay + 4;
        run(Stereo(frames));
        for (int j = 0; j < frames; ++j) {
            const std::uint32_t u = (at.u - 2 * j) & 0xFFFF;
            const std::uint32_t s = (at.s - 2 * j) & 0xFFF;
            const float want_even = j < delay ? before.secondary[s] : before.ring[(at.r - 2 * (j - delay)) & 0xFFFF];
            const float want_odd =
                j < delay ? before.secondary[s + 1] : before.ring[((at.r - 2 * (j - delay)) & 0xFFFF) + 1];
            ASSERT_EQ(bits(m_.ring[u]), bits(want_even)) << "delay " << delay << " frame " << j;
            ASSERT_EQ(bits(m_.ring[u + 1]), bits(want_odd)) << "delay " << delay << " frame " << j;
        }
        // The read position follows the stations: r + 6 of the last frame.
        EXPECT_EQ(m_.state.secondary_index, static_cast<std::int32_t>((at.r - 2 * (frames - 1) + 6) & 0xFFF));
    }
}

TEST_P(Stage, CoupledAllpassCrossTermSigns) {
    prefill_rings(41);
    m_.c.coupled_ap_cross_gain = 0.5f;
    const model::Instance before = m_;
    const Stations at(m_.c, m_.state.write_index);
    run(Stereo(1));
    const double de = before.secondary[at.s], dodd = before.secondary[at.s + 1];
    EXPECT_EQ(bits(m_.ring[at.u]), bits(static_cast<float>(0.5 * dodd + de)));
    EXPECT_EQ(bits(m_.ring[at.u + 1]), bits(static_cast<float>(-0.5 * de + dodd)));
}

// One tap at a time, read through a plain output stage (sum gain 1, output
// allpass passing its input, the delayed pair silent).
TEST_P(Stage, TapSlotsAndSignsByGroup) {
    struct Case {
        const char* name;
        int tap;
        bool exchanged;  // taps 6 to 15 exchange the slots and drop the sign
    };
    for (const Case k : {Case{"tap 1", 1, false}, Case{"tap 5", 5, false}, Case{"tap 6", 6, true},
                         Case{"tap 15", 15, true}, Case{"tap 16", 16, false}, Case{"tap 20", 20, false}}) {
        SetUp();
        prefill_rings(50 + k.tap);
        m_.c.*tap_gain_field(k.tap) = 1.0f;
        m_.c.wet_sum_gain = 1.0f;
        m_.c.out_ap_forward = 1.0f;
        const Stations at(m_.c, m_.state.write_index);
        m_.ring[at.v] = m_.ring[at.v + 1] = 0.0f;
        const double e = m_.ring[at.t[k.tap]], o = m_.ring[at.t[k.tap] + 1];
        const Stereo out = run(Stereo(1));
        const double a = k.exchanged ? o : e, b = k.exchanged ? e : -o;
        EXPECT_EQ(bits(out.l[0]), bits(static_cast<float>(a + b))) << k.name;
        EXPECT_EQ(bits(out.r[0]), bits(static_cast<float>((a + a) - (a + b)))) << k.name;
    }
}

// Taps 1 and 2 start tap sum b with g·(0 - o), not g·(-o): for o = +0 the
// first is g·(+0). With every other term a negative zero, that sign
// survives to output 0, which is -0 only when the taps negate as zero minus
// the sample.
TEST_P(Stage, TapsOneAndTwoNegateAsZeroMinusTheSample) {
    const Stations at(m_.c, m_.state.write_index);
    for (int k = 1; k <= 20; ++k) {
        m_.c.*tap_gain_field(k) = -1.0f;
        const bool middle = k >= 6 && k <= 15;
        // Every product below is -0 where it is added and +0 where it is
        // subtracted, so that tap sums a and b stay -0.
        m_.ring[at.t[k]] = 0.0f;
        m_.ring[at.t[k] + 1] = (middle || k <= 2) ? 0.0f : -0.0f;
    }
    m_.c.wet_sum_gain = 1.0f;
    m_.c.out_ap_forward = 1.0f;
    m_.c.out_ap_cross_gain = 1.0f;
    m_.ring[at.v] = m_.ring[at.v + 1] = -0.0f;
    m_.c.dry_0_to_0 = m_.c.dry_1_to_0 = -1.0f;
    const Stereo out = run(Stereo(1));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.l[0]), 0x80000000u) << out.l[0];
}

TEST_P(Stage, TapOffsetsWrapBothWays) {
    // -2 and 65534 both make tap 1 read r + 2, the pair in-line filter 2
    // wrote a frame earlier.
    for (const std::int32_t offset : {-2, 65534}) {
        SetUp();
        prefill_rings(60);
        m_.c.tap_offset_1 = offset;
        m_.c.tap_gain_1 = 1.0f;
        m_.c.wet_sum_gain = 1.0f;
        m_.c.out_ap_forward = 1.0f;
        const Stations at(m_.c, m_.state.write_index);
        m_.ring[at.v] = m_.ring[at.v + 1] = 0.0f;
        const double e = m_.ring[at.r + 2], o = m_.ring[at.r + 3];
        const Stereo out = run(Stereo(1));
        EXPECT_EQ(bits(out.l[0]), bits(static_cast<float>(e - o))) << offset;
    }
}

TEST_P(Stage, CrossFedTapEntersCrosswise) {
    prefill_rings(70);
    m_.c.cross_tap_gain = 1.0f;
    m_.c.out_ap_forward = 1.0f;
    const Stations at(m_.c, m_.state.write_index);
    const double de = m_.ring[at.v], dodd = m_.ring[at.v + 1];
    const double qe = m_.ring[at.q], qo = m_.ring[at.q + 1];
    const Stereo out = run(Stereo(1));
    EXPECT_EQ(bits(out.l[0]), bits(static_cast<float>(de + -qo)));
    EXPECT_EQ(bits(out.r[0]), bits(static_cast<float>(dodd + qe)));
}

TEST_P(Stage, OutputAllpassReadsBackWhatItWroteOneFrameEarlier) {
    prefill_rings(80);
    m_.c.out_ap_write_offset = -2;
    m_.c.out_ap_forward = 1.0f;
    m_.c.out_ap_feedback = 1.0f;  // delay input ie - oe = -de
    const Stations at(m_.c, m_.state.write_index);
    const float de = m_.ring[at.v], dodd = m_.ring[at.v + 1];
    const Stereo out = run(Stereo(2));
    EXPECT_EQ(bits(out.l[0]), bits(de));
    EXPECT_EQ(bits(out.r[0]), bits(dodd));
    EXPECT_EQ(bits(out.l[1]), bits(-de));
    EXPECT_EQ(bits(out.r[1]), bits(-dodd));
}

TEST_P(Stage, DryMatrix) {
    struct Case {
        float m00, m01, m10, m11;
        bool swapped;
    };
    for (const Case k : {Case{1, 0, 0, 1, false}, Case{0, 1, 1, 0, true}}) {
        SetUp();
        m_.c.dry_0_to_0 = k.m00, m_.c.dry_0_to_1 = k.m01, m_.c.dry_1_to_0 = k.m10, m_.c.dry_1_to_1 = k.m11;
        const Stereo in = noise_stereo(64, 90);
        const Stereo out = run(in);
        EXPECT_EQ(bit_difference(out.l, k.swapped ? in.r : in.l), "");
        EXPECT_EQ(bit_difference(out.r, k.swapped ? in.l : in.r), "");
    }
}

INSTANTIATE_TEST_SUITE_P(LibrariesWithoutOffset, Stage, ::testing::ValuesIn(libraries_without_offset()), row_name);

}  // namespace
}  // namespace air::test
