// One processing instance: the state block and the two rings, allocated
// zeroed and owned together.
#pragma once

#include <memory>

#include "kernel/mixer_records.h"

namespace air::host {

class Instance {
public:
    Instance();
    Instance(Instance&&) noexcept = default;
    Instance& operator=(Instance&&) noexcept = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Back to silence: state and both rings zeroed.
    void reset();

    // One call of the entry over `frames` frames. The inputs and outputs are
    // described by pointer and stride (in floats) per channel; a mono source
    // passes the same buffer for both inputs.
    void process(GuitarAirMixerProcFn proc, const MixerCoefficients& c, const float* in0, int in0_stride,
                 const float* in1, int in1_stride, float* out0, int out0_stride, float* out1, int out1_stride,
                 int frames);

    const MixerState& state() const { return *state_; }
    const float* main_ring() const { return main_.get(); }
    const float* secondary_ring() const { return secondary_.get(); }

private:
    std::unique_ptr<MixerState> state_;
    std::unique_ptr<float[]> main_;
    std::unique_ptr<float[]> secondary_;
};

}  // namespace air::host
