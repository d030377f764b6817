// The measures of an impulse response on synthetic responses whose answers
// are known: decaying Gaussian noise (dense, T60 as built), a click train
// (sparse, spiky, periodic), tones decaying at different rates per band,
// and silence or responses too short to measure.
#include "airhost/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numeric/pi.h"

namespace air::host {
namespace {

constexpr double k_rate = 48000;

// Gaussian noise of unit RMS under an envelope falling 60 dB in t60_s.
std::vector<float> decaying_noise(double t60_s, double length_s, unsigned seed, double rate = k_rate) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<float> h(static_cast<std::size_t>(length_s * rate));
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<float>(gauss(generator) * std::pow(10.0, -3.0 * double(i) / rate / t60_s));
    return h;
}

StereoResponse noise_response(double t60_s, double length_s, double rate = k_rate) {
    return {decaying_noise(t60_s, length_s, 1, rate), decaying_noise(t60_s, length_s, 2, rate)};
}

// A click every `period` frames, falling 60 dB per second.
std::vector<float> click_train(int period, double length_s) {
    std::vector<float> h(static_cast<std::size_t>(length_s * k_rate), 0.0f);
    for (std::size_t i = 0; i < h.size(); i += static_cast<std::size_t>(period))
        h[i] = static_cast<float>(std::pow(10.0, -3.0 * double(i) / k_rate));
    return h;
}

TEST(Analysis, DecayingNoiseIsDenseSmoothAndHasItsT60InEveryBand) {
    for (double t60 : {0.3, 1.0, 2.5}) {
        const auto ir = noise_response(t60, 1.2 * t60 + 0.2);
        const auto m = measure_response(ir, k_rate);
        ASSERT_TRUE(m.t30.measured()) << t60 << ": " << m.t30.missing;
        EXPECT_NEAR(m.t30.value, t60, 0.03 * t60);
        for (std::size_t b = 0; b < k_octave_centres_hz.size(); ++b) {
            ASSERT_TRUE(m.band_t30[b].measured()) << k_octave_centres_hz[b] << " Hz: " << m.band_t30[b].missing;
            // A short decay in a narrow low band scatters by about 6 % from one noise to the next.
            EXPECT_NEAR(m.band_t30[b].value, t60, (t60 < 1 ? 0.12 : 0.05) * t60) << k_octave_centres_hz[b] << " Hz";
        }
        ASSERT_TRUE(m.density_early.measured() && m.density_min.measured());
        EXPECT_NEAR(m.density_early.value, 1.0, 0.05) << t60;
        EXPECT_GT(m.density_min.value, 0.93) << t60;
        ASSERT_TRUE(m.crest.measured());
        EXPECT_GT(m.crest.value, 2.8) << t60;
        EXPECT_LT(m.crest.value, 4.0) << t60;
        ASSERT_TRUE(m.periodicity.peak.measured());
        EXPECT_LT(std::fabs(m.periodicity.peak.value), 0.1) << t60;
        ASSERT_TRUE(m.correlation.measured());
        EXPECT_LT(std::fabs(m.correlation.value), 0.05) << t60;
    }
}

TEST(Analysis, AClickTrainIsSparseSpikyAndPeriodicAtItsPeriod) {
    const int period = 240;  // 5 ms
    const auto train = click_train(period, 0.8);
    const StereoResponse ir{train, train};
    const auto m = measure_response(ir, k_rate);
    ASSERT_TRUE(m.density_early.measured() && m.crest.measured() && m.periodicity.peak.measured());
    EXPECT_LT(m.density_early.value, 0.05);
    EXPECT_GT(m.crest.value, 10.0);
    EXPECT_GT(m.periodicity.peak.value, 0.9);
    EXPECT_NEAR(m.periodicity.lag_s * k_rate, period, 1.0);
}

// A tail that repeats itself: each frame takes `share` of itself from one
// period earlier and the rest of fresh noise, under a decay of t60_s, so
// that its correlation at the period is `share` (and share^2 at twice it).
std::vector<float> looping_noise(double t60_s, double length_s, double period_s, double share, unsigned seed) {
    const auto fresh = decaying_noise(1e9, length_s, seed);
    const std::size_t period = static_cast<std::size_t>(period_s * k_rate);
    std::vector<double> y(fresh.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = i < period ? fresh[i] : share * y[i - period] + std::sqrt(1 - share * share) * fresh[i];
    std::vector<float> h(y.size());
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<float>(y[i] * std::pow(10.0, -3.0 * double(i) / k_rate / t60_s));
    return h;
}

// The correlation at a lag is taken over the overlap alone, so a long lap
// in a long tail reads as strongly as a short one (over the whole tail's
// energy the 405 ms lap of a 2.4 s tail read about a fifth low), from the
// shortest lag of 5 ms on.
TEST(Analysis, PeriodicityReadsALoopsShareAtItsLapWhateverTheLap) {
    struct Case {
        double t60_s, period_s, share;
    };
    for (const Case& c : {Case{0.6, 0.170, 0.6}, Case{2.4, 0.405, 0.7}, Case{4.0, 0.9, 0.5}, Case{1.0, 0.005, 0.5}}) {
        const StereoResponse ir{looping_noise(c.t60_s, 1.1 * c.t60_s + 0.2, c.period_s, c.share, 1),
                                looping_noise(c.t60_s, 1.1 * c.t60_s + 0.2, c.period_s, c.share, 2)};
        const Periodicity p = tail_periodicity(ir, k_rate);
        ASSERT_TRUE(p.peak.measured()) << c.period_s;
        EXPECT_NEAR(p.peak.value, c.share, 0.06) << c.t60_s << " s, " << c.period_s << " s";
        EXPECT_NEAR(p.lag_s, c.period_s, 1.5 / k_rate) << c.t60_s << " s";
    }
    // Lags run to 1 s and leave 100 ms of overlap: a 1.1 s lap is out of reach.
    const StereoResponse late{looping_noise(4.0, 4.6, 1.1, 0.7, 1), looping_noise(4.0, 4.6, 1.1, 0.7, 2)};
    const Periodicity p = tail_periodicity(late, k_rate);
    ASSERT_TRUE(p.peak.measured());
    EXPECT_LT(std::fabs(p.peak.value), 0.1);
    EXPECT_FALSE(tail_periodicity(noise_response(0.1, 0.3), k_rate).peak.measured());
}

// Noise has a smooth spectrum with no line standing out; a comb (a short
// loop) roughens the spectrum, and a narrow band that decays slower than the
// rest stands out of the late tail at its frequency.
TEST(Analysis, ColourationAndLateLinesTellNoiseFromACombAndARingingBand) {
    for (double t60 : {0.6, 2.4}) {
        const auto noise = noise_response(t60, 1.1 * t60 + 0.2);
        const Figure colour = fine_colouration_db(noise, k_rate);
        const LateLineExcess late = late_line_excess(noise, k_rate);
        ASSERT_TRUE(colour.measured() && late.db.measured()) << t60;
        EXPECT_LT(colour.value, 1.5) << t60;
        // The mean of a few frames' bins (six at 0.6 s): its largest of some
        // 700 bins lies about 4 dB up.
        EXPECT_LT(late.db.value, 5.0) << t60;

        StereoResponse comb = noise;
        const int delay = static_cast<int>(0.004 * k_rate);
        for (auto* h : {&comb.left, &comb.right})
            for (std::size_t i = delay; i < h->size(); ++i) (*h)[i] += 0.8f * (*h)[i - delay];
        const Figure combed = fine_colouration_db(comb, k_rate);
        ASSERT_TRUE(combed.measured());
        EXPECT_GT(combed.value, 4.0) << t60;

        StereoResponse ringing = noise;
        for (auto* h : {&ringing.left, &ringing.right})
            for (std::size_t i = 0; i < h->size(); ++i)
                (*h)[i] += static_cast<float>(0.05 * std::sin(2 * air::k_pi * 1500.0 * double(i) / k_rate) *
                                              std::pow(10.0, -3.0 * double(i) / k_rate / (1.5 * t60)));
        const LateLineExcess line = late_line_excess(ringing, k_rate);
        ASSERT_TRUE(line.db.measured());
        EXPECT_GT(line.db.value, 8.0) << t60;
        EXPECT_NEAR(line.hz, 1500.0, 15.0) << t60;
    }
    EXPECT_FALSE(fine_colouration_db(noise_response(0.1, 0.15), k_rate).measured());
    EXPECT_FALSE(late_line_excess(noise_response(0.05, 0.1), k_rate).db.measured());
}

TEST(Analysis, DensityFollowsTheResponseFromSparseToDense) {
    // Clicks for the first 200 ms, then noise: the curve must show both.
    auto h = click_train(480, 0.2);
    const auto noise = decaying_noise(10.0, 0.3, 3);
    h.insert(h.end(), noise.begin(), noise.end());
    const auto curve = echo_density(StereoResponse{h, h}, k_rate);
    ASSERT_FALSE(curve.centre_s.empty());
    EXPECT_NEAR(curve.centre_s.front(), k_window_s / 2, 1e-9);
    EXPECT_LT(mean_density(curve, 0.0, 0.2).value, 0.05);
    EXPECT_NEAR(mean_density(curve, 0.2, 0.5).value, 1.0, 0.05);
    EXPECT_FALSE(mean_density(curve, 0.6, 0.7).measured());
}

TEST(Analysis, CorrelationOfIdenticalIndependentAndInvertedChannels) {
    const auto a = decaying_noise(0.5, 0.5, 4), b = decaying_noise(0.5, 0.5, 5);
    auto inverted = a;
    for (float& v : inverted) v = -v;
    const struct {
        const char* name;
        StereoResponse ir;
        double expected, tolerance;
    } cases[] = {
        {"identical", {a, a}, 1.0, 1e-9},
        {"independent", {a, b}, 0.0, 0.05},
        {"inverted", {a, inverted}, -1.0, 1e-9},
    };
    for (const auto& c : cases) {
        const Figure r = channel_correlation(c.ir);
        ASSERT_TRUE(r.measured()) << c.name;
        EXPECT_NEAR(r.value, c.expected, c.tolerance) << c.name;
    }
    EXPECT_FALSE(channel_correlation(StereoResponse{a, std::vector<float>(a.size(), 0.0f)}).measured());
}

TEST(Analysis, OctaveBandsSeparateDecaysByFrequency) {
    // A 250 Hz tone with T60 1 s and an 8 kHz tone with T60 0.3 s.
    std::vector<float> h(static_cast<std::size_t>(1.5 * k_rate));
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double t = double(i) / k_rate;
        h[i] = static_cast<float>(std::sin(2 * air::k_pi * 250 * t + 0.3) * std::pow(10.0, -3.0 * t / 1.0) +
                                  std::sin(2 * air::k_pi * 8000 * t + 1.1) * std::pow(10.0, -3.0 * t / 0.3));
    }
    const StereoResponse ir{h, h};
    const Figure low = band_t30_s(ir, k_rate, 250), high = band_t30_s(ir, k_rate, 8000);
    ASSERT_TRUE(low.measured() && high.measured());
    EXPECT_NEAR(low.value, 1.0, 0.05);
    EXPECT_NEAR(high.value, 0.3, 0.015);
}

TEST(Analysis, WhatCannotBeMeasuredSaysSoAndNothingIsNaN) {
    const std::size_t second = static_cast<std::size_t>(k_rate);
    std::vector<float> impulse(second, 0.0f);
    impulse[0] = 1.0f;
    const struct {
        const char* name;
        StereoResponse ir;
        double rate;
    } cases[] = {
        {"silence", {std::vector<float>(second, 0.0f), std::vector<float>(second, 0.0f)}, k_rate},
        {"empty", {}, k_rate},
        {"10 ms of noise", noise_response(1.0, 0.01), k_rate},
        {"one impulse", {impulse, impulse}, k_rate},
        // Decays 60 dB in 2 s but stops after 0.6 s, 18 dB down: no T30.
        {"cut short", noise_response(2.0, 0.6), k_rate},
    };
    for (const auto& c : cases) {
        const auto m = measure_response(c.ir, c.rate);
        EXPECT_FALSE(m.t30.measured()) << c.name;
        for (const auto& band : m.band_t30) EXPECT_FALSE(band.measured()) << c.name;
        for (const Figure* f : {&m.density_early, &m.density_min, &m.crest, &m.t20, &m.t30, &m.correlation,
                                &m.periodicity.peak, &m.colouration_db, &m.late_line.db, &m.tilt_db}) {
            EXPECT_TRUE(std::isfinite(f->value)) << c.name;
            if (!f->measured()) {
                EXPECT_NE(f->missing[0], '\0') << c.name;
            }
        }
        EXPECT_TRUE(std::isfinite(m.peak) && std::isfinite(m.dc) && std::isfinite(m.below_60_s)) << c.name;
    }
    const auto silent = measure_response(cases[0].ir, k_rate);
    for (const Figure* f : {&silent.density_early, &silent.crest, &silent.correlation, &silent.periodicity.peak,
                            &silent.colouration_db, &silent.late_line.db, &silent.tilt_db})
        EXPECT_FALSE(f->measured());
}

TEST(Analysis, BandsAboveTheRatesReachAreNotMeasured) {
    const auto ir = noise_response(0.5, 0.6, 8000);
    EXPECT_TRUE(band_t30_s(ir, 8000, 2000).measured());
    EXPECT_FALSE(band_t30_s(ir, 8000, 4000).measured());
    EXPECT_FALSE(band_t30_s(ir, 8000, 8000).measured());
}

TEST(Analysis, PeakAndDcGainTakeTheLargerChannel) {
    const StereoResponse ir{{0.5f, 0.25f, -0.25f}, {-0.75f, 0.0f, -0.25f}};
    EXPECT_DOUBLE_EQ(peak_level(ir), 0.75);
    EXPECT_DOUBLE_EQ(dc_gain(ir), 1.0);
    const StereoResponse balanced{{0.5f, -0.5f}, {0.25f, -0.25f}};
    EXPECT_DOUBLE_EQ(dc_gain(balanced), 0.0);
}

}  // namespace
}  // namespace air::host
