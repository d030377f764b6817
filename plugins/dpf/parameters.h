// The plugin's parameters as every DPF format shows them: one per row of
// the settings table, in the table's order, then the bypass. The DSP class
// and the GUI both take them from here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "airhost/settings.h"
#include "ports.h"

namespace air::dpf {

// The groups of the settings table (room, tone, mix), numbered in the
// order the table first names them; the panel and the host's parameter
// tree show them so.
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
inline std::string group_name(std::uint32_t group) {
    std::string s = group_symbol(group);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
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
