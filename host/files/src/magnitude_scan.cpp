/*
 * Finds the peak of a block of samples, its infinities and NaNs, and the samples beyond full
 * scale. Without their sign bit, IEEE floats order as integers just as their magnitudes do, with
 * infinity above all finite values and NaNs above infinity. One integer maximum thus serves both
 * as the peak and as the test for non-finite samples.
 */
#include "airhost/magnitude_scan.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace air::host {

// Eight samples a round in two registers; SSE2 has a signed 32-bit
// compare, which orders magnitudes correctly since they are below 2^31.
std::uint32_t largest_magnitude_bits(const float* p, std::size_t n) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(k_magnitude_mask));
    __m128i m0 = _mm_setzero_si128(), m1 = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)), mask);
        const __m128i ga = _mm_cmpgt_epi32(a, m0), gb = _mm_cmpgt_epi32(b, m1);
        // SSE2 lacks a 32-bit integer maximum, so the compare's mask picks the larger value in
        // each lane.
        m0 = _mm_or_si128(_mm_and_si128(ga, a), _mm_andnot_si128(ga, m0));
        m1 = _mm_or_si128(_mm_and_si128(gb, b), _mm_andnot_si128(gb, m1));
    }
    alignas(16) std::uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), m1);
    std::uint32_t m = *std::max_element(lanes, lanes + 8);
    for (; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, p + i, sizeof b);
        m = std::max(m, b & k_magnitude_mask);
    }
    return m;
}

float float_of_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

std::int64_t silence_non_finite(float* p, std::size_t n) {
    // Infinity has the lowest non-finite bits, so a maximum below it proves all samples finite and
    // spares the loop.
    if (largest_magnitude_bits(p, n) < k_infinity_bits) return 0;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) {
            p[i] = 0.0f;
            ++count;
        }
    return count;
}

std::int64_t count_beyond_full_scale(const float* p, std::size_t n) {
    std::int64_t count = 0;
    // Exactly 1.0 or -1.0 does not count: 0.5, -1.0 and 1.25 give 1.
    for (std::size_t i = 0; i < n; ++i) count += std::fabs(p[i]) > 1.0f;
    return count;
}

}  // namespace air::host
