// The ambience network, written once for every library.
//
// process_block runs one call of GuitarAirMixerProc. Family (numeric/
// precision.h) picks the type of every value in flight, Environment
// (numeric/fp_environment.h) the MXCSR guard, Offset (numeric/
// denormal_offset.h) whether the anti-denormal offset enters the ten sums
// marked "offset". The frame loop has no branch on sample values and calls
// nothing that is not inlined.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/mixer_records.h"
#include "kernel/tap_fields.h"
#include "numeric/precision.h"

namespace air {

// Pair positions are forced even, so that a pair's odd slot always lies
// inside its ring whatever offsets or write index the host passes. For even
// values this is the plain 16-bit and 12-bit wrap.
inline constexpr std::uint32_t k_main_pair_mask = MIXER_MAIN_RING_FLOATS - 2;
inline constexpr std::uint32_t k_secondary_pair_mask = MIXER_SECONDARY_RING_FLOATS - 2;

inline std::uint32_t main_position(std::uint32_t base, std::int32_t offset) {
    return (base + static_cast<std::uint32_t>(offset)) & k_main_pair_mask;
}

inline std::uint32_t secondary_position(std::uint32_t base, std::int32_t offset) {
    return (base + static_cast<std::uint32_t>(offset)) & k_secondary_pair_mask;
}

// The input filter's carried values of one channel, held in locals for the
// whole call.
template <class Family>
struct InputHistory {
    float x1;
    float x2;
    typename Family::FilterHistory y2;
    typename Family::FilterHistory y1;
};

// The output history converts between the state's floats and the family's
// history type through the family's own registers, so that an x87 build
// rounds with the x87 unit and never with SSE. A history held as float
// needs no conversion and is copied as it is, bit for bit.
template <class Family>
typename Family::FilterHistory history_from_state(float y) {
    if constexpr (std::is_same_v<typename Family::FilterHistory, float>)
        return y;
    else
        return as<typename Family::FilterHistory>(held(static_cast<typename Family::Wide>(y)));
}

template <class Family>
float history_to_state(typename Family::FilterHistory y) {
    if constexpr (std::is_same_v<typename Family::FilterHistory, float>)
        return y;
    else
        return as<float>(held(static_cast<typename Family::Wide>(y)));
}

template <class Family>
InputHistory<Family> load_channel(float x1, float x2, float y2, float y1) {
    return {x1, x2, history_from_state<Family>(y2), history_from_state<Family>(y1)};
}

// The output history narrows to single only here, when the block is written.
template <class Family>
void store_histories(MixerState& s, const InputHistory<Family>& h0, const InputHistory<Family>& h1) {
    s.input_x1_ch0 = h0.x1;
    s.input_x2_ch0 = h0.x2;
    s.input_y2_ch0 = history_to_state<Family>(h0.y2);
    s.input_y1_ch0 = history_to_state<Family>(h0.y1);
    s.input_x1_ch1 = h1.x1;
    s.input_x2_ch1 = h1.x2;
    s.input_y2_ch1 = history_to_state<Family>(h1.y2);
    s.input_y1_ch1 = history_to_state<Family>(h1.y1);
}

// The five input-filter weights, widened once per call.
template <class Family>
struct InputWeights {
    using Wide = typename Family::Wide;
    Wide b2, b0, b1, a2, a1;

    explicit InputWeights(const MixerCoefficients& c)
        : b2(c.input_b2), b0(c.input_b0), b1(c.input_b1), a2(c.input_a2), a1(c.input_a1) {}
};

// Keeps the memory accesses on each side of it on their own side. Placed
// between taps it stops the compiler from computing all twenty positions and
// widened gains up front and spilling them, which costs about 90
// instructions a frame on 32-bit x86. The arithmetic is unchanged.
[[gnu::always_inline]] inline void keep_in_order() { asm volatile("" ::: "memory"); }

// The frame loop calls nothing: every step below is inlined into it.
#define AIR_STEP [[gnu::always_inline]] static inline

template <class Family, class Offset>
struct Network {
    using Wide = typename Family::Wide;
    using Single = typename Family::Single;
    using Cross = typename Family::Cross;

