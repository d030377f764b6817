// The four-frame loop against the one-frame loop: the same outputs, rings
// and state, bit for bit, over the designer's blocks on rings full of
// noise and over blocks laid out at the edge of what four frames at once
// allow; the check refuses the blocks where four frames at once would
// differ; the library the host loads gives the same; and a call makes no
// allocation, lock or system call.

#include "builds/frame_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "airhost/design.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"
#include "airhost/validate.h"
#include "realtime_guard.h"

namespace air::host {
namespace {

using air::FrameLoopKernel;
using air::k_frame_loop_kernels;

constexpr int k_block_sizes[] = {1, 3, 64, 333, 4096};

// Floats of NaN on either side of the main ring: a read past its ends
// shows in the outputs, a write in the comparison of the rings.
constexpr std::size_t k_guard = 64;

// A kernel instance that copies: the records and both rings.
struct Playback {
    MixerCoefficients c{};
    MixerState state{};
    std::vector<float> ring = std::vector<float>(MIXER_MAIN_RING_FLOATS + 2 * k_guard, NAN);
    std::vector<float> secondary = std::vector<float>(MIXER_SECONDARY_RING_FLOATS);
    std::vector<float> out0, out1;

    // `frames` frames of the inputs through proc in calls of `block` frames.
    void play(GuitarAirMixerProcFn proc, const std::vector<float>& in0, const std::vector<float>& in1, int block) {
        const int frames = static_cast<int>(in0.size());
        out0.assign(in0.size(), 0.0f);
        out1.assign(in1.size(), 0.0f);
        const MixerDelayMemory delay{ring.data() + k_guard, 0, 0, 0, secondary.data()};
        for (int at = 0; at < frames; at += block) {
            const int n = std::min(block, frames - at);
            const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0.data() + at), 1, 0, 0, 0},
                                                  {const_cast<float*>(in1.data() + at), 1, 0, 0, 0}};
            const MixerChannelBuffer outputs[2] = {{out0.data() + at, 1, 0, 0, 0}, {out1.data() + at, 1, 0, 0, 0}};
            std::int32_t done = -1;
            proc(inputs, 0, n, outputs, 2, &done, &c, &state, &delay);
            ASSERT_EQ(done, n);
        }
    }
};

std::vector<float> noise(std::size_t n, std::uint32_t seed, float scale) {
    NoiseSequence s(seed);
    std::vector<float> v(n);
    for (float& x : v) x = scale * s.next_signed();
    return v;
}

// Rings and filter state full of noise, as a long-running instance has
// them, so that every recirculating path carries signal from the first
// frame on.
Playback prefilled(const MixerCoefficients& c, std::uint32_t seed, std::int32_t write_index) {
    Playback r;
    r.c = c;
    const std::vector<float> ring = noise(MIXER_MAIN_RING_FLOATS, seed, 0.3f);
    std::copy(ring.begin(), ring.end(), r.ring.begin() + k_guard);
    r.secondary = noise(r.secondary.size(), seed + 1, 0.3f);
    const std::vector<float> s = noise(8, seed + 2, 0.2f);
    r.state.input_x1_ch0 = s[0];
    r.state.input_x2_ch0 = s[1];
    r.state.input_y1_ch0 = s[2];
    r.state.input_y2_ch0 = s[3];
    r.state.input_x1_ch1 = s[4];
    r.state.input_x2_ch1 = s[5];
    r.state.inline1_x1_even = s[6];
    r.state.inline2_x1_odd = s[7];
    r.state.write_index = write_index;
    return r;
}

std::string first_difference(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    if (a.size() != b.size()) return std::string(what) + ": sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], 4) != 0)
            return std::string(what) + "[" + std::to_string(i) + "]: " + std::to_string(a[i]) + " against " +
                   std::to_string(b[i]);
    return "";
}

// Everything the two runs leave behind, compared bit for bit; empty when
// they agree.
std::string difference(const Playback& a, const Playback& b) {
    for (const std::string& d :
         {first_difference(a.out0, b.out0, "output 0"), first_difference(a.out1, b.out1, "output 1"),
          first_difference(a.ring, b.ring, "main ring"), first_difference(a.secondary, b.secondary, "secondary ring")})
        if (!d.empty()) return d;
    if (std::memcmp(&a.state, &b.state, sizeof a.state) != 0) return "state";
    return "";
}

