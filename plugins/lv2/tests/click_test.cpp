// No click when a setting steps while a steady sine plays. The measure is
// the largest second difference of the output over the 100 ms after the
// step; it may be at most twice the larger of the same measure on renders
// held at the old and at the new settings throughout. The step comes at a
// peak of the sine, not at a zero crossing, where a jump would hide.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signals.h"

namespace air::lv2::test {
namespace {

constexpr double k_rate = 48000;
constexpr double k_pi = 3.14159265358979323846;
constexpr std::size_t k_block = 64;
constexpr std::size_t k_step_at = 72000;  // 1.5 s: the tail of the start has died away; a block boundary
constexpr std::size_t k_window = 4800;    // 100 ms

// A 220 Hz sine at its peak on the step's frame, faded in at the start.
Stereo sine() {
    Stereo s(k_step_at + k_window + 2);
    const double w = 2 * k_pi * 220.0 / k_rate;
    for (std::size_t i = 0; i < s.frames(); ++i) {
        const double fade = std::min(1.0, double(i) / 2400);
        const double phase = w * (double(i) - double(k_step_at)) + k_pi / 2;
        s.l[i] = static_cast<float>(0.5 * fade * std::sin(phase));
        s.r[i] = static_cast<float>(0.5 * fade * std::sin(phase + 0.3));
    }
    return s;
}

double largest_second_difference(const Stereo& s) {
    double m = 0;
    for (std::size_t i = k_step_at; i < k_step_at + k_window; ++i) {
        for (const auto* ch : {&s.l, &s.r}) {
            const auto& x = *ch;
            m = std::max(m, std::fabs(double(x[i + 1]) - 2.0 * x[i] + double(x[i - 1])));
        }
    }
    return m;
}

Stereo held(const host::Settings& s, const Stereo& in) {
    PluginHost host(k_rate);
    host.set_settings(s);
    return host.render(in, k_block);
}

struct Step {
    const host::SettingInfo* info;
    double to;
};

// Every setting to the far end of its range from its default, and each
// level that can be switched off, to off.
std::vector<Step> steps() {
    std::vector<Step> list;
    const host::Settings defaults;
    for (const auto& info : host::setting_table()) {
        const double from = defaults.*(info.field);
        list.push_back({&info, from - info.min < info.max - from ? info.max : info.min});
        if (info.allows_off) list.push_back({&info, -std::numeric_limits<double>::infinity()});
    }
    return list;
}

// From the defaults, and from the defaults without the dry signal, whose
// second difference would otherwise hide a small click in the ambience.
TEST(ClickTest, NoSettingClicksWhenItSteps) {
    const Stereo in = sine();
    host::Settings wet_only;
    wet_only.dry_db = -std::numeric_limits<double>::infinity();
    for (const host::Settings& old_settings : {host::Settings{}, wet_only}) {
        const double held_old = largest_second_difference(held(old_settings, in));
        for (const Step& step : steps()) {
            host::Settings new_settings = old_settings;
            new_settings.*(step.info->field) = step.to;
            const double held_new = largest_second_difference(held(new_settings, in));

            PluginHost host(k_rate);
            host.set_settings(old_settings);
            const Stereo out = host.render(in, k_block, [&](std::size_t at) {
                if (at == k_step_at) host.set_settings(new_settings);
            });
            const double m = largest_second_difference(out);
            const double bound = 2 * std::max(held_old, held_new);
            EXPECT_LE(m, bound) << step.info->name << " to " << step.to << " from dry " << old_settings.dry_db << ": "
                                << m << " against held " << held_old << " (old) and " << held_new << " (new)";
        }
    }
}

}  // namespace
}  // namespace air::lv2::test
