// Shared fixtures: a realistic coefficient block, noise, prefilled
// instances, and calls of a library or of the model on one.
#pragma once

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "airhost/noise_sequence.h"
#include "kernel/tap_fields.h"
#include "library.h"
#include "reference_model.h"
#include "stereo.h"

namespace air::test {

// A deterministic noise source in [-1, 1).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : sequence_(seed) {}
    float next() {
        const std::uint32_t bits = sequence_.next_bits();
        last_bits_ = bits;
        return static_cast<float>(static_cast<std::int32_t>(bits)) * (1.0f / 2147483648.0f);
    }
    std::vector<float> block(std::size_t n, float scale = 1.0f) {
        std::vector<float> v(n);
        for (float& x : v) x = next() * scale;
        return v;
    }
    // Noise whose magnitude jumps over 2^-40 .. 1 from sample to sample, so
    // that sums lose low bits and their order of accumulation shows.
    float next_wide() {
        const float x = next();
        const int exponent = -static_cast<int>((last_bits_ >> 8) % 41);
        return std::ldexp(x, exponent);
    }

private:
    host::NoiseSequence sequence_;
    std::uint32_t last_bits_ = 0;
};

// Sparse noise of 0, ±2^60 and ±1 or ±0.75: big terms cancel exactly in the
// sums and leave the small ones, which survive or vanish by the order of
// accumulation.
inline float cancelling_sample(Noise& noise) {
    const float r = noise.next();
    const float sign = noise.next() < 0.0f ? -1.0f : 1.0f;
    if (r < -0.2f) return 0.0f;
    if (r < 0.4f) return sign * 0x1p60f;
    return sign * (r < 0.7f ? 1.0f : 0.75f);
}

// The tap fields by tap number, 1 to 20.
inline std::int32_t MixerCoefficients::*tap_offset_field(int k) { return air::k_tap_offsets[k - 1]; }
inline float MixerCoefficients::*tap_gain_field(int k) { return air::k_tap_gains[k - 1]; }

// Stations laid out along the main ring in conveyor order: send, in-line
// filters, allpass output, twenty taps, cross-fed tap, and the output
// allpass's write pair below its delayed pair, all at even offsets.
inline MixerCoefficients realistic_coefficients() {
    MixerCoefficients c{};
    c.input_b0 = 0.5f * 0.30f;  // half weights of a gentle low-pass biquad
    c.input_b1 = 0.5f * 0.40f;
    c.input_b2 = 0.5f * 0.15f;
    c.input_a1 = 0.5f * -0.70f;
    c.input_a2 = 0.5f * 0.20f;
    c.send_gain_ch0 = 0.7f;
    c.send_gain_ch1 = 0.65f;
    c.inline1_offset = 2 * 17;
    c.inline1_b0 = 0.6f;
    c.inline1_b1 = 0.2f;
    c.inline1_a1 = -0.25f;
    c.inline2_offset = 2 * 23;
    c.inline2_b0 = 0.55f;
    c.inline2_b1 = 0.15f;
    c.inline2_a1 = -0.3f;
    c.coupled_ap_write_offset = -2 * 331;
    c.coupled_ap_cross_gain = 0.3f;
    c.coupled_ap_forward = 0.6f;
    c.coupled_ap_feedback = 0.6f;
    const std::int32_t spacing[20] = {3,   41,  67,  89,  113, 131, 157, 181, 199, 223,
                                      241, 263, 281, 307, 331, 353, 373, 397, 419, 443};
    float gain = 0.45f;
    for (int k = 1; k <= 20; ++k) {
        c.*tap_offset_field(k) = 2 * spacing[k - 1];
        c.*tap_gain_field(k) = (k % 3 == 2) ? -gain : gain;
        gain *= 0.93f;
    }
    c.cross_tap_offset = 2 * 97;
    c.cross_tap_gain = 0.2f;
    c.wet_sum_gain = 0.5f;
    c.out_ap_read_offset = 2 * 613;
    c.out_ap_write_offset = -2 * 577;
    c.out_ap_cross_gain = 0.25f;
    c.out_ap_forward = 0.5f;
    c.out_ap_feedback = 0.5f;
    c.dry_0_to_0 = 0.8f;
    c.dry_0_to_1 = 0.1f;
    c.dry_1_to_0 = 0.12f;
    c.dry_1_to_1 = 0.75f;
    return c;
}

