// No click when a setting steps while a steady sine plays, by the click
// measure every front-end's test shares (tests/support/click_measure.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "airhost/noise_sequence.h"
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

// Moves that long random sequences of changes found clicking, each from
// the settings it started from, held throughout, as NoSettingClicksWhenItSteps
// steps its settings: a long decay shortened, whose ring weights once moved
// in two-frame steps that put the glide's staircase at half the rate onto
// the ring; and a pre-delay lengthened past the crossfade's wait, where the
// old ambience was gone before the new one's first reflection sounded and
// the dry signal alone, no longer partly cancelled by the ambience, rose.
TEST(ClickTest, NoClickAtMovesFoundInSequences) {
    const struct {
        host::Settings from;
        double host::Settings::*field;
        double to;
    } cases[] = {
        {{.pre_delay_ms = 7.214,
          .size_m = 12.31,
          .decay_s = 4.488,
          .diffusion_pct = 74.84,
          .damping_hz = 6500,
          .low_cut_hz = 150,
          .high_cut_hz = 15540,
          .width_pct = 80,
          .wet_db = -13,
          .dry_db = -11.91,
          .trails = 1},
         &host::Settings::decay_s,
         0.7826},
        {{.pre_delay_ms = 45,
          .size_m = 1.189,
          .decay_s = 0.25,
          .diffusion_pct = 86.35,
          .damping_hz = 16000,
          .low_cut_hz = 300,
          .high_cut_hz = 19740,
          .width_pct = 86.55,
          .wet_db = -27.68,
          .dry_db = -32.81,
          .trails = 1,
          .quality = 0},
         &host::Settings::pre_delay_ms,
         76.68},
    };
    const Stereo in = sine();
    for (const auto& c : cases) {
        host::Settings to = c.from;
        to.*(c.field) = c.to;
        const double held_old = largest_second_difference(held(c.from, in));
        const double held_new = largest_second_difference(held(to, in));
        PluginHost host(click::k_rate);
        host.set_settings(c.from);
        const Stereo out = host.render(in, click::k_block, [&](std::size_t at) {
            if (at == click::k_step_at) host.set_settings(to);
        });
        const double m = largest_second_difference(out);
        EXPECT_LE(m, 2 * std::max(held_old, held_new))
            << "to " << c.to << ": " << m << " against held " << held_old << " (old) and " << held_new << " (new)";
    }
}

// A sine of `frames` frames, as the click test's but long enough for a
// sequence of changes.
Stereo long_sine(std::size_t frames) {
    constexpr double k_pi = 3.14159265358979323846;
    Stereo s(frames);
    const double w = 2 * k_pi * 220.0 / click::k_rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const double fade = std::min(1.0, double(i) / 2400);
        s.l[i] = static_cast<float>(0.5 * fade * std::sin(w * double(i)));
        s.r[i] = static_cast<float>(0.5 * fade * std::sin(w * double(i) + 0.3));
    }
    return s;
}

double largest_second_difference(const Stereo& s, std::size_t from, std::size_t to) {
    double m = 0;
    for (std::size_t i = from; i < to; ++i)
        for (const auto* x : {&s.l, &s.r})
            m = std::max(m, std::fabs(double((*x)[i + 1]) - 2.0 * (*x)[i] + double((*x)[i - 1])));
    return m;
}

// A random sequence of changes while the sine plays: a setting to a random
// value every 50 to 500 ms (now and then a level to off), a preset every
// few seconds, each change while the last may still be moving. After each
// one, up to the next or 200 ms (a crossfade may wait up to 150 ms for the
// new network's first reflection), the click measure stays within twice that
// of renders held at the settings before and after it throughout. The suite
// plays 12 s of one sequence; AIR_CLICK_SOAK_SECONDS and AIR_CLICK_SOAK_SEED
// play a longer or another one (about 1 s of running time per second).
TEST(ClickTest, NoClickInARandomSequenceOfChanges) {
    const char* seconds = std::getenv("AIR_CLICK_SOAK_SECONDS");
    const char* seed = std::getenv("AIR_CLICK_SOAK_SEED");
    const std::size_t k_frames = static_cast<std::size_t>((seconds ? std::atof(seconds) : 12) * click::k_rate);
    const Stereo in = long_sine(k_frames);
    host::NoiseSequence noise(seed ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 0)) : 0xA11CE5u);
    const auto uniform = [&] { return 0.5 * (noise.next() + 1); };
    struct Change {
        std::size_t at;
        host::Settings to;
        std::string what;
    };
    std::vector<Change> changes;
    host::Settings now;
    std::size_t next_preset = static_cast<std::size_t>(3 * click::k_rate);
    for (std::size_t at = static_cast<std::size_t>(1.5 * click::k_rate); at < k_frames - click::k_window;) {
        Change c{at / click::k_block * click::k_block, now, ""};
        if (at >= next_preset) {
            const auto all = host::presets();
            const auto& p = all[static_cast<std::size_t>(uniform() * double(all.size())) % all.size()];
            c.to = p.settings;
            c.to.trails = now.trails;
            c.what = std::string("preset ") + p.name;
            next_preset = at + static_cast<std::size_t>((2 + 2 * uniform()) * click::k_rate);
        } else {
            const auto table = host::setting_table();
            const auto& info = table[static_cast<std::size_t>(uniform() * double(table.size())) % table.size()];
            const double u = uniform();
            double v = info.min + u * (info.max - info.min);
            if (info.is_switch)
                v = u < 0.5 ? info.min : info.max;
            else if (info.choices)
                v = std::round(v);
            else if (info.allows_off && u < 0.08)
                v = -std::numeric_limits<double>::infinity();
            else if (plugin::heard_logarithmically(info))
                v = info.min * std::pow(info.max / info.min, u);
            c.to.*(info.field) = v;
            c.what = std::string(info.name) + " " + host::format_value(info, now.*(info.field)) + " to " +
                     host::format_value(info, v);
        }
        now = c.to;
        changes.push_back(c);
        at += static_cast<std::size_t>((0.05 + 0.45 * uniform()) * click::k_rate);
    }

    PluginHost host(click::k_rate);
    std::size_t next = 0;
    const Stereo out = host.render(in, click::k_block, [&](std::size_t at) {
        while (next < changes.size() && changes[next].at <= at) host.set_settings(changes[next++].to);
    });
    host::Settings before;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const std::size_t from = changes[k].at;
        const std::size_t to =
            std::min(from + 2 * click::k_window, k + 1 < changes.size() ? changes[k + 1].at : k_frames - 1);
        // The sequence's own output just before the change holds what the
        // renders held from the start lack: the tails of earlier settings.
        const double bound = 2 * std::max({largest_second_difference(held(before, in), from, to),
                                           largest_second_difference(held(changes[k].to, in), from, to),
                                           largest_second_difference(out, from - 960, from)});
        const double m = largest_second_difference(out, from, to);
        EXPECT_LE(m, bound) << "at " << double(from) / click::k_rate << " s, " << changes[k].what;
        before = changes[k].to;
    }
}

}  // namespace
}  // namespace air::lv2::test
