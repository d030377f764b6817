// The ambience network, written once for every library.
//
// process_block runs one call of GuitarAirMixerProc. Family (numeric/
// precision.h) picks the type of every value in flight and the lane pair
// that carries the two slots of a frame pair together, Environment
// (numeric/fp_environment.h) the MXCSR guard, Offset (numeric/
// denormal_offset.h) whether the anti-denormal offset enters the ten sums
// marked "offset" (one per lane of the five pairs so marked). The frame loop
// has no branch on sample values and calls nothing that is not inlined.
//
// The stations. The main ring is a conveyor: every frame the write position
// w moves down one pair (two floats) and every station with it, while the
// values stay where they were written, so a value written at one station
// reaches the stations above it frames later (a pair written at i in frame n
// is at i + 2d, seen from the stations, in frame n + d). Positions grow to
// the right; each arrow is the coefficient that places the next station.
//
//   w --inline1_offset--> p --inline2_offset--> r --4--> u --tap_offset_1--> t1 ... t20
//     --cross_tap_offset--> q --out_ap_read_offset--> v --out_ap_write_offset--> h
//
//   station  reads                            writes
//   w        the two input samples            send pair (filtered input)
//   p        p, and p+2 (its previous output) p: in-line filter 1, in place
//   r        r, and r+2 (its previous output) r: in-line filter 2, in place
//   s = u+2  secondary ring pair s            secondary pair s + coupled_ap_write_offset
//   u        -                                u: coupled allpass output
//   t1..t20  each tap's pair                  -
//   q        cross-fed tap pair               -
//   v        output allpass, delayed pair     -
//   h        -                                h: output allpass delay input
//
// Stages run in this order within a frame, so a station that reads a pair
// another stage writes in the same frame sees the new value when the writer
// comes first. The host keeps the stretches apart; the kernel checks
// nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernel/coefficient_fields.h"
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

// Fields that the network reads or writes as one pair lie side by side,
// even lane first.
static_assert(offsetof(MixerState, inline1_x1_odd) == offsetof(MixerState, inline1_x1_even) + 4);
static_assert(offsetof(MixerState, inline2_x1_odd) == offsetof(MixerState, inline2_x1_even) + 4);
static_assert(offsetof(MixerCoefficients, send_gain_ch1) == offsetof(MixerCoefficients, send_gain_ch0) + 4);
static_assert(offsetof(MixerCoefficients, dry_0_to_1) == offsetof(MixerCoefficients, dry_0_to_0) + 4);
static_assert(offsetof(MixerCoefficients, dry_1_to_1) == offsetof(MixerCoefficients, dry_1_to_0) + 4);

template <class Record>
float* field_pair_at(Record& record, std::size_t offset) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&record) + offset);
}
template <class Record>
const float* field_pair_at(const Record& record, std::size_t offset) {
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(&record) + offset);
}

// Keeps the memory accesses on each side of it on their own side. Placed
// between taps it stops the compiler from computing all twenty positions and
// widened gains up front and spilling them, which costs about 90
// instructions a frame on 32-bit x86. The arithmetic is unchanged.
[[gnu::always_inline]] inline void keep_in_order() { asm volatile("" ::: "memory"); }

// The frame loop calls nothing: every step below is inlined into it.
#define AIR_STEP [[gnu::always_inline, gnu::nothrow]] static inline

