// The network's stages and frame loops. kernel/network.h includes this
// file once into namespace air, built for the library's instruction set,
// and on x86-64 once more into air::avx, every function there built for
// AVX: the same text, so the same operations in the same order, the one
// copy the processors without AVX run and the other the four-frame loop
// that processors with it run.
//
// No include guard: each inclusion is one copy, the AVX one with
// AIR_FOUR_FRAME_LOOP defined, which adds the four-frame loop. Everything it
// uses is included by kernel/network.h first.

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

// The indices of the weight fields, in record order.
inline constexpr auto k_weight_fields = [] {
    std::array<std::uint8_t, k_coefficient_words> all{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < k_coefficient_words; ++i)
        if (is_weight_field(i)) all[n++] = static_cast<std::uint8_t>(i);
    return std::pair{all, n};
}();

// Whether tap k (0 for tap 1) adds +g·even and −g·odd of its pair to its
// partial sum (taps 3-5 and 16-20), rather than g times the pair (the
// others; tap_sums).
inline constexpr bool tap_takes_sign(int k) { return k >= 2 && (k < 5 || k >= 15); }

// The tap (0 for tap 1) whose gain is word i of the record, or -1.
inline constexpr int tap_of_word(std::size_t i) {
    constexpr std::size_t first = offsetof(MixerCoefficients, tap_gain_1) / 4;
    static_assert(offsetof(MixerCoefficients, tap_gain_20) == offsetof(MixerCoefficients, tap_gain_1) + 8 * 19,
                  "a tap's gain every second word");
    return i >= first && i < first + 2 * k_tap_count && (i - first) % 2 == 0 ? static_cast<int>(i - first) / 2 : -1;
}

// Whether the stages read the weight of record word i in single precision
// (the in-line filters' and the cross-fed tap's) where the lanes are packed,
// rather than widened: with packed lanes the cross products are wide.
inline constexpr bool read_in_single(std::size_t i) {
    return (i >= offsetof(MixerCoefficients, inline1_b0) / 4 && i <= offsetof(MixerCoefficients, inline2_a1) / 4 &&
            i != offsetof(MixerCoefficients, inline2_offset) / 4) ||
           i == offsetof(MixerCoefficients, cross_tap_gain) / 4;
}

