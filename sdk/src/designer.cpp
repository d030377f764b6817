// The C interface over the designer of airhost: settings and presets, design,
// validate, the library choice and the tail rule. Nothing here throws out of
// a C function: every exception of the C++ side becomes a status.
#include "GuitarAirMixer/designer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "airhost/choice.h"
#include "airhost/design.h"
#include "airhost/settings.h"
#include "airhost/tail.h"
#include "c_types.h"
#include "version.h"

namespace host = air::host;
using air::sdk::c_report;
using air::sdk::to_settings;

// AirSettings and Settings are the same fields of doubles in the same order,
// so one is copied into the other; a setting added on one side only breaks
// the build here (and the order is checked by the tests, field by field).
static_assert(sizeof(AirSettings) == sizeof(host::Settings), "AirSettings must list every field of Settings");
static_assert(std::is_trivially_copyable_v<host::Settings> && std::is_standard_layout_v<host::Settings>);
static_assert(AIR_OK == static_cast<int>(host::DesignStatus::ok) &&
              AIR_SETTING_OUT_OF_RANGE == static_cast<int>(host::DesignStatus::setting_out_of_range) &&
              AIR_RATE_OUT_OF_RANGE == static_cast<int>(host::DesignStatus::rate_out_of_range));
constexpr bool same_flag(std::uint32_t c_flag, host::DesignNote note) {
    return c_flag == static_cast<std::uint32_t>(note);
}
static_assert(same_flag(AIR_NOTE_DECAY_SHORTENED, host::k_note_decay_shortened) &&
              same_flag(AIR_NOTE_PRE_DELAY_SHORTENED, host::k_note_pre_delay_shortened) &&
              same_flag(AIR_NOTE_SIZE_SHORTENED, host::k_note_size_shortened) &&
              same_flag(AIR_NOTE_REFLECTIONS_SHORTENED, host::k_note_reflections_shortened));

namespace {

AirSettings to_c(const host::Settings& s) noexcept {
    AirSettings out;
    std::memcpy(&out, &s, sizeof out);
    return out;
}

std::size_t field_offset(double host::Settings::*field) noexcept {
    static const host::Settings probe{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*field)) -
                                    reinterpret_cast<const char*>(&probe));
}

// The C rows of the settings table, made once from the C++ table. The
// table is fixed at build time and small; the bound is checked.
constexpr std::size_t k_max_settings = sizeof(AirSettings) / sizeof(double);

struct CTable {
    AirSettingInfo rows[k_max_settings];
    std::int32_t count = 0;
    CTable() noexcept {
        for (const auto& info : host::setting_table()) {
            if (count == static_cast<std::int32_t>(k_max_settings)) break;
            rows[count++] = {info.name,
                             info.unit,
                             info.min,
                             info.max,
                             info.allows_off ? 1 : 0,
                             field_offset(info.field),
                             info.help,
                             info.is_switch ? 1 : 0,
                             info.choices};
        }
    }
};

const CTable& c_table() noexcept {
    static const CTable table;
    return table;
}

std::int32_t index_of(const host::SettingInfo* info) noexcept {
    if (!info) return -1;
    return static_cast<std::int32_t>(info - host::setting_table().data());
}

// AirDesignReport and DesignReport hold the same figures; the C one names
// the bad setting by its index.
template <class From, class To>
void copy_figures(const From& r, To& out) noexcept {
    out.notes = r.notes;
    out.pre_delay_frames = r.pre_delay_frames;
    out.first_tap_frames = r.first_tap_frames;
    out.last_tap_frames = r.last_tap_frames;
    out.coupled_ap_delay = r.coupled_ap_delay;
    out.output_ap_delay = r.output_ap_delay;
    out.decay_s = r.decay_s;
    out.room_m = r.room_m;
}

}  // namespace

AirDesignReport air::sdk::c_report(const host::DesignReport& r) noexcept {
    AirDesignReport out{};
    out.status = static_cast<std::int32_t>(r.status);
    out.bad_setting = index_of(r.bad_setting);
    copy_figures(r, out);
    return out;
}