// The weights of the coefficient block as the frame loop uses them, each
// in both lanes, and the taps' positions. WeightsPerFrame reads a weight
// or an offset from the record where the loop uses it, every frame, as the
// 32-bit libraries do; spreading a scalar over both lanes costs nothing
// there. WeightsPerCall widens and spreads every weight once per call into
// a table on the stack, for packed lanes, where spreading costs a
// conversion and a shuffle per weight and frame and both compete with the
// additions; it also sums the tap offsets once. The record is read only,
// and no host may change it during a call, so both give the same values.
template <class WidePair, class SinglePair>
class WeightsPerFrame {
public:
    explicit WeightsPerFrame(const MixerCoefficients& c) : c_(c) {}
    [[gnu::always_inline]] WidePair wide(float MixerCoefficients::*field) const {
        return WidePair(static_cast<typename WidePair::Lane>(c_.*field));
    }
    [[gnu::always_inline]] SinglePair single(float MixerCoefficients::*field) const {
        return SinglePair(as<typename SinglePair::Lane>(c_.*field));
    }
    // Tap k's position (0-based), chained from the previous tap's.
    [[gnu::always_inline]] std::uint32_t tap_position(int k, std::uint32_t, std::uint32_t previous) const {
        return main_position(previous, c_.*k_tap_offsets[k]);
    }
    // (sum.even + w·even, sum.odd − w·odd) of the weight w and the pair.
    [[gnu::always_inline]] WidePair plus_minus_product(WidePair sum, float MixerCoefficients::*field,
                                                       WidePair pair) const {
        return plus_minus(sum, wide(field) * pair);
    }

private:
    const MixerCoefficients& c_;
};

// The weights of the record, as the field table (coefficient_fields.h)
// names them; the rest are positions and the reserved word, never read.
inline constexpr bool is_weight_field(std::size_t index) { return field_kind(index) == FieldKind::gain; }
inline constexpr std::size_t k_coefficient_fields = sizeof(MixerCoefficients) / 4;

// The indices of the weight fields, in record order.
inline constexpr auto k_weight_fields = [] {
    std::array<std::uint8_t, k_coefficient_fields> all{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < k_coefficient_fields; ++i)
        if (is_weight_field(i)) all[n++] = static_cast<std::uint8_t>(i);
    return std::pair{all, n};
}();

template <class WidePair, class SinglePair>
class WeightsPerCall {
public:
    [[gnu::always_inline, gnu::nothrow]] explicit WeightsPerCall(const MixerCoefficients& c) : c_(c) {
        const float* fields = reinterpret_cast<const float*>(&c);
#pragma GCC unroll 72
        for (std::size_t k = 0; k < k_weight_fields.second; ++k) {
            const std::size_t i = k_weight_fields.first[k];
            const auto w = static_cast<typename WidePair::Lane>(fields[i]);
            wide_[i] = WidePair(w);
            signed_[i] = WidePair(w, -w);
            single_[i] = SinglePair(fields[i]);
        }
        std::uint32_t sum = 0;
        for (int k = 0; k < k_tap_count; ++k) {
            sum += static_cast<std::uint32_t>(c.*k_tap_offsets[k]) & ~1u;
            tap_sums_[k] = sum;
        }
    }
    // Tap k's position from the allpass output u directly: masking each
    // step of the chain to an even 16-bit position gives the same as masking
    // u plus the sum of the offsets with their lowest bit cleared (an even
    // base plus an odd offset differs from the even offset below it only in
    // bit 0, which the mask drops), so no tap waits for the one before.
    [[gnu::always_inline]] std::uint32_t tap_position(int k, std::uint32_t u, std::uint32_t) const {
        return (u + tap_sums_[k]) & k_main_pair_mask;
    }
    // The table holds (w, −w) as well: the product with the pair is exact,
    // so adding it is the same as subtracting w·odd, one instruction less.
    [[gnu::always_inline]] WidePair plus_minus_product(WidePair sum, float MixerCoefficients::*field,
                                                       WidePair pair) const {
        return sum + signed_[index(field)] * pair;
    }
    [[gnu::always_inline]] WidePair wide(float MixerCoefficients::*field) const { return wide_[index(field)]; }
    [[gnu::always_inline]] SinglePair single(float MixerCoefficients::*field) const { return single_[index(field)]; }

private:
    [[gnu::always_inline]] std::size_t index(float MixerCoefficients::*field) const {
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(c_.*field)) -
                                        reinterpret_cast<const unsigned char*>(&c_)) /
               4;
    }
    const MixerCoefficients& c_;
    WidePair wide_[k_coefficient_fields];
    WidePair signed_[k_coefficient_fields];
    std::uint32_t tap_sums_[k_tap_count];
    SinglePair single_[k_coefficient_fields];
};

