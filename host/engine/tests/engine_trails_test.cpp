// Bypass with the trails setting: the input stops feeding the ambience, the
// input passes, the tail rings out until the tail rule ends it, and the
// switch is click-free both ways; with trails off, bypass cuts the
// ambience as it always has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "airhost/tail.h"
#include "numeric/pi.h"

namespace air::host {
namespace {

constexpr double k_rate = 48000;
constexpr int k_block = 128;

GuitarAirMixerProcFn kernel() {
    static const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    return library.proc();
}

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(int frames = 0) : l(frames), r(frames) {}
    int frames() const { return static_cast<int>(l.size()); }
};

// Noise from `from` on, each channel its own, at about -16 dBFS.
Stereo noise(int frames, int from, std::uint32_t seed) {
    Stereo s(frames);
    NoiseSequence n(seed);
    for (int i = from; i < frames; ++i) {
        s.l[i] = 0.3f * n.next_centred();
        s.r[i] = 0.3f * n.next_centred();
    }
    return s;
}

// The input through an engine started on `settings`, in blocks, with
// `before_block(frame)` called before each block.
Stereo render(const Settings& settings, const Stereo& in, const std::function<void(Engine&, int)>& before_block) {
    auto e = std::make_unique<Engine>(k_rate, kernel());
    e->start(settings);
    Stereo out(in.frames());
    for (int at = 0; at < in.frames(); at += k_block) {
        const int n = std::min(k_block, in.frames() - at);
        if (before_block) before_block(*e, at);
        e->process(in.l.data() + at, in.r.data() + at, out.l.data() + at, out.r.data() + at, n);
    }
    return out;
}

Settings with_trails(bool on) {
    Settings s;
    s.trails = on ? 1 : 0;
    return s;
}

// Where out stops differing from in: the first frame from which both
// channels are the input bit for bit to the end, or -1 if never.
int passes_input_from(const Stereo& out, const Stereo& in) {
    int from = out.frames();
    while (from > 0 && std::memcmp(&out.l[from - 1], &in.l[from - 1], 4) == 0 &&
           std::memcmp(&out.r[from - 1], &in.r[from - 1], 4) == 0)
        --from;
    return from == out.frames() ? -1 : from;
}

double peak(const Stereo& s, int from, int to) {
    double m = 0;
    for (int i = from; i < to; ++i) m = std::max({m, double(std::fabs(s.l[i])), double(std::fabs(s.r[i]))});
    return m;
}

// A note, then silence: bypassed in the silence, the output is the tail as
// the engine left running gives it, bit for bit, until the tail rule ends
// it; then it is the input (silence) itself. Without trails the tail is cut
// within the bypass crossfade. Trails on from the start, or turned on while
// the note plays, alike.
TEST(EngineTrails, BypassedInSilenceTheTailRingsOutUntilTheTailRuleEndsIt) {
    constexpr int k_frames = 4 * 48000, k_note = 9600, k_bypass_at = 9600 + 1280;
    Stereo in = noise(k_frames, 0, 7);
    for (int i = k_note; i < k_frames; ++i) in.l[i] = in.r[i] = 0;
    const auto bypass = [](Engine& e, int at) {
        if (at == k_bypass_at) e.set_enabled(false);
    };
    const Stereo running = render(with_trails(true), in, {});
    const Stereo cut = render(with_trails(false), in, bypass);
    for (const bool from_start : {true, false}) {
        SCOPED_TRACE(from_start ? "trails from the start" : "trails turned on while playing");
        const Stereo trails = render(with_trails(from_start), in, [&](Engine& e, int at) {
            if (!from_start && at == 1280) e.change(with_trails(true));
            bypass(e, at);
        });

        const int end = passes_input_from(trails, in);
        ASSERT_GT(end, k_bypass_at);
        for (int i = 0; i < end; ++i) {
            ASSERT_EQ(trails.l[i], running.l[i]) << i;
            ASSERT_EQ(trails.r[i], running.r[i]) << i;
        }
        // The tail ended where it had fallen below the rule's floor, and not
        // past the rule's limit.
        Blocks designed;
        const TailRule rule = tail_rule(design_into(Settings{}, k_rate, designed), k_rate);
        EXPECT_LT(peak(running, end, k_frames), rule.floor);
        EXPECT_LE(end, k_bypass_at + static_cast<int>(k_rate * Engine::k_bypass_s) + rule.limit);
        // Studio's 0.6 s decay rings for most of a second above the floor.
        EXPECT_GT(end - k_note, static_cast<int>(0.5 * k_rate));
    }

    const int cut_end = passes_input_from(cut, in);
    EXPECT_LE(cut_end, k_bypass_at + static_cast<int>(k_rate * Engine::k_bypass_s) + k_block);
}

// Playing on while bypassed: what the output adds to the input after the
// bypass crossfade does not depend on what is played, so nothing new
// enters the ambience; and it is the ambience of what came before.
TEST(EngineTrails, PlayedWhileBypassedTheInputPassesAndFeedsNothing) {
    constexpr int k_frames = 48000, k_bypass_at = 12800;
    constexpr int k_after = k_bypass_at + static_cast<int>(k_rate * Engine::k_bypass_s);  // the crossfade's end
    const Stereo first = noise(k_frames, 0, 11);
    Stereo other = first;
    const Stereo later = noise(k_frames, 0, 12);
    for (int i = k_after; i < k_frames; ++i) {
        other.l[i] = later.l[i];
        other.r[i] = later.r[i];
    }
    const auto bypass = [](Engine& e, int at) {
        if (at == k_bypass_at) e.set_enabled(false);
    };
    const Stereo a = render(with_trails(true), first, bypass);
    const Stereo b = render(with_trails(true), other, bypass);
    double tail = 0, worst = 0;
    for (int i = k_after; i < k_after + 9600; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double wa = double((ch ? a.r : a.l)[i]) - (ch ? first.r : first.l)[i];
            const double wb = double((ch ? b.r : b.l)[i]) - (ch ? other.r : other.l)[i];
            tail = std::max(tail, std::fabs(wa));
            worst = std::max(worst, std::fabs(wa - wb));
        }
    EXPECT_GT(tail, 1e-3);   // the ambience is still there
    EXPECT_LT(worst, 1e-6);  // within the rounding of adding the input
}

// Bypass and back within the tail, with silence coming in: the networks
// run on, so the output is the never-bypassed output bit for bit; with
// trails off they start again from silence.
TEST(EngineTrails, BackFromBypassWithinTheTailTheSameAmbienceGoesOn) {
    constexpr int k_frames = 48000, k_note = 4800;
    Stereo in = noise(k_frames, 0, 5);
    for (int i = k_note; i < k_frames; ++i) in.l[i] = in.r[i] = 0;
    const auto toggle = [](Engine& e, int at) {
        if (at == 6400) e.set_enabled(false);
        if (at == 12800) e.set_enabled(true);
    };
    const Stereo running = render(with_trails(true), in, {});
    const Stereo trails = render(with_trails(true), in, toggle);
    const Stereo cut = render(with_trails(false), in, toggle);
    EXPECT_EQ(std::memcmp(trails.l.data(), running.l.data(), 4 * k_frames), 0);
    EXPECT_EQ(std::memcmp(trails.r.data(), running.r.data(), 4 * k_frames), 0);
    EXPECT_LT(peak(cut, 12800 - 256, 12800), 1e-9);
    EXPECT_GT(peak(running, 12800 - 256, 12800), 1e-3);
}

// Click-free both ways: over a sine, with trails on, the largest second
// difference around each switch stays within twice that of the held
// renders (processed throughout, and the input with the same tail), as the
// click test bounds a setting's step.
TEST(EngineTrails, TheSwitchIsClickFreeBothWays) {
    constexpr int k_frames = 96000, k_off = 48000, k_on = 71680, k_window = 4800;
    Stereo in(k_frames);
    for (int i = 0; i < k_frames; ++i) {
        const double fade = std::min(1.0, i / 2400.0);
        in.l[i] = static_cast<float>(0.5 * fade * std::sin(2 * air::k_pi * 220 * i / k_rate));
        in.r[i] = static_cast<float>(0.5 * fade * std::sin(2 * air::k_pi * 220 * i / k_rate + 0.3));
    }
    const auto second_difference = [](const Stereo& s, int from) {
        double m = 0;
        for (int i = from; i < from + k_window; ++i)
            for (const auto* x : {&s.l, &s.r})
                m = std::max(m, std::fabs(double((*x)[i + 1]) - 2.0 * (*x)[i] + double((*x)[i - 1])));
        return m;
    };
    for (const bool dry : {true, false}) {
        Settings s = with_trails(true);
        if (!dry) s.dry_db = -INFINITY;
        const Stereo held = render(s, in, {});
        const Stereo toggled = render(s, in, [](Engine& e, int at) {
            if (at == k_off) e.set_enabled(false);
            if (at == k_on) e.set_enabled(true);
        });
        const double bound = 2 * std::max(second_difference(held, k_off), second_difference(in, k_off));
        EXPECT_LE(second_difference(toggled, k_off), bound) << (dry ? "with dry" : "wet only") << ", off";
        EXPECT_LE(second_difference(toggled, k_on), bound) << (dry ? "with dry" : "wet only") << ", on";
    }
}

// The setting as every front-end hands it over: "trails=on" and "=1"
// parse, a value between the ends does not, and presets leave it off.
TEST(EngineTrails, TheSettingIsASwitch) {
    const SettingInfo* info = find_setting("trails");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->is_switch);
    for (const char* text : {"trails=on", "trails=1"}) {
        Settings s;
        apply_setting(s, text);
        EXPECT_EQ(s.trails, 1) << text;
    }
    for (const char* text : {"trails=off", "trails=0"}) {
        Settings s;
        s.trails = 1;
        apply_setting(s, text);
        EXPECT_EQ(s.trails, 0) << text;
    }
    for (const char* text : {"trails=0.5", "trails=2", "trails=yes"}) {
        Settings s;
        EXPECT_THROW(apply_setting(s, text), std::invalid_argument) << text;
    }
    Settings half;
    half.trails = 0.5;
    EXPECT_EQ(first_bad_setting(half), info);
    EXPECT_EQ(format_value(*info, 1), "on");
}

}  // namespace
}  // namespace air::host
