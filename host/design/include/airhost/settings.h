// Musical settings of the ambience, their ranges, and the named presets.
//
// Every setting has a unit a guitarist or a mix engineer reads at a glance,
// a documented range and a default. design() (design.h) turns one Settings
// and the audio's sample rate into a coefficient block.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace air::host {

// One field per row of the settings table, in its order, with its default;
// the row (setting_table()) gives its name, unit, range and meaning.
struct Settings {
    // Written by host/design/setting_table.py: edit the table there, then run it.
    double pre_delay_ms = 8.0;
    double size_m = 7.0;
    double decay_s = 0.6;
    double diffusion_pct = 60.0;
    double damping_hz = 7000.0;
    double low_cut_hz = 120.0;
    double high_cut_hz = 9000.0;
    double width_pct = 100.0;
    double wet_db = -12.0;
    double dry_db = 0.0;
    double trails = 0.0;
    double quality = 1.0;
    // End of what host/design/setting_table.py writes.
};

// One row of the settings table: the command-line name, unit, range,
// default, one line of explanation and the group a plugin's host shows it
// in. The table drives parsing, the `airmix presets` listing, the plugins'
// parameters and the tests' settings grid.
struct SettingInfo {
    const char* name;
    const char* unit;
    double min;
    double max;
    bool allows_off;  // "off" (or -inf) is accepted and means silence
    double Settings::*field;
    const char* help;
    const char* group;  // "room", "tone" or "mix", in the table's order
    // A switch: 0 (off) or 1 (on), nothing between. A switch says how the
    // plugin behaves rather than how it sounds, so presets leave it as it is.
    bool is_switch = false;
    // A setting of a few named values: the names of min, min + 1, ... max
    // (null for a continuous setting). It takes whole numbers only, or
    // its names.
    const char* const* choices = nullptr;
};

// The name of a choice setting's value; null for a continuous setting or a
// value that is not one of its whole numbers.
const char* choice_name(const SettingInfo& info, double value) noexcept;

// The table and the presets are static arrays: reading them allocates
// nothing, so a real-time thread may use them.
std::span<const SettingInfo> setting_table() noexcept;
const SettingInfo* find_setting(std::string_view name) noexcept;

// The first setting whose value is outside its range (or not a number), or
// nullptr when all are inside. Real-time safe.
const SettingInfo* first_bad_setting(const Settings& s) noexcept;

// Applies "name=value"; throws std::invalid_argument with a one-line reason
// (unknown name, not a number, out of range).
void apply_setting(Settings& s, std::string_view assignment);

// Checks every field against its range; empty when all are inside.
std::string check_settings(const Settings& s);

std::string format_value(const SettingInfo& info, double value);

struct Preset {
    const char* name;
    const char* description;
    Settings settings;
};

std::span<const Preset> presets() noexcept;
const Preset& default_preset() noexcept;
// Throws std::invalid_argument naming the known presets.
const Preset& find_preset(std::string_view name);

}  // namespace air::host