template <class Family, class Offset>
struct Network {
    using Wide = typename Family::Wide;
    using Single = typename Family::Single;
    template <class T>
    using Pair = typename Family::template Pair<T>;
    using Samples = Pair<float>;  // floats as the rings, the state and the buffers hold them
    using SinglePair = Pair<Single>;
    using WidePair = Pair<Wide>;
    using CrossPair = Pair<typename Family::Cross>;
    using HistoryPair = Pair<typename Family::FilterHistory>;
    using SendPair = Pair<typename Family::SendSource>;
    using FilterHistory = typename Family::FilterHistory;
    // Packed lanes (x86-64) take their weights from a per-call table, hold
    // the input filter's histories widened, and need no ordering barrier
    // between taps: sixteen registers hold the taps' values.
    static constexpr bool k_packed = is_packed_pair_v<WidePair>;
    using Weights =
        std::conditional_t<k_packed, WeightsPerCall<WidePair, SinglePair>, WeightsPerFrame<WidePair, SinglePair>>;
    using M = MixerCoefficients;

    AIR_STEP WidePair wide(float v) { return WidePair(static_cast<Wide>(v)); }
    template <class P>
    AIR_STEP WidePair wide(P pair) {
        return as<WidePair>(pair);
    }
    AIR_STEP SinglePair single(float v) { return SinglePair(as<Single>(v)); }
    template <class P>
    AIR_STEP SinglePair single(P pair) {
        return as<SinglePair>(pair);
    }
    AIR_STEP Samples read(const float* ring, std::uint32_t position) { return Samples::read(ring, position); }
    AIR_STEP WidePair read_wide(const float* ring, std::uint32_t position) {
        return read_widened<WidePair>(ring, position);
    }
    template <class P>
    AIR_STEP void write(float* ring, std::uint32_t position, P pair) {
        write_singles(ring, position, pair);
    }

    // The input filter's carried values, held in locals for the whole call;
    // the even lane is channel 1, the odd lane channel 0.
    struct InputHistory {
        Samples x1, x2;
        HistoryPair y2, y1;
    };

    // The output history converts between the state's floats and the
    // family's history type through the family's own registers, so that an
    // x87 build rounds with the x87 unit and never with SSE. A history held
    // as float needs no conversion and is copied as it is, bit for bit.
    AIR_STEP FilterHistory history_from_state(float y) {
        if constexpr (std::is_same_v<FilterHistory, float>)
            return y;
        else
            return as<FilterHistory>(held(static_cast<Wide>(y)));
    }
    AIR_STEP float history_to_state(FilterHistory y) {
        if constexpr (std::is_same_v<FilterHistory, float>)
            return y;
        else
            return as<float>(held(static_cast<Wide>(y)));
    }

    AIR_STEP InputHistory load_histories(const MixerState& s) {
        return {Samples(s.input_x1_ch1, s.input_x1_ch0), Samples(s.input_x2_ch1, s.input_x2_ch0),
                HistoryPair(history_from_state(s.input_y2_ch1), history_from_state(s.input_y2_ch0)),
                HistoryPair(history_from_state(s.input_y1_ch1), history_from_state(s.input_y1_ch0))};
    }

    // The output history narrows to single only here, when the block is
    // written.
    AIR_STEP void store_histories(MixerState& s, const InputHistory& h) {
        s.input_x1_ch0 = odd_lane(h.x1);
        s.input_x2_ch0 = odd_lane(h.x2);
        s.input_y2_ch0 = history_to_state(odd_lane(h.y2));
        s.input_y1_ch0 = history_to_state(odd_lane(h.y1));
        s.input_x1_ch1 = even_lane(h.x1);
        s.input_x2_ch1 = even_lane(h.x2);
        s.input_y2_ch1 = history_to_state(even_lane(h.y2));
        s.input_y1_ch1 = history_to_state(even_lane(h.y1));
    }

