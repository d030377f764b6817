// The call contract of GuitarAirMixerProc, for every library: the channel
// gate, the frame-count report, the buffer walk with its strides, and
// in-place or crossed buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "libraries.h"

namespace air::test {
namespace {

constexpr float k_poison = -12345.5f;

// Everything a call could touch, with the buffers filled before the call.
struct Snapshot {
    model::Instance instance;
    Stereo in, out;
};

class CallContract : public ::testing::TestWithParam<LibraryRow> {
protected:
    void SetUp() override { library_ = std::make_unique<Library>(GetParam().path()); }
    GuitarAirMixerProcFn proc() const { return library_->proc(); }

    static Snapshot prepared(std::size_t frames) {
        Snapshot s{prefilled_instance(5), noise_stereo(frames, 3), Stereo(frames)};
        std::fill(s.out.l.begin(), s.out.l.end(), k_poison);
        std::fill(s.out.r.begin(), s.out.r.end(), k_poison);
        return s;
    }

    // One call over the snapshot's buffers with any frame count, zero and
    // negative ones included; returns the count the library reports.
    std::int32_t call_frames(Snapshot& s, std::int32_t frames) const {
        MixerChannelBuffer inputs[2] = {{s.in.l.data(), 1, 0, 0, 0}, {s.in.r.data(), 1, 0, 0, 0}};
        MixerChannelBuffer outputs[2] = {{s.out.l.data(), 1, 0, 0, 0}, {s.out.r.data(), 1, 0, 0, 0}};
        MixerDelayMemory delay{s.instance.ring.data(), 0, 0, 0, s.instance.secondary.data()};
        std::int32_t reported = 0;
        proc()(inputs, 0, frames, outputs, 2, &reported, &s.instance.c, &s.instance.state, &delay);
        return reported;
    }

private:
    std::unique_ptr<Library> library_;
};

TEST_P(CallContract, OtherChannelCountsReportTheFrameCountAndTouchNothingElse) {
    for (const std::int32_t channels : {1, 3, 0, -2}) {
        const Snapshot before = prepared(64);
        Snapshot after = before;
        EXPECT_EQ(call(proc(), after.instance, after.in, after.out, 0, 64, channels), 64) << channels;
        EXPECT_EQ(compare_instances(after.instance, before.instance), "") << channels;
        EXPECT_EQ(bit_difference(after.out.l, before.out.l), "") << channels;
        EXPECT_EQ(bit_difference(after.out.r, before.out.r), "") << channels;
    }
}

TEST_P(CallContract, NoFramesForZeroOrNegativeCounts) {
    for (const std::int32_t frames : {0, -5, INT32_MIN}) {
        const Snapshot before = prepared(8);
        Snapshot after = before;
        EXPECT_EQ(call_frames(after, frames), frames);
        EXPECT_EQ(compare_instances(after.instance, before.instance), "") << frames;
        EXPECT_EQ(bit_difference(after.out.l, before.out.l), "") << frames;
    }
}

// A call without frames hands every history back bit for bit, also values
// that passing through an arithmetic register would change: a signalling
// NaN becomes quiet there (0x7F800001 -> 0x7FC00001).
TEST_P(CallContract, NoFramesLeaveEveryHistoryBitAsItWas) {
    const std::uint32_t patterns[] = {0x7F800001u, 0xFF800001u, 0x7FBFFFFFu, 0x7FC12345u, 0x00000001u, 0x80000000u};
    for (const std::int32_t frames : {0, -5}) {
        Snapshot before = prepared(8);
        float* histories[] = {&before.instance.state.input_x1_ch0, &before.instance.state.input_x2_ch0,
                              &before.instance.state.input_y2_ch0, &before.instance.state.input_y1_ch0,
                              &before.instance.state.input_x1_ch1, &before.instance.state.input_x2_ch1,
                              &before.instance.state.input_y2_ch1, &before.instance.state.input_y1_ch1};
        for (std::size_t i = 0; i < std::size(histories); ++i)
            std::memcpy(histories[i], &patterns[i % std::size(patterns)], sizeof(float));
        Snapshot after = before;
        EXPECT_EQ(call_frames(after, frames), frames);
        const auto* want = reinterpret_cast<const unsigned char*>(&before.instance.state);
        const auto* got = reinterpret_cast<const unsigned char*>(&after.instance.state);
        for (std::size_t byte = 0; byte < sizeof(MixerState); byte += 4) {
            std::uint32_t w, g;
            std::memcpy(&w, want + byte, 4);
            std::memcpy(&g, got + byte, 4);
            EXPECT_EQ(g, w) << "frames " << frames << ", state byte " << byte << std::hex << ": 0x" << g
                            << " instead of 0x" << w;
        }
    }
}

// Each channel walks its own buffer: frame n at samples + n * stride.
struct Strides {
    std::int32_t in0, in1, out0, out1;
};

class StridedCall : public ::testing::TestWithParam<std::tuple<LibraryRow, Strides>> {};

// Where frame n of a walk with this stride lies in a buffer of `span`
// floats; negative strides start at the top.
std::size_t start_of(std::int32_t stride, std::size_t frames) {
    return stride < 0 ? static_cast<std::size_t>(-stride) * (frames - 1) : 0;
}

TEST_P(StridedCall, WalksEachBufferByItsStride) {
    const auto& [row, st] = GetParam();
    Library library(row.path());
    constexpr std::size_t frames = 300;
    const Stereo contiguous = noise_stereo(frames, 21);
    const std::size_t span = 3 * frames;

    // Spread the input samples along the strided walk.
    std::vector<float> in0(span, k_poison), in1(span, k_poison), out0(span, k_poison), out1(span, k_poison);
    Stereo expected_in(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t i0 = start_of(st.in0, frames) + n * st.in0;
        const std::size_t i1 = start_of(st.in1, frames) + n * st.in1;
        in0[i0] = contiguous.l[n];
        in1[i1] = contiguous.r[n];
    }
    // What the walk reads: with stride 0 every frame reads the first sample.
    for (std::size_t n = 0; n < frames; ++n) {
        expected_in.l[n] = in0[start_of(st.in0, frames) + n * st.in0];
        expected_in.r[n] = in1[start_of(st.in1, frames) + n * st.in1];
    }

    model::Instance expected = prefilled_instance(9), actual = expected;
    Stereo want(frames);
    model_call(row, expected, expected_in, want);

    MixerChannelBuffer inputs[2] = {{in0.data() + start_of(st.in0, frames), st.in0, 0, 0, 0},
                                    {in1.data() + start_of(st.in1, frames), st.in1, 0, 0, 0}};
    MixerChannelBuffer outputs[2] = {{out0.data() + start_of(st.out0, frames), st.out0, 0, 0, 0},
                                     {out1.data() + start_of(st.out1, frames), st.out1, 0, 0, 0}};
    MixerDelayMemory delay{actual.ring.data(), 0, 0, 0, actual.secondary.data()};
    std::int32_t reported = 0;
    library.proc()(inputs, 0, frames, outputs, 2, &reported, &actual.c, &actual.state, &delay);

    // Later frames overwrite earlier ones where a stride of 0 makes them meet.
    std::vector<float> want0(span, k_poison), want1(span, k_poison);
    for (std::size_t n = 0; n < frames; ++n) {
        want0[start_of(st.out0, frames) + n * st.out0] = want.l[n];
        want1[start_of(st.out1, frames) + n * st.out1] = want.r[n];
    }
    EXPECT_EQ(bit_difference(out0, want0), "");
    EXPECT_EQ(bit_difference(out1, want1), "");
    EXPECT_EQ(compare_instances(actual, expected), "");
}

const Strides k_strides[] = {{1, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}, {-1, -1, -1, -1}, {2, 2, 2, 2}, {2, -1, 0, 3}};

// Both inputs of a frame are read before its outputs are written, so the
// outputs may be the inputs themselves or the inputs crossed.
TEST_P(CallContract, InPlaceAndCrossedBuffers) {
    for (const bool crossed : {false, true}) {
        const Stereo in = noise_stereo(500, 17);
        model::Instance expected = prefilled_instance(2), actual = expected;
        Stereo want(500);
        model_call(GetParam(), expected, in, want);

        Stereo buffers = in;
        MixerChannelBuffer inputs[2] = {{buffers.l.data(), 1, 0, 0, 0}, {buffers.r.data(), 1, 0, 0, 0}};
        MixerChannelBuffer outputs[2] = {inputs[crossed ? 1 : 0], inputs[crossed ? 0 : 1]};
        MixerDelayMemory delay{actual.ring.data(), 0, 0, 0, actual.secondary.data()};
        std::int32_t reported = 0;
        proc()(inputs, 0, 500, outputs, 2, &reported, &actual.c, &actual.state, &delay);

        EXPECT_EQ(bit_difference(crossed ? buffers.r : buffers.l, want.l), "") << crossed;
        EXPECT_EQ(bit_difference(crossed ? buffers.l : buffers.r, want.r), "") << crossed;
        EXPECT_EQ(compare_instances(actual, expected), "") << crossed;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, CallContract, ::testing::ValuesIn(all_libraries()), row_name);

std::string strided_name(const ::testing::TestParamInfo<std::tuple<LibraryRow, Strides>>& info) {
    const auto& [row, s] = info.param;
    const auto n = [](std::int32_t v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); };
    return row.name() + "_" + n(s.in0) + "_" + n(s.in1) + "_" + n(s.out0) + "_" + n(s.out1);
}

INSTANTIATE_TEST_SUITE_P(Libraries, StridedCall,
                         ::testing::Combine(::testing::ValuesIn(all_libraries()), ::testing::ValuesIn(k_strides)),
                         strided_name);

}  // namespace
}  // namespace air::test
