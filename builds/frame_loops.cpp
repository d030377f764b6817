/*
 * Instantiates the Sse2Family kernel for two pairs of environment and offset, and gathers each
 * pair's entry points in a table. The one-frame and four-frame entries both go through
 * process_block_with and differ only in the FrameLoops value they pass. The unchecked entry calls
 * the four-frame loop directly, while takes answers whether a block qualifies without processing
 * it.
 */
#include "builds/frame_loops.h"

#include "kernel/network.h"
#include "numeric/denormal_offset.h"
#include "numeric/fp_environment.h"

namespace air {
namespace {

template <class Environment, class Offset, FrameLoops Loops>
void proc(const MixerChannelBuffer* inputs, uint32_t, int32_t frame_count, const MixerChannelBuffer* outputs,
          int32_t channel_count, int32_t* frame_count_out, const MixerCoefficients* coefficients, MixerState* state,
          const MixerDelayMemory* delay) {
    process_block_with<Sse2Family, Environment, Offset>(Loops, inputs, frame_count, outputs, channel_count,
                                                        frame_count_out, coefficients, state, delay);
}

// Neither the processor nor the block is tested here, so a caller has to ask
// four_frame_loop_available() first.
template <class Environment, class Offset>
void unchecked(const MixerChannelBuffer* inputs, uint32_t, int32_t frame_count, const MixerChannelBuffer* outputs,
               int32_t, int32_t* frame_count_out, const MixerCoefficients* coefficients, MixerState* state,
               const MixerDelayMemory* delay) {
    // Named, so that it lives until the loop has returned; an unnamed temporary would be destroyed
    // at the end of this statement.
    [[maybe_unused]] const Environment environment{};
    *frame_count_out = frame_count;
    avx::Network<Sse2Family, Offset>::run_four_frames(inputs, frame_count, outputs, *coefficients, *state, *delay);
}

template <class Offset>
bool takes(const MixerChannelBuffer* inputs, int frame_count, const MixerChannelBuffer* outputs,
           const MixerCoefficients& c) {
    // The processor's choice comes first; the block's layout and coefficients count only once that
    // allows four frames.
    return chosen_frame_loops() == FrameLoops::four_frames_where_allowed &&
           Network<Sse2Family, Offset>::four_frames_apply(inputs, frame_count, outputs, c);
}

template <class Environment, class Offset>
constexpr FrameLoopKernel kernel(const char* name) {
    // The order follows FrameLoopKernel's fields. The three entry points share one type, so
    // swapping them would still compile.
    return {name, proc<Environment, Offset, FrameLoops::one_frame>,
            proc<Environment, Offset, FrameLoops::four_frames_where_allowed>, unchecked<Environment, Offset>,
            takes<Offset>};
}

}  // namespace

const FrameLoopKernel k_frame_loop_kernels[2] = {
    kernel<FlushAndZeroDenormals, NoOffset>("flush and zero denormals, no offset"),
    kernel<LeaveEnvironment, AddOffset>("environment left, offset added"),
};

bool four_frame_loop_available() { return chosen_frame_loops() == FrameLoops::four_frames_where_allowed; }

}  // namespace air
