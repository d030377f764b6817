// The tail's limit against the ambience it limits: the designed decay of
// every preset, at the edges of the decay range and of the rates, falls
// from a full-scale impulse past the floor, and stays there for the hold,
// before the limit would cut it.
#include "airhost/tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/loader.h"
#include "airhost/settings.h"

namespace air::host {
namespace {

// The frame after the last one at or above the floor on either channel.
std::int64_t audible_end(const StereoResponse& ir, double floor) {
    for (std::size_t i = ir.left.size(); i > 0; --i)
        if (std::fabs(ir.left[i - 1]) >= floor || std::fabs(ir.right[i - 1]) >= floor)
            return static_cast<std::int64_t>(i);
    return 0;
}

TEST(Tail, TheFloorEndsAFullScaleImpulsesTailBeforeTheLimit) {
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    struct Case {
        const char* preset;
        double decay_s;  // 0: the preset's own
        double rate;
    };
    const Case cases[] = {
        {"studio", 0, 48000},    {"small-room", 0, 8000}, {"hall-air", 0, 48000}, {"hall-air", 0, 192000},
        {"wide-slap", 0, 44100}, {"studio", 0.2, 48000},  {"hall-air", 5, 48000}, {"small-room", 5, 96000},
    };
    for (const Case& k : cases) {
        const std::string name =
            std::string(k.preset) + " decay " + std::to_string(k.decay_s) + " at " + std::to_string(k.rate);
        Settings s = find_preset(k.preset).settings;
        if (k.decay_s > 0) s.decay_s = k.decay_s;
        s.damping_hz = 20000;  // the slowest highs
        s.wet_db = 6;          // the loudest ambience
        s.dry_db = -INFINITY;
        Blocks designed;
        const DesignReport r = design_into(s, k.rate, designed);
        const MixerCoefficients& c = designed.c;
        ASSERT_EQ(r.status, DesignStatus::ok) << name;
        const TailRule t = tail_rule(r, k.rate);
        EXPECT_GE(t.limit, r.last_tap_frames + std::llround(2 * r.decay_s * k.rate)) << name;
        const StereoResponse ir = impulse_response(library.proc(), c, static_cast<int>(t.limit));
        const std::int64_t end = audible_end(ir, t.floor);
        // A full-scale tail at 48 kHz outlasts one decay. The same tail's
        // energy per second is spread over more samples at higher rates, so
        // its samples are 3 dB lower per doubling and reach the floor that
        // much sooner: 3/60 of a decay.
        const double sooner = std::max(0.0, 10 * std::log10(k.rate / 48000) / 60);
        EXPECT_GT(end, std::llround((1 - sooner) * r.decay_s * k.rate)) << name;
        EXPECT_LT(end + t.hold, t.limit) << name << ": the limit cuts the tail";
    }
}

// Scanning in pieces of any size finds the same end and fades the same
// samples as scanning the whole tail at once.
TEST(Tail, TheScannerEndsTheTailWhereverThePiecesAreCut) {
    TailRule rule;
    rule.floor = 0.5;
    rule.hold = 100;
    rule.limit = 1000;
    rule.fade = 50;
    struct Case {
        const char* name;
        std::vector<int> loud;  // frames at full level, the rest quiet
        std::int64_t kept, scanned;
    };
    const Case cases[] = {
        {"all quiet", {}, 0, 100},
        {"one loud frame, then the hold", {10}, 11, 111},
        {"a gap one frame short of the hold", {10, 110}, 111, 211},
        {"loud to the limit: faded below the floor 25 frames before it", {}, 976, 1000},
    };
    for (const Case& k : cases) {
        std::vector<float> whole(2 * 1000, k.loud.empty() && k.kept > 0 ? 1.0f : 0.0f);
        for (int f : k.loud) whole[2 * f] = 1.0f;
        const std::vector<float> fresh = whole;
        TailScanner once(rule);
        EXPECT_EQ(once.scan(whole.data(), 5000), k.scanned) << k.name;
        EXPECT_EQ(once.kept(), k.kept) << k.name;
        EXPECT_TRUE(once.ended()) << k.name;
        EXPECT_EQ(once.scan(whole.data(), 10), 0) << k.name << ": scanned past the end";
        for (const std::int64_t piece : {1, 7, 64, 333}) {
            std::vector<float> cut = fresh;
            TailScanner scanner(rule);
            while (!scanner.ended()) scanner.scan(cut.data() + 2 * scanner.scanned(), piece);
            EXPECT_EQ(scanner.kept(), k.kept) << k.name << " in pieces of " << piece;
            EXPECT_EQ(scanner.scanned(), k.scanned) << k.name << " in pieces of " << piece;
            EXPECT_EQ(cut, whole) << k.name << " in pieces of " << piece << ": faded otherwise";
        }
    }
}

}  // namespace
}  // namespace air::host
