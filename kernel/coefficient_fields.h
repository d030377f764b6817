// Every field of MixerCoefficients in record order: its name, its byte
// offset and what it holds. The kernel, the engine's glides and validate()
// all ask this table which words are ring offsets and which are gains, so
// that no list of either is kept anywhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel/mixer_records.h"

namespace air {

enum class FieldKind : std::uint8_t {
    gain,         // a float weight: the network multiplies by it, a glide may move it
    ring_offset,  // an even int32 distance in floats between two stations of a ring
    reserved,     // never read; kept as the host wrote it
};

struct CoefficientField {
    const char* name;
    std::size_t offset;  // in bytes, a multiple of 4
    FieldKind kind;
};

// Reached only in a row whose kind disagrees with its field's type, where
// calling it stops the compilation.
void field_kind_disagrees_with_its_type();

// A gain is a float, a ring offset an int32_t, a reserved word a uint32_t.
template <class T>
consteval CoefficientField field_row(const char* name, std::size_t offset, FieldKind kind) {
    const FieldKind by_type = std::is_same_v<T, float>          ? FieldKind::gain
                              : std::is_same_v<T, std::int32_t> ? FieldKind::ring_offset
                                                                : FieldKind::reserved;
    if (kind != by_type) field_kind_disagrees_with_its_type();
    return {name, offset, kind};
}

#define AIR_FIELD(name, kind) \
    field_row<decltype(MixerCoefficients::name)>(#name, offsetof(MixerCoefficients, name), FieldKind::kind)
inline constexpr std::array k_coefficient_field_table = {
    AIR_FIELD(input_b2, gain),
    AIR_FIELD(input_b0, gain),
    AIR_FIELD(input_b1, gain),
    AIR_FIELD(input_a2, gain),
    AIR_FIELD(input_a1, gain),
    AIR_FIELD(reserved_20, reserved),
    AIR_FIELD(send_gain_ch0, gain),
    AIR_FIELD(send_gain_ch1, gain),
    AIR_FIELD(inline1_offset, ring_offset),
    AIR_FIELD(inline1_b0, gain),
    AIR_FIELD(inline1_b1, gain),
    AIR_FIELD(inline1_a1, gain),
    AIR_FIELD(inline2_offset, ring_offset),
    AIR_FIELD(inline2_b0, gain),
    AIR_FIELD(inline2_b1, gain),
    AIR_FIELD(inline2_a1, gain),
    AIR_FIELD(coupled_ap_write_offset, ring_offset),
    AIR_FIELD(coupled_ap_cross_gain, gain),
    AIR_FIELD(coupled_ap_forward, gain),
    AIR_FIELD(coupled_ap_feedback, gain),
    AIR_FIELD(tap_offset_1, ring_offset),
    AIR_FIELD(tap_offset_2, ring_offset),
    AIR_FIELD(tap_gain_1, gain),
    AIR_FIELD(tap_offset_3, ring_offset),
    AIR_FIELD(tap_gain_2, gain),
    AIR_FIELD(tap_offset_4, ring_offset),
    AIR_FIELD(tap_gain_3, gain),
    AIR_FIELD(tap_offset_5, ring_offset),
    AIR_FIELD(tap_gain_4, gain),
    AIR_FIELD(tap_offset_6, ring_offset),
    AIR_FIELD(tap_gain_5, gain),
    AIR_FIELD(tap_offset_7, ring_offset),
    AIR_FIELD(tap_gain_6, gain),
    AIR_FIELD(tap_offset_8, ring_offset),
    AIR_FIELD(tap_gain_7, gain),
    AIR_FIELD(tap_offset_9, ring_offset),
    AIR_FIELD(tap_gain_8, gain),
    AIR_FIELD(tap_offset_10, ring_offset),
    AIR_FIELD(tap_gain_9, gain),
    AIR_FIELD(tap_offset_11, ring_offset),
    AIR_FIELD(tap_gain_10, gain),
    AIR_FIELD(tap_offset_12, ring_offset),
    AIR_FIELD(tap_gain_11, gain),
    AIR_FIELD(tap_offset_13, ring_offset),
    AIR_FIELD(tap_gain_12, gain),
    AIR_FIELD(tap_offset_14, ring_offset),
    AIR_FIELD(tap_gain_13, gain),
    AIR_FIELD(tap_offset_15, ring_offset),
    AIR_FIELD(tap_gain_14, gain),
    AIR_FIELD(tap_offset_16, ring_offset),
    AIR_FIELD(tap_gain_15, gain),
    AIR_FIELD(tap_offset_17, ring_offset),
    AIR_FIELD(tap_gain_16, gain),
    AIR_FIELD(tap_offset_18, ring_offset),
    AIR_FIELD(tap_gain_17, gain),
    AIR_FIELD(tap_offset_19, ring_offset),
    AIR_FIELD(tap_gain_18, gain),
    AIR_FIELD(tap_offset_20, ring_offset),
    AIR_FIELD(tap_gain_19, gain),
    AIR_FIELD(cross_tap_offset, ring_offset),
    AIR_FIELD(tap_gain_20, gain),
    AIR_FIELD(wet_sum_gain, gain),
    AIR_FIELD(out_ap_read_offset, ring_offset),
    AIR_FIELD(cross_tap_gain, gain),
    AIR_FIELD(out_ap_write_offset, ring_offset),
    AIR_FIELD(out_ap_cross_gain, gain),
    AIR_FIELD(out_ap_forward, gain),
    AIR_FIELD(out_ap_feedback, gain),
    AIR_FIELD(dry_0_to_0, gain),
    AIR_FIELD(dry_0_to_1, gain),
    AIR_FIELD(dry_1_to_0, gain),
    AIR_FIELD(dry_1_to_1, gain),
};
#undef AIR_FIELD

// Field i is the 32-bit word at byte 4i, so a word's index is its row.
inline constexpr std::size_t k_coefficient_words = sizeof(MixerCoefficients) / 4;
static_assert(k_coefficient_field_table.size() == k_coefficient_words, "one row per word of the record");
static_assert(
    [] {
        for (std::size_t i = 0; i < k_coefficient_field_table.size(); ++i)
            if (k_coefficient_field_table[i].offset != 4 * i) return false;
        return true;
    }(),
    "the rows follow the record's order");

inline constexpr FieldKind field_kind(std::size_t word) { return k_coefficient_field_table[word].kind; }

}  // namespace air
