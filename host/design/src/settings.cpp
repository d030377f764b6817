/*
 * Reads, checks and prints the reverb's settings from one table that ties a text name to a member
 * of Settings, its range and its special forms. Text of the form name=value is split, looked up in
 * the table, parsed and range-checked, and then stored through the row's member pointer. A
 * Settings filled in some other way can be checked against the same rows, and the range text in
 * error messages comes from them too. The presets are complete Settings values that bypass the
 * text parser. Lookups return pointers or references into static tables, so callers own nothing.
 */
#include "airhost/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace air::host {

namespace {

// Written by host/design/setting_table.py: edit the table there, then run it.
constexpr const char* k_quality_choices[] = {"eco", "fine"};

// Both limits are inclusive. Where a row has choices, the list is indexed by value minus min, so
// it needs one name for each whole number from min to max: quality runs 0 to 1 and has two names.
constexpr SettingInfo k_setting_table[] = {
    {"predelay", "ms", 0, 100, false, &Settings::pre_delay_ms, "gap between the dry note and the first reflection",
     "room"},
    {"size", "m", 1, 30, false, &Settings::size_m,
     "room size: span and spacing of the early reflections (the decay sets the ambience's loop)", "room"},
    {"decay", "s", 0.2, 5.0, false, &Settings::decay_s, "time for the ambience to fall by 60 dB", "room"},
    {"diffusion", "%", 0, 100, false, &Settings::diffusion_pct, "0 = distinct echoes, 100 = smooth wash", "room"},
    {"damping", "Hz", 1000, 20000, false, &Settings::damping_hz, "above it the ambience dies at least twice as fast",
     "tone"},
    {"lowcut", "Hz", 20, 1000, false, &Settings::low_cut_hz, "input tone: low cut of what is sent into the ambience",
     "tone"},
    {"highcut", "Hz", 1000, 20000, false, &Settings::high_cut_hz,
     "input tone: high cut of what is sent into the ambience", "tone"},
    {"width", "%", 0, 100, false, &Settings::width_pct, "stereo width of ambience and dry: 0 = mono, 100 = full",
     "mix"},
    {"wet", "dB", -60, 6, true, &Settings::wet_db, "level of the ambience", "mix"},
    {"dry", "dB", -60, 6, true, &Settings::dry_db, "level of the dry signal", "mix"},
    {"trails", "", 0, 1, false, &Settings::trails,
     "on bypass the input stops feeding the ambience and its tail rings out: 0 = off, 1 = on", "mix", true},
    {"quality", "", 0, 1, false, &Settings::quality,
     "0 = eco: one network; 1 = fine: two beside each other, a tail that repeats less, at twice the cost", "mix", false,
     k_quality_choices},
};
// End of what host/design/setting_table.py writes.

}  // namespace

std::span<const SettingInfo> setting_table() noexcept { return k_setting_table; }

// Exact, case-sensitive match; an unknown name gives null, which apply_setting turns into an
// exception.
const SettingInfo* find_setting(std::string_view name) noexcept {
    for (const auto& info : setting_table())
        if (name == info.name) return &info;
    return nullptr;
}

static std::string known_names() {
    std::string s;
    for (const auto& info : setting_table()) {
        if (!s.empty()) s += ", ";
        s += info.name;
    }
    return s;
}

// Null means the value has no name, and format_value then goes on to print it as a number.
const char* choice_name(const SettingInfo& info, double value) noexcept {
    // The range test is written so that NaN fails it too, and it comes before the cast and the
    // array index, which would be undefined for such values. A fraction such as 0.5 is refused
    // rather than cut down to "eco".
    if (!info.choices || !(value >= info.min && value <= info.max) || value != std::floor(value)) return nullptr;
    return info.choices[static_cast<int>(value - info.min)];
}

std::string format_value(const SettingInfo& info, double value) {
    if (info.is_switch) return value != 0 ? "on" : "off";
    if (const char* name = choice_name(info, value)) return name;
    // Minus infinity is how "off" is stored for a level in dB; this test keeps it from being
    // printed as a number.
    if (std::isinf(value) && value < 0) return "off";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g %s", value, info.unit);
    return buf;
}