    template <class T>
    AIR_STEP Wide wide(T v) {
        return static_cast<Wide>(v);
    }
    template <class T>
    AIR_STEP Single single(T v) {
        return as<Single>(v);
    }

    // Second-order filter of one channel; returns the doubled sum as held in
    // the family's registers and shifts the channel's histories.
    AIR_STEP Wide input_filter(const InputWeights<Family>& w, InputHistory<Family>& h, float x) {
        Wide sum = Offset::add(w.b2 * wide(h.x2));  // offset 1 and 2
        sum = sum + w.b0 * wide(x);
        sum = sum + w.b1 * wide(h.x1);
        sum = sum - w.a2 * wide(h.y2);
        sum = sum - w.a1 * wide(h.y1);
        const Wide doubled = sum * Wide(2);
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = as<typename Family::FilterHistory>(doubled);
        return doubled;
    }

    AIR_STEP Single send(float gain, Wide filtered) {
        return single(gain) * single(as<typename Family::SendSource>(filtered));
    }

    AIR_STEP void run(const MixerChannelBuffer* inputs, std::int32_t frame_count, const MixerChannelBuffer* outputs,
                      const MixerCoefficients& c, MixerState& state, const MixerDelayMemory& delay) {
        const float* in0 = inputs[0].samples;
        const float* in1 = inputs[1].samples;
        float* out0 = outputs[0].samples;
        float* out1 = outputs[1].samples;
        const std::int32_t in0_stride = inputs[0].stride;
        const std::int32_t in1_stride = inputs[1].stride;
        const std::int32_t out0_stride = outputs[0].stride;
        const std::int32_t out1_stride = outputs[1].stride;
        float* const ring = delay.main_ring;
        float* const secondary = delay.secondary_ring;
        const InputWeights<Family> weights(c);
        auto history0 =
            load_channel<Family>(state.input_x1_ch0, state.input_x2_ch0, state.input_y2_ch0, state.input_y1_ch0);
        auto history1 =
            load_channel<Family>(state.input_x1_ch1, state.input_x2_ch1, state.input_y2_ch1, state.input_y1_ch1);

        for (std::int32_t n = 0; n < frame_count; ++n) {
            const float x0 = *in0;
            const float x1 = *in1;

            // Dry matrix, rounded to single before it joins the wet signal.
            const float d0 = as<float>(single(c.dry_0_to_0) * single(x0) + single(c.dry_1_to_0) * single(x1));
            const float d1 = as<float>(single(c.dry_0_to_1) * single(x0) + single(c.dry_1_to_1) * single(x1));

            // Input filter and send. Channel 0 feeds the odd slot.
            const Wide y0 = input_filter(weights, history0, x0);
            const Wide y1 = input_filter(weights, history1, x1);
            const std::uint32_t w = main_position(static_cast<std::uint32_t>(state.write_index), -2);
            state.write_index = static_cast<std::int32_t>(w);
            ring[w + 1] = as<float>(send(c.send_gain_ch0, y0));
            ring[w] = as<float>(send(c.send_gain_ch1, y1));

            // In-line filter 1, in place; its previous output is the pair
            // above, written one frame earlier.
            const std::uint32_t p = main_position(w, c.inline1_offset);
            {
                const float xe = ring[p], xo = ring[p + 1];
                const float x1e = state.inline1_x1_even, x1o = state.inline1_x1_odd;
                state.inline1_x1_even = xe;
                state.inline1_x1_odd = xo;
                const std::uint32_t prev = main_position(p, 2);
                const float ye = ring[prev], yo = ring[prev + 1];
                ring[p] = as<float>(inline1_sum(c, xe, x1e, ye));      // offset 3
                ring[p + 1] = as<float>(inline1_sum(c, xo, x1o, yo));  // offset 4
            }

            // In-line filter 2; its unrounded result feeds the coupled allpass.
            const std::uint32_t r = main_position(p, c.inline2_offset);
            Wide ue, uo;
            {
                const float xe = ring[r], xo = ring[r + 1];
                const float x1e = state.inline2_x1_even, x1o = state.inline2_x1_odd;
                const Single fe = single(c.inline2_b1) * single(x1e) + single(c.inline2_b0) * single(xe);
                const Single fo = single(c.inline2_b1) * single(x1o) + single(c.inline2_b0) * single(xo);
                state.inline2_x1_even = xe;
                state.inline2_x1_odd = xo;
                const std::uint32_t prev = main_position(r, 2);
                const Single fbe = single(c.inline2_a1) * single(ring[prev]);
                const Single fbo = single(c.inline2_a1) * single(ring[prev + 1]);
                ue = wide(fe) - wide(fbe);
                uo = wide(fo) - wide(fbo);
                ring[r] = as<float>(ue);
                ring[r + 1] = as<float>(uo);
            }

            // Cross-coupled allpass through the secondary ring; output at u.
            const std::uint32_t u = main_position(r, 4);
            {
                const std::uint32_t s = secondary_position(u, 2);
                state.secondary_index = static_cast<std::int32_t>(s);
                const float de = secondary[s], dod = secondary[s + 1];
                const std::uint32_t m = secondary_position(s, c.coupled_ap_write_offset);
                const Wide cross_e = Offset::add(wide(cross(c.coupled_ap_cross_gain, dod)));  // offset 5
                const Wide cross_o = Offset::add(wide(-cross(c.coupled_ap_cross_gain, de)));  // offset 6
                const Wide f = wide(c.coupled_ap_forward), k = wide(c.coupled_ap_feedback);
                const Wide ae = (cross_e + f * ue) + wide(de);
                const Wide ao = (cross_o + f * uo) + wide(dod);
                secondary[m] = as<float>(ue - k * ae);
                secondary[m + 1] = as<float>(uo - k * ao);
                ring[u] = as<float>(ae);
                ring[u + 1] = as<float>(ao);
            }

            // Tap network.
            Wide sum_a, sum_b;
            const std::uint32_t t20 = tap_sums(c, ring, u, sum_a, sum_b);  // offsets 7 and 8

            // Cross-fed tap, output allpass in the main ring, then the outputs.
            const std::uint32_t q = main_position(t20, c.cross_tap_offset);
            const Wide ce = wide(single(c.cross_tap_gain) * single(ring[q]));
            const Wide co = wide(single(c.cross_tap_gain) * single(ring[q + 1]));
            const Wide g = wide(c.wet_sum_gain);
            const Wide sum = sum_a + sum_b;
            const Wide ie = g * sum - co;
            const Wide io = g * ((sum_a + sum_a) - sum) + ce;

            const std::uint32_t v = main_position(q, c.out_ap_read_offset);
            const float de = ring[v], dod = ring[v + 1];
            const Wide cross_e = Offset::add(wide(cross(c.out_ap_cross_gain, dod)));  // offset 9
            const Wide cross_o = Offset::add(wide(-cross(c.out_ap_cross_gain, de)));  // offset 10
            const Wide f = wide(c.out_ap_forward), k = wide(c.out_ap_feedback);
            const Wide oe = (wide(de) + cross_e) + f * ie;
            const Wide oo = (cross_o + wide(dod)) + f * io;
            const std::uint32_t h = main_position(v, c.out_ap_write_offset);
            ring[h] = as<float>(ie - k * oe);
            ring[h + 1] = as<float>(io - k * oo);

            *out0 = as<float>(wide(d0) + oe);
            *out1 = as<float>(wide(d1) + oo);

            in0 += in0_stride;
            in1 += in1_stride;
            out0 += out0_stride;
            out1 += out1_stride;
        }

        store_histories(state, history0, history1);
    }

