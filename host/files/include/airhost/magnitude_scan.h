// Scans of rendered and read samples for their peak and for values that
// are not finite, four lanes at a time (SSE2).
//
// For non-negative floats the integer order of the bits is the numeric
// order, and infinity and every NaN lie above every finite value, so one
// integer maximum of the magnitudes' bits gives the peak and tells whether
// anything is not finite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace air::host {

inline constexpr std::uint32_t k_magnitude_mask = 0x7FFFFFFFu;
inline constexpr std::uint32_t k_infinity_bits = 0x7F800000u;    // every magnitude at or above is infinite or NaN
inline constexpr std::uint32_t k_full_scale_bits = 0x3F800000u;  // 1.0f

// The largest magnitude in p[0..n) as its bit pattern; 0 for n = 0.
std::uint32_t largest_magnitude_bits(const float* p, std::size_t n);

float float_of_bits(std::uint32_t b);

// Replaces every infinite or NaN sample by 0; returns how many there were.
std::int64_t silence_non_finite(float* p, std::size_t n);

// How many samples lie beyond full scale (|x| > 1).
std::int64_t count_beyond_full_scale(const float* p, std::size_t n);

}  // namespace air::host