    // The five input-filter weights, widened once per call. Held as one
    // value each and spread over both lanes where used, so that the
    // compiler sees both lanes take the same weight.
    struct InputWeights {
        Wide b2, b0, b1, a2, a1;

        explicit InputWeights(const MixerCoefficients& c)
            : b2(c.input_b2), b0(c.input_b0), b1(c.input_b1), a2(c.input_a2), a1(c.input_a1) {}
    };

    // Dry matrix (d0, d1), rounded to single before it joins the wet
    // signal: d0 = dry_0_to_0·x0 + dry_1_to_0·x1, d1 = dry_0_to_1·x0 +
    // dry_1_to_1·x1, the record's two adjacent pairs times one input each.
    // Each lane's two products and sum are formed in one piece.
    AIR_STEP Samples dry_matrix(const MixerCoefficients& c, float x0, float x1) {
        const SinglePair from0 = single(read(field_pair_at(c, offsetof(MixerCoefficients, dry_0_to_0)), 0));
        const SinglePair from1 = single(read(field_pair_at(c, offsetof(MixerCoefficients, dry_1_to_0)), 0));
        return rounded_to_single(lanewise([](auto a, auto b, auto x, auto y) { return a * x + b * y; }, from0, from1,
                                          single(x0), single(x1)));
    }

    // Second-order filter of both channels; returns the doubled sum as held
    // in the family's registers and shifts the histories. Stable only for
    // weights the host keeps stable; nothing is limited here.
    AIR_STEP WidePair input_filter(const InputWeights& w, InputHistory& h, Samples x) {
        WidePair sum = Offset::add(WidePair(w.b2) * wide(h.x2));  // offset 1 and 2
        sum = sum + WidePair(w.b0) * wide(x);
        sum = sum + WidePair(w.b1) * wide(h.x1);
        sum = sum - WidePair(w.a2) * wide(h.y2);
        sum = sum - WidePair(w.a1) * wide(h.y1);
        const WidePair doubled = sum * WidePair(Wide(2));
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = as<HistoryPair>(doubled);
        return doubled;
    }

    // The send pair at w: channel 0 feeds the odd slot, channel 1 the even
    // slot, each times its own gain.
    AIR_STEP void send(const MixerCoefficients& c, float* ring, std::uint32_t w, WidePair filtered) {
        const SinglePair gains = swapped(single(read(field_pair_at(c, offsetof(MixerCoefficients, send_gain_ch0)), 0)));
        write(ring, w, gains * single(as<SendPair>(filtered)));
    }

    // In-line filter 1, in place at p: (b0·x + offset − a1·y) + b1·x1 from
    // single-precision products; its previous output y is the pair above,
    // written one frame earlier, its previous input x1 lives in the state.
    AIR_STEP void inline_filter_1(const Weights& g, MixerState& state, float* ring, std::uint32_t p) {
        float* const previous_input = field_pair_at(state, offsetof(MixerState, inline1_x1_even));
        const Samples x = read(ring, p);
        const Samples x1 = read(previous_input, 0);
        x.write(previous_input, 0);
        const Samples y = read(ring, main_position(p, 2));
        const SinglePair forward = g.single(&M::inline1_b0) * single(x);
        const SinglePair previous = g.single(&M::inline1_b1) * single(x1);
        const SinglePair feedback = g.single(&M::inline1_a1) * single(y);
        write(ring, p, (Offset::add(wide(forward)) - wide(feedback)) + wide(previous));  // offset 3 and 4
    }

