// The designer over the settings grid, through the real default library:
// every block valid, every impulse response finite and decayed within the
// ring, the two sides decorrelated, the presets audibly apart.
#include "airhost/design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"

namespace air::host {
namespace {

// The library is loaded on the first call and shared by the tests after that, since a
// function-local static is built once. Callers get a reference and must not outlive it.
const Library& default_library() {
    static const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    return library;
}

struct GridPoint {
    Settings settings;
    double rate;
    // Names a point in failure messages. The cuts and the two levels are left out because they
    // follow the same tone switch as damping, so the damping value already tells them.
    std::string name() const {
        char buf[200];
        std::snprintf(buf, sizeof buf, "rate %g, predelay %g, size %g, decay %g, diffusion %g, damping %g, width %g",
                      rate, settings.pre_delay_ms, settings.size_m, settings.decay_s, settings.diffusion_pct,
                      settings.damping_hz, settings.width_pct);
        return buf;
    }
};

// Each setting at its ends and its default; the input tone and levels move
// together with damping so the grid stays small enough to run every point.
std::vector<GridPoint> settings_grid() {
    // Six rates, three values each of pre-delay, size and decay, and two each of diffusion, tone
    // and width make 6 * 27 * 8 = 1296 points. Another value in any list multiplies the run time
    // of the tests that walk the grid. Quality is not varied and keeps its default.
    std::vector<GridPoint> grid;
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (double pre : {0.0, 8.0, 100.0})
            for (double size : {1.0, 7.0, 30.0})
                for (double decay : {0.2, 0.6, 5.0})
                    for (double diffusion : {0.0, 100.0})
                        for (int tone = 0; tone < 2; ++tone)
                            for (double width : {0.0, 100.0}) {
                                Settings s;
                                s.pre_delay_ms = pre;
                                s.size_m = size;
                                s.decay_s = decay;
                                s.diffusion_pct = diffusion;
                                // Tone 0 closes the band, with both cuts meeting at 1000 Hz, and
                                // pairs a faint wet level with a loud dry one; tone 1 opens the
                                // band and switches the dry signal off.
                                s.damping_hz = tone ? 20000 : 1000;
                                s.low_cut_hz = tone ? 20 : 1000;
                                s.high_cut_hz = tone ? 20000 : 1000;
                                s.wet_db = tone ? 6 : -60;
                                s.dry_db = tone ? -INFINITY : 6;
                                s.width_pct = width;
                                grid.push_back({s, rate});
                            }
    return grid;
}

// RT60 from a least-squares line through the -5 dB to -35 dB stretch of
// the decay curve (T30).
double t30_of(const std::vector<double>& edc, double rate) {
    // Running sums for the normal equations of a straight line: the count, time, level, time
    // squared and time by level.
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < edc.size(); ++i) {
        if (edc[i] > -5 || edc[i] < -35) continue;
        const double t = double(i) / rate;
        n += 1;
        st += t;
        sy += edc[i];
        stt += t * t;
        sty += t * edc[i];
    }
    // Two points at 1 s, -10 dB and 2 s, -30 dB give (2 * -70 - 3 * -40) / (2 * 5 - 9) = -20 dB
    // per second, hence an RT60 of 3 s. The curve needs at least two points at different times
    // within the stretch, or the divisor is 0.
    const double slope = (n * sty - st * sy) / (n * stt - st * st);  // dB per second
    return -60 / slope;
}

// Long enough for the decay to reach -60 dB twice over.
int render_frames(const Settings& s, double rate) { return static_cast<int>((2.2 * s.decay_s + 0.3) * rate); }

TEST(Design, EveryPointOfTheSettingsGridIsValid) {
    for (const auto& point : settings_grid()) {
        // design() throws on settings out of range, so the grid's values must stay within the
        // limits or the test ends here.
        const Design d = design(point.settings, point.rate);
        // An empty list means finite gains, even ring offsets, stable recursions, stations that do
        // not overlap and a ring gain held below k_max_loop_gain.
        const auto problems = validate(d.c);
        EXPECT_TRUE(problems.empty()) << point.name() << ": " << (problems.empty() ? "" : problems.front());
    }
}

TEST(Design, EveryImpulseResponseIsFiniteAndDiesAway) {
    for (const auto& point : settings_grid()) {
        Settings s = point.settings;
        // The grid's corners at 48 kHz, and its short decays at 192 and 384 kHz.
        if (std::isinf(s.wet_db) || s.pre_delay_ms == 8 || s.size_m == 7 || s.decay_s == 0.6) continue;
        // Of the 1296 points 128 remain: 64 corners at 48 kHz and 32 each at 192 and 384 kHz,
        // where only the 0.2 s decay is rendered.
        if (point.rate != 48000 && !(point.rate >= 192000 && s.decay_s < 1)) continue;
        s.dry_db = -INFINITY;
        const Design d = design(s, point.rate);
        // Uses the pre-delay the design reports and not the one asked for, because high rates can
        // shorten it.
        const double pre_s = d.report.pre_delay_frames / point.rate;
        // The length must exceed the index read from the decay curve below. With a 0.1 s pre-delay
        // and a 5 s decay at 48 kHz it renders 801600 frames and reads near frame 724800.
        const auto ir = impulse_response(default_library().proc(), d,
                                         static_cast<int>((pre_s + 3.3 * s.decay_s + 0.1) * point.rate));
        // Gathered into one flag so that a bad response fails once and not once per sample. The
        // check after the loop is fatal and ends the whole test, so later grid points do not run.
        bool finite = true;
        for (std::size_t i = 0; i < ir.left.size(); ++i)
            finite = finite && std::isfinite(ir.left[i]) && std::isfinite(ir.right[i]);
        ASSERT_TRUE(finite) << point.name();
        // The recirculation dies away: -60 dB well within three decays after
        // the pre-delay.
        const auto edc = energy_decay_db(ir);
        EXPECT_LT(edc[static_cast<std::size_t>((pre_s + 3 * s.decay_s) * point.rate)], -60.0) << point.name();
    }
}

TEST(Design, FullWidthDecorrelatesTheSidesAndZeroWidthIsMono) {
    for (const auto& point : settings_grid()) {
        Settings s = point.settings;
        // Overrides the grid's levels so that only the wet signal is compared; the dry signal has
        // a width matrix of its own that would add to the correlation.
        s.dry_db = -INFINITY;
        s.wet_db = 0;
        const Design d = design(s, point.rate);
        const auto ir = impulse_response(default_library().proc(), d, k_ring_frames);
        // Comparing for equality works because the grid assigns exactly 0 or 100 and nothing
        // computes on the value.
        if (s.width_pct == 100) {
            // Lag 0 and the neighbouring lags over 0.25 ms. At 384 kHz a long
            // pre-delay leaves the smallest rooms half their loop and
            // reflections, and their sides come up to 0.31 apart.
            const double most = point.rate > 192000 ? 0.32 : 0.3;
            // rate / 4000 is 0.25 ms in frames, cut to a whole number: 12 at 48 kHz, 11 at 44.1
            // kHz and 2 at 8 kHz.
            EXPECT_LT(max_correlation(ir, static_cast<int>(point.rate / 4000)), most) << point.name();
        } else {
            EXPECT_GT(correlation(ir), 0.999) << point.name();
        }
    }
}

struct Measured {
    std::string name;
    double decay_s, tilt_db;
};

// Renders a preset's wet response alone. A dry impulse would add its energy at the very start of
// the decay curve and shift the stretch that t30_of() fits its line to.
Measured measure(const Preset& p) {
    Settings s = p.settings;
    s.dry_db = -INFINITY;
    const Design d = design(s, 48000);
    const auto ir = impulse_response(default_library().proc(), d, render_frames(s, 48000));
    return {p.name, t30_of(energy_decay_db(ir), 48000), spectral_tilt_db(ir, 48000).value};
}

TEST(Design, PresetsDifferInDecayTimeOrSpectralTilt) {
    std::vector<Measured> m;
    for (const auto& p : presets()) m.push_back(measure(p));
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = i + 1; j < m.size(); ++j) {
            // The larger over the smaller, so the order of the pair does not matter. Decays of 1.0
            // s and 1.2 s give 1.2, too close on their own, and then the tilts must lie more than
            // 3 dB apart.
            const double decay_ratio = std::max(m[i].decay_s, m[j].decay_s) / std::min(m[i].decay_s, m[j].decay_s);
            const double tilt_gap = std::fabs(m[i].tilt_db - m[j].tilt_db);
            EXPECT_TRUE(decay_ratio > 1.25 || tilt_gap > 3.0)
                << m[i].name << " (" << m[i].decay_s << " s, " << m[i].tilt_db << " dB) and " << m[j].name << " ("
                << m[j].decay_s << " s, " << m[j].tilt_db << " dB) are too alike";
        }
}

