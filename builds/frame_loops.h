// The x86-64 SSE2-family kernel with its frame loop chosen by the caller,
// built as the libraries build it (builds/frame_loops.cpp), so that the
// tests and the benchmarks can run the one-frame and the four-frame loop on
// the same block in one process.
#pragma once

#include "kernel/mixer_records.h"

namespace air {

struct FrameLoopKernel {
    const char* name;                     // the build's environment and offset
    GuitarAirMixerProcFn one_frame;       // the one-frame loop only
    GuitarAirMixerProcFn four_frames;     // the four-frame loop where the block allows it
    GuitarAirMixerProcFn four_unchecked;  // the four-frame loop without the check, to show what the check keeps out
    // Whether four_frames takes the four-frame loop for this call.
    bool (*takes_four_frames)(const MixerChannelBuffer* inputs, int frame_count, const MixerChannelBuffer* outputs,
                              const MixerCoefficients& c);
};

// The builds of the x86-64 SSE2 family's rows: flush and zero denormals
// without the offset, and the offset with the environment left alone.
extern const FrameLoopKernel k_frame_loop_kernels[2];

// True where the processor runs the four-frame loop.
bool four_frame_loop_available();

}  // namespace air