// For example "eco or fine" for quality, "0.2 to 5 s" for decay and "-60 to 6 dB, or off" for wet.
static std::string range_text(const SettingInfo& info) {
    if (info.is_switch) return "0 (off) or 1 (on)";
    if (info.choices) {
        std::string names;
        for (int v = static_cast<int>(info.min); v <= static_cast<int>(info.max); ++v)
            names += (names.empty()                     ? ""
                      : v == static_cast<int>(info.max) ? " or "
                                                        : ", ") +
                     std::string(info.choices[v - static_cast<int>(info.min)]);
        return names;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g to %g %s%s", info.min, info.max, info.unit, info.allows_off ? ", or off" : "");
    return buf;
}

// Throws std::invalid_argument on a malformed assignment, an unknown name or a bad value. The
// store is the last step, so s is unchanged when it throws.
void apply_setting(Settings& s, std::string_view assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
        throw std::invalid_argument("--set wants name=value, got '" + std::string(assignment) + "'");
    const std::string name(assignment.substr(0, eq));
    // A copy, because strtod needs a terminated string and a string_view does not promise one. The
    // split is at the first '=', so a later one stays in the value and fails to parse.
    const std::string text(assignment.substr(eq + 1));
    const SettingInfo* info = find_setting(name);
    if (!info) throw std::invalid_argument("unknown setting '" + name + "' (known: " + known_names() + ")");
    double value;
    // Stays -1 unless the text is a choice's name; a choice may also be given by number, so "fine"
    // and "1" both store 1.
    int named = -1;
    if (info->choices)
        for (int v = static_cast<int>(info->min); v <= static_cast<int>(info->max); ++v)
            if (text == info->choices[v - static_cast<int>(info->min)]) named = v;
    if (info->is_switch && (text == "on" || text == "off")) {
        value = text == "on" ? info->max : info->min;
    } else if (named >= 0) {
        value = named;
    } else if (info->allows_off && (text == "off" || text == "-inf")) {
        value = -std::numeric_limits<double>::infinity();
    } else {
        // strtod reports overflow through errno but does not clear it on success, so an older
        // error would otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // Empty text needs its own test: strtod then stops at the start, which is also the end.
        // The end test refuses trailing characters, as in "12ms", and isfinite refuses "inf" and
        // "nan".
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
            throw std::invalid_argument("setting '" + name + "' wants " +
                                        (info->choices ? range_text(*info) : "a number in " + std::string(info->unit)) +
                                        ", got '" + text + "'");
        if (value < info->min || value > info->max || (info->is_switch && value != info->min && value != info->max) ||
            (info->choices && value != std::floor(value)))
            throw std::invalid_argument("setting '" + name + "' must be " + range_text(*info) + ", got " + text);
    }
    s.*(info->field) = value;
}

// Gives the first offending row in table order, or null when all rows pass.
const SettingInfo* first_bad_setting(const Settings& s) noexcept {
    for (const auto& info : setting_table()) {
        const double v = s.*(info.field);
        // Must precede the range test, which minus infinity would fail.
        if (info.allows_off && std::isinf(v) && v < 0) continue;
        // Negated so that NaN, for which both comparisons are false, counts as bad.
        if (!(v >= info.min && v <= info.max)) return &info;
        if (info.is_switch && v != info.min && v != info.max) return &info;
        if (info.choices && v != std::floor(v)) return &info;
    }
    return nullptr;
}

// An empty string means that the settings are valid.
std::string check_settings(const Settings& s) {
    const SettingInfo* bad = first_bad_setting(s);
    if (!bad) return "";
    return std::string("setting '") + bad->name + "' must be " + range_text(*bad) + ", got " +
           std::to_string(s.*(bad->field));
}

namespace {

// The first is the default: a close, natural studio ambience that adds air
// around a clean guitar without sounding like an effect.
constexpr Preset k_presets[] = {
    {"studio", "studio ambience: natural air around the guitar (default)", Settings{}},
    {"small-room", "small room: short, dense and warm, for a tight rhythm part",
     Settings{.pre_delay_ms = 2,
              .size_m = 3,
              .decay_s = 0.35,
              .diffusion_pct = 75,
              .damping_hz = 6500,
              .low_cut_hz = 150,
              .high_cut_hz = 8000,
              .width_pct = 80,
              .wet_db = -13,
              .dry_db = 0}},
    {"hall-air", "hall-like air: late, long, dark and smooth, for leads and swells",
     Settings{.pre_delay_ms = 22,
              .size_m = 22,
              .decay_s = 2.4,
              .diffusion_pct = 90,
              .damping_hz = 3500,
              .low_cut_hz = 180,
              .high_cut_hz = 7000,
              .width_pct = 100,
              .wet_db = -10,
              .dry_db = 0}},
    {"wide-slap", "wide slap: distinct, bright early echoes left and right, a doubler-like spread",
     Settings{.pre_delay_ms = 45,
              .size_m = 26,
              .decay_s = 0.25,
              .diffusion_pct = 5,
              .damping_hz = 16000,
              .low_cut_hz = 300,
              .high_cut_hz = 16000,
              .width_pct = 100,
              .wet_db = -8,
              .dry_db = 0}},
};

}  // namespace

std::span<const Preset> presets() noexcept { return k_presets; }

// Relies on the order of k_presets: whatever stands first is the default.
const Preset& default_preset() noexcept { return k_presets[0]; }

// Unlike find_setting it throws on an unknown name, listing the known ones, so the reference it
// returns is always valid.
const Preset& find_preset(std::string_view name) {
    for (const auto& p : presets())
        if (name == p.name) return p;
    std::string known;
    for (const auto& p : presets()) known += (known.empty() ? "" : ", ") + std::string(p.name);
    throw std::invalid_argument("unknown preset '" + std::string(name) + "' (known: " + known + ")");
}

}  // namespace air::host
