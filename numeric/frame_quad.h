// Four frames of one station at once: the lane pair's operations on the
// pairs of frames n to n + 3, for x86-64 processors with AVX.
//
// A station moves down one pair a frame, so its four pairs lie side by
// side in the ring, frame n at x, n + 1 at x - 2, n + 2 at x - 4 and n + 3
// at x - 6: one 32-byte stretch from x - 6. The values keep that order in
// the registers: single lanes as the eight floats of the stretch, wide
// lanes as two registers of two pairs each (frames n + 3 and n + 2 from
// x - 6, frames n + 1 and n from x - 2), even lane below odd lane as in a
// packed pair. Every operation is the packed pair's own operation on each
// pair (numeric/lane_pair.h), the same instruction in its 256-bit form, so
// each lane of each frame gets the bits the packed pair gives it.
//
// Only where the compiler can write AVX for the processors that have it
// (chosen when the program runs): x86-64 outside Windows, whose compilers do
// not keep the stack aligned for 32-byte values.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define AIR_FOUR_FRAMES 1

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "numeric/lane_pair.h"

namespace air {

#define AIR_QUAD [[gnu::always_inline, gnu::nothrow, gnu::target("avx")]] inline

// The single lanes of four frames: [0, 1] frame n + 3 (even, odd) up to
// [6, 7] frame n.
struct QuadSingles {
    using Lane = float;
    __m256 v;

    QuadSingles() = default;
    AIR_QUAD explicit QuadSingles(__m256 value) : v(value) {}
    AIR_QUAD explicit QuadSingles(float both) : v(_mm256_set1_ps(both)) {}

    // The four pairs of the station at i (frame n's pair at i).
    AIR_QUAD static QuadSingles read(const float* base, std::uint32_t i) {
        return QuadSingles(_mm256_loadu_ps(base + i - 6));
    }
};

// The wide lanes of four frames: later holds frames n + 3 and n + 2, earlier
// frames n + 1 and n, each pair even lane first.
struct QuadDoubles {
    using Lane = double;
    __m256d later, earlier;

    QuadDoubles() = default;
    AIR_QUAD QuadDoubles(__m256d l, __m256d e) : later(l), earlier(e) {}
    AIR_QUAD explicit QuadDoubles(double both) : later(_mm256_set1_pd(both)), earlier(later) {}
    // (e, o) in every frame.
    AIR_QUAD QuadDoubles(double e, double o) : later(_mm256_setr_pd(e, o, e, o)), earlier(later) {}

    // The four pairs of the station at i, widened exactly: one conversion
    // from memory for each two frames.
    AIR_QUAD static QuadDoubles read_widened(const float* base, std::uint32_t i) {
        return QuadDoubles(_mm256_cvtps_pd(_mm_loadu_ps(base + i - 6)), _mm256_cvtps_pd(_mm_loadu_ps(base + i - 2)));
    }
};

AIR_QUAD QuadDoubles operator+(QuadDoubles a, QuadDoubles b) {
    return {_mm256_add_pd(a.later, b.later), _mm256_add_pd(a.earlier, b.earlier)};
}
AIR_QUAD QuadDoubles operator-(QuadDoubles a, QuadDoubles b) {
    return {_mm256_sub_pd(a.later, b.later), _mm256_sub_pd(a.earlier, b.earlier)};
}
AIR_QUAD QuadDoubles operator*(QuadDoubles a, QuadDoubles b) {
    return {_mm256_mul_pd(a.later, b.later), _mm256_mul_pd(a.earlier, b.earlier)};
}
AIR_QUAD QuadSingles operator*(QuadSingles a, QuadSingles b) { return QuadSingles(_mm256_mul_ps(a.v, b.v)); }

AIR_QUAD QuadDoubles swapped(QuadDoubles p) {
    return {_mm256_permute_pd(p.later, 0x5), _mm256_permute_pd(p.earlier, 0x5)};
}

// Sign masks of every pair's odd or even lane.
AIR_QUAD __m256d quad_odd_sign() { return _mm256_setr_pd(0.0, -0.0, 0.0, -0.0); }
AIR_QUAD __m256d quad_even_sign() { return _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0); }

AIR_QUAD QuadDoubles negate_odd(QuadDoubles p) {
    return {_mm256_xor_pd(p.later, quad_odd_sign()), _mm256_xor_pd(p.earlier, quad_odd_sign())};
}
AIR_QUAD QuadDoubles plus_minus(QuadDoubles a, QuadDoubles b) {
    return {_mm256_add_pd(a.later, _mm256_xor_pd(b.later, quad_odd_sign())),
            _mm256_add_pd(a.earlier, _mm256_xor_pd(b.earlier, quad_odd_sign()))};
}
AIR_QUAD QuadDoubles minus_plus(QuadDoubles a, QuadDoubles b) {
    return {_mm256_add_pd(a.later, _mm256_xor_pd(b.later, quad_even_sign())),
            _mm256_add_pd(a.earlier, _mm256_xor_pd(b.earlier, quad_even_sign()))};
}
// 0 - p in every lane, then the even lanes put back as they were.
AIR_QUAD QuadSingles zero_minus_odd(QuadSingles p) {
    return QuadSingles(_mm256_blend_ps(p.v, _mm256_sub_ps(_mm256_setzero_ps(), p.v), 0xAA));
}