TEST(Design, DecayFollowsTheSettingAtEveryRate) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (double decay : {0.2, 0.6, 2.0, 5.0}) {
            Settings s;
            s.decay_s = decay;
            s.dry_db = -INFINITY;
            const Design d = design(s, rate);
            // Up to 192 kHz the ring's loop holds every decay to within 10 %;
            // at 384 kHz it holds about 3.5 s, the longer ones are shortened
            // with a note, and the sound follows the decay the design reports.
            double expected = decay;
            // The 0.9 matches the 10 % tolerance below. A 5 s decay held to 3.5 s is under 4.5 s,
            // so a note is required and the sound is measured against 3.5 s; a smaller shortfall
            // is still judged against the setting.
            if (rate > 192000 && d.report.decay_s < 0.9 * decay) {
                EXPECT_FALSE(d.notes.empty()) << decay << " s at " << rate;
                expected = d.report.decay_s;
            }
            // The length follows the requested decay even where the design shortened it, so 5 s
            // renders 11.3 s and the fit's stretch is well covered.
            const auto ir = impulse_response(default_library().proc(), d, render_frames(s, rate));
            EXPECT_NEAR(t30_of(energy_decay_db(ir), rate), expected, 0.1 * expected) << decay << " s at " << rate;
        }
}

TEST(Design, WhatHadToGiveAtHighRatesIsNoted) {
    Settings s = find_preset("hall-air").settings;
    s.pre_delay_ms = 100;
    // The same settings give no notes at 48 kHz, which shows that the notes below come from the
    // rate and not from the settings.
    EXPECT_TRUE(design(s, 48000).notes.empty());
    const Design d = design(s, 192000);
    ASSERT_FALSE(d.notes.empty());
    // Joined into one text so that the searches depend on neither the order nor the number of
    // notes, and a failure prints them all.
    std::string all;
    for (const auto& n : d.notes) all += n + "\n";
    EXPECT_NE(all.find("loop shortened"), std::string::npos) << all;
    EXPECT_NE(all.find("pre-delay shortened"), std::string::npos) << all;
    // The limit is 0.16 s in frames, 30720 at this rate.
    EXPECT_LT(d.report.output_ap_delay, 0.16 * 192000);
}

