#include "airhost/fixed_point.h"

#include <emmintrin.h>

#include <climits>
#include <cmath>

namespace air::host {
namespace {

// 2^31: full scale of a 32-bit integer. Scaling by a power of two is exact,
// so the only rounding is the conversion to integer.
constexpr float k_int32_scale = 2147483648.0f;

std::int32_t clipped_int32(float x) {
    const float s = x * k_int32_scale;
    if (s >= k_int32_scale) return INT32_MAX;
    if (s <= -k_int32_scale) return INT32_MIN;
    return static_cast<std::int32_t>(std::lrintf(s));
}

}  // namespace

void to_clipped_int32(const float* in, std::int32_t* out, std::size_t n) {
    const __m128 scale = _mm_set1_ps(k_int32_scale);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 s = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        // cvtps2dq rounds in the current mode and gives INT32_MIN for
        // anything it cannot hold: right for -2^31 and below. At +2^31 and
        // above the compare's all-ones mask turns INT32_MIN into INT32_MAX.
        const __m128i v = _mm_cvtps_epi32(s);
        const __m128i beyond = _mm_castps_si128(_mm_cmpge_ps(s, scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(v, beyond));
    }
    for (; i < n; ++i) out[i] = clipped_int32(in[i]);
}

}  // namespace air::host