    // (b0·x + offset − a1·y) + b1·x1, from single-precision products.
    AIR_STEP Wide inline1_sum(const MixerCoefficients& c, float x, float x1, float y) {
        const Single forward = single(c.inline1_b0) * single(x);
        const Single previous = single(c.inline1_b1) * single(x1);
        const Single feedback = single(c.inline1_a1) * single(y);
        return (Offset::add(wide(forward)) - wide(feedback)) + wide(previous);
    }

    AIR_STEP Cross cross(float gain, float delayed) { return static_cast<Cross>(gain) * static_cast<Cross>(delayed); }

    // Twenty chained taps into two sums. Taps 1-5 and 16-20 give +g·even to
    // sum a and −g·odd to sum b; taps 6-15 exchange the slots and drop the
    // sign. Four partial sums run in tap order: P and Q over the odd-numbered
    // taps 1-19, R and T over the even-numbered taps 2-18; tap 20 joins last.
    // Returns tap 20's position.
    AIR_STEP std::uint32_t tap_sums(const MixerCoefficients& c, const float* ring, std::uint32_t u, Wide& sum_a,
                                    Wide& sum_b) {
        Wide partial_a[2], partial_b[2];  // [0]: P, Q (odd taps); [1]: R, T (even taps)
        // Taps 1 and 2 open the partial sums; they negate the odd slot as
        // zero minus the sample.
        const auto open = [&](int k, std::uint32_t t) {
            const Wide g = wide(c.*k_tap_gains[k]);
            partial_a[k] = g * wide(ring[t]);
            partial_b[k] = g * wide(single(0.0f) - single(ring[t + 1]));
        };
        std::uint32_t t = main_position(u, c.*k_tap_offsets[0]);
        open(0, t);
        t = main_position(t, c.*k_tap_offsets[1]);
        open(1, t);
        partial_a[0] = Offset::add(partial_a[0]);
        partial_b[0] = Offset::add(partial_b[0]);

#pragma GCC unroll 17
        for (int k = 2; k < 19; ++k) {
            keep_in_order();
            t = main_position(t, c.*k_tap_offsets[k]);
            const Wide g = wide(c.*k_tap_gains[k]);
            const Wide even = g * wide(ring[t]);
            const Wide odd = g * wide(ring[t + 1]);
            Wide& a = partial_a[k & 1];
            Wide& b = partial_b[k & 1];
            if (k >= 5 && k < 15) {
                a = a + odd;
                b = b + even;
            } else {
                a = a + even;
                b = b - odd;
            }
        }
        t = main_position(t, c.*k_tap_offsets[19]);
        const Wide g20 = wide(c.*k_tap_gains[19]);
        sum_a = (partial_a[0] + partial_a[1]) + g20 * wide(ring[t]);
        sum_b = (partial_b[0] + partial_b[1]) - g20 * wide(ring[t + 1]);
        return t;
    }
};

// One call of GuitarAirMixerProc for the build's family, environment policy
// and offset.
template <class Family, class Environment, class Offset>
[[gnu::always_inline]] inline void process_block(const MixerChannelBuffer* inputs, std::int32_t frame_count,
                                                 const MixerChannelBuffer* outputs, std::int32_t channel_count,
                                                 std::int32_t* frame_count_out, const MixerCoefficients* coefficients,
                                                 MixerState* state, const MixerDelayMemory* delay) {
    [[maybe_unused]] const Environment environment{};  // entry here, exit on every return below
    *frame_count_out = frame_count;
    if (channel_count != 2) return;
    // Without a frame the histories stay as they are, bit for bit: loading
    // them into the x87 registers and back would quieten a signalling NaN.
    if (frame_count <= 0) return;
    Network<Family, Offset>::run(inputs, frame_count, outputs, *coefficients, *state, *delay);
}

}  // namespace air
