#include "airhost/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "airhost/noise_sequence.h"

namespace air::host {
namespace {

constexpr double k_pi = 3.14159265358979323846;

StereoResponse tone(double hz, double dbfs, double seconds, double rate, double silence_after_s = 0) {
    StereoResponse x;
    const auto n = static_cast<std::size_t>(seconds * rate), quiet = static_cast<std::size_t>(silence_after_s * rate);
    const double a = std::pow(10.0, dbfs / 20);
    for (std::size_t i = 0; i < n + quiet; ++i) {
        const float v = i < n ? static_cast<float>(a * std::sin(2 * k_pi * hz * double(i) / rate)) : 0.0f;
        x.left.push_back(v);
        x.right.push_back(v);
    }
    return x;
}

// The reference cases of broadcast loudness meters: a 1 kHz tone at
// -23 dBFS on both channels is -23 LUFS at any rate; one channel alone
// (a mono file) 3 LU less. The weighting lifts high frequencies by about
// 4 dB and cuts the lowest; silence below -70 LUFS is gated out.
TEST(Loudness, MatchesTheReferenceTonesAtEveryRate) {
    struct Case {
        const char* name;
        double hz, dbfs, seconds, silence_s;
        int channels;
        double lufs;
    };
    const Case cases[] = {
        {"1 kHz stereo", 1000, -23, 20, 0, 2, -23.0},
        {"1 kHz mono", 1000, -23, 20, 0, 1, -26.0},
        {"1 kHz stereo, 10 s of silence after", 1000, -23, 10, 10, 2, -23.0},
        {"1 kHz stereo at -33 dBFS", 1000, -33, 5, 0, 2, -33.0},
        {"8 kHz lifted by the head shelf", 8000, -23, 5, 0, 2, -23.0 + 4.0},
        {"20 Hz cut", 20, -23, 5, 0, 2, -23.0 - 13.0},
    };
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (const auto& c : cases) {
            const auto x = tone(c.hz, c.dbfs, c.seconds, rate, c.silence_s);
            const LevelMeasures m = measure_level(x, rate, c.channels);
            ASSERT_TRUE(m.loudness_lufs.measured()) << c.name << " at " << rate;
            const double tolerance = c.hz == 1000 ? 0.1 : 1.0;  // LU; the others by their filter's shape
            EXPECT_NEAR(m.loudness_lufs.value, c.lufs, tolerance) << c.name << " at " << rate;
            if (c.hz == 1000) {
                EXPECT_NEAR(m.peak_dbfs, c.dbfs, 0.01) << c.name << " at " << rate;
            }
        }
}

TEST(Loudness, PeakAndRmsAndWhatCannotBeMeasured) {
    const auto x = tone(1000, -6, 2, 48000);
    const LevelMeasures m = measure_level(x, 48000, 2);
    EXPECT_NEAR(m.peak_dbfs, -6.0, 0.01);
    EXPECT_NEAR(m.rms_dbfs, -6.0 - 3.01, 0.01);  // a sine's RMS is 3 dB below its peak

    const LevelMeasures short_one = measure_level(tone(1000, -6, 0.3, 48000), 48000, 2);
    EXPECT_FALSE(short_one.loudness_lufs.measured());
    const LevelMeasures silent = measure_level(tone(1000, -200, 2, 48000), 48000, 2);
    EXPECT_FALSE(silent.loudness_lufs.measured());
}

// Decaying noise from frame 0 is an impulse response; a tone that keeps
// going, notes that come back and a late start are not.
TEST(ImpulseResponseDoubt, TellsDecaysFromMusic) {
    const double rate = 48000;
    NoiseSequence sequence(12345);
    const auto noise = [&] { return sequence.next_signed(); };
    StereoResponse decay, notes, late, silent;
    for (int i = 0; i < 2 * 48000; ++i) {
        const double t = i / rate;
        const float d = static_cast<float>(std::exp(-6.9 * t / 0.8)) * noise();  // 60 dB in 0.8 s
        decay.left.push_back(d);
        decay.right.push_back(d);
        // A plucked note every 0.5 s, each decaying in 0.3 s.
        const float n = static_cast<float>(std::exp(-6.9 * std::fmod(t, 0.5) / 0.3)) * noise();
        notes.left.push_back(n);
        notes.right.push_back(n);
        const float l = t < 1.5 ? 0.01f * noise() : static_cast<float>(std::exp(-6.9 * (t - 1.5) / 0.3)) * noise();
        late.left.push_back(l);
        late.right.push_back(l);
        silent.left.push_back(0);
        silent.right.push_back(0);
    }
    EXPECT_EQ(impulse_response_doubt(decay, rate), "");
    EXPECT_NE(impulse_response_doubt(notes, rate).find("last quarter"), std::string::npos);
    EXPECT_NE(impulse_response_doubt(late, rate).find("loudest moment comes 1.5 s in"), std::string::npos)
        << impulse_response_doubt(late, rate);
    EXPECT_NE(impulse_response_doubt(tone(440, -20, 3, rate), rate), "");
    EXPECT_EQ(impulse_response_doubt(silent, rate), "it is silent");
}

}  // namespace
}  // namespace air::host
