/*
 * Handles settings as text, driven by one table whose rows pair a name, unit and limits with a
 * pointer to a Settings member. Lookup, parsing, range checks and error messages all read that
 * table, so a new row reaches them without further code. Presets are complete Settings values that
 * can serve as a base for name=value assignments. Bad text is reported by exception, while
 * check_settings returns its message as a string.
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

// Built on the first call and constant afterwards, so pointers from find_setting stay valid for
// the life of the program.
const std::vector<SettingInfo>& setting_table() {
    static const std::vector<SettingInfo> table = {
        {"predelay", "ms", 0, 100, false, &Settings::pre_delay_ms,
         "gap between the dry note and the first reflection"},
        {"size", "m", 1, 30, false, &Settings::size_m,
         "room size: spacing of the reflections and length of the diffusers"},
        {"decay", "s", 0.1, 2.0, false, &Settings::decay_s,
         "time for the ambience to fall by 60 dB (shortened to what the ring holds)"},
        {"diffusion", "%", 0, 100, false, &Settings::diffusion_pct,
         "0 = distinct echoes, 100 = smooth wash"},
        {"damping", "Hz", 1000, 20000, false, &Settings::damping_hz,
         "high-frequency roll-off inside the ambience"},
        {"lowcut", "Hz", 20, 1000, false, &Settings::low_cut_hz,
         "input tone: low cut of what is sent into the ambience"},
        {"highcut", "Hz", 1000, 20000, false, &Settings::high_cut_hz,
         "input tone: high cut of what is sent into the ambience"},
        {"width", "%", 0, 100, false, &Settings::width_pct,
         "stereo width of ambience and dry: 0 = mono, 100 = full"},
        {"wet", "dB", -60, 6, true, &Settings::wet_db, "level of the ambience"},
        {"dry", "dB", -60, 6, true, &Settings::dry_db, "level of the dry signal"},
    };
    return table;
}

// Matches the exact, case-sensitive name. An unknown name gives null, which the caller must test
// before use.
const SettingInfo* find_setting(std::string_view name) {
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

// Negative infinity is the stored form of "off" and has no unit. Other values print with up to six
// significant digits and no trailing zeros, so 0.35 in seconds becomes "0.35 s".
std::string format_value(const SettingInfo& info, double value) {
    if (std::isinf(value) && value < 0) return "off";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g %s", value, info.unit);
    return buf;
}

static std::string range_text(const SettingInfo& info) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g to %g %s%s", info.min, info.max, info.unit,
                  info.allows_off ? ", or off" : "");
    return buf;
}

// Writes to s only after every check has passed, so a throw leaves the settings unchanged. The
// split is at the first '=', so "size=3=4" yields the text "3=4", which is then refused as a
// number.
void apply_setting(Settings& s, std::string_view assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
        throw std::invalid_argument("--set wants name=value, got '" + std::string(assignment) + "'");
    const std::string name(assignment.substr(0, eq));
    const std::string text(assignment.substr(eq + 1));
    const SettingInfo* info = find_setting(name);
    if (!info) throw std::invalid_argument("unknown setting '" + name + "' (known: " + known_names() + ")");
    double value;
    if (info->allows_off && (text == "off" || text == "-inf")) {
        value = -std::numeric_limits<double>::infinity();
    } else {
        // strtod sets errno on a range error but does not clear it on success, so a stale value
        // would reject a good number.
        errno = 0;
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // The end pointer must reach the end of the text, which refuses "12ms". Empty text needs
        // its own test because end would match there and the value would be 0. strtod also accepts
        // "nan", which would slip through the range comparisons below.
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
            throw std::invalid_argument("setting '" + name + "' wants a number in " + info->unit + ", got '" +
                                        text + "'");
        if (value < info->min || value > info->max)
            throw std::invalid_argument("setting '" + name + "' must be " + range_text(*info) + ", got " + text);
    }
    s.*(info->field) = value;
}

// Returns an empty string when every field is in range, otherwise a message for the first bad one
// in table order. This covers Settings filled in directly, without apply_setting.
std::string check_settings(const Settings& s) {
    for (const auto& info : setting_table()) {
        const double v = s.*(info.field);
        if (info.allows_off && std::isinf(v) && v < 0) continue;
        // Negating the in-range test also catches NaN, for which both comparisons are false.
        if (!(v >= info.min && v <= info.max))
            return std::string("setting '") + info.name + "' must be " + range_text(info) + ", got " +
                   std::to_string(v);
    }
    return "";
}

const std::vector<Preset>& presets() {
    static const std::vector<Preset> list = [] {
        std::vector<Preset> p;
        // The default: a close, natural studio ambience that adds air
        // around a clean guitar without sounding like an effect.
        p.push_back({"studio", "studio ambience: natural air around the guitar (default)", Settings{}});
        // Starts from the Settings defaults, so a field not assigned here, such as dry_db, keeps
        // its default.
        Settings small;
        small.pre_delay_ms = 2;
        small.size_m = 3;
        small.decay_s = 0.35;
        small.diffusion_pct = 75;
        small.damping_hz = 6500;
        small.low_cut_hz = 150;
        small.high_cut_hz = 8000;
        small.width_pct = 80;
        small.wet_db = -13;
        p.push_back({"small-room", "small room: short, dense and warm, for a tight rhythm part", small});
        Settings hall;
        hall.pre_delay_ms = 22;
        hall.size_m = 22;
        hall.decay_s = 0.6;
        hall.diffusion_pct = 85;
        hall.damping_hz = 4000;
        hall.low_cut_hz = 180;
        hall.high_cut_hz = 7000;
        hall.width_pct = 100;
        hall.wet_db = -10;
        p.push_back({"hall-air", "hall-like air: late, long, dark and smooth, for leads and swells", hall});
        Settings slap;
        slap.pre_delay_ms = 45;
        slap.size_m = 26;
        slap.decay_s = 0.25;
        slap.diffusion_pct = 5;
        slap.damping_hz = 16000;
        slap.low_cut_hz = 300;
        slap.high_cut_hz = 16000;
        slap.width_pct = 100;
        slap.wet_db = -8;
        p.push_back({"wide-slap", "wide slap: distinct, bright early echoes left and right, a doubler-like spread", slap});
        return p;
    }();
    return list;
}

// Relies on the studio entry being pushed first in presets().
const Preset& default_preset() { return presets().front(); }

// Throws on an unknown name instead of returning null as find_setting does, and lists the valid
// names in the message.
const Preset& find_preset(std::string_view name) {
    for (const auto& p : presets())
        if (name == p.name) return p;
    std::string known;
    for (const auto& p : presets()) known += (known.empty() ? "" : ", ") + std::string(p.name);
    throw std::invalid_argument("unknown preset '" + std::string(name) + "' (known: " + known + ")");
}

}  // namespace air::host