// The same start through both loops, in calls of each block size.
void expect_loops_agree(const FrameLoopKernel& k, const Playback& start, int frames, std::uint32_t seed,
                        const std::string& what) {
    const std::vector<float> in0 = noise(static_cast<std::size_t>(frames), seed, 0.5f);
    const std::vector<float> in1 = noise(static_cast<std::size_t>(frames), seed + 7, 0.5f);
    for (int block : k_block_sizes) {
        Playback one = start, four = start;
        one.play(k.one_frame, in0, in1, block);
        four.play(k.four_frames, in0, in1, block);
        EXPECT_EQ(difference(one, four), "") << k.name << ", " << what << ", blocks of " << block;
    }
}

bool takes_four_frames(const FrameLoopKernel& k, const MixerCoefficients& c, int frames) {
    std::vector<float> in(static_cast<std::size_t>(frames)), out0(in.size()), out1(in.size());
    const MixerChannelBuffer inputs[2] = {{in.data(), 1, 0, 0, 0}, {in.data(), 1, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{out0.data(), 1, 0, 0, 0}, {out1.data(), 1, 0, 0, 0}};
    return k.takes_four_frames(inputs, frames, outputs, c);
}

class FrameLoops : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!air::four_frame_loop_available()) GTEST_SKIP() << "the processor has no AVX";
    }
    const FrameLoopKernel& kernel() const { return k_frame_loops_kernel(GetParam()); }
    static const FrameLoopKernel& k_frame_loops_kernel(int i) { return k_frame_loop_kernels[i]; }
};

// Every preset at every rate from 44.1 to 192 kHz, and settings drawn over
// their whole ranges: the designer lays every one of them out so that four
// frames at once apply, and they give the one-frame loop's bits.
TEST_P(FrameLoops, AgreeOverTheDesignersBlocks) {
    std::vector<std::pair<std::string, MixerCoefficients>> blocks;
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const auto& p : presets())
            blocks.emplace_back(std::string(p.name) + " at " + std::to_string(rate), design(p.settings, rate).c);
    NoiseSequence draw(2024);
    for (int i = 0; i < 24; ++i) {
        Settings s;
        for (const SettingInfo& info : setting_table()) {
            const double x = 0.5 + 0.5 * draw.next();
            const double v = info.min + (info.max - info.min) * x;
            s.*info.field = info.is_switch ? (x < 0.5 ? 0.0 : 1.0) : info.choices ? std::round(v) : v;
        }
        const double rate = i % 3 == 0 ? 44100.0 : i % 3 == 1 ? 96000.0 : 192000.0;
        blocks.emplace_back("random settings " + std::to_string(i), design(s, rate).c);
    }
    std::uint32_t seed = 1;
    for (const auto& [what, c] : blocks) {
        EXPECT_TRUE(takes_four_frames(kernel(), c, 64)) << what;
        const auto write_index = static_cast<std::int32_t>(2 * (seed * 7919u % 32768u));
        expect_loops_agree(kernel(), prefilled(c, seed, write_index), 4096 + 333, seed + 100, what);
        ++seed;
    }
}

// Where four frames of a station would cross the ring's end: each station
// from the taps on in turn starts 0 to 14 floats above it, so that its
// wrap falls on every place within a batch.
TEST_P(FrameLoops, AgreeWhereStationsCrossTheRingsEnd) {
    const MixerCoefficients c = design(default_preset().settings, 48000).c;
    const Stations s = stations(c);
    std::vector<std::pair<std::string, std::int32_t>> at;
    for (int k = 1; k <= 20; ++k)
        if (tap_gain(c, k) != 0.0f)
            at.emplace_back("tap " + std::to_string(k), s.taps[static_cast<std::size_t>(k - 1)]);
    at.emplace_back("q", s.q);
    at.emplace_back("v", s.v);
    at.emplace_back("h", s.h);
    for (const auto& [name, station] : at)
        for (std::int32_t above = 0; above <= 14; above += 2) {
            // The first frame's w is two floats below write_index.
            const std::int32_t write_index = (above - station + 2) & 0xFFFF;
            expect_loops_agree(kernel(), prefilled(c, 40 + above, write_index), 400, 77,
                               name + " " + std::to_string(above) + " above the ring's end");
        }
}

// Blocks laid out at the edge of the check: a tap moved to lie a given
// number of floats above a station (the next tap keeps its place), with the
// output allpass's write moved away from the in-line filters so that each
// rule is met on its own. Four frames at once apply at one batch's distance
// and not one frame less; the four-frame loop run without the check
// differs from the one-frame loop there, so the refusal is needed, and
// agrees where the check allows it.
struct Edge {
    const char* what;
    std::int32_t Stations::*station;  // nullptr: the send's pair w
    std::int32_t above;               // floats from the station to the tap
    bool allowed;
};

