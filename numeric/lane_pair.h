// Two-lane values: the even and the odd slot of a frame pair travel through
// the network together. Lane "even" is the even slot, lane "odd" the odd
// slot; on the input side the even lane carries channel 1 and the odd lane
// channel 0, the slots they feed.
//
// Every operation is lane-wise IEEE arithmetic, so each lane gets exactly
// the bits of the scalar operation on that lane, in every rounding mode: a
// packed pair and a scalar pair of the same role compute the same values.
// The operations that treat the lanes differently (swapped, negate_odd,
// plus_minus, minus_plus, zero_minus_odd) are spelled out for both forms;
// where the packed form adds a negated operand instead of subtracting it,
// the result is the same bits (x - y is x + (-y) in IEEE arithmetic), only a
// NaN's sign may differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "numeric/rounding.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace air {

#define AIR_LANES [[gnu::always_inline, gnu::nothrow]] inline

// A pair of scalars of one role: the form of the 32-bit libraries, whose
// instruction sets have no packed arithmetic, and of the x87 families.
template <class T>
struct ScalarPair {
    using Lane = T;
    T even, odd;

    ScalarPair() = default;
    AIR_LANES ScalarPair(T e, T o) : even(e), odd(o) {}
    // The same value in both lanes.
    AIR_LANES explicit ScalarPair(T both) : even(both), odd(both) {}

    // The two adjacent floats base[i] (even lane) and base[i + 1].
    AIR_LANES static ScalarPair read(const float* base, std::uint32_t i) { return {base[i], base[i + 1]}; }
    AIR_LANES void write(float* base, std::uint32_t i) const {
        static_assert(std::is_same_v<T, float>, "only single-precision pairs are stored");
        base[i] = even;
        base[i + 1] = odd;
    }
};

template <class P>
inline constexpr bool is_packed_pair_v = false;

template <class T>
AIR_LANES ScalarPair<T> operator+(ScalarPair<T> a, ScalarPair<T> b) {
    return {a.even + b.even, a.odd + b.odd};
}
template <class T>
AIR_LANES ScalarPair<T> operator-(ScalarPair<T> a, ScalarPair<T> b) {
    return {a.even - b.even, a.odd - b.odd};
}
template <class T>
AIR_LANES ScalarPair<T> operator*(ScalarPair<T> a, ScalarPair<T> b) {
    return {a.even * b.even, a.odd * b.odd};
}
template <class T>
AIR_LANES ScalarPair<T> swapped(ScalarPair<T> p) {
    return {p.odd, p.even};
}
template <class T>
AIR_LANES ScalarPair<T> negate_odd(ScalarPair<T> p) {
    return {p.even, -p.odd};
}
// (a.even + b.even, a.odd - b.odd)
template <class T>
AIR_LANES ScalarPair<T> plus_minus(ScalarPair<T> a, ScalarPair<T> b) {
    return {a.even + b.even, a.odd - b.odd};
}
// (a.even - b.even, a.odd + b.odd)
template <class T>
AIR_LANES ScalarPair<T> minus_plus(ScalarPair<T> a, ScalarPair<T> b) {
    return {a.even - b.even, a.odd + b.odd};
}
// (even, 0 - odd): a subtraction, not a negation, so that +0 stays +0.
template <class T>
AIR_LANES ScalarPair<T> zero_minus_odd(ScalarPair<T> p) {
    return {p.even, T(0) - p.odd};
}
template <class T>
AIR_LANES T even_lane(ScalarPair<T> p) {
    return p.even;
}
template <class T>
AIR_LANES T odd_lane(ScalarPair<T> p) {
    return p.odd;
}
// Rounds each lane to single and stores it, one lane after the other:
// base[i] (even) and base[i + 1], or the two places given.
template <class T>
AIR_LANES void write_single(float& at, T value) {
    if constexpr (sizeof(T) > sizeof(double)) {
        // An x87 store to single precision is itself the rounding; the
        // barrier makes any later read of the float come from memory, so
        // that no unrounded register copy stands in for it.
        at = static_cast<float>(value);
        asm("" : "+m"(at));
    } else {
        at = as<float>(value);
    }
}
// Both lanes rounded to single, to be kept: the x87 store into the pair's
// own memory is the rounding.
template <class T>
AIR_LANES ScalarPair<float> rounded_to_single(ScalarPair<T> p) {
    ScalarPair<float> r;
    write_single(r.even, p.even);
    write_single(r.odd, p.odd);
    return r;
}
template <class T>
AIR_LANES void write_singles(float* base, std::uint32_t i, ScalarPair<T> p) {
    write_single(base[i], p.even);
    write_single(base[i + 1], p.odd);
}
template <class T>
AIR_LANES void write_singles(float* even_at, float* odd_at, ScalarPair<T> p) {
    write_single(*even_at, p.even);
    write_single(*odd_at, p.odd);
}