TEST(Design, DryMatrixFollowsDryLevelAndWidth) {
    Settings s;
    s.dry_db = -6;
    s.width_pct = 50;
    const Design d = design(s, 48000);
    // -6 dB is a factor of about 0.5012. At half width each side keeps three quarters of it,
    // 0.3759, and passes one quarter, 0.1253, to the other, so the two shares still add up to the
    // dry level.
    const double dry = std::pow(10.0, -6 / 20.0);
    EXPECT_NEAR(d.c.dry_0_to_0, dry * 0.75, 1e-6);
    EXPECT_NEAR(d.c.dry_1_to_1, dry * 0.75, 1e-6);
    EXPECT_NEAR(d.c.dry_0_to_1, dry * 0.25, 1e-6);
    EXPECT_NEAR(d.c.dry_1_to_0, dry * 0.25, 1e-6);
}

TEST(Design, RejectsSettingsOutOfRangeAndOddRates) {
    Settings s;
    s.width_pct = 150;
    // design() reports by exception what design_into() returns as a status.
    EXPECT_THROW(design(s, 48000), std::invalid_argument);
    EXPECT_THROW(design(Settings{}, 4000), std::invalid_argument);
    EXPECT_THROW(design(Settings{}, k_max_rate + 1), std::invalid_argument);
}