// An instance whose state and rings already hold signal, as after a while
// of processing.
inline model::Instance prefilled_instance(std::uint32_t seed, bool wide_range = false) {
    model::Instance m;
    m.c = realistic_coefficients();
    Noise noise(seed);
    const auto sample = [&] { return wide_range ? noise.next_wide() : noise.next() * 0.25f; };
    for (float& x : m.ring) x = sample();
    for (float& x : m.secondary) x = sample();
    float* fields[12] = {&m.state.input_x1_ch0,   &m.state.input_x2_ch0,    &m.state.input_y2_ch0,
                         &m.state.input_y1_ch0,   &m.state.input_x1_ch1,    &m.state.input_x2_ch1,
                         &m.state.input_y2_ch1,   &m.state.input_y1_ch1,    &m.state.inline1_x1_even,
                         &m.state.inline1_x1_odd, &m.state.inline2_x1_even, &m.state.inline2_x1_odd};
    for (float* f : fields) *f = noise.next() * 0.5f;
    m.state.write_index = 2 * 1234;
    return m;
}

// Power-of-two gains, so that products are exact and only the order of
// the sums decides the low bits; recursive gains stay at 1/2 or below.
inline model::Instance cancelling_instance(std::uint32_t seed) {
    model::Instance m = prefilled_instance(seed);
    Noise noise(seed);
    const auto gain = [&](float limit) {
        const float g = noise.next() > 0.0f ? limit : limit * 0.5f;
        return noise.next() > 0.0f ? g : -g;
    };
    MixerCoefficients& c = m.c;
    for (float* g : {&c.input_b2, &c.input_b0, &c.input_b1, &c.send_gain_ch0, &c.send_gain_ch1, &c.inline1_b0,
                     &c.inline1_b1, &c.inline2_b0, &c.inline2_b1, &c.coupled_ap_cross_gain, &c.cross_tap_gain,
                     &c.wet_sum_gain, &c.out_ap_cross_gain, &c.dry_0_to_0, &c.dry_0_to_1, &c.dry_1_to_0, &c.dry_1_to_1})
        *g = gain(1.0f);
    for (float* g : {&c.input_a1, &c.input_a2, &c.inline1_a1, &c.inline2_a1, &c.coupled_ap_forward,
                     &c.coupled_ap_feedback, &c.out_ap_forward, &c.out_ap_feedback})
        *g = gain(0.25f);
    for (int k = 1; k <= 20; ++k) c.*tap_gain_field(k) = gain(1.0f);
    for (float& x : m.ring) x = cancelling_sample(noise);
    for (float& x : m.secondary) x = cancelling_sample(noise);
    return m;
}

// All weights zero; stations in conveyor order, each far from the next.
inline MixerCoefficients quiet_coefficients() {
    MixerCoefficients c{};
    c.inline1_offset = 2 * 1000;
    c.inline2_offset = 2 * 1000;
    c.coupled_ap_write_offset = -2 * 10;
    for (int k = 1; k <= 20; ++k) c.*tap_offset_field(k) = 2 * 100;
    c.cross_tap_offset = 2 * 100;
    c.out_ap_read_offset = 2 * 300;
    c.out_ap_write_offset = -2 * 100;
    return c;
}

inline Stereo noise_stereo(std::size_t n, std::uint32_t seed) {
    Noise source(seed);
    Stereo s;
    s.l = source.block(n, 0.5f);
    s.r = source.block(n, 0.5f);
    return s;
}

inline Stereo wide_noise_stereo(std::size_t n, std::uint32_t seed) {
    Noise source(seed);
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i) s.l[i] = source.next_wide(), s.r[i] = source.next_wide();
    return s;
}

