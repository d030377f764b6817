/*
 * Holds one mixer's state and two delay rings, and lends them to a kernel function together with
 * the caller's buffers. The rings start zeroed, since make_unique value-initialises arrays, so
 * reset is needed only to start afresh.
 */
#include "airhost/instance.h"

#include <cstdint>
#include <cstring>

namespace air::host {

Instance::Instance()
    : state_(std::make_unique<MixerState>()),
      main_(std::make_unique<float[]>(MIXER_MAIN_RING_FLOATS)),
      secondary_(std::make_unique<float[]>(MIXER_SECONDARY_RING_FLOATS)) {}

void Instance::reset() {
    *state_ = MixerState{};
    std::memset(main_.get(), 0, sizeof(float) * MIXER_MAIN_RING_FLOATS);
    std::memset(secondary_.get(), 0, sizeof(float) * MIXER_SECONDARY_RING_FLOATS);
}

void Instance::process(GuitarAirMixerProcFn proc, const MixerCoefficients& c, const float* in0, int in0_stride,
                       const float* in1, int in1_stride, float* out0, int out0_stride, float* out1, int out1_stride,
                       int frames) {
    // The same record type describes inputs and outputs and its pointer is not const, hence the
    // casts. Strides count floats, so two interleaved channels have stride 2.
    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0), in0_stride, 0, 0, 0},
                                          {const_cast<float*>(in1), in1_stride, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{out0, out0_stride, 0, 0, 0}, {out1, out1_stride, 0, 0, 0}};
    const MixerDelayMemory delay{main_.get(), 0, 0, 0, secondary_.get()};
    std::int32_t done = 0;
    proc(inputs, 0, frames, outputs, 2, &done, &c, state_.get(), &delay);
}

}  // namespace air::host