TEST_P(FrameLoops, TheCheckRefusesExactlyWhereFourFramesWouldDiffer) {
    const Edge edges[] = {
        {"a tap one batch above the output allpass's write", &Stations::h, 8, true},
        {"a tap one frame less above the output allpass's write", &Stations::h, 6, false},
        {"a tap one frame above the output allpass's write", &Stations::h, 2, false},
        // The taps are read four frames ahead of the stations from w to u.
        {"a tap five frames above the send", nullptr, 10, true},
        {"a tap four frames above the send", nullptr, 8, false},
        {"a tap two frames above the send", nullptr, 4, false},
        {"a tap at the send", nullptr, 0, false},
    };
    MixerCoefficients base = design(default_preset().settings, 48000).c;
    base.out_ap_write_offset -= 1000;
    ASSERT_TRUE(takes_four_frames(kernel(), base, 64));
    // A tap with a gain.
    int k = 10;
    while (tap_gain(base, k) == 0.0f) ++k;
    ASSERT_LT(k, 20);
    for (const Edge& e : edges) {
        MixerCoefficients c = base;
        const auto station = [&e](const Stations& s) { return e.station ? s.*e.station : 0; };
        const Stations s = stations(c);
        const std::int32_t move = station(s) + e.above - s.taps[static_cast<std::size_t>(k - 1)];
        tap_offset(c, k) += move;
        tap_offset(c, k + 1) -= move;
        const Stations moved = stations(c);
        ASSERT_EQ((moved.taps[static_cast<std::size_t>(k - 1)] - station(moved)) & 0xFFFF, e.above) << e.what;
        EXPECT_EQ(takes_four_frames(kernel(), c, 64), e.allowed) << e.what;
        expect_loops_agree(kernel(), prefilled(c, 5, 1000), 500, 9, e.what);

        const std::vector<float> in0 = noise(256, 3, 0.5f), in1 = noise(256, 4, 0.5f);
        Playback one = prefilled(c, 5, 1000), forced = one;
        one.play(kernel().one_frame, in0, in1, 64);
        forced.play(kernel().four_unchecked, in0, in1, 64);
        if (e.allowed)
            EXPECT_EQ(difference(one, forced), "") << e.what;
        else
            EXPECT_NE(difference(one, forced), "") << e.what << ": the fixture must need the refusal";
    }
}

// An output place that is a later frame's input place keeps the call on
// the one-frame loop; the same buffer in place, or one frame behind, does
// not.
TEST_P(FrameLoops, OutputsThatOverwriteLaterInputsKeepOneFrame) {
    const MixerCoefficients c = design(default_preset().settings, 48000).c;
    std::vector<float> buffer(200);
    const auto takes_with = [&](float* out0, float* out1) {
        const MixerChannelBuffer inputs[2] = {{buffer.data() + 50, 1, 0, 0, 0}, {buffer.data() + 100, 1, 0, 0, 0}};
        const MixerChannelBuffer outputs[2] = {{out0, 1, 0, 0, 0}, {out1, 1, 0, 0, 0}};
        return kernel().takes_four_frames(inputs, 40, outputs, c);
    };
    EXPECT_TRUE(takes_with(buffer.data() + 50, buffer.data() + 100));   // in place
    EXPECT_TRUE(takes_with(buffer.data() + 49, buffer.data() + 99));    // over the frame before's input
    EXPECT_FALSE(takes_with(buffer.data() + 51, buffer.data() + 100));  // over the next frame's input
    EXPECT_FALSE(takes_with(buffer.data() + 50, buffer.data() + 70));   // output 1 over a later input 0
    std::vector<float> apart(80);
    EXPECT_TRUE(takes_with(apart.data(), apart.data() + 40));

    // In place, through both loops: the outputs replace the inputs.
    for (int block : k_block_sizes) {
        Playback one = prefilled(c, 8, 4000), four = one;
        std::vector<float> a0 = noise(5000, 1, 0.5f), a1 = noise(5000, 2, 0.5f), b0 = a0, b1 = a1;
        for (auto [run, x0, x1, proc] :
             {std::tuple{&one, &a0, &a1, kernel().one_frame}, std::tuple{&four, &b0, &b1, kernel().four_frames}}) {
            const MixerDelayMemory delay{run->ring.data() + k_guard, 0, 0, 0, run->secondary.data()};
            for (int at = 0; at < 5000; at += block) {
                const int n = std::min(block, 5000 - at);
                const MixerChannelBuffer io[2] = {{x0->data() + at, 1, 0, 0, 0}, {x1->data() + at, 1, 0, 0, 0}};
                std::int32_t done = 0;
                proc(io, 0, n, io, 2, &done, &run->c, &run->state, &delay);
            }
        }
        EXPECT_EQ(first_difference(a0, b0, "output 0") + first_difference(a1, b1, "output 1"), "") << block;
        EXPECT_EQ(difference(one, four), "") << block;
    }
}