namespace {

host::DesignReport from_c(const AirDesignReport& r) noexcept {
    host::DesignReport out;
    out.status = static_cast<host::DesignStatus>(r.status);
    const auto& settings = host::setting_table();
    if (r.bad_setting >= 0 && static_cast<std::size_t>(r.bad_setting) < settings.size())
        out.bad_setting = &settings[static_cast<std::size_t>(r.bad_setting)];
    copy_figures(r, out);
    return out;
}

// The tail rule of a caller's report: only for a design that succeeded,
// with figures a design can have, at a rate the designer takes, and with a
// limit that the int32_t frame counts of the interface hold.
std::optional<host::TailRule> tail_rule_of(const AirDesignReport* r, double rate) noexcept {
    if (!r || r->status != AIR_OK) return std::nullopt;
    return host::checked_tail_rule(from_c(*r), rate, std::numeric_limits<std::int32_t>::max());
}

// Copies `text` into a caller's buffer of `capacity` bytes, cut to fit.
void copy_text(const std::string& text, char* buffer, std::size_t capacity) noexcept {
    if (!buffer || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void fill_choice(const host::LibraryChoice& c, AirLibraryChoice& out) {
    out.generation = c.generation;
    copy_text(c.processor_class, out.processor_class, sizeof out.processor_class);
    copy_text(c.name(), out.name, sizeof out.name);
    copy_text(c.reason, out.reason, sizeof out.reason);
}

}  // namespace

extern "C" {

const char* air_status_text(int status) {
    switch (status) {
        case AIR_OK:
            return "done";
        case AIR_SETTING_OUT_OF_RANGE:
        case AIR_RATE_OUT_OF_RANGE:
            return host::status_text(static_cast<host::DesignStatus>(status));
        case AIR_UNKNOWN_PRESET:
            return "no preset has this name";
        case AIR_NULL_POINTER:
            return "a pointer that must be given is NULL";
        case AIR_BUFFER_TOO_SMALL:
            return "the buffer is too small for the text";
        case AIR_INVALID_BLOCK:
            return "the coefficient block breaks a rule";
        case AIR_LIBRARY_NOT_LOADED:
            return "the library could not be loaded";
        case AIR_UNKNOWN_SETTING:
            return "no setting has this name";
        case AIR_OUT_OF_MEMORY:
            return "out of memory";
        case AIR_INVALID_ARGUMENT:
            return "a count or size is outside what the call takes";
        default:
            return "unknown status";
    }
}

const char* air_version(void) { return AIR_VERSION_STRING; }

std::int32_t air_setting_count(void) { return c_table().count; }

const AirSettingInfo* air_setting_info(std::int32_t index) {
    if (index < 0 || index >= c_table().count) return nullptr;
    return &c_table().rows[index];
}

std::int32_t air_find_setting(const char* name) { return name ? index_of(host::find_setting(name)) : -1; }

int air_set(AirSettings* settings, const char* name, double value) {
    if (!settings || !name) return AIR_NULL_POINTER;
    const host::SettingInfo* info = host::find_setting(name);
    if (!info) return AIR_UNKNOWN_SETTING;
    host::Settings s = to_settings(*settings);
    s.*(info->field) = value;
    if (host::first_bad_setting(s) == info) return AIR_SETTING_OUT_OF_RANGE;
    *settings = to_c(s);
    return AIR_OK;
}

std::int32_t air_preset_count(void) { return static_cast<std::int32_t>(host::presets().size()); }

const char* air_preset_name(std::int32_t index) {
    if (index < 0 || index >= air_preset_count()) return nullptr;
    return host::presets()[static_cast<std::size_t>(index)].name;
}

const char* air_preset_description(std::int32_t index) {
    if (index < 0 || index >= air_preset_count()) return nullptr;
    return host::presets()[static_cast<std::size_t>(index)].description;
}

int air_default_settings(AirSettings* out) {
    if (!out) return AIR_NULL_POINTER;
    *out = to_c(host::default_preset().settings);
    return AIR_OK;
}

int air_preset_settings(const char* name, AirSettings* out) {
    if (!name || !out) return AIR_NULL_POINTER;
    for (const auto& p : host::presets())
        if (std::strcmp(p.name, name) == 0) {
            *out = to_c(p.settings);
            return AIR_OK;
        }
    return AIR_UNKNOWN_PRESET;
}

const char* air_note_text(std::uint32_t one_note) { return host::note_text(one_note); }

int air_design(const AirSettings* settings, double sample_rate, MixerCoefficients* out, AirDesignReport* report) {
    if (!settings || !out) {
        if (report) {
            *report = AirDesignReport{};
            report->status = AIR_NULL_POINTER;
            report->bad_setting = -1;
        }
        return AIR_NULL_POINTER;
    }
    // One kernel's block: the one network of eco quality.
    host::Settings one = to_settings(*settings);
    if (one.quality >= 0 && one.quality <= 1) one.quality = 0;
    host::Blocks blocks;
    const host::DesignReport r = host::design_into(one, sample_rate, blocks);
    if (r.status == host::DesignStatus::ok) *out = blocks.c;
    if (report) *report = c_report(r);
    return static_cast<int>(r.status);
}

int air_validate(const MixerCoefficients* block, char* messages, std::size_t capacity, std::size_t* needed) {
    if (!block || (!messages && capacity > 0)) return AIR_NULL_POINTER;
    try {
        const auto problems = host::validate(*block);
        std::size_t total = 1, written = 0;
        bool fits = true;
        for (const auto& p : problems) {
            const std::size_t line = p.size() + 1;
            total += line;
            if (fits && written + line < capacity) {
                std::memcpy(messages + written, p.data(), p.size());
                messages[written + p.size()] = '\n';
                written += line;
            } else {
                fits = false;
            }
        }
        if (capacity > 0) messages[written] = '\0';
        if (needed) *needed = total;
        // A valid block has no text to fit: it is valid whatever the buffer.
        if (problems.empty()) return AIR_OK;
        return total > capacity ? AIR_BUFFER_TOO_SMALL : AIR_INVALID_BLOCK;
    } catch (const std::exception&) {
        return AIR_OUT_OF_MEMORY;
    }
}

int air_choose_library(AirLibraryChoice* out) {
    if (!out) return AIR_NULL_POINTER;
    *out = AirLibraryChoice{};
    try {
        fill_choice(host::choose_library(host::detect_cpu()), *out);
    } catch (const std::exception&) {
        return AIR_OUT_OF_MEMORY;
    }
    return AIR_OK;
}

std::int32_t air_tail_max_frames(const AirDesignReport* report, double rate) {
    const auto rule = tail_rule_of(report, rate);
    return rule ? static_cast<std::int32_t>(rule->limit) : -1;
}

// The rule of airmix render (airhost/tail.h), on a buffer.
std::int32_t air_tail_length(float* tail, std::int32_t frames, const AirDesignReport* report, double rate) {
    const auto rule = tail_rule_of(report, rate);
    if (!tail || frames < 0 || !rule) return -1;
    host::TailScanner scanner(*rule);
    scanner.scan(tail, frames);
    return static_cast<std::int32_t>(scanner.kept());
}

}  // extern "C"
