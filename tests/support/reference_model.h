// A slow, plainly written model of the network, written from the stage
// descriptions and independent of kernel/: it keeps the whole instance in
// its own members and spells out every stage with the family's types. The
// tests compare the libraries against it bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/mixer_records.h"

namespace model {

// Rounds through memory, so an x87 register value really is narrowed.
inline float round_single(long double v) {
    volatile float f = static_cast<float>(v);
    return f;
}
inline float round_single(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}
// Float-typed arithmetic results pass straight through; they are already the single-precision
// value that gets stored.
inline float round_single(float v) { return v; }
// Used only for the in-call output history of families that set x87_history, where feedback keeps
// double precision instead of single.
inline double round_double(long double v) {
    volatile double d = static_cast<double>(v);
    return d;
}

// Roles of values in flight, per family.
struct Sse2Family {
    using Wide = double;
    using Single = float;
    using Cross = double;
    static constexpr bool x87_history = false;
};
// Sums run in long double, yet single-stage and cross products are float, so the same formula can
// end in different bits from the other two families.
struct MixedFamily {
    using Wide = long double;
    using Single = float;
    using Cross = float;
    static constexpr bool x87_history = false;
};
struct X87Family {
    using Wide = long double;
    using Single = long double;
    using Cross = long double;
    // Selects double-rounded feedback in the input filter and lets the send gain multiply the
    // filter result before that result is narrowed.
    static constexpr bool x87_history = true;
};

// Built from its bit pattern, so no decimal conversion can alter the value that every sum starts
// with.
inline double offset_value() {
    const std::uint64_t bits = 0x3AF357C2A0000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Everything that outlives a call. Coefficients, state and both rings start at zero, and a test
// fills in c before it runs the model.
struct Instance {
    MixerCoefficients c{};
    MixerState state{};
    std::vector<float> ring = std::vector<float>(MIXER_MAIN_RING_FLOATS);
    std::vector<float> secondary = std::vector<float>(MIXER_SECONDARY_RING_FLOATS);
};

// F sets the precision of each intermediate, WithOffset whether the sums get the small offset. The
// order of additions is part of the result: regrouping terms that are equal on paper can change
// the last bit.
template <class F, bool WithOffset>
class Model {
public:
    using W = typename F::Wide;
    using S = typename F::Single;
    using C = typename F::Cross;

    explicit Model(Instance& instance) : m_(instance) {}

    // One call over frame_count frames of contiguous stereo samples.
    void call(const float* in0, const float* in1, float* out0, float* out1, int frame_count) {
        // Input histories are loaded into locals here and stored back after the last frame, while
        // ring positions and in-line filter state are updated in m_ every frame. Both inputs of a
        // frame are read before its outputs are written, so rendering in place works.
        const MixerCoefficients& c = m_.c;
        MixerState& st = m_.state;
        const W b2 = c.input_b2, b0 = c.input_b0, b1 = c.input_b1, a2 = c.input_a2, a1 = c.input_a1;
        // Output histories as the family holds them within a call.
        float hx1[2] = {st.input_x1_ch0, st.input_x1_ch1};
        float hx2[2] = {st.input_x2_ch0, st.input_x2_ch1};
        W hy1[2] = {st.input_y1_ch0, st.input_y1_ch1};
        W hy2[2] = {st.input_y2_ch0, st.input_y2_ch1};

        for (int n = 0; n < frame_count; ++n) {
            const float x[2] = {in0[n], in1[n]};
            float dry[2];
            dry[0] = round_single(S(c.dry_0_to_0) * S(x[0]) + S(c.dry_1_to_0) * S(x[1]));
            dry[1] = round_single(S(c.dry_0_to_1) * S(x[0]) + S(c.dry_1_to_1) * S(x[1]));

            W reg[2];
            for (int ch = 0; ch < 2; ++ch) {
                // The five products accumulate one at a time in W, and the sum is then doubled, so
                // the stored coefficients act at twice their value: acc = 0.25 gives reg = 0.5.
                W acc = plus_offset(b2 * W(hx2[ch]));
                acc += b0 * W(x[ch]);
                acc += b1 * W(hx1[ch]);
                acc -= a2 * hy2[ch];
                acc -= a1 * hy1[ch];
                reg[ch] = acc * W(2);
                hx2[ch] = hx1[ch];
                hx1[ch] = x[ch];
                hy2[ch] = hy1[ch];
                // Feedback in the next frame sees this rounded value, not reg.
                if constexpr (F::x87_history)
                    hy1[ch] = W(round_double(reg[ch]));
                else
                    hy1[ch] = W(round_single(reg[ch]));
            }
            // The ring fills downwards in even steps, so older pairs lie at higher positions. A
            // write_index of 0 wraps to 65534, and the next frame uses 65532.
            const std::uint32_t w = (std::uint32_t(st.write_index) - 2u) & 0xFFFEu;
            st.write_index = int32_t(w);
            if constexpr (F::x87_history) {
                // Channel 0 goes to the odd slot and channel 1 to the even one; the later stages
                // name their values by slot, not by channel.
                ring(w + 1) = round_single(S(c.send_gain_ch0) * reg[0]);
                ring(w) = round_single(S(c.send_gain_ch1) * reg[1]);
            } else {
                ring(w + 1) = round_single(S(c.send_gain_ch0) * S(round_single(reg[0])));
                ring(w) = round_single(S(c.send_gain_ch1) * S(round_single(reg[1])));
            }

            // In-line filter 1 at p.
            const std::uint32_t p = pos(w + std::uint32_t(c.inline1_offset));
            // Both inputs are copied before the filter overwrites them in place. The raw pair has
            // to be kept in the state, since the ring will hold only the output.
            const float x1p[2] = {ring(p), ring(p + 1)};
            const float prev1[2] = {st.inline1_x1_even, st.inline1_x1_odd};
            st.inline1_x1_even = x1p[0];
            st.inline1_x1_odd = x1p[1];
            // With a fixed offset p drops by two each frame, so p + 2 holds the pair this filter
            // wrote one frame ago: p = 100 now, 98 next time. No output history is needed in the
            // state.
            const float y1p[2] = {ring(pos(p + 2)), ring(pos(p + 2) + 1)};
            for (int slot = 0; slot < 2; ++slot) {
                const S prod_b0 = S(c.inline1_b0) * S(x1p[slot]);
                const S prod_b1 = S(c.inline1_b1) * S(prev1[slot]);
                const S prod_a1 = S(c.inline1_a1) * S(y1p[slot]);
                ring(p + slot) = round_single((plus_offset(W(prod_b0)) - W(prod_a1)) + W(prod_b1));
            }

            // In-line filter 2 at r; u2 stays unrounded for the allpass.
            const std::uint32_t r = pos(p + std::uint32_t(c.inline2_offset));
            const float x2p[2] = {ring(r), ring(r + 1)};
            const float prev2[2] = {st.inline2_x1_even, st.inline2_x1_odd};
            S ff[2];
            // The feedforward sum is formed in S before the state takes the new inputs, and the
            // feedback is subtracted in W. Unlike filter 1, this one adds no offset.
            for (int slot = 0; slot < 2; ++slot)
                ff[slot] = S(c.inline2_b1) * S(prev2[slot]) + S(c.inline2_b0) * S(x2p[slot]);
            st.inline2_x1_even = x2p[0];
            st.inline2_x1_odd = x2p[1];
            const float y2p[2] = {ring(pos(r + 2)), ring(pos(r + 2) + 1)};
            W u2[2];
            for (int slot = 0; slot < 2; ++slot) {
                const S fb = S(c.inline2_a1) * S(y2p[slot]);
                u2[slot] = W(ff[slot]) - W(fb);
                ring(r + slot) = round_single(u2[slot]);
            }

            // Coupled allpass.
            const std::uint32_t u = pos(r + 4);
            // The secondary index follows from the main position and wraps at 4096: u = 0x1FFE
            // gives s = 0. The value stored in the state is a record; the model does not read it
            // back.
            const std::uint32_t s = (u + 2) & 0xFFEu;
            st.secondary_index = int32_t(s);
            const float del[2] = {sec(s), sec(s + 1)};
            const std::uint32_t mw = (s + std::uint32_t(c.coupled_ap_write_offset)) & 0xFFEu;
            {
                // Each slot receives the other slot's delayed value, with the sign flipped on the
                // odd side only. The product is rounded to C before it is widened.
                const C cg = C(c.coupled_ap_cross_gain);
                const C cross_even = cg * C(del[1]);
                const C cross_odd = -(cg * C(del[0]));
                const W f = c.coupled_ap_forward, k = c.coupled_ap_feedback;
                const W ae = (plus_offset(W(cross_even)) + f * u2[0]) + W(del[0]);
                const W ao = (plus_offset(W(cross_odd)) + f * u2[1]) + W(del[1]);
                // The feedback uses the unrounded ae and ao; narrowing happens only as the values
                // enter the rings.
                sec(mw) = round_single(u2[0] - k * ae);
                sec(mw + 1) = round_single(u2[1] - k * ao);
                ring(u) = round_single(ae);
                ring(u + 1) = round_single(ao);
            }

            // Taps.
            const std::int32_t* const tap_off[20] = {
                &c.tap_offset_1,  &c.tap_offset_2,  &c.tap_offset_3,  &c.tap_offset_4,  &c.tap_offset_5,
                &c.tap_offset_6,  &c.tap_offset_7,  &c.tap_offset_8,  &c.tap_offset_9,  &c.tap_offset_10,
                &c.tap_offset_11, &c.tap_offset_12, &c.tap_offset_13, &c.tap_offset_14, &c.tap_offset_15,
                &c.tap_offset_16, &c.tap_offset_17, &c.tap_offset_18, &c.tap_offset_19, &c.tap_offset_20};
            const float* const tap_gain[20] = {&c.tap_gain_1,  &c.tap_gain_2,  &c.tap_gain_3,  &c.tap_gain_4,
                                               &c.tap_gain_5,  &c.tap_gain_6,  &c.tap_gain_7,  &c.tap_gain_8,
                                               &c.tap_gain_9,  &c.tap_gain_10, &c.tap_gain_11, &c.tap_gain_12,
                                               &c.tap_gain_13, &c.tap_gain_14, &c.tap_gain_15, &c.tap_gain_16,
                                               &c.tap_gain_17, &c.tap_gain_18, &c.tap_gain_19, &c.tap_gain_20};
            // Each tap offset counts from the tap before, not from u: with u = 100, offsets 10 and
            // 6 read at 110 and 116. Changing one offset therefore moves every later tap.
            std::uint32_t t[21];
            t[0] = u;
            W contribution_a[21], contribution_b[21];
            for (int k = 1; k <= 20; ++k) {
                t[k] = pos(t[k - 1] + std::uint32_t(*tap_off[k - 1]));
                const W g = *tap_gain[k - 1];
                const W even = ring(t[k]);
                const float odd_f = ring(t[k] + 1);
                // Taps 6 to 15 swap the slots. With g = 0.5, even = 0.2 and odd = 0.4, a middle
                // tap gives a = 0.2 and b = 0.1, an outer one a = 0.1 and b = -0.2.
                const bool middle = k >= 6 && k <= 15;
                if (middle) {
                    contribution_a[k] = g * W(odd_f);
                    contribution_b[k] = g * even;
                } else {
                    // For taps 1 and 2 the form of b matters when odd is +0: with a positive gain,
                    // 0 - odd gives +0, while negating the product would give -0.
                    contribution_a[k] = g * even;
                    // Taps 1 and 2 start their partial sums with g·(0 − o).
                    contribution_b[k] = k <= 2 ? g * W(S(0.0f) - S(odd_f)) : -(g * W(odd_f));
                }
            }
            // Odd and even taps are summed apart, and tap 20 joins only after the halves meet. The
            // offset enters the odd halves alone.
            W P = plus_offset(contribution_a[1]), Q = plus_offset(contribution_b[1]);
            W R = contribution_a[2], T = contribution_b[2];
            for (int k = 3; k <= 19; k += 2) {
                P += contribution_a[k];
                Q += contribution_b[k];
            }
            for (int k = 4; k <= 18; k += 2) {
                R += contribution_a[k];
                T += contribution_b[k];
            }
            const W tap_a = (P + R) + contribution_a[20];
            const W tap_b = (Q + T) + contribution_b[20];

            // Output stage.
            const std::uint32_t q = pos(t[20] + std::uint32_t(c.cross_tap_offset));
            const S ce = S(c.cross_tap_gain) * S(ring(q));
            const S co = S(c.cross_tap_gain) * S(ring(q + 1));
            const W g = c.wet_sum_gain;
            const W in_e = g * (tap_a + tap_b) - W(co);
            // On paper this is g * (a - b), written through the shared sum to round alike: a = 3
            // and b = 1 give 6 - 4 = 2.
            const W in_o = g * ((tap_a + tap_a) - (tap_a + tap_b)) + W(ce);
            const std::uint32_t v = pos(q + std::uint32_t(c.out_ap_read_offset));
            const float od[2] = {ring(v), ring(v + 1)};
            const C og = C(c.out_ap_cross_gain);
            const W oce = plus_offset(W(og * C(od[1])));
            const W oco = plus_offset(W(-(og * C(od[0]))));
            const W f = c.out_ap_forward, k = c.out_ap_feedback;
            // The delayed sample and the cross term are added first and the forward term last, a
            // different order from the coupled allpass.
            const W oe = (W(od[0]) + oce) + f * in_e;
            const W oo = (oco + W(od[1])) + f * in_o;
            const std::uint32_t h = pos(v + std::uint32_t(c.out_ap_write_offset));
            ring(h) = round_single(in_e - k * oe);
            ring(h + 1) = round_single(in_o - k * oo);
            out0[n] = round_single(W(dry[0]) + oe);
            out1[n] = round_single(W(dry[1]) + oo);
        }

        st.input_x1_ch0 = hx1[0];
        st.input_x2_ch0 = hx2[0];
        // Histories narrow to float between calls. For the x87 family this drops bits that were
        // kept inside the call, so splitting a render into different block sizes can change its
        // output.
        st.input_y1_ch0 = round_single(hy1[0]);
        st.input_y2_ch0 = round_single(hy2[0]);
        st.input_x1_ch1 = hx1[1];
        st.input_x2_ch1 = hx2[1];
        st.input_y1_ch1 = round_single(hy1[1]);
        st.input_y2_ch1 = round_single(hy2[1]);
    }

private:
    // Without the offset nothing is added: x + 0 would turn -0 into +0.
    static W plus_offset(W x) {
        if constexpr (WithOffset) return x + W(offset_value());
        return x;
    }
    // Wraps at 65536 and clears the lowest bit, so the result is always an even slot: 65543
    // becomes 6. Unsigned wraparound also lets a negative offset work.
    static std::uint32_t pos(std::uint32_t p) { return p & 0xFFFEu; }
    // The checked access throws on an index outside the ring instead of reading stray memory.
    float& ring(std::uint32_t i) { return m_.ring.at(i); }
    float& sec(std::uint32_t i) { return m_.secondary.at(i); }

    // Not owned: the instance must outlive the model, and a later model on the same instance
    // continues from its state.
    Instance& m_;
};

}  // namespace model
