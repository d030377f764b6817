// A setting as every plugin format carries it: one float parameter per row
// of the settings table, in the table's order, with the table's range, and
// the groups and names hosts show. The front (front.h), each format's
// wrapper, the panel and the LV2 plugin's Turtle description all take them
// from here, so that no format can drift from what another one plays.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "airhost/settings.h"

namespace air::plugin {

// Settings is a plain struct of doubles, one per setting, so this bounds
// the table's length at compile time.
inline constexpr std::size_t k_max_settings = sizeof(host::Settings) / sizeof(double);

inline std::uint32_t setting_count() { return static_cast<std::uint32_t>(host::setting_table().size()); }

// The parameters as the DPF formats and the panel number them: one per row
// of the table, in its order, then the bypass. (The LV2 plugin's ports put
// the bypass first: airlv2/ports.h.)
inline std::uint32_t bypass_parameter() { return setting_count(); }
inline std::uint32_t parameter_count() { return setting_count() + 1; }

// Frequencies, sizes and times that span a decade or more are heard on a
// ratio scale, so hosts draw their knobs logarithmically. Levels in dB are
// already logarithmic, and ranges that start at 0 cannot be.
inline bool heard_logarithmically(const host::SettingInfo& info) { return info.min > 0 && info.max / info.min >= 10; }

// The decimal a parameter value was typed or stored as: the shortest one
// (at most 9 digits) that rounds to the same float. Parameters are floats,
// so 0.6 s arrives as 0.60000002; as the designer's setting it is 0.6
// again, the value the offline tool reads from "decay=0.6". Each candidate
// is an exact integer divided or multiplied by an exact power of ten, so it
// is the double nearest that decimal.
inline double decimal_value(float value) {
    constexpr double k_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double v = value;
    if (v == 0 || !std::isfinite(v)) return v;
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    for (int digits = 1; digits <= 9; ++digits) {
        const int places = digits - 1 - exponent;
        if (places > 22 || places < -22) break;
        const double scale = k_powers_of_ten[places >= 0 ? places : -places];
        const double m = std::nearbyint(places >= 0 ? v * scale : v / scale);
        const double d = places >= 0 ? m / scale : m * scale;
        if (static_cast<float>(d) == value) return d;
    }
    return v;
}

// The parameter's lowest value stands for "off" on settings that allow it,
// as at the bottom of a mixer's fader: a parameter's range cannot hold
// -inf. A value past either end, infinities included, is clamped (so -inf
// is "off" where the setting has it); a NaN gives the fallback, the
// setting's default.
inline double setting_from_parameter(const host::SettingInfo& info, float value, double fallback) {
    if (std::isnan(value)) return fallback;
    // A switch is on above 0, as LV2 reads a toggled port.
    if (info.is_switch) return value > 0 ? info.max : info.min;
    const double v = decimal_value(value);
    if (info.allows_off && v <= info.min) return -std::numeric_limits<double>::infinity();
    const double within = std::fmin(std::fmax(v, info.min), info.max);
    // A setting of named values takes the nearest of them.
    return info.choices ? std::nearbyint(within) : within;
}

// A setting as its parameter shows it: "off" at the bottom of the range.
// In double, for a description that writes the decimal itself.
inline double shown_value(const host::SettingInfo& info, double value) {
    if (std::isinf(value) && value < 0) return info.min;
    return value;
}

// The parameter's value for a setting, as a format carries it.
inline float parameter_from_setting(const host::SettingInfo& info, double value) {
    return static_cast<float>(shown_value(info, value));
}

// The settings of one parameter value per row of the table.
inline host::Settings settings_from_parameters(const float* values) {
    host::Settings s;
    const host::Settings defaults;
    const auto table = host::setting_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An infinite value is the end of the range it points to (off at
        // the bottom of those that have it); NaN is the default.
        const float v =
            std::isinf(values[i]) ? static_cast<float>(values[i] < 0 ? table[i].min : table[i].max) : values[i];
        s.*(table[i].field) = setting_from_parameter(table[i], v, defaults.*(table[i].field));
    }
    return s;
}

// A name as a host shows it: with a capital.
inline std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// The name a host shows for a setting.
inline std::string label(const host::SettingInfo& info) { return capitalised(info.name); }

// The groups of the settings table (room, tone, mix), numbered in the
// order the table first names them; the panel and the hosts' parameter
// trees show them so.
inline constexpr std::uint32_t k_max_groups = 8;

inline std::uint32_t group_count() {
    std::uint32_t n = 0;
    const char* seen[k_max_groups] = {};
    for (const auto& info : host::setting_table()) {
        bool known = false;
        for (std::uint32_t g = 0; g < n; ++g) known = known || std::strcmp(seen[g], info.group) == 0;
        if (!known && n < k_max_groups) seen[n++] = info.group;
    }
    return n;
}

// The group's number; the table's groups are few, so a walk finds it.
inline std::uint32_t group_of(const host::SettingInfo& info) {
    std::uint32_t n = 0;
    const char* seen[k_max_groups] = {};
    for (const auto& row : host::setting_table()) {
        std::uint32_t g = 0;
        while (g < n && std::strcmp(seen[g], row.group) != 0) ++g;
        if (g == n && n < k_max_groups) seen[n++] = row.group;
        if (&row == &info) return g;
    }
    return 0;
}

// The group's symbol, as the table writes it ("room"), or "".
inline const char* group_symbol(std::uint32_t group) {
    for (const auto& info : host::setting_table())
        if (group_of(info) == group) return info.group;
    return "";
}

// The group's name as a host shows it: the symbol with a capital.
inline std::string group_name(std::uint32_t group) { return capitalised(group_symbol(group)); }

}  // namespace air::plugin
