// The plugin's ports and its URIs. The plugin, its panel and the generator
// of its Turtle description take them from here, and walk the settings
// table through the front's parameters (airplugin/controls.h), so the
// description cannot drift from what the binary does.
#pragma once

#include <cstdint>

#include "airplugin/controls.h"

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

inline std::uint32_t port_count() { return k_first_setting_port + plugin::setting_count(); }

// The bypass control as LV2 defines lv2:enabled: above 0 processes, 0 or
// below bypasses; a NaN gives its default, on.
inline bool enabled_from_control(float value) { return !(value <= 0); }

}  // namespace air::lv2