inline Stereo cancelling_stereo(std::size_t n, std::uint32_t seed) {
    Noise source(seed);
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i) s.l[i] = cancelling_sample(source), s.r[i] = cancelling_sample(source);
    return s;
}

// Calls a library over contiguous buffers (stride 1).
inline std::int32_t call(GuitarAirMixerProcFn proc, model::Instance& m, const Stereo& in, Stereo& out,
                         std::size_t first, std::size_t count, std::int32_t channels = 2) {
    MixerChannelBuffer inputs[2] = {{const_cast<float*>(in.l.data() + first), 1, 0, 0, 0},
                                    {const_cast<float*>(in.r.data() + first), 1, 0, 0, 0}};
    MixerChannelBuffer outputs[2] = {{out.l.data() + first, 1, 0, 0, 0}, {out.r.data() + first, 1, 0, 0, 0}};
    MixerDelayMemory delay{m.ring.data(), 0, 0, 0, m.secondary.data()};
    std::int32_t reported = 0x7EADBEEF;
    proc(inputs, 0, static_cast<std::int32_t>(count), outputs, channels, &reported, &m.c, &m.state, &delay);
    return reported;
}

inline std::int32_t call(GuitarAirMixerProcFn proc, model::Instance& m, const Stereo& in, Stereo& out) {
    return call(proc, m, in, out, 0, in.l.size());
}

// Everything a call can change, compared byte for byte.
inline bool same_bytes(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// A float's bit pattern in hex, with its value: "0x3F800000 (1)".
inline std::string hex_bits(float x) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08X (%.9g)", std::bit_cast<std::uint32_t>(x), static_cast<double>(x));
    return text;
}

// A float compared by its bit pattern, so +0 differs from -0 and a NaN
// equals only the same NaN: EXPECT_EQ(bits(a), bits(b)) prints both
// patterns in hex when they differ.
struct Bits {
    float value;
    friend bool operator==(Bits a, Bits b) {
        return std::bit_cast<std::uint32_t>(a.value) == std::bit_cast<std::uint32_t>(b.value);
    }
};
inline Bits bits(float x) { return {x}; }
Bits bits(double) = delete;  // round to single where the rules do, then compare
inline void PrintTo(Bits b, std::ostream* os) { *os << hex_bits(b.value); }

// The first sample at which two channels differ in their bits, with both
// patterns in hex; "" when they are the same.
inline std::string bit_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_bytes(&a[i], &b[i], sizeof(float)))
            return "index " + std::to_string(i) + ": " + hex_bits(a[i]) + " vs " + hex_bits(b[i]);
    return "";
}

// The state block holds 32-bit fields only (floats and indices): the first
// that differs, by its byte offset, as both bit patterns in hex.
inline std::string first_state_difference(const MixerState& a, const MixerState& b) {
    static_assert(sizeof(MixerState) % 4 == 0);
    for (std::size_t at = 0; at < sizeof(MixerState); at += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, reinterpret_cast<const char*>(&a) + at, 4);
        std::memcpy(&y, reinterpret_cast<const char*>(&b) + at, 4);
        if (x != y) {
            char text[64];
            std::snprintf(text, sizeof text, "state at byte %u: 0x%08X vs 0x%08X", static_cast<unsigned>(at),
                          static_cast<unsigned>(x), static_cast<unsigned>(y));
            return text;
        }
    }
    return "";
}

inline std::string compare_instances(const model::Instance& a, const model::Instance& b) {
    if (auto d = first_state_difference(a.state, b.state); !d.empty()) return d;
    if (auto d = bit_difference(a.ring, b.ring); !d.empty()) return "main ring, " + d;
    if (auto d = bit_difference(a.secondary, b.secondary); !d.empty()) return "secondary ring, " + d;
    return "";
}

// Runs f with the thread's MXCSR set to the given value, then restores it.
template <class F>
void with_mxcsr(std::uint32_t value, F&& f) {
    const std::uint32_t saved = _mm_getcsr();
    _mm_setcsr(value);
    f();
    _mm_setcsr(saved);
}

}  // namespace air::test