// The two outputs in one buffer: interleaved, both in the same places, or
// one two floats after the other, so that a place takes the stores of two
// frames or of both outputs. The four-frame loop stores its four frames at
// once only into two stretches one float apart that do not meet; in these
// layouts it keeps the one-frame loop's stores in their order, and ends
// with the same buffer.
TEST_P(FrameLoops, OutputsSharingABufferAgree) {
    const MixerCoefficients c = design(default_preset().settings, 48000).c;
    const std::vector<float> in0 = noise(3000, 5, 0.5f), in1 = noise(3000, 6, 0.5f);
    const struct {
        const char* what;
        std::ptrdiff_t second;  // where output 1 starts, in floats after output 0
        std::int32_t stride;
    } layouts[] = {{"interleaved", 1, 2}, {"one place", 0, 1}, {"two floats apart", 2, 1}};
    for (const auto& layout : layouts)
        for (int block : k_block_sizes) {
            Playback one = prefilled(c, 9, 1234), four = one;
            std::vector<float> out_one(2 * in0.size() + 2), out_four = out_one;
            for (auto [run, out, proc] :
                 {std::tuple{&one, &out_one, kernel().one_frame}, std::tuple{&four, &out_four, kernel().four_frames}}) {
                const MixerDelayMemory delay{run->ring.data() + k_guard, 0, 0, 0, run->secondary.data()};
                for (int at = 0; at < 3000; at += block) {
                    const int n = std::min(block, 3000 - at);
                    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0.data() + at), 1, 0, 0, 0},
                                                          {const_cast<float*>(in1.data() + at), 1, 0, 0, 0}};
                    float* const first = out->data() + std::ptrdiff_t{at} * layout.stride;
                    const MixerChannelBuffer outputs[2] = {{first, layout.stride, 0, 0, 0},
                                                           {first + layout.second, layout.stride, 0, 0, 0}};
                    if (run == &four && n >= 64) {
                        EXPECT_TRUE(kernel().takes_four_frames(inputs, n, outputs, c));
                    }
                    std::int32_t done = 0;
                    proc(inputs, 0, n, outputs, 2, &done, &run->c, &run->state, &delay);
                }
            }
            EXPECT_EQ(first_difference(out_one, out_four, "outputs") + difference(one, four), "")
                << layout.what << ", blocks of " << block;
        }
}

// The library the host loads takes the four-frame loop on this processor
// and gives what the one-frame loop gives.
TEST_P(FrameLoops, TheLibraryAgreesWithTheOneFrameLoop) {
    if (GetParam() != 0) GTEST_SKIP() << "the engine's library is built without the offset";
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    const MixerCoefficients c = design(find_preset("hall-air").settings, 96000).c;
    const std::vector<float> in0 = noise(3000, 11, 0.5f), in1 = noise(3000, 12, 0.5f);
    for (int block : k_block_sizes) {
        Playback one = prefilled(c, 21, 600), loaded = one;
        one.play(kernel().one_frame, in0, in1, block);
        loaded.play(library.proc(), in0, in1, block);
        EXPECT_EQ(difference(one, loaded), "") << block;
    }
}

TEST_P(FrameLoops, MakeNoAllocationLockOrSystemCall) {
    if (!air::test::RealtimeGuard::available()) GTEST_SKIP() << "the guard is not built under the sanitizers";
    const MixerCoefficients c = design(default_preset().settings, 48000).c;
    Playback r = prefilled(c, 3, 0);
    const std::vector<float> in0 = noise(4096, 1, 0.5f), in1 = noise(4096, 2, 0.5f);
    r.out0.assign(in0.size(), 0.0f);
    r.out1.assign(in1.size(), 0.0f);
    ASSERT_TRUE(takes_four_frames(kernel(), c, 4096));
    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0.data()), 1, 0, 0, 0},
                                          {const_cast<float*>(in1.data()), 1, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{r.out0.data(), 1, 0, 0, 0}, {r.out1.data(), 1, 0, 0, 0}};
    const MixerDelayMemory delay{r.ring.data() + k_guard, 0, 0, 0, r.secondary.data()};
    std::int32_t done = 0;
    air::test::RealtimeGuard guard;
    kernel().four_frames(inputs, 0, 4096, outputs, 2, &done, &r.c, &r.state, &delay);
    EXPECT_EQ(guard.first_forbidden_call(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, FrameLoops, ::testing::Values(0, 1));

}  // namespace
}  // namespace air::host
