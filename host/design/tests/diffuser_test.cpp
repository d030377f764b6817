// The input diffuser: its delays, its two paths (packed and lane by lane)
// bit for bit, its independence of the host's blocks, its place in front of
// the kernel, and that it runs without allocation, lock or system call.
#include "airhost/diffuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "realtime_guard.h"

namespace air::host {
namespace {

GuitarAirMixerProcFn kernel() {
    static const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    return library.proc();
}

bool is_prime(int n) {
    if (n < 2) return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

struct Noise {
    std::vector<float> l, r;
    explicit Noise(int frames, std::uint32_t seed = 0x51ed) : l(frames), r(frames) {
        NoiseSequence n(seed);
        for (int i = 0; i < frames; ++i) {
            l[i] = static_cast<float>(n.next());
            r[i] = static_cast<float>(n.next());
        }
        // A burst and then silence, so that the stages' tails run out too.
        for (int i = frames / 2; i < frames; ++i) l[i] = r[i] = 0.0f;
    }
};

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Diffuser, DelaysAreDistinctPrimesSetInTimeAndFollowTheDecay) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (double decay : {0.2, 0.35, 0.6, 2.4, 5.0}) {
            Settings s;
            s.decay_s = decay;
            const DiffuserBlock b = design_diffuser(s, rate);
            ASSERT_TRUE(b.active());
            for (int i = 0; i < k_diffuser_stages; ++i) {
                EXPECT_TRUE(is_prime(b.delay[i])) << b.delay[i];
                EXPECT_LE(b.delay[i], Diffuser::k_capacity[i]) << rate << " Hz, stage " << i;
                if (i > 0) {
                    EXPECT_GT(b.delay[i], b.delay[i - 1]) << rate << " Hz, " << decay << " s";
                }
            }
            // From 1.3 ms to 30 ms per second of decay, within 8 and 23 ms;
            // the prime nearest the wanted delay is at most half a prime gap
            // off (a few frames).
            const double longest = std::clamp(0.030 * decay, 0.008, 0.023);
            EXPECT_NEAR(b.delay[0] / rate, 0.0013, 0.0013 * 0.01 + 6 / rate) << rate;
            EXPECT_NEAR(b.delay[7] / rate, longest, 0.01 * longest + 6 / rate) << rate << " Hz, " << decay << " s";
        }
}

TEST(Diffuser, DiffusionSetsTheAmountAndZeroLeavesItOut) {
    Settings s;
    s.diffusion_pct = 0;
    EXPECT_FALSE(design_diffuser(s, 48000).active());
    s.diffusion_pct = 5;  // wide-slap's: the echoes keep almost all their attack
    const DiffuserBlock slap = design_diffuser(s, 48000);
    EXPECT_GT(slap.dry, 0.98f);
    EXPECT_NEAR(double(slap.dry) * slap.dry + double(slap.wet) * slap.wet, 1.0, 1e-6);
    for (double full : {50.0, 60.0, 100.0}) {
        s.diffusion_pct = full;
        const DiffuserBlock b = design_diffuser(s, 48000);
        EXPECT_EQ(b.dry, 0.0f) << full;
        EXPECT_EQ(b.wet, 1.0f) << full;
    }
}

// An allpass chain keeps the energy of what it is given (all of it, once
// its stages have rung out) and spreads a click over many frames; at full
// width it answers a click on both inputs with two nearly uncorrelated
// channels, at 0 % with two equal ones.
TEST(Diffuser, KeepsTheEnergySpreadsAClickAndFollowsWidth) {
    const int frames = 48000;
    std::vector<float> click(frames, 0.0f), out(2 * frames);
    click[0] = 1.0f;
    for (double width : {0.0, 100.0}) {
        Settings s;
        s.width_pct = width;
        auto d = std::make_unique<Diffuser>();
        d->process(design_diffuser(s, 48000), click.data(), 1, click.data(), 1, out.data(), frames);
        double energy[2] = {}, cross = 0, peak = 0;
        int above = 0;
        bool equal = true;
        for (int i = 0; i < frames; ++i) {
            for (int ch = 0; ch < 2; ++ch) energy[ch] += double(out[2 * i + ch]) * out[2 * i + ch];
            cross += double(out[2 * i]) * out[2 * i + 1];
            peak = std::max(peak, std::fabs(double(out[2 * i])));
            if (std::fabs(out[2 * i]) > 0.01f) ++above;
            equal = equal && out[2 * i] == out[2 * i + 1];
        }
        EXPECT_NEAR(energy[0], 1.0, 1e-3) << width;
        EXPECT_NEAR(energy[1], 1.0, 1e-3) << width;
        EXPECT_LT(peak, 0.5) << width;
        EXPECT_GT(above, 200) << width;
        if (width == 0)
            EXPECT_TRUE(equal);
        else
            EXPECT_LT(std::fabs(cross) / std::sqrt(energy[0] * energy[1]), 0.2);
    }
}

// The packed path as process() runs it (four frames a register where the
// processor has AVX), with two frames a register, and lane by lane: the
// same bits, in one call and in calls of odd lengths (runs that end
// between the frames of a register), and with stages as short as they may
// be (two and three frames, too short for four frames a register).
TEST(Diffuser, PackedAndLaneByLanePathsGiveTheSameBits) {
    const Noise in(24000);
    const int n = static_cast<int>(in.l.size());
    Settings s;
    DiffuserBlock shortest = design_diffuser(s, 48000);
    shortest.delay[0] = 2;
    shortest.delay[1] = 3;
    std::vector<DiffuserBlock> blocks = {shortest};
    for (double rate : {44100.0, 96000.0})
        for (double diffusion : {5.0, 30.0, 100.0}) {
            s.diffusion_pct = diffusion;
            blocks.push_back(design_diffuser(s, rate));
        }
    using Path = void (Diffuser::*)(const DiffuserBlock&, const float*, int, const float*, int, float*, int);
    const Path paths[] = {&Diffuser::process, &Diffuser::process_two_frames, &Diffuser::process_portable};
    for (const DiffuserBlock& b : blocks)
        for (int block : {n, 1, 3, 333}) {
            std::vector<float> expected;
            for (Path path : paths) {
                auto d = std::make_unique<Diffuser>();
                std::vector<float> out(2 * in.l.size());
                for (int at = 0; at < n; at += block)
                    ((*d).*path)(b, in.l.data() + at, 1, in.r.data() + at, 1, out.data() + 2 * at,
                                 std::min(block, n - at));
                if (expected.empty())
                    expected = out;
                else
                    EXPECT_TRUE(same_floats(out, expected))
                        << "delays " << b.delay[0] << ", " << b.delay[1] << "..., blocks of " << block;
            }
        }
}

// reset() clears what the rings held whatever block ran before: after a
// long block (hall-air at 384 kHz, rings over most of the room), a short
// one and the long one again, each after a reset, sound as from a new
// diffuser.
TEST(Diffuser, ResetIsSilenceWhateverRanBefore) {
    const Noise in(6000);
    const int n = static_cast<int>(in.l.size());
    Settings s = find_preset("hall-air").settings;
    s.decay_s = 5;
    const DiffuserBlock wide = design_diffuser(s, 384000), narrow = design_diffuser(Settings{}, 44100);
    auto used = std::make_unique<Diffuser>();
    std::vector<float> scratch(2 * in.l.size());
    for (const DiffuserBlock* b : {&wide, &narrow, &wide}) {
        used->reset();
        std::vector<float> out(2 * in.l.size()), expected(2 * in.l.size());
        used->process(*b, in.l.data(), 1, in.r.data(), 1, out.data(), n);
        auto fresh = std::make_unique<Diffuser>();
        fresh->process(*b, in.l.data(), 1, in.r.data(), 1, expected.data(), n);
        EXPECT_TRUE(same_floats(out, expected)) << b->delay[7];
        // The burst's tail left in the rings for the next reset to clear.
        used->process(*b, in.l.data(), 1, in.r.data(), 1, scratch.data(), n / 2);
    }
}

// Denormal and NaN input, and a tail that dies to nothing: flushed to zero
// on both paths alike, whatever the flush modes of the thread.
TEST(Diffuser, TinyAndNonNumberInputIsSilence) {
    const DiffuserBlock b = design_diffuser(Settings{}, 48000);
    std::vector<float> l = {1e-39f, std::nanf(""), -1e-31f, 0.5f}, r = {1e-38f, 1e-30f, INFINITY, -0.5f};
    l.resize(48000 * 4, 0.0f);
    r.resize(l.size(), 0.0f);
    for (bool portable : {false, true}) {
        auto d = std::make_unique<Diffuser>();
        std::vector<float> out(2 * l.size());
        if (portable)
            d->process_portable(b, l.data(), 1, r.data(), 1, out.data(), static_cast<int>(l.size()));
        else
            d->process(b, l.data(), 1, r.data(), 1, out.data(), static_cast<int>(l.size()));
        for (float v : out) ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1e-30f) << v;
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out.back(), 0.0f);  // four seconds on, the tail has died
    }
}

