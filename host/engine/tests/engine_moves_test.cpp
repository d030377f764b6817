// How the Engine moves from one block to the next: which changes glide
// and which crossfade, where each lands, and how fast changes coalesce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/library_table.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"

namespace air::host {
namespace {

constexpr double k_rate = 48000;

// The library the plugin compiles in, loaded.
GuitarAirMixerProcFn kernel() {
    static const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    return library.proc();
}

std::unique_ptr<Engine> make_engine() { return std::make_unique<Engine>(k_rate, kernel()); }

MixerCoefficients designed(const Settings& s) {
    Blocks b;
    EXPECT_EQ(design_into(s, k_rate, b).status, DesignStatus::ok);
    return b.c;
}

bool same_block(const MixerCoefficients& a, const MixerCoefficients& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs a steady signal until the engine is steady with nothing pending;
// returns how many moves (ramps or crossfades) it started on the way.
int run_until_settled(Engine& p, int limit_frames = 48000) {
    std::vector<float> l(64, 0.25f), r(64, -0.25f);
    int moves = 0;
    Engine::Phase last = p.phase();
    if (last != Engine::Phase::steady) moves = 1;
    for (int done = 0; done < limit_frames; done += 64) {
        if (p.phase() == Engine::Phase::steady && !p.has_pending()) return moves;
        p.process(l.data(), r.data(), l.data(), r.data(), 64);
        const Engine::Phase now = p.phase();
        const bool started = (now == Engine::Phase::ramping && last != Engine::Phase::ramping) ||
                             (now == Engine::Phase::building && last != Engine::Phase::building);
        if (started) ++moves;
        last = now;
        std::fill(l.begin(), l.end(), 0.25f);
        std::fill(r.begin(), r.end(), -0.25f);
    }
    ADD_FAILURE() << "still moving after " << limit_frames << " frames";
    return moves;
}

struct Move {
    const char* what;
    double Settings::*field;
    double value;
    Engine::Phase first_phase;
};

// Levels and tone keep every ring offset and glide; anything that moves a
// station crossfades. Either way the engine ends on exactly the block
// the designer makes for the new settings.
TEST(EngineMoves, GlideOrCrossfadeAndLandOnTheDesignedBlock) {
    const Move moves[] = {
        {"wet", &Settings::wet_db, -20, Engine::Phase::ramping},
        {"dry", &Settings::dry_db, -6, Engine::Phase::ramping},
        {"damping", &Settings::damping_hz, 3000, Engine::Phase::ramping},
        {"lowcut", &Settings::low_cut_hz, 400, Engine::Phase::ramping},
        {"size", &Settings::size_m, 20, Engine::Phase::building},
        {"predelay", &Settings::pre_delay_ms, 40, Engine::Phase::building},
        {"decay", &Settings::decay_s, 0.3, Engine::Phase::building},
    };
    for (const Move& m : moves) {
        auto p = make_engine();
        p->start(Settings{});
        Settings s;
        s.*(m.field) = m.value;
        p->change(s);
        EXPECT_EQ(p->phase(), m.first_phase) << m.what;
        EXPECT_EQ(run_until_settled(*p), 1) << m.what;
        EXPECT_TRUE(same_block(p->current(), designed(s))) << m.what;
    }
}

TEST(EngineMoves, ChangesDuringAMoveCoalesceIntoTheLatest) {
    auto p = make_engine();
    p->start(Settings{});
    Settings s;
    s.size_m = 20;
    p->change(s);
    ASSERT_EQ(p->phase(), Engine::Phase::building);
    for (double size : {21.0, 22.0, 23.0}) {
        s.size_m = size;
        p->change(s);
    }
    s.wet_db = -3;
    p->change(s);
    EXPECT_TRUE(p->has_pending());
    // The crossfade under way, then one more to the last target.
    EXPECT_EQ(run_until_settled(*p), 2);
    EXPECT_TRUE(same_block(p->current(), designed(s)));
}

// Bypassed in the middle of a crossfade with a change waiting, and changed
// again or not while bypassed: back on, the networks restart on the latest
// settings at once.
TEST(EngineMoves, BypassDuringAMoveRestartsOnTheLatestSettings) {
    for (bool change_while_bypassed : {false, true}) {
        auto p = make_engine();
        p->start(Settings{});
        Settings s;
        s.size_m = 20;
        p->change(s);
        s.pre_delay_ms = 30;
        p->change(s);
        ASSERT_TRUE(p->has_pending());
        std::vector<float> l(64, 0.25f), r(64, -0.25f);
        p->set_enabled(false);
        for (int i = 0; i < 40; ++i) p->process(l.data(), r.data(), l.data(), r.data(), 64);
        if (change_while_bypassed) {
            s.wet_db = -20;
            p->change(s);
        }
        p->set_enabled(true);
        p->process(l.data(), r.data(), l.data(), r.data(), 64);
        EXPECT_EQ(p->phase(), Engine::Phase::steady) << change_while_bypassed;
        EXPECT_FALSE(p->has_pending()) << change_while_bypassed;
        EXPECT_TRUE(same_block(p->current(), designed(s))) << change_while_bypassed;
    }
}

TEST(EngineMoves, UnchangedSettingsStartNoMove) {
    auto p = make_engine();
    p->start(Settings{});
    p->change(Settings{});
    EXPECT_EQ(p->phase(), Engine::Phase::steady);
}

// Any of the fifteen libraries runs in the engine: with fixed settings its
// output is the library's own, bit for bit (in eco one call per block, in
// fine the two kernels on the same diffused input), and a glide and a
// crossfade through it stay finite and land on the designed block.
TEST(EngineLibraries, EveryLibraryRunsAsItselfAndMoves) {
    constexpr int k_frames = 24000;
    std::vector<float> l(k_frames), r(k_frames);
    NoiseSequence noise(0x9E3779B9u);
    for (int i = 0; i < 6000; ++i) {
        l[i] = noise.next_centred();
        r[i] = 0.5f * l[i];
    }
    for (const double quality : {0.0, 1.0})
        for (const LibraryRow& row : library_table()) {
            Settings s;
            s.quality = quality;
            const Design d = design(s, k_rate);
            ASSERT_EQ(d.has_second, quality == 1.0);
            const Library library(library_path(row.generation, row.processor_class));
            // The library called by the host itself, block by block, behind the
            // design's input diffuser.
            std::vector<float> want_l(k_frames), want_r(k_frames);
            const auto network = std::make_unique<Network>();
            network->reset();
            for (int at = 0; at < k_frames; at += 333) {
                const int n = std::min(333, k_frames - at);
                network->run(library.proc(), d.c, d.second_block(), d.diffuser, l.data() + at, r.data() + at,
                             want_l.data() + at, want_r.data() + at, n);
            }

            auto e = std::make_unique<Engine>(k_rate, library.proc());
            e->start(s);
            std::vector<float> out_l(k_frames), out_r(k_frames);
            for (int at = 0; at < k_frames; at += 333) {
                const int n = std::min(333, k_frames - at);
                e->process(l.data() + at, r.data() + at, out_l.data() + at, out_r.data() + at, n);
            }
            const std::string name = "gen" + std::to_string(row.generation) + "/" + row.processor_class +
                                     (quality == 1.0 ? " fine" : " eco");
            EXPECT_EQ(std::memcmp(out_l.data(), want_l.data(), sizeof(float) * k_frames), 0) << name;
            EXPECT_EQ(std::memcmp(out_r.data(), want_r.data(), sizeof(float) * k_frames), 0) << name;

            Settings moved = s;
            moved.wet_db = -12;
            moved.size_m = 15;
            e->change(moved);
            for (int at = 0; at < k_frames; at += 256)
                e->process(l.data() + at, r.data() + at, out_l.data(), out_r.data(), std::min(256, k_frames - at));
            for (float v : out_l) ASSERT_TRUE(std::isfinite(v)) << name;
            EXPECT_TRUE(same_block(e->current(), designed(moved))) << name;
            EXPECT_EQ(e->current_second() != nullptr, quality == 1.0) << name;
        }
}

}  // namespace
}  // namespace air::host
