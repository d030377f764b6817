// A fixed pseudo-random sequence in [-1, 1), so that designs and the demo
// phrase come out the same on every run. A linear congruential generator:
// plenty for jitter and pluck noise, not for statistics.
#pragma once

#include <cstdint>

namespace air::host {

class NoiseSequence {
public:
    explicit NoiseSequence(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

}  // namespace air::host
