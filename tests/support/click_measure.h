// The click measure of the plugin, the C interface and Python tests: no
// click when a setting steps while a steady sine plays. The measure is the
// largest second difference of the output over the 100 ms after the step;
// it may be at most twice the larger of the same measure on renders held at
// the old and at the new settings throughout. The step comes at a peak of
// the sine, not at a zero crossing, where a jump would hide.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "airhost/settings.h"
#include "numeric/pi.h"

namespace air::test::click {

inline constexpr double k_rate = 48000;
inline constexpr std::size_t k_block = 64;
inline constexpr std::size_t k_step_at = 72000;  // 1.5 s: the tail of the start has died away; a block boundary
inline constexpr std::size_t k_window = 4800;    // 100 ms
inline constexpr std::size_t k_frames = k_step_at + k_window + 2;

// A 220 Hz sine at its peak on the step's frame, faded in at the start,
// into l and r of k_frames each.
inline void sine(std::vector<float>& l, std::vector<float>& r) {
    l.resize(k_frames);
    r.resize(k_frames);
    const double w = 2 * air::k_pi * 220.0 / k_rate;
    for (std::size_t i = 0; i < k_frames; ++i) {
        const double fade = std::min(1.0, double(i) / 2400);
        const double phase = w * (double(i) - double(k_step_at)) + air::k_pi / 2;
        l[i] = static_cast<float>(0.5 * fade * std::sin(phase));
        r[i] = static_cast<float>(0.5 * fade * std::sin(phase + 0.3));
    }
}

inline double largest_second_difference(const std::vector<float>& l, const std::vector<float>& r) {
    double m = 0;
    for (std::size_t i = k_step_at; i < k_step_at + k_window; ++i)
        for (const auto* ch : {&l, &r}) {
            const auto& x = *ch;
            m = std::max(m, std::fabs(double(x[i + 1]) - 2.0 * x[i] + double(x[i - 1])));
        }
    return m;
}

struct Step {
    const host::SettingInfo* info;
    double to;
};

// Every setting to the far end of its range from its default, and each
// level that can be switched off, to off.
inline std::vector<Step> steps() {
    std::vector<Step> list;
    const host::Settings defaults;
    for (const auto& info : host::setting_table()) {
        const double from = defaults.*(info.field);
        list.push_back({&info, from - info.min < info.max - from ? info.max : info.min});
        if (info.allows_off) list.push_back({&info, -std::numeric_limits<double>::infinity()});
    }
    return list;
}

// The settings the test starts from: the defaults, and the defaults without
// the dry signal, whose second difference would otherwise hide a small click
// in the ambience.
inline std::vector<host::Settings> starting_points() {
    host::Settings wet_only;
    wet_only.dry_db = -std::numeric_limits<double>::infinity();
    return {host::Settings{}, wet_only};
}

}  // namespace air::test::click