// Applies f to each lane of its arguments: f(even lanes), then f(odd
// lanes), so that each lane's chain of operations is computed in one piece
// (what an x87 register stack needs to avoid exchanges).
template <class F, class... T>
AIR_LANES auto lanewise(F f, ScalarPair<T>... p) {
    const auto even = f(p.even...);
    const auto odd = f(p.odd...);
    return ScalarPair<std::remove_const_t<decltype(even)>>(even, odd);
}

// The two adjacent floats base[i] and base[i + 1] as a pair of the role
// To, widened exactly.
template <class To>
AIR_LANES To read_widened(const float* base, std::uint32_t i) {
    return as<To>(ScalarPair<float>::read(base, i));
}

// Lane by lane through the scalar rounding points.
template <class To, class From>
AIR_LANES To as(ScalarPair<From> p) {
    using Lane = typename To::Lane;
    return To(as<Lane>(p.even), as<Lane>(p.odd));
}

// (a + b, (a + a) - (a + b)) of the pair (a, b), in the lanes' type.
template <class P>
AIR_LANES P sum_and_rest(P sums) {
    const auto a = even_lane(sums), b = odd_lane(sums);
    const auto sum = a + b;
    return P(sum, (a + a) - sum);
}

#if defined(__x86_64__)
// Both lanes in one SSE register: packed SSE2 double and SSE single
// arithmetic, one instruction for both slots.
template <class T>
struct PackedPair;

template <>
struct PackedPair<double> {
    using Lane = double;
    __m128d v;  // [0]: even, [1]: odd

    PackedPair() = default;
    AIR_LANES explicit PackedPair(__m128d value) : v(value) {}
    AIR_LANES PackedPair(double e, double o) : v(_mm_set_pd(o, e)) {}
    AIR_LANES explicit PackedPair(double both) : v(_mm_set1_pd(both)) {}
};

// The two single lanes sit in the register's low half; the high half holds
// zeros, so that it raises no exception flag the scalar operations would not.
template <>
struct PackedPair<float> {
    using Lane = float;
    __m128 v;  // [0]: even, [1]: odd, [2] and [3]: zero

    PackedPair() = default;
    AIR_LANES explicit PackedPair(__m128 value) : v(value) {}
    AIR_LANES PackedPair(float e, float o) : v(_mm_setr_ps(e, o, 0.0f, 0.0f)) {}
    AIR_LANES explicit PackedPair(float both) : v(_mm_setr_ps(both, both, 0.0f, 0.0f)) {}

    // The memory copies are one 64-bit load or store each, and leave the
    // compiler's aliasing rules intact for the floats around them.
    AIR_LANES static PackedPair read(const float* base, std::uint32_t i) {
        double bits;
        std::memcpy(&bits, base + i, sizeof bits);
        return PackedPair(_mm_castpd_ps(_mm_set_sd(bits)));
    }
    AIR_LANES void write(float* base, std::uint32_t i) const {
        const double bits = _mm_cvtsd_f64(_mm_castps_pd(v));
        std::memcpy(base + i, &bits, sizeof bits);
    }
};

template <class T>
inline constexpr bool is_packed_pair_v<PackedPair<T>> = true;

using PackedDoubles = PackedPair<double>;
using PackedSingles = PackedPair<float>;

AIR_LANES PackedDoubles operator+(PackedDoubles a, PackedDoubles b) { return PackedDoubles(_mm_add_pd(a.v, b.v)); }
AIR_LANES PackedDoubles operator-(PackedDoubles a, PackedDoubles b) { return PackedDoubles(_mm_sub_pd(a.v, b.v)); }
AIR_LANES PackedDoubles operator*(PackedDoubles a, PackedDoubles b) { return PackedDoubles(_mm_mul_pd(a.v, b.v)); }
AIR_LANES PackedSingles operator+(PackedSingles a, PackedSingles b) { return PackedSingles(_mm_add_ps(a.v, b.v)); }
AIR_LANES PackedSingles operator-(PackedSingles a, PackedSingles b) { return PackedSingles(_mm_sub_ps(a.v, b.v)); }
AIR_LANES PackedSingles operator*(PackedSingles a, PackedSingles b) { return PackedSingles(_mm_mul_ps(a.v, b.v)); }