template <class WidePair, class SinglePair>
class WeightsPerCall {
public:
    [[gnu::always_inline, gnu::nothrow]] explicit WeightsPerCall(const MixerCoefficients& c) : c_(c) {
        const float* fields = reinterpret_cast<const float*>(&c);
#pragma GCC unroll 72
        for (std::size_t k = 0; k < k_weight_fields.second; ++k) {
            const std::size_t i = k_weight_fields.first[k];
            const auto w = static_cast<typename WidePair::Lane>(fields[i]);
#if defined(AIR_FOUR_FRAME_LOOP)
            // The four-frame loop's frames one at a time read the weights
            // from the first in-line filter's to the output allpass's, each
            // only as the stages take it: in single, with its sign (a tap
            // as tap_sums takes it) or widened.
            if (i < offsetof(MixerCoefficients, inline1_b0) / 4 || i > offsetof(MixerCoefficients, out_ap_feedback) / 4)
                continue;
            const int tap = tap_of_word(i);
            if (read_in_single(i))
                single_[i] = SinglePair(fields[i]);
            else if (tap >= 0 && tap_takes_sign(tap))
                signed_[i] = WidePair(w, -w);
            else
                wide_[i] = WidePair(w);
#else
            wide_[i] = WidePair(w);
            signed_[i] = WidePair(w, -w);
            single_[i] = SinglePair(fields[i]);
#endif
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
    // Tap k's distance from u, the offsets summed with their lowest bits cleared.
    [[gnu::always_inline]] std::uint32_t tap_sum(int k) const { return tap_sums_[k]; }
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
    WidePair wide_[k_coefficient_words];
    WidePair signed_[k_coefficient_words];
    std::uint32_t tap_sums_[k_tap_count];
    SinglePair single_[k_coefficient_words];
};

#if defined(AIR_FOUR_FRAMES)
// The weights of the stations from the taps on, for four frames at once:
// widened and spread over every lane once per call, from the per-call
// table, as WeightsPerCall holds them for one frame; the positions as it
// gives them.
class WeightsPerBatch {
public:
    using WidePair = QuadDoubles;
    using SinglePair = QuadSingles;

    template <class PairWeights>
    [[gnu::always_inline, gnu::nothrow]] WeightsPerBatch(const MixerCoefficients& c, const PairWeights& g) : c_(c) {
        spread(reinterpret_cast<const float*>(&c), std::make_index_sequence<k_slots>{});
        for (int k = 0; k < k_tap_count; ++k) tap_sums_[k] = g.tap_sum(k);
    }
    // Tap k's position from u, as WeightsPerCall gives it while no station
    // has crossed the ring's end since the last place(): u plus the
    // distance place() found, without the mask.
    [[gnu::always_inline]] std::uint32_t tap_position(int k, std::uint32_t u, std::uint32_t) const {
        return u + from_u_[k];
    }
    // The taps' distances from u as they lie now.
    [[gnu::always_inline]] void place(std::uint32_t u) {
        for (int k = 0; k < k_tap_count; ++k) from_u_[k] = ((u + tap_sums_[k]) & k_main_pair_mask) - u;
    }
    [[gnu::always_inline]] QuadDoubles plus_minus_product(QuadDoubles sum, float MixerCoefficients::*field,
                                                          QuadDoubles pair) const {
        return sum + signed_[slot(field)] * pair;
    }
    [[gnu::always_inline]] QuadDoubles wide(float MixerCoefficients::*field) const { return wide_[slot(field)]; }
    [[gnu::always_inline]] QuadSingles single(float MixerCoefficients::*field) const { return single_[slot(field)]; }

private:
    // The weights of the stations from the taps on lie in the record from
    // the first tap's gain to the output allpass's feedback.
    static constexpr std::size_t k_first = offsetof(MixerCoefficients, tap_gain_1) / 4;
    static constexpr std::size_t k_last = offsetof(MixerCoefficients, out_ap_feedback) / 4;
    static constexpr std::size_t k_slots = k_last - k_first + 1;
    [[gnu::always_inline]] std::size_t slot(float MixerCoefficients::*field) const {
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(c_.*field)) -
                                        reinterpret_cast<const unsigned char*>(&c_)) /
                   4 -
               k_first;
    }
    template <std::size_t... Slot>
    [[gnu::always_inline]] void spread(const float* fields, std::index_sequence<Slot...>) {
        (spread_one<Slot>(fields), ...);
    }
    // Each weight is spread only as the stages take it: in single, with its
    // sign (a tap as tap_sums takes it, tap_takes_sign) or widened.
    template <std::size_t Slot>
    [[gnu::always_inline]] void spread_one(const float* fields) {
        if constexpr (is_weight_field(k_first + Slot)) {
            constexpr int tap = tap_of_word(k_first + Slot);
            const float w = fields[k_first + Slot];
            if constexpr (read_in_single(k_first + Slot))
                single_[Slot] = QuadSingles(w);
            else if constexpr (tap >= 0 && tap_takes_sign(tap))
                signed_[Slot] = QuadDoubles(static_cast<double>(w), -static_cast<double>(w));
            else
                wide_[Slot] = QuadDoubles(static_cast<double>(w));
        }
    }
    const MixerCoefficients& c_;
    QuadDoubles wide_[k_slots];
    QuadDoubles signed_[k_slots];
    QuadSingles single_[k_slots];
    std::uint32_t tap_sums_[k_tap_count];
    std::uint32_t from_u_[k_tap_count];
};
#endif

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
    // The shortest call the four-frame loop takes: below it the check and
    // the set-up cost more than the loop saves.
    static constexpr std::int32_t k_four_frames_from = 8;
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
#if defined(AIR_FOUR_FRAME_LOOP)
        return read_widened_vex(ring, position);
#else
        return read_widened<WidePair>(ring, position);
#endif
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

    // How the stations from the taps on see the ring: one frame's pairs
    // (the frame loop's own types), or four frames' pairs at once
    // (FourFrames, numeric/frame_quad.h), the same stages over either.
    struct OneFrame {
        using WidePair = Network::WidePair;
        using SinglePair = Network::SinglePair;
        using Samples = Network::Samples;
        using Weights = Network::Weights;
        AIR_STEP Samples read(const float* ring, std::uint32_t position) { return Samples::read(ring, position); }
        AIR_STEP WidePair read_wide(const float* ring, std::uint32_t position) {
            return Network::read_wide(ring, position);
        }
    };
#if defined(AIR_FOUR_FRAMES)
    struct FourFrames {
        using WidePair = QuadDoubles;
        using SinglePair = QuadSingles;
        using Samples = QuadSingles;
        using Weights = WeightsPerBatch;
        AIR_STEP Samples read(const float* ring, std::uint32_t position) { return Samples::read(ring, position); }
        AIR_STEP WidePair read_wide(const float* ring, std::uint32_t position) {
            return WidePair::read_widened(ring, position);
        }
    };
