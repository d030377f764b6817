// The plugin's parameters as every DPF format shows them: one per row of
// the settings table, in the table's order, then the bypass. The DSP class
// and the GUI both take them from here.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "airhost/settings.h"
#include "ports.h"

namespace air::dpf {

// Where a setting belongs on the panel and in the host's parameter tree.
enum Group : std::uint32_t { k_group_room = 0, k_group_tone = 1, k_group_mix = 2, k_group_count = 3 };

inline const char* group_symbol(std::uint32_t group) {
    static const char* const symbols[k_group_count] = {"room", "tone", "mix"};
    return group < k_group_count ? symbols[group] : "";
}

inline const char* group_name(std::uint32_t group) {
    static const char* const names[k_group_count] = {"Room", "Tone", "Mix"};
    return group < k_group_count ? names[group] : "";
}

// The room's shape and its decay; what colours the send and the ring; what
// reaches the output.
inline std::uint32_t group_of(const host::SettingInfo& info) {
    const std::string name = info.name;
    if (name == "damping" || name == "lowcut" || name == "highcut") return k_group_tone;
    if (name == "width" || name == "wet" || name == "dry") return k_group_mix;
    return k_group_room;
}

inline std::uint32_t setting_count() { return static_cast<std::uint32_t>(host::setting_table().size()); }
inline std::uint32_t bypass_parameter() { return setting_count(); }
inline std::uint32_t parameter_count() { return setting_count() + 1; }

// The name a host shows: the setting's name with a capital, as the LV2
// description has it.
inline std::string label(const host::SettingInfo& info) {
    std::string s = info.name;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// A parameter's value for a setting: "off" at the bottom of the range.
inline float parameter_from_setting(const host::SettingInfo& info, double value) {
    return static_cast<float>(lv2::control_from_setting(info, value));
}

inline host::Settings settings_from_parameters(const float* values) {
    host::Settings s;
    const host::Settings defaults;
    const auto table = host::setting_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An infinite value is the end of the range it points to (off at
        // the bottom of those that have it); NaN is the default.
        const float v =
            std::isinf(values[i]) ? static_cast<float>(values[i] < 0 ? table[i].min : table[i].max) : values[i];
        s.*(table[i].field) = lv2::setting_from_control(table[i], v, defaults.*(table[i].field));
    }
    return s;
}

}  // namespace air::dpf
