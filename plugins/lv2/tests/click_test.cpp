// No click when a setting steps while a steady sine plays, by the click
// measure every front-end's test shares (tests/support/click_measure.h).
#include <gtest/gtest.h>

#include "click_measure.h"
#include "signals.h"

namespace air::lv2::test {
namespace {

namespace click = air::test::click;

Stereo sine() {
    Stereo s;
    click::sine(s.l, s.r);
    return s;
}

// The second difference follows how sharply the waveform bends: small and steady on a smooth sine,
// it jumps where the signal breaks.
double largest_second_difference(const Stereo& s) { return click::largest_second_difference(s.l, s.r); }

// Settings are in place before the first run(), so the engine starts on them with no glide or
// fade: this is the sine's own curvature at fixed settings.
Stereo held(const host::Settings& s, const Stereo& in) {
    PluginHost host(click::k_rate);
    host.set_settings(s);
    return host.render(in, click::k_block);
}

TEST(ClickTest, NoSettingClicksWhenItSteps) {
    const Stereo in = sine();
    for (const host::Settings& old_settings : click::starting_points()) {
        const double held_old = largest_second_difference(held(old_settings, in));
        for (const click::Step& step : click::steps()) {
            host::Settings new_settings = old_settings;
            new_settings.*(step.info->field) = step.to;
            const double held_new = largest_second_difference(held(new_settings, in));

            // A fresh instance for each step keeps the tail and glides of the previous one out of
            // this measurement.
            PluginHost host(click::k_rate);
            host.set_settings(old_settings);
            const Stereo out = host.render(in, click::k_block, [&](std::size_t at) {
                // The callback sees block starts only, so k_step_at has to be a multiple of
                // k_block for the step to happen.
                if (at == click::k_step_at) host.set_settings(new_settings);
            });
            const double m = largest_second_difference(out);
            // The louder setting sets the limit: held values of 0.01 and 0.03 allow 0.06.
            const double bound = 2 * std::max(held_old, held_new);
            EXPECT_LE(m, bound) << step.info->name << " to " << step.to << " from dry " << old_settings.dry_db << ": "
                                << m << " against held " << held_old << " (old) and " << held_new << " (new)";
        }
    }
}

}  // namespace
}  // namespace air::lv2::test