#endif

    // Offset::add for the lane types of either copy: the policy says
    // whether the offset enters, the addition is built here, so that the
    // AVX-built copy builds it for four frames too.
    template <class T>
    AIR_STEP T with_offset(T value) {
        if constexpr (Offset::k_adds)
            return value + static_cast<T>(k_anti_denormal_offset);
        else
            return value;
    }

    // The cross products c·(other slot) of an allpass, the odd lane's
    // negated: (c·odd, −c·even) of the delayed pair d.
    // Where the cross products are wide they take the delayed pair as
    // widened for the allpass's sum, else they widen it to their own type.
    template <class L = OneFrame>
    AIR_STEP auto cross_products(const typename L::Weights& g, float MixerCoefficients::*gain,
                                 typename L::Samples delayed, typename L::WidePair delayed_wide) {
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
    template <class L = OneFrame>
    AIR_STEP std::uint32_t tap_sums(const typename L::Weights& g, const float* ring, std::uint32_t u,
                                    typename L::WidePair& sums) {
        using Wides = typename L::WidePair;
        Wides partial[2];
        // Taps 1 and 2 open the partial sums; they negate the odd slot as
        // zero minus the sample.
        const auto open = [&](int k, std::uint32_t t) {
            partial[k] =
                g.wide(k_tap_gains[k]) * as<Wides>(zero_minus_odd(as<typename L::SinglePair>(L::read(ring, t))));
        };
        std::uint32_t t = g.tap_position(0, u, u);
        open(0, t);
        t = g.tap_position(1, u, t);
        open(1, t);
        partial[0] = with_offset(partial[0]);  // offset 7 and 8

        // Over taps 6-15 the partial pairs run with their lanes exchanged,
        // (sum b, sum a), so that each tap's products add lane to lane.
#pragma GCC unroll 17
        for (int k = 2; k < 19; ++k) {
            // Four frames' pairs take two registers each: kept in order too.
            if constexpr (!k_packed || !std::is_same_v<L, OneFrame>) keep_in_order();
            t = g.tap_position(k, u, t);
            const Wides pair = L::read_wide(ring, t);
            Wides& sum = partial[k & 1];
            if (k == 5 || k == 6 || k == 15 || k == 16) sum = swapped(sum);
            if (!tap_takes_sign(k))
                sum = sum + g.wide(k_tap_gains[k]) * pair;
            else
                sum = g.plus_minus_product(sum, k_tap_gains[k], pair);
        }
        t = g.tap_position(19, u, t);
        sums = g.plus_minus_product(partial[0] + partial[1], k_tap_gains[19], L::read_wide(ring, t));
        return t;
    }

    // The output allpass's input pair from the tap sums and the cross-fed
    // tap at q: ie = g·(a + b) − co, io = g·((a + a) − (a + b)) + ce, where
    // (ce, co) is cross_tap_gain times the pair at q, in single.
    template <class L = OneFrame>
    AIR_STEP auto output_input(const typename L::Weights& g, const float* ring, std::uint32_t q,
                               typename L::WidePair sums) {
        using Wides = typename L::WidePair;
        const Wides tap = as<Wides>(g.single(&M::cross_tap_gain) * as<typename L::SinglePair>(L::read(ring, q)));
        return minus_plus(g.wide(&M::wet_sum_gain) * sum_and_rest(sums), swapped(tap));
    }

    // Output allpass in the main ring, delayed pair at v, write pair at h:
    // o = (d + cross) + f·in, delay input in − k·o. The even lane's sum is
    // the record's de + c·do, the odd lane's −c·de + do with its operands
    // exchanged, which is the same value (IEEE addition commutes; only
    // the grouping of three terms matters).
    template <class L = OneFrame>
    AIR_STEP auto output_allpass(const MixerCoefficients& c, const typename L::Weights& g, float* ring, std::uint32_t v,
                                 typename L::WidePair in) {
        using Wides = typename L::WidePair;
        const auto d = L::read(ring, v);
        const Wides dw = L::read_wide(ring, v);
        const Wides cross =
            with_offset(as<Wides>(cross_products<L>(g, &M::out_ap_cross_gain, d, dw)));  // offset 9 and 10
        const Wides f = g.wide(&M::out_ap_forward), k = g.wide(&M::out_ap_feedback);
        const Wides out = (dw + cross) + f * in;
        write_singles(ring, main_position(v, c.out_ap_write_offset), in - k * out);
        return out;
    }

    // The stations from the taps on, of the frame (or the four frames) whose
    // coupled allpass wrote at u: the wet output, before the dry signal.
    template <class L = OneFrame>
    AIR_STEP typename L::WidePair wet_part(const MixerCoefficients& c, const typename L::Weights& g, float* ring,
                                           std::uint32_t u) {
        typename L::WidePair sums;
        const std::uint32_t t20 = tap_sums<L>(g, ring, u, sums);
        return output_part<L>(c, g, ring, t20, sums);
    }

    // The stations after the taps: the cross-fed tap and the output allpass,
    // from the tap sums and tap 20's position.
    template <class L = OneFrame>
    AIR_STEP typename L::WidePair output_part(const MixerCoefficients& c, const typename L::Weights& g, float* ring,
                                              std::uint32_t t20, typename L::WidePair sums) {
        const std::uint32_t q = main_position(t20, c.cross_tap_offset);
        return output_allpass<L>(c, g, ring, main_position(q, c.out_ap_read_offset), output_input<L>(g, ring, q, sums));
    }

    // The stations from w to u of one frame of input (x0, x1): the input
    // filter, the send, the in-line filters and the coupled allpass. Returns
    // u, where the coupled allpass wrote.
    AIR_STEP std::uint32_t serial_part(const MixerCoefficients& c, const Weights& g, const InputWeights& input_weights,
                                       InputHistory& history, MixerState& state, float* ring, float* secondary,
                                       float x0, float x1) {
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
        return u;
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
            const std::uint32_t u = serial_part(c, g, input_weights, history, state, ring, secondary, x0, x1);
            const WidePair wet = wet_part(c, g, ring, u);
            write_singles(out0, out1, wide(dry) + wet);

            in0 += in0_stride;
            in1 += in1_stride;
            out0 += out0_stride;
            out1 += out1_stride;
        }

        store_histories(state, history);
    }

