// The plugin's ports, its URI and how a control value becomes a setting.
// The plugin and the generator of its Turtle description both take them
// from here, and both walk the settings table, so the description cannot
// drift from what the binary does.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "airhost/settings.h"

namespace air::lv2 {

inline constexpr const char* k_plugin_uri = "urn:guitar-air-mixer:lv2:ambience";
inline constexpr const char* k_binary_name = "guitar_air_mixer.so";
// The panel (an X11 UI, built with the other formats' GUI).
inline constexpr const char* k_ui_uri = "urn:guitar-air-mixer:lv2:ambience#ui";
inline constexpr const char* k_ui_binary_name = "guitar_air_mixer_ui.so";

// The LV2 version of the plugin: the minor number goes up when ports are
// added, the micro number with every other release. LV2 reads an odd
// number, or a minor number of 0, as a development version, which hosts may
// hide: a release keeps both even.
inline constexpr int k_minor_version = 4;
inline constexpr int k_micro_version = 0;

// Audio first, then the bypass, then one control per row of the settings
// table, in the table's order.
enum Port : std::uint32_t {
    k_port_in_0 = 0,
    k_port_in_1 = 1,
    k_port_out_0 = 2,
    k_port_out_1 = 3,
    k_port_enabled = 4,
    k_first_setting_port = 5,
};

// Settings is a plain struct of doubles, one per setting, so this bounds
// the table's length at compile time.
inline constexpr std::size_t k_max_settings = sizeof(host::Settings) / sizeof(double);

inline std::uint32_t port_count() {
    return k_first_setting_port + static_cast<std::uint32_t>(host::setting_table().size());
}

// Frequencies, sizes and times that span a decade or more are heard on a
// ratio scale, so hosts draw their knobs logarithmically. Levels in dB are
// already logarithmic, and ranges that start at 0 cannot be.
inline bool heard_logarithmically(const host::SettingInfo& info) { return info.min > 0 && info.max / info.min >= 10; }

// The decimal a control value was typed or stored as: the shortest one
// (at most 9 digits) that rounds to the same float. Control ports carry
// floats, so 0.6 s arrives as 0.60000002; as the designer's setting it is
// 0.6 again, the value the offline tool reads from "decay=0.6". Each
// candidate is an exact integer divided or multiplied by an exact power of
// ten, so it is the double nearest that decimal.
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

// The control's lowest value stands for "off" on settings that allow it, as
// at the bottom of a mixer's fader: a port range cannot hold -inf. A value
// past either end, infinities included, is clamped (so -inf is "off" where
// the setting has it); a NaN gives the fallback, the setting's default.
inline double setting_from_control(const host::SettingInfo& info, float value, double fallback) {
    if (std::isnan(value)) return fallback;
    // A switch is on above 0, as LV2 reads a toggled port.
    if (info.is_switch) return value > 0 ? info.max : info.min;
    const double v = decimal_value(value);
    if (info.allows_off && v <= info.min) return -std::numeric_limits<double>::infinity();
    const double within = std::fmin(std::fmax(v, info.min), info.max);
    // A setting of named values takes the nearest of them.
    return info.choices ? std::nearbyint(within) : within;
}

// The bypass control as LV2 defines lv2:enabled: above 0 processes, 0 or
// below bypasses; a NaN gives its default, on.
inline bool enabled_from_control(float value) { return !(value <= 0); }

// A setting as the control shows it: "off" at the bottom of the range.
inline double control_from_setting(const host::SettingInfo& info, double value) {
    if (std::isinf(value) && value < 0) return info.min;
    return value;
}

}  // namespace air::lv2