TEST(Settings, ParsesAssignmentsAndSaysWhatIsWrong) {
    Settings s;
    apply_setting(s, "decay=1.5");
    EXPECT_EQ(s.decay_s, 1.5);
    apply_setting(s, "dry=off");
    EXPECT_TRUE(std::isinf(s.dry_db));
    // Returns the error text, or "accepted" when nothing was thrown. That word contains none of
    // the fragments searched for below, so a wrongly accepted assignment fails its check. Any
    // other type of exception passes through and fails the test.
    const auto message = [&](const char* a) {
        try {
            apply_setting(s, a);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_NE(message("width=150").find("0 to 100 %"), std::string::npos);
    EXPECT_NE(message("colour=3").find("unknown setting"), std::string::npos);
    EXPECT_NE(message("decay=long").find("wants a number"), std::string::npos);
    EXPECT_NE(message("decay").find("name=value"), std::string::npos);
    // "off" is a value for the dry level, as above, but must not be taken by every setting.
    EXPECT_NE(message("width=off").find("wants a number"), std::string::npos);
}

// A setting of named values takes its names or their whole numbers, shows
// its names, and refuses anything between them.
TEST(Settings, QualityTakesItsNamesOrTheirNumbers) {
    const SettingInfo* quality = find_setting("quality");
    ASSERT_NE(quality, nullptr);
    Settings s;
    EXPECT_EQ(s.quality, 1.0);
    EXPECT_EQ(format_value(*quality, s.quality), "fine");
    struct Case {
        const char* assignment;
        double value;
    };
    // The values alternate, starting from the default 1, so each assignment has to change the
    // setting; one that was silently ignored would leave the opposite value and fail.
    for (const Case& c :
         {Case{"quality=eco", 0}, Case{"quality=fine", 1}, Case{"quality=0", 0}, Case{"quality=1", 1}}) {
        apply_setting(s, c.assignment);
        EXPECT_EQ(s.quality, c.value) << c.assignment;
    }
    EXPECT_EQ(format_value(*quality, 0), "eco");
    for (const char* bad : {"quality=0.5", "quality=2", "quality=best", "quality=off"}) {
        try {
            apply_setting(s, bad);
            // Reached only if apply_setting() did not throw.
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("eco or fine"), std::string::npos) << e.what();
        }
    }
    // Set directly, past the parser, so the range check itself has to refuse a value between the
    // names. The result is compared by pointer: both lookups must return the same SettingInfo.
    s.quality = 0.5;
    EXPECT_EQ(first_bad_setting(s), quality);
    EXPECT_FALSE(design_into(s, 48000, *std::make_unique<Blocks>()).status == DesignStatus::ok);
    // Eco designs one network, fine two with laps apart.
    s.quality = 0;
    EXPECT_FALSE(design(s, 48000).has_second);
    s.quality = 1;
    const Design d = design(s, 48000);
    ASSERT_TRUE(d.has_second);
    // The cast comes before the division so that two whole frame counts cannot be cut to a whole
    // ratio.
    EXPECT_NEAR(double(d.report.output_ap_delay) / d.report.second_loop_frames, k_second_lap_ratio, 0.01);
}

TEST(Settings, PresetsAreInRangeAndTheDefaultIsFirst) {
    EXPECT_STREQ(default_preset().name, "studio");
    EXPECT_GE(presets().size(), 4u);
    // check_settings() returns an empty string for settings in range, so a failure prints what is
    // wrong with the preset.
    for (const auto& p : presets()) EXPECT_EQ(check_settings(p.settings), "") << p.name;
    EXPECT_THROW(find_preset("cathedral"), std::invalid_argument);
}

// The loop-gain bound holds in practice: a minute of full-scale noise
// through the longest decay of every preset stays bounded, its last
// second no louder than its tenth.
TEST(Design, AMinuteOfFullScaleNoiseStaysBounded) {
    constexpr double rate = 48000;
    constexpr int block = 4096;
    for (const auto& p : presets()) {
        Settings s = p.settings;
        s.decay_s = 5;
        s.wet_db = 6;
        s.dry_db = -INFINITY;
        const Design d = design(s, rate);
        // A new instance and a newly seeded sequence for each preset: no ring contents carry over
        // from the last one, and each preset hears the same noise on every run. Within a preset
        // the instance must live across the blocks, since the recirculation is what is being
        // tested.
        Instance instance;
        NoiseSequence noise(0x5eed);
        std::vector<float> in0(block), in1(block), out0(block), out1(block);
        double peak = 0, energy_tenth = 0, energy_last = 0;
        const int seconds = 60, frames_per_second = static_cast<int>(rate);
        // Runs 704 blocks, because 2880000 frames is not a multiple of 4096 and the last block
        // overshoots the minute.
        for (long at = 0; at < long(seconds) * frames_per_second; at += block) {
            for (int i = 0; i < block; ++i) {
                in0[i] = static_cast<float>(noise.next());
                in1[i] = static_cast<float>(noise.next());
            }
            instance.process(default_library().proc(), d.c, in0.data(), 1, in1.data(), 1, out0.data(), 1, out1.data(),
                             1, block);
            // A whole block counts towards the second its first frame falls in. Seconds 9 and 59
            // both collect 12 blocks, so their energies compare without scaling; another block
            // size or rate could break that balance.
            const long second = at / frames_per_second;
            for (int i = 0; i < block; ++i) {
                const double e = double(out0[i]) * out0[i] + double(out1[i]) * out1[i];
                peak = std::max({peak, std::fabs(double(out0[i])), std::fabs(double(out1[i]))});
                if (second == 9) energy_tenth += e;
                if (second == seconds - 1) energy_last += e;
            }
        }
        EXPECT_TRUE(std::isfinite(peak)) << p.name;
        EXPECT_LT(peak, 64.0) << p.name;
        // Allows the last second about 1.8 dB over the tenth, room for chance differences in the
        // noise, while a ring that slowly grows over the 50 seconds between would exceed it.
        EXPECT_LT(energy_last, 1.5 * energy_tenth) << p.name;
    }
}

}  // namespace
}  // namespace air::host
