// The twenty taps' fields by tap number (index 0 is tap 1). The record
// interleaves them, the offset of tap k+1 beside the gain of tap k, so code
// that walks the taps goes through these tables.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/mixer_records.h"

namespace air {

inline constexpr int k_tap_count = 20;

inline constexpr std::array<std::int32_t MixerCoefficients::*, k_tap_count> k_tap_offsets = {
    &MixerCoefficients::tap_offset_1,  &MixerCoefficients::tap_offset_2,  &MixerCoefficients::tap_offset_3,
    &MixerCoefficients::tap_offset_4,  &MixerCoefficients::tap_offset_5,  &MixerCoefficients::tap_offset_6,
    &MixerCoefficients::tap_offset_7,  &MixerCoefficients::tap_offset_8,  &MixerCoefficients::tap_offset_9,
    &MixerCoefficients::tap_offset_10, &MixerCoefficients::tap_offset_11, &MixerCoefficients::tap_offset_12,
    &MixerCoefficients::tap_offset_13, &MixerCoefficients::tap_offset_14, &MixerCoefficients::tap_offset_15,
    &MixerCoefficients::tap_offset_16, &MixerCoefficients::tap_offset_17, &MixerCoefficients::tap_offset_18,
    &MixerCoefficients::tap_offset_19, &MixerCoefficients::tap_offset_20};

inline constexpr std::array<float MixerCoefficients::*, k_tap_count> k_tap_gains = {
    &MixerCoefficients::tap_gain_1,  &MixerCoefficients::tap_gain_2,  &MixerCoefficients::tap_gain_3,
    &MixerCoefficients::tap_gain_4,  &MixerCoefficients::tap_gain_5,  &MixerCoefficients::tap_gain_6,
    &MixerCoefficients::tap_gain_7,  &MixerCoefficients::tap_gain_8,  &MixerCoefficients::tap_gain_9,
    &MixerCoefficients::tap_gain_10, &MixerCoefficients::tap_gain_11, &MixerCoefficients::tap_gain_12,
    &MixerCoefficients::tap_gain_13, &MixerCoefficients::tap_gain_14, &MixerCoefficients::tap_gain_15,
    &MixerCoefficients::tap_gain_16, &MixerCoefficients::tap_gain_17, &MixerCoefficients::tap_gain_18,
    &MixerCoefficients::tap_gain_19, &MixerCoefficients::tap_gain_20};

}  // namespace air