// (a + b, (a + a) - (a + b)) of each frame's pair (a, b): the odd lane's
// sum b + a is the same value (IEEE addition commutes), and the even lanes
// of the second result, a + a - (a + b) as well, are the odd lanes' values,
// dropped by the blend.
AIR_QUAD __m256d sum_and_rest(__m256d p) {
    const __m256d sum = _mm256_add_pd(p, _mm256_permute_pd(p, 0x5));
    const __m256d a = _mm256_movedup_pd(p);
    return _mm256_blend_pd(sum, _mm256_sub_pd(_mm256_add_pd(a, a), sum), 0xA);
}
AIR_QUAD QuadDoubles sum_and_rest(QuadDoubles p) { return {sum_and_rest(p.later), sum_and_rest(p.earlier)}; }

// The packed pair's widening read (numeric/lane_pair.h) in its VEX form,
// for the one-frame stages of the AVX-built copy: a legacy SSE instruction
// there, after 256-bit code, would cost the processor a state change.
AIR_QUAD PackedDoubles read_widened_vex(const float* base, std::uint32_t i) {
    using AliasedDouble [[gnu::may_alias]] = double;
    __m128d r;
    asm("vcvtps2pd %1, %0" : "=x"(r) : "m"(*reinterpret_cast<const AliasedDouble*>(base + i)));
    return PackedDoubles(r);
}

template <class To>
AIR_QUAD To as(QuadSingles p) {
    if constexpr (std::is_same_v<To, QuadSingles>)
        return p;
    else
        return QuadDoubles(_mm256_cvtps_pd(_mm256_castps256_ps128(p.v)),
                           _mm256_cvtps_pd(_mm256_extractf128_ps(p.v, 1)));
}
template <class To>
AIR_QUAD To as(QuadDoubles p) {
    if constexpr (std::is_same_v<To, QuadDoubles>)
        return p;
    else
        return QuadSingles(
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(p.later)), _mm256_cvtpd_ps(p.earlier), 1));
}

// The four pairs rounded to single into the station at i.
AIR_QUAD void write_singles(float* base, std::uint32_t i, QuadDoubles p) {
    _mm_storeu_ps(base + i - 6, _mm256_cvtpd_ps(p.later));
    _mm_storeu_ps(base + i - 2, _mm256_cvtpd_ps(p.earlier));
}

// Lane L of v into *at, bit for bit.
template <int L>
AIR_QUAD void store_lane(float* at, __m128 v) {
    const int bits = _mm_extract_ps(v, L);
    std::memcpy(at, &bits, sizeof bits);
}

// Each frame's pair rounded to single, the even lane to *even_at and the
// odd lane to *odd_at, frame by frame in order (n first), each place moving
// by its stride: the stores the one-frame loop makes, in its order.
AIR_QUAD void write_frames(float* even_at, std::int32_t even_stride, float* odd_at, std::int32_t odd_stride,
                           QuadDoubles p) {
    const __m128 earlier = _mm256_cvtpd_ps(p.earlier), later = _mm256_cvtpd_ps(p.later);
    const std::ptrdiff_t e = even_stride, o = odd_stride;
    store_lane<2>(even_at, earlier);
    store_lane<3>(odd_at, earlier);
    store_lane<0>(even_at + e, earlier);
    store_lane<1>(odd_at + o, earlier);
    store_lane<2>(even_at + 2 * e, later);
    store_lane<3>(odd_at + 2 * o, later);
    store_lane<0>(even_at + 3 * e, later);
    store_lane<1>(odd_at + 3 * o, later);
}

// The same into places one float apart: even lanes from even_at on, odd
// lanes from odd_at on, four each (frame n first), where no place is
// another's.
AIR_QUAD void write_frames(float* even_at, float* odd_at, QuadDoubles p) {
    const __m128 earlier = _mm256_cvtpd_ps(p.earlier), later = _mm256_cvtpd_ps(p.later);
    _mm_storeu_ps(even_at, _mm_shuffle_ps(earlier, later, _MM_SHUFFLE(0, 2, 0, 2)));
    _mm_storeu_ps(odd_at, _mm_shuffle_ps(earlier, later, _MM_SHUFFLE(1, 3, 1, 3)));
}

}  // namespace air
#endif
