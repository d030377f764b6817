// What the presets sound like, measured on their impulse responses through
// the default library at 44.1, 48 and 96 kHz: decay as set, highs dying
// faster than lows at the default damping, decorrelated sides, no DC, no
// clipping of a -1 dBFS input at the default levels, and a steady tone
// through the engine coming out steady.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"

namespace air::host {
namespace {

const Library& library() {
    static const Library l(library_path(3, "GENERIC_MULTI_CORE"));
    return l;
}

constexpr double k_rates[] = {44100, 48000, 96000};

struct Measured {
    std::string what;
    ResponseMeasures m;
    double decay_s;
};

// The wet response, long enough for its decay curve to reach -60 dB.
Measured measure(const char* name, Settings s, double rate) {
    s.dry_db = -INFINITY;
    const Design d = design(s, rate);
    const double seconds = d.report.pre_delay_frames / rate + 2.2 * s.decay_s + 0.3;
    const auto ir = impulse_response(library().proc(), d, static_cast<int>(seconds * rate));
    return {std::string(name) + " at " + std::to_string(static_cast<int>(rate)) + " Hz", measure_response(ir, rate),
            s.decay_s};
}

const std::vector<Measured>& presets_measured() {
    static const std::vector<Measured> all = [] {
        std::vector<Measured> v;
        for (double rate : k_rates)
            for (const auto& p : presets()) v.push_back(measure(p.name, p.settings, rate));
        return v;
    }();
    return all;
}

TEST(Sound, T30IsWithinTenPercentOfTheDecay) {
    for (const auto& x : presets_measured()) {
        ASSERT_TRUE(x.m.t30.measured()) << x.what << ": " << x.m.t30.missing;
        EXPECT_NEAR(x.m.t30.value, x.decay_s, 0.1 * x.decay_s) << x.what;
    }
}

TEST(Sound, TheGridOfDecaysAndSizesKeepsItsT30) {
    for (double size : {1.0, 3.0, 7.0, 30.0})
        for (double decay : {0.2, 0.3, 1.0, 4.0}) {
            Settings s;
            s.size_m = size;
            s.decay_s = decay;
            const Measured x = measure("grid", s, 48000);
            ASSERT_TRUE(x.m.t30.measured()) << size << " m, " << decay << " s";
            EXPECT_NEAR(x.m.t30.value, decay, 0.1 * decay) << size << " m, " << decay << " s";
        }
}

// A tail as dense as noise from 100 ms on, and as smooth: every preset
// but wide-slap at 44.1, 48 and 96 kHz, and (the crest factor) a grid of
// rooms and decays at the default diffusion. The lowest later 100 ms
// density, and the density of large rooms at short decays, come to 0.91
// to 0.94 in a few cases (Gaussian noise: 0.96 to 1.03): see the notes of
// the design.
TEST(Sound, TheTailIsDenseAndSmoothFrom100Ms) {
    for (const auto& x : presets_measured()) {
        if (x.what.rfind("wide-slap", 0) == 0) continue;
        ASSERT_TRUE(x.m.density_early.measured() && x.m.crest.measured()) << x.what;
        EXPECT_GE(x.m.density_early.value, 0.95) << x.what << ": echo density at 100-140 ms";
        EXPECT_LE(x.m.crest.value, 4.0) << x.what << ": tail crest factor";
    }
    for (double size : {3.0, 22.0})
        for (double decay : {0.35, 1.2, 4.0}) {
            Settings s;
            s.size_m = size;
            s.decay_s = decay;
            const Measured x = measure("grid", s, 48000);
            ASSERT_TRUE(x.m.crest.measured()) << size << " m, " << decay << " s";
            EXPECT_LE(x.m.crest.value, 4.0) << size << " m, " << decay << " s";
        }
}

// Below its loop's lap the tail repeats nothing: what the reflections send
// into the loop recirculates with their pattern, so reflections a common
// distance apart would stand out of the tail's autocorrelation at that lag
// (evenly spread ones gave -0.46 to -0.50 at 4.2 ms in small-room and
// about -0.4 at 10 ms in studio at 0.35 s). Short decays, where the
// reflections carry most of the tail; the lap itself is the loop's own
// period. (Below 3 m the reflections' distances crowd within the tail's
// correlation: 0.33 to 0.38 at 1.5 m; see the notes of the design.)
TEST(Sound, TheTailRepeatsNoLagShorterThanItsLap) {
    struct Case {
        const char* preset;
        double decay_s, size_m;
    };
    for (const Case& c : {Case{"small-room", 0.35, 3}, Case{"small-room", 0.6, 3}, Case{"studio", 0.35, 7}})
        for (double rate : k_rates) {
            Settings s = find_preset(c.preset).settings;
            s.decay_s = c.decay_s;
            s.size_m = c.size_m;
            s.dry_db = -INFINITY;
            const Design d = design(s, rate);
            const auto ir =
                impulse_response(library().proc(), d,
                                 static_cast<int>((d.report.pre_delay_frames / rate + 2.2 * s.decay_s + 0.3) * rate));
            // The shorter lap of the two networks in fine quality.
            const double lap_s = (d.has_second ? std::min(d.report.output_ap_delay, d.report.second_loop_frames)
                                               : d.report.output_ap_delay) /
                                 rate;
            const Periodicity p = tail_periodicity(ir, rate, 0.1, 0.001, lap_s - 0.002);
            ASSERT_TRUE(p.peak.measured()) << c.preset;
            EXPECT_LE(std::fabs(p.peak.value), 0.3)
                << c.preset << " at " << c.decay_s << " s, " << c.size_m << " m, " << rate << " Hz: at "
                << 1000 * p.lag_s << " ms of a " << 1000 * lap_s << " ms lap";
        }
}

// In fine quality the second network's tail, uncorrelated with the first's
// and repeating at a lap and a turn of its own, halves what the tail
// repeats of either lap, and smooths its spectrum: periodicity (lags 5 ms
// to 1 s) at most 0.35 at every decay, and at 2.4 and 4 s, where one
// network's own returns after a few laps stand highest, at most two thirds
// of eco's. Fine colouration no rougher than eco's.
TEST(Sound, FineQualityRepeatsItsLapLessThanEco) {
    for (const char* preset : {"studio", "small-room", "hall-air"})
        for (double decay : {0.35, 0.6, 1.2, 2.4, 4.0}) {
            Settings s = find_preset(preset).settings;
            s.decay_s = decay;
            s.quality = 0;
            const Measured eco = measure(preset, s, 48000);
            s.quality = 1;
            const Measured fine = measure(preset, s, 48000);
            ASSERT_TRUE(eco.m.periodicity.peak.measured() && fine.m.periodicity.peak.measured()) << fine.what;
            ASSERT_TRUE(eco.m.colouration_db.measured() && fine.m.colouration_db.measured()) << fine.what;
            const double repeat = std::fabs(fine.m.periodicity.peak.value);
            EXPECT_LE(repeat, 0.35) << fine.what << " at " << decay << " s";
            if (decay >= 2.4) {
                EXPECT_LE(repeat, 2.0 / 3.0 * std::fabs(eco.m.periodicity.peak.value)) << fine.what;
            }
            EXPECT_LE(fine.m.colouration_db.value, eco.m.colouration_db.value) << fine.what << " at " << decay << " s";
            ASSERT_TRUE(fine.m.t30.measured()) << fine.what;
            EXPECT_NEAR(fine.m.t30.value, decay, 0.1 * decay) << fine.what;
        }
}

// At 5 % diffusion the input diffuser all but stays out: wide-slap keeps
// its echoes distinct, sparse and spiky beside the other presets.
TEST(Sound, WideSlapStaysASlap) {
    for (const auto& x : presets_measured()) {
        if (x.what.rfind("wide-slap", 0) != 0) continue;
        ASSERT_TRUE(x.m.density_early.measured() && x.m.crest.measured()) << x.what;
        EXPECT_LT(x.m.density_early.value, 0.7) << x.what;
        EXPECT_GT(x.m.crest.value, 6.0) << x.what;
    }
}

TEST(Sound, AtTheDefaultDampingHighsDieFasterThanLows) {
    for (double rate : k_rates) {
        const Measured x = measure("default", Settings{}, rate);
        const Figure& low = x.m.band_t30[0];   // 250 Hz
        const Figure& high = x.m.band_t30[5];  // 8 kHz
        ASSERT_TRUE(low.measured() && high.measured()) << x.what;
        EXPECT_LE(high.value, 0.6 * low.value) << x.what << ": " << high.value << " s against " << low.value << " s";
    }
}

TEST(Sound, FullWidthDecorrelatesTheSidesAndNoPresetHasDc) {
    for (double rate : {48000.0})
        for (const auto& p : presets()) {
            Settings s = p.settings;
            s.width_pct = 100;
            const Measured x = measure(p.name, s, rate);
            ASSERT_TRUE(x.m.correlation.measured()) << x.what;
            EXPECT_LE(std::fabs(x.m.correlation.value), 0.3) << x.what;
            EXPECT_LT(x.m.dc, 1e-3) << x.what;  // below -60 dB at 0 Hz
        }
}

// A -1 dBFS signal, dry and wet at the default levels: a steady low note
// and a run of plucked notes (a decaying burst every 250 ms) stay below full
// scale. (Steady full-band noise at -1 dBFS does not: its peaks and the
// ambience's add up to about +1.5 dBFS.)
TEST(Sound, ADashOneDbfsInputDoesNotClipAtTheDefaultLevels) {
    const double rate = 48000;
    const Design d = design(Settings{}, rate);
    const float level = static_cast<float>(std::pow(10.0, -1.0 / 20));
    const int frames = static_cast<int>(2 * rate);
    NoiseSequence noise(0xc11b);
    std::vector<float> sine(frames), plucks(frames);
    for (int i = 0; i < frames; ++i) {
        sine[i] = level * static_cast<float>(std::sin(2 * 3.14159265358979 * 110.0 * i / rate));
        const double since = std::fmod(i / rate, 0.25);
        plucks[i] = level * static_cast<float>(noise.next() * std::exp(-since / 0.03));
    }
    for (const auto* in : {&sine, &plucks}) {
        const auto network = std::make_unique<Network>();
        network->reset();
        std::vector<float> out0(frames), out1(frames);
        network->run(library().proc(), d.c, d.second_block(), d.diffuser, in->data(), in->data(), out0.data(),
                     out1.data(), frames);
        double peak = 0;
        for (int i = 0; i < frames; ++i)
            peak = std::max({peak, std::fabs(double(out0[i])), std::fabs(double(out1[i]))});
        EXPECT_LT(peak, 1.0) << (in == &sine ? "sine" : "plucks");
    }
}

// The ambience holds still: a steady tone through the engine comes out as
// that tone, in each channel, with nothing more than 1 Hz from it above
// -30 dB of its energy (a component 1 Hz away at -30 dB moves the level by
// about 0.5 dB, near the least a listener hears; the window's own leakage
// is -55 dB at 110 Hz). Time-invariant as designed, it measures so; a loop
// rotation turning by +-3 degrees at 1 Hz puts -23 dB there for a low note
// in hall-air, whose long decay sums the most laps, and a level that pumps
// or a step where the engine or the network cuts the stream into pieces
// would show here too.
TEST(Sound, ASteadyToneComesOutSteady) {
    const double rate = 48000;
    constexpr int k_kept = 1 << 18;  // 5.5 s, bins of 0.18 Hz
    constexpr int k_block = 333;
    for (const char* name : {"studio", "hall-air"})
        for (double hz : {110.0, 440.0, 1760.0}) {
            Settings s = find_preset(name).settings;
            s.dry_db = -INFINITY;
            // Long enough for the tone's onset to ring out below -100 dB.
            const int settle = static_cast<int>((1.7 * s.decay_s + 0.3) * rate);
            const int frames = settle + k_kept;
            std::vector<float> in(frames), out0(frames), out1(frames);
            for (int i = 0; i < frames; ++i)
                in[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * hz * i / rate));
            const auto engine = std::make_unique<Engine>(rate, library().proc());
            engine->start(s);
            for (int at = 0; at < frames; at += k_block) {
                const int n = std::min(k_block, frames - at);
                engine->process(in.data() + at, in.data() + at, out0.data() + at, out1.data() + at, n);
            }
            for (const auto* out : {&out0, &out1}) {
                std::vector<std::complex<double>> x(k_kept);
                for (int i = 0; i < k_kept; ++i)
                    x[i] = (*out)[settle + i] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979 * i / k_kept));
                fft(x);
                double all = 0, beside = 0;
                for (int k = 1; k < k_kept / 2; ++k) {
                    const double e = std::norm(x[k]);
                    all += e;
                    if (std::fabs(k * rate / k_kept - hz) > 1.0) beside += e;
                }
                ASSERT_GT(all, 0) << name << ", " << hz << " Hz";
                EXPECT_LT(10 * std::log10(beside / all), -30.0)
                    << name << ", " << hz << " Hz, channel " << (out == &out0 ? 0 : 1);
            }
        }
}

}  // namespace
}  // namespace air::host