#if defined(AIR_FOUR_FRAMES)
    // True where the four-frame loop (run_four_frames) gives what run()
    // gives for this call, bit for bit, and is worth its set-up.
    //
    // That loop keeps every stage's operations but regroups the frame as
    // "the stations from the taps on of frame n, then the stations from w
    // to u of frame n + 1" and runs the first half of four frames at once,
    // then the second half of the next four frames one by one. Frame by
    // frame, the stations from the taps on of frames n + 1 to n + 3 thus
    // come before the stations from w to u of the same and earlier frames
    // of the four, and the four frames' output-allpass writes after all
    // four frames' reads. Every station sits at a fixed distance from w,
    // and w moves down a pair a frame, so two accesses j frames apart meet
    // where their stations lie 2j floats apart; the regrouping changes
    // nothing where no pair so met has a write among it:
    //   - the writes at w, p, r and u against q, v and h, and the reads at
    //     p + 2 and r + 2 against h: 0 to 2 frames, 0, 2 or 4 floats from
    //     the first to the second;
    //   - the same writes against the taps, which the loop reads four
    //     frames ahead (so that their sums overlap the stations from w to
    //     u): 0 to 4 frames, 0 to 8 floats;
    //   - the taps, q and v against h: 1 to 3 frames, 2, 4 or 6 floats.
    // The outputs of four frames are stored after the next four frames'
    // inputs are read; so no output place may be an input place of a
    // later frame. The secondary ring and the state belong to the stations
    // from w to u alone, which keep their order.
    // Called once per call, out of line, so that the one-frame loop around
    // it is built as it is without it.
    [[gnu::noinline, gnu::nothrow]] static bool four_frames_apply(const MixerChannelBuffer* inputs,
                                                                  std::int32_t frame_count,
                                                                  const MixerChannelBuffer* outputs,
                                                                  const MixerCoefficients& c) {
        if (frame_count < k_four_frames_from) return false;
        // Positions from w, modulo the ring, even: the kernel clears bit 0
        // of every offset it adds to an even position.
        const auto step = [](std::int32_t offset) {
            return static_cast<std::uint16_t>(static_cast<std::uint32_t>(offset) & ~1u);
        };
        const std::uint16_t p = step(c.inline1_offset);
        const std::uint16_t r = static_cast<std::uint16_t>(p + step(c.inline2_offset));
        const std::uint16_t u = static_cast<std::uint16_t>(r + 4);
        alignas(16) std::uint16_t late[24];  // the taps, q, v, then h twice
        std::uint16_t t = u;
#pragma GCC unroll 20
        for (int k = 0; k < k_tap_count; ++k) late[k] = t = static_cast<std::uint16_t>(t + step(c.*k_tap_offsets[k]));
        const std::uint16_t q = static_cast<std::uint16_t>(t + step(c.cross_tap_offset));
        const std::uint16_t v = static_cast<std::uint16_t>(q + step(c.out_ap_read_offset));
        const std::uint16_t h = static_cast<std::uint16_t>(v + step(c.out_ap_write_offset));
        late[20] = q;
        late[21] = v;
        late[22] = late[23] = h;
        // A lane is 0xFFFF where its station lies 0 to `most` floats above
        // the given one: subtracting `most` with saturation leaves zero. The
        // loop reads the taps of the next four frames before the second two
        // of this step's stations from w to u: 0 to 4 frames, 8 floats.
        alignas(16)
            const std::uint16_t most[24] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4};
        const __m128i at[3] = {_mm_load_si128(reinterpret_cast<const __m128i*>(late)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(late) + 1),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(late) + 2)};
        const __m128i limit[3] = {_mm_load_si128(reinterpret_cast<const __m128i*>(most)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(most) + 1),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(most) + 2)};
        __m128i near = _mm_setzero_si128();
        // The writes at w, p, r and u; then h + 2, which the taps, q and v
        // must not lie 0 to 4 floats above (h itself is 65534 above it).
        const std::uint16_t from[5] = {0, p, r, u, static_cast<std::uint16_t>(h + 2)};