AIR_LANES PackedDoubles swapped(PackedDoubles p) { return PackedDoubles(_mm_shuffle_pd(p.v, p.v, 1)); }
AIR_LANES PackedSingles swapped(PackedSingles p) { return PackedSingles(_mm_shuffle_ps(p.v, p.v, 0xE1)); }

// Sign masks: flipping a sign bit is an exact negation.
AIR_LANES __m128d odd_sign() { return _mm_set_pd(-0.0, 0.0); }
AIR_LANES __m128d even_sign() { return _mm_set_pd(0.0, -0.0); }

AIR_LANES PackedDoubles negate_odd(PackedDoubles p) { return PackedDoubles(_mm_xor_pd(p.v, odd_sign())); }
AIR_LANES PackedSingles negate_odd(PackedSingles p) {
    return PackedSingles(_mm_xor_ps(p.v, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f)));
}
AIR_LANES PackedDoubles plus_minus(PackedDoubles a, PackedDoubles b) {
    return PackedDoubles(_mm_add_pd(a.v, _mm_xor_pd(b.v, odd_sign())));
}
AIR_LANES PackedDoubles minus_plus(PackedDoubles a, PackedDoubles b) {
    return PackedDoubles(_mm_add_pd(a.v, _mm_xor_pd(b.v, even_sign())));
}
// 0 - p in both lanes, then the even lane put back as it was.
AIR_LANES PackedSingles zero_minus_odd(PackedSingles p) {
    return PackedSingles(_mm_move_ss(_mm_sub_ps(_mm_setzero_ps(), p.v), p.v));
}

AIR_LANES double even_lane(PackedDoubles p) { return _mm_cvtsd_f64(p.v); }
AIR_LANES double odd_lane(PackedDoubles p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p.v, p.v)); }
AIR_LANES float even_lane(PackedSingles p) { return _mm_cvtss_f32(p.v); }
AIR_LANES float odd_lane(PackedSingles p) { return _mm_cvtss_f32(_mm_shuffle_ps(p.v, p.v, 1)); }

AIR_LANES PackedSingles rounded_to_single(PackedSingles p) { return p; }
AIR_LANES PackedSingles rounded_to_single(PackedDoubles p) { return PackedSingles(_mm_cvtpd_ps(p.v)); }
AIR_LANES void write_singles(float* base, std::uint32_t i, PackedSingles p) { p.write(base, i); }
AIR_LANES void write_singles(float* base, std::uint32_t i, PackedDoubles p) {
    PackedSingles(_mm_cvtpd_ps(p.v)).write(base, i);
}
AIR_LANES void write_singles(float* even_at, float* odd_at, PackedDoubles p) {
    const PackedSingles rounded(_mm_cvtpd_ps(p.v));
    *even_at = even_lane(rounded);
    *odd_at = odd_lane(rounded);
}

// Both lanes at once.
template <class F, class... T>
AIR_LANES auto lanewise(F f, PackedPair<T>... p) {
    return f(p...);
}

// Two adjacent floats widened to a pair of doubles with one instruction,
// the load folded into the conversion (the compiler keeps them apart).
template <>
AIR_LANES PackedDoubles read_widened<PackedDoubles>(const float* base, std::uint32_t i) {
    using AliasedDouble [[gnu::may_alias]] = double;
    __m128d r;
    asm("cvtps2pd %1, %0" : "=x"(r) : "m"(*reinterpret_cast<const AliasedDouble*>(base + i)));
    return PackedDoubles(r);
}

// Widening is exact; narrowing rounds each lane as the scalar conversion
// does, and zeros the high half.
template <class To>
AIR_LANES To as(PackedSingles p) {
    if constexpr (std::is_same_v<To, PackedSingles>)
        return p;
    else
        return PackedDoubles(_mm_cvtps_pd(p.v));
}
template <class To>
AIR_LANES To as(PackedDoubles p) {
    if constexpr (std::is_same_v<To, PackedDoubles>)
        return p;
    else
        return PackedSingles(_mm_cvtpd_ps(p.v));
}
#endif

}  // namespace air