// The network with the diffuser in front gives the same output for any
// split of the stream into calls, the kernel's own splitting being exact.
TEST(Diffuser, TheNetworkIsTheSameAtEveryBlockSize) {
    const Noise in(20000);
    const Design d = design(find_preset("small-room").settings, 48000);
    ASSERT_TRUE(d.diffuser.active());
    std::vector<float> expected_l, expected_r;
    for (int block : {20000, 1, 64, 333, 4096}) {
        auto net = std::make_unique<Network>();
        net->reset();
        std::vector<float> l(in.l.size()), r(in.l.size());
        for (int at = 0; at < static_cast<int>(in.l.size()); at += block) {
            const int n = std::min(block, static_cast<int>(in.l.size()) - at);
            net->run(kernel(), d.c, d.diffuser, in.l.data() + at, in.r.data() + at, l.data() + at, r.data() + at, n);
        }
        if (expected_l.empty()) {
            expected_l = l;
            expected_r = r;
            continue;
        }
        EXPECT_TRUE(same_floats(l, expected_l) && same_floats(r, expected_r)) << "blocks of " << block;
    }
}

// Without diffusion the network is the kernel alone, bit for bit; with it,
// the dry signal is still the input's, only the ambience is diffused, and
// processing in place gives the same as into other buffers.
TEST(Diffuser, OnlyTheAmbienceIsDiffused) {
    const Noise in(9600);
    const int n = static_cast<int>(in.l.size());
    Settings s;
    s.diffusion_pct = 0;
    const Design plain = design(s, 48000);
    auto a = std::make_unique<Network>(), b = std::make_unique<Network>();
    a->reset();
    b->reset();
    std::vector<float> al(n), ar(n), bl(n), br(n);
    a->run(kernel(), plain.c, plain.diffuser, in.l.data(), in.r.data(), al.data(), ar.data(), n);
    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in.l.data()), 1, 0, 0, 0},
                                          {const_cast<float*>(in.r.data()), 1, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{bl.data(), 1, 0, 0, 0}, {br.data(), 1, 0, 0, 0}};
    const MixerDelayMemory delay{b->tails[0].main_ring, 0, 0, 0, b->tails[0].secondary_ring};
    std::int32_t done = 0;
    kernel()(inputs, 0, n, outputs, 2, &done, &plain.c, &b->tails[0].state, &delay);
    EXPECT_TRUE(same_floats(al, bl) && same_floats(ar, br));

    s.diffusion_pct = 60;
    s.wet_db = -INFINITY;  // nothing but the dry signal: the input itself at 0 dB and full width
    const Design dry_only = design(s, 48000);
    a->reset();
    a->run(kernel(), dry_only.c, dry_only.diffuser, in.l.data(), in.r.data(), al.data(), ar.data(), n);
    EXPECT_TRUE(same_floats(al, in.l) && same_floats(ar, in.r));

    const Design wet = design(Settings{}, 48000);
    a->reset();
    b->reset();
    a->run(kernel(), wet.c, wet.diffuser, in.l.data(), in.r.data(), al.data(), ar.data(), n);
    std::vector<float> l = in.l, r = in.r;
    b->run(kernel(), wet.c, wet.diffuser, l.data(), r.data(), l.data(), r.data(), n);
    EXPECT_TRUE(same_floats(al, l) && same_floats(ar, r)) << "in place";
}

TEST(Diffuser, RunsWithoutAllocationLockOrSystemCall) {
    if (!air::test::RealtimeGuard::available()) GTEST_SKIP() << "no real-time guard in this build";
    const Design d = design(Settings{}, 48000);
    auto net = std::make_unique<Network>();
    net->reset();
    const Noise in(4096);
    std::vector<float> l(in.l.size()), r(in.l.size());
    air::test::RealtimeGuard guard;
    const DiffuserBlock b = design_diffuser(find_preset("hall-air").settings, 96000);
    for (int at = 0; at < 4096; at += 333)
        net->run(kernel(), d.c, d.diffuser, in.l.data() + at, in.r.data() + at, l.data() + at, r.data() + at,
                 std::min(333, 4096 - at));
    net->reset();
    net->run(kernel(), d.c, b, in.l.data(), in.r.data(), l.data(), r.data(), 4096);
    EXPECT_EQ(guard.first_forbidden_call(), nullptr) << guard.first_forbidden_call();
}

}  // namespace
}  // namespace air::host