#pragma GCC unroll 5
        for (int f = 0; f < 5; ++f) {
            const __m128i origin = _mm_set1_epi16(static_cast<short>(from[f]));
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                const __m128i most_here = f < 4 ? limit[i] : _mm_set1_epi16(4);
                const __m128i d = _mm_subs_epu16(_mm_sub_epi16(at[i], origin), most_here);
                near = _mm_or_si128(near, _mm_cmpeq_epi16(d, _mm_setzero_si128()));
            }
        }
        const auto within_four = [](std::uint16_t a, std::uint16_t b) {
            return static_cast<std::uint16_t>(a - b) <= 4;
        };
        if (_mm_movemask_epi8(near) != 0 || within_four(h, static_cast<std::uint16_t>(p + 2)) ||
            within_four(h, static_cast<std::uint16_t>(r + 2)))
            return false;
        const Span in[2] = {Span(inputs[0], frame_count), Span(inputs[1], frame_count)};
        for (int o = 0; o < 2; ++o) {
            const Span out(outputs[o], frame_count);
            for (const Span& i : in)
                if (!no_later_input(out, i)) return false;
        }
        return true;
    }

    // A buffer's stretch of memory over a call, from its lowest byte to
    // above its highest.
    struct Span {
        std::intptr_t first, low, high;
        std::int32_t stride;
        [[gnu::always_inline]] Span(const MixerChannelBuffer& b, std::int32_t n)
            : first(reinterpret_cast<std::intptr_t>(b.samples)), stride(b.stride) {
            const std::intptr_t last = first + std::intptr_t{4} * b.stride * (n - 1);
            low = first < last ? first : last;
            high = (first < last ? last : first) + 4;
        }
    };

    // True when no place of output buffer out is the place of buffer in in a
    // later frame.
    AIR_STEP bool no_later_input(const Span& out, const Span& in) {
        if (out.high <= in.low || in.high <= out.low) return true;
        if (out.stride != in.stride || out.stride == 0) return false;
        // Frame k's output place is frame m's input place where 4·stride·(k - m)
        // is the distance between the buffers.
        const std::intptr_t apart = in.first - out.first;
        const std::intptr_t frame = std::intptr_t{4} * out.stride;
        if (apart % 4 != 0) return false;
        return apart % frame != 0 || apart / frame >= 0;
    }
#endif