    // In-line filter 2, in place at r: (b1·x1 + b0·x) in single, minus
    // a1·y. Its unrounded result feeds the coupled allpass.
    AIR_STEP WidePair inline_filter_2(const Weights& g, MixerState& state, float* ring, std::uint32_t r) {
        float* const previous_input = field_pair_at(state, offsetof(MixerState, inline2_x1_even));
        const Samples x = read(ring, r);
        const Samples x1 = read(previous_input, 0);
        const SinglePair forward = g.single(&M::inline2_b1) * single(x1) + g.single(&M::inline2_b0) * single(x);
        x.write(previous_input, 0);
        const SinglePair feedback = g.single(&M::inline2_a1) * single(read(ring, main_position(r, 2)));
        const WidePair filtered = wide(forward) - wide(feedback);
        write(ring, r, filtered);
        return filtered;
    }

    // The cross products c·(other slot) of an allpass, the odd lane's
    // negated: (c·odd, −c·even) of the delayed pair d.
    // Where the cross products are wide they take the delayed pair as
    // widened for the allpass's sum, else they widen it to their own type.
    AIR_STEP CrossPair cross_products(const Weights& g, float MixerCoefficients::*gain, Samples delayed,
                                      WidePair delayed_wide) {
        if constexpr (std::is_same_v<CrossPair, WidePair>)
            return negate_odd(g.wide(gain) * swapped(delayed_wide));
        else
            return negate_odd(as<CrossPair>(g.single(gain)) * as<CrossPair>(swapped(delayed)));
    }

    // Cross-coupled allpass through the secondary ring, output at u:
    // a = (cross + f·in) + d, delay input in − k·a. Reads its delayed pair
    // before it writes, so a write offset of −2D delays by D frames.
    AIR_STEP void coupled_allpass(const MixerCoefficients& c, const Weights& g, MixerState& state, float* ring,
                                  float* secondary, std::uint32_t u, WidePair in) {
        const std::uint32_t s = secondary_position(u, 2);
        state.secondary_index = static_cast<std::int32_t>(s);
        const Samples d = read(secondary, s);
        const WidePair dw = read_wide(secondary, s);
        const std::uint32_t m = secondary_position(s, c.coupled_ap_write_offset);
        const WidePair cross =
            Offset::add(wide(cross_products(g, &M::coupled_ap_cross_gain, d, dw)));  // offset 5 and 6
        const WidePair f = g.wide(&M::coupled_ap_forward), k = g.wide(&M::coupled_ap_feedback);
        const WidePair out = (cross + f * in) + dw;
        write(secondary, m, in - k * out);
        write(ring, u, out);
    }

    // Twenty chained taps into the pair (tap sum a, tap sum b). Taps 1-5 and
    // 16-20 give +g·even to sum a and −g·odd to sum b; taps 6-15 exchange the
    // slots and drop the sign. Two partial pairs run in tap order, (P, Q)
    // over the odd-numbered taps 1-19 and (R, T) over the even-numbered taps
    // 2-18; tap 20 joins last. The products are exact in double; only the
    // order of the sums rounds. Returns tap 20's position.
    AIR_STEP std::uint32_t tap_sums(const Weights& g, const float* ring, std::uint32_t u, WidePair& sums) {
        WidePair partial[2];
        // Taps 1 and 2 open the partial sums; they negate the odd slot as
        // zero minus the sample.
        const auto open = [&](int k, std::uint32_t t) {
            partial[k] = g.wide(k_tap_gains[k]) * wide(zero_minus_odd(single(read(ring, t))));
        };
        std::uint32_t t = g.tap_position(0, u, u);
        open(0, t);
        t = g.tap_position(1, u, t);
        open(1, t);
        partial[0] = Offset::add(partial[0]);  // offset 7 and 8

        // Over taps 6-15 the partial pairs run with their lanes exchanged,
        // (sum b, sum a), so that each tap's products add lane to lane.
#pragma GCC unroll 17
        for (int k = 2; k < 19; ++k) {
            if constexpr (!k_packed) keep_in_order();
            t = g.tap_position(k, u, t);
            const WidePair pair = read_wide(ring, t);
            WidePair& sum = partial[k & 1];
            if (k == 5 || k == 6 || k == 15 || k == 16) sum = swapped(sum);
            if (k >= 5 && k < 15)
                sum = sum + g.wide(k_tap_gains[k]) * pair;
            else
                sum = g.plus_minus_product(sum, k_tap_gains[k], pair);
        }
        t = g.tap_position(19, u, t);
        sums = g.plus_minus_product(partial[0] + partial[1], k_tap_gains[19], read_wide(ring, t));
        return t;
    }

