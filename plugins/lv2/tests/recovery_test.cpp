// One corrupt input sample, as a broken source or a host's bug delivers it:
// the plugin's output stays finite, and one host block after the input is
// finite again the ambience is the one the clean signal gets, neither lost
// nor ringing with the bad value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signals.h"

namespace air::lv2::test {
namespace {

constexpr double k_rate = 48000;

// Noise at a steady level on both channels, so that the ambience has built
// up when the bad sample comes and a window after it can be compared with
// the same window of the clean render.
Stereo steady_noise(double seconds) {
    Stereo s(static_cast<std::size_t>(seconds * k_rate));
    host::NoiseSequence noise(0x9E3779B9u);
    for (std::size_t i = 0; i < s.frames(); ++i) {
        s.l[i] = 0.3f * noise.next_centred();
        s.r[i] = 0.3f * noise.next_centred();
    }
    return s;
}

struct Level {
    double rms_db, peak_db;
};

Level level(const Stereo& s, std::size_t from, std::size_t to) {
    double sum = 0, peak = 0;
    for (std::size_t i = from; i < to; ++i)
        for (float v : {s.l[i], s.r[i]}) {
            sum += double(v) * v;
            peak = std::max(peak, std::fabs(double(v)));
        }
    return {10 * std::log10(sum / (2.0 * double(to - from))), 20 * std::log10(peak)};
}

TEST(PluginRecovery, OneBadInputSampleLeavesTheOutputFiniteAndTheAmbienceBackWithinABlock) {
    const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f};
    host::Settings full_mix;  // the default: dry and ambience
    host::Settings ambience_only;
    ambience_only.dry_db = -std::numeric_limits<double>::infinity();
    ambience_only.wet_db = 0;
    const struct {
        const char* name;
        host::Settings settings;
    } mixes[] = {{"dry and ambience", full_mix}, {"ambience alone", ambience_only}};

    const Stereo clean = steady_noise(1.0);
    // In the middle of a host block, once the ambience has built up.
    const std::size_t bad_at = static_cast<std::size_t>(0.5 * k_rate) + 37;
    for (const auto& mix : mixes)
        for (std::size_t block : {64, 1024}) {
            PluginHost clean_host(k_rate);
            clean_host.set_settings(mix.settings);
            const Stereo expected = clean_host.render(clean, block);
            // The window of 100 ms that starts one block after the input is
            // finite again.
            const std::size_t from = bad_at + 1 + block, to = from + static_cast<std::size_t>(0.1 * k_rate);
            const Level want = level(expected, from, to);
            for (float bad : bad_values) {
                Stereo in = clean;
                in.l[bad_at] = bad;
                PluginHost host(k_rate);
                host.set_settings(mix.settings);
                const Stereo out = host.render(in, block);
                const auto where = ::testing::Message() << mix.name << ", blocks of " << block << ", " << bad;
                if (!all_finite(out)) {
                    ADD_FAILURE() << where << ": the output is not finite";
                    continue;
                }
                const Level got = level(out, from, to);
                EXPECT_NEAR(got.rms_db, want.rms_db, 1.0) << where;
                EXPECT_LT(got.peak_db, want.peak_db + 3.0) << where;
            }
        }
}

}  // namespace
}  // namespace air::lv2::test