#if defined(AIR_FOUR_FRAME_LOOP)
    // The frame loop regrouped (see four_frames_apply, which must hold):
    // after frame 0's stations from w to u, each step runs the stations from
    // the taps on of four frames at once and then the stations from w to u
    // of the next four frames one by one, or of one frame and then the next
    // where four frames' pairs of some station would cross the ring's end.
    // The last frame's stations from the taps on end the call.
    [[gnu::noinline, gnu::nothrow]] static void run_four_frames(const MixerChannelBuffer* inputs,
                                                                std::int32_t frame_count,
                                                                const MixerChannelBuffer* outputs,
                                                                const MixerCoefficients& c, MixerState& state,
                                                                const MixerDelayMemory& delay) {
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
        WeightsPerBatch g4(c, g);
        InputHistory history = load_histories(state);
        // Outputs one float apart each, in two stretches that do not meet:
        // each place takes one store, so the four frames of each may go at once.
        const auto at = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const std::uintptr_t bytes = std::uintptr_t{4} * static_cast<std::uint32_t>(frame_count);
        const bool side_by_side =
            out0_stride == 1 && out1_stride == 1 && (at(out0) + bytes <= at(out1) || at(out1) + bytes <= at(out0));
        // Each frame's dry pair from its input until its output is formed:
        // frame n + j of the four at 8 - 2j, so that the four read as a
        // station at 8 does, and the next four's first at 0.
        alignas(32) float dry[10] = {};

        // One frame's input through the stations from w to u; returns u.
        const auto serial = [&](std::uint32_t dry_at) __attribute__((always_inline)) {
            const float x0 = *in0;
            const float x1 = *in1;
            in0 += in0_stride;
            in1 += in1_stride;
            dry_matrix(c, x0, x1).write(dry, dry_at);
            return serial_part(c, g, input_weights, history, state, ring, secondary, x0, x1);
        };
        // The lowest position of the stations from the taps on, for the
        // frame whose coupled allpass wrote at u.
        const auto lowest = [&](std::uint32_t u) {
            std::uint32_t low = u, t = u;
            for (int k = 0; k < k_tap_count; ++k) {
                t = g.tap_position(k, u, t);
                low = t < low ? t : low;
            }
            const std::uint32_t q = main_position(t, c.cross_tap_offset);
            const std::uint32_t v = main_position(q, c.out_ap_read_offset);
            const std::uint32_t h = main_position(v, c.out_ap_write_offset);
            low = q < low ? q : low;
            low = v < low ? v : low;
            low = h < low ? h : low;
            return static_cast<std::int32_t>(low);
        };

        std::uint32_t u = serial(8);
        // Floats below the lowest station before it wraps: four frames'
        // pairs of a station at x span x - 6 to x + 1.
        std::int32_t room = lowest(u);
        g4.place(u);
        std::int32_t n = 0;  // the next frame whose stations from the taps on run
        // The tap sums of frames n to n + 3 and tap 20's position, where the
        // step before read them ahead.
        bool ahead = false;
        QuadDoubles sums;
        std::uint32_t t20 = 0;
        while (n < frame_count) {
            if (n + 4 <= frame_count && room >= 6) {
                if (!ahead) t20 = tap_sums<FourFrames>(g4, ring, u, sums);
                const QuadDoubles wet = output_part<FourFrames>(c, g4, ring, t20, sums);
                // The next four frames, as far as the call goes, with the
                // taps of the four after them read between them where those
                // lie within the call and their pairs within the ring.
                ahead = n + 8 <= frame_count && room >= 14;
                if (ahead) {
                    const std::uint32_t later_u = main_position(u, -8);
                    u = serial(6);
                    u = serial(4);
                    t20 = tap_sums<FourFrames>(g4, ring, later_u, sums);
                    u = serial(2);
                    u = serial(0);
                } else {
                    const std::int32_t next = frame_count - n - 1 < 4 ? frame_count - n - 1 : 4;
#pragma GCC unroll 1
                    for (std::int32_t j = 1; j <= next; ++j) u = serial(static_cast<std::uint32_t>(8 - 2 * j));
                }
                const QuadDoubles frames = as<QuadDoubles>(QuadSingles::read(dry, 8)) + wet;
                if (side_by_side)
                    write_frames(out0, out1, frames);
                else
                    write_frames(out0, out0_stride, out1, out1_stride, frames);
                std::memcpy(dry + 8, dry, 2 * sizeof(float));
                out0 += std::ptrdiff_t{4} * out0_stride;
                out1 += std::ptrdiff_t{4} * out1_stride;
                n += 4;
                room -= 8;
            } else {
                const WidePair wet = wet_part(c, g, ring, u);
                write_singles(out0, out1, wide(Samples::read(dry, 8)) + wet);
                out0 += out0_stride;
                out1 += out1_stride;
                if (++n < frame_count) u = serial(8);
                room -= 2;
            }
            if (room < 0) {
                room = lowest(u);
                g4.place(u);
            }
        }

        store_histories(state, history);
    }
#endif
};