    // The output allpass's input pair from the tap sums and the cross-fed
    // tap at q: ie = g·(a + b) − co, io = g·((a + a) − (a + b)) + ce, where
    // (ce, co) is cross_tap_gain times the pair at q, in single.
    AIR_STEP WidePair output_input(const Weights& g, const float* ring, std::uint32_t q, WidePair sums) {
        const WidePair tap = wide(g.single(&M::cross_tap_gain) * single(read(ring, q)));
        const Wide a = even_lane(sums), b = odd_lane(sums);
        const Wide sum = a + b;
        const WidePair paths(sum, (a + a) - sum);
        return minus_plus(g.wide(&M::wet_sum_gain) * paths, swapped(tap));
    }

    // Output allpass in the main ring, delayed pair at v, write pair at h:
    // o = (d + cross) + f·in, delay input in − k·o. The even lane's sum is
    // the record's de + c·do, the odd lane's −c·de + do with its operands
    // exchanged, which is the same value (IEEE addition commutes; only
    // the grouping of three terms matters).
    AIR_STEP WidePair output_allpass(const MixerCoefficients& c, const Weights& g, float* ring, std::uint32_t v,
                                     WidePair in) {
        const Samples d = read(ring, v);
        const WidePair dw = read_wide(ring, v);
        const WidePair cross = Offset::add(wide(cross_products(g, &M::out_ap_cross_gain, d, dw)));  // offset 9 and 10
        const WidePair f = g.wide(&M::out_ap_forward), k = g.wide(&M::out_ap_feedback);
        const WidePair out = (dw + cross) + f * in;
        write(ring, main_position(v, c.out_ap_write_offset), in - k * out);
        return out;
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
        const InputWeights input_weights(c);
        const Weights g(c);
        InputHistory history = load_histories(state);

        for (std::int32_t n = 0; n < frame_count; ++n) {
            const float x0 = *in0;
            const float x1 = *in1;
            const Samples dry = dry_matrix(c, x0, x1);

            const WidePair filtered = input_filter(input_weights, history, Samples(x1, x0));
            const std::uint32_t w = main_position(static_cast<std::uint32_t>(state.write_index), -2);
            state.write_index = static_cast<std::int32_t>(w);
            send(c, ring, w, filtered);

            const std::uint32_t p = main_position(w, c.inline1_offset);
            inline_filter_1(g, state, ring, p);
            const std::uint32_t r = main_position(p, c.inline2_offset);
            const WidePair filtered2 = inline_filter_2(g, state, ring, r);
            const std::uint32_t u = main_position(r, 4);
            coupled_allpass(c, g, state, ring, secondary, u, filtered2);

            WidePair sums;
            const std::uint32_t t20 = tap_sums(g, ring, u, sums);

            const std::uint32_t q = main_position(t20, c.cross_tap_offset);
            const WidePair wet =
                output_allpass(c, g, ring, main_position(q, c.out_ap_read_offset), output_input(g, ring, q, sums));
            write_singles(out0, out1, wide(dry) + wet);

            in0 += in0_stride;
            in1 += in1_stride;
            out0 += out0_stride;
            out1 += out1_stride;
        }

        store_histories(state, history);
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
