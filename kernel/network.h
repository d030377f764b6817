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
// nothing, but where the processor has AVX (x86-64) it checks once per
// call whether the stations lie so that four frames of the stations from
// the taps on can run at once with the same result, and then does so.
//
// The stages and loops are in kernel/network_stages.h, built once here for
// the library's instruction set and, on x86-64, once more for AVX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernel/coefficient_fields.h"
#include "kernel/mixer_records.h"
#include "kernel/tap_fields.h"
#include "numeric/denormal_offset.h"
#include "numeric/frame_quad.h"
#include "numeric/precision.h"

#if defined(AIR_FOUR_FRAMES)
#include <emmintrin.h>

#include <cstring>
#endif

namespace air {
#include "kernel/network_stages.h"
}  // namespace air

#if defined(AIR_FOUR_FRAMES)
#pragma GCC push_options
#pragma GCC target("avx")
#define AIR_FOUR_FRAME_LOOP 1
namespace air::avx {
#include "kernel/network_stages.h"
}  // namespace air::avx
#undef AIR_FOUR_FRAME_LOOP
#pragma GCC pop_options
#endif

namespace air {

// Which frame loops a call may take: the one-frame loop, or the four-frame
// loop where the block allows it (tests compare the two).
enum class FrameLoops { one_frame, four_frames_where_allowed };

#if defined(AIR_FOUR_FRAMES)
// Whether the processor runs AVX (with the system saving its registers),
// asked once when the library loads.
inline const bool k_processor_has_avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
inline FrameLoops chosen_frame_loops() {
    return k_processor_has_avx ? FrameLoops::four_frames_where_allowed : FrameLoops::one_frame;
}
#else
inline FrameLoops chosen_frame_loops() { return FrameLoops::one_frame; }
#endif

// One call of GuitarAirMixerProc for the build's family, environment policy
// and offset, with the frame loops given.
template <class Family, class Environment, class Offset>
[[gnu::always_inline]] inline void process_block_with(FrameLoops loops, const MixerChannelBuffer* inputs,
                                                      std::int32_t frame_count, const MixerChannelBuffer* outputs,
                                                      std::int32_t channel_count, std::int32_t* frame_count_out,
                                                      const MixerCoefficients* coefficients, MixerState* state,
                                                      const MixerDelayMemory* delay) {
    [[maybe_unused]] const Environment environment{};  // entry here, exit on every return below
    *frame_count_out = frame_count;
    if (channel_count != 2) return;
    // Without a frame the histories stay as they are, bit for bit: loading
    // them into the x87 registers and back would quieten a signalling NaN.
    if (frame_count <= 0) return;
    using Loops = Network<Family, Offset>;
#if defined(AIR_FOUR_FRAMES)
    if constexpr (Loops::k_packed) {
        if (loops == FrameLoops::four_frames_where_allowed &&
            Loops::four_frames_apply(inputs, frame_count, outputs, *coefficients)) {
            avx::Network<Family, Offset>::run_four_frames(inputs, frame_count, outputs, *coefficients, *state, *delay);
            return;
        }
    }
#else
    (void)loops;
#endif
    Loops::run(inputs, frame_count, outputs, *coefficients, *state, *delay);
}

// One call of GuitarAirMixerProc, with the loops the processor allows.
template <class Family, class Environment, class Offset>
[[gnu::always_inline]] inline void process_block(const MixerChannelBuffer* inputs, std::int32_t frame_count,
                                                 const MixerChannelBuffer* outputs, std::int32_t channel_count,
                                                 std::int32_t* frame_count_out, const MixerCoefficients* coefficients,
                                                 MixerState* state, const MixerDelayMemory* delay) {
    process_block_with<Family, Environment, Offset>(chosen_frame_loops(), inputs, frame_count, outputs, channel_count,
                                                    frame_count_out, coefficients, state, delay);
}

}  // namespace air
