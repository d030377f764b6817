// A fixed pseudo-random sequence, so that designs, the demo phrase and every
// test signal come out the same on every run: the one linear congruential
// generator of the tree (x <- 1664525 x + 1013904223, mod 2^32). Plenty for
// jitter, pluck noise and test signals, not for statistics.
#pragma once

#include <cstdint>

namespace air::host {

class NoiseSequence {
public:
    explicit NoiseSequence(std::uint32_t seed) : state_(seed) {}

    // The next state, all 32 bits; the low bits cycle quickly, so scale
    // from the top.
    std::uint32_t next_bits() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }
    // [-1, 1) from the top 24 bits.
    double next() { return static_cast<double>(next_bits() >> 8) / 8388608.0 - 1.0; }
    // [-0.5, 0.5) from the top 24 bits, exact in single.
    float next_centred() { return static_cast<float>(next_bits() >> 8) / 16777216.0f - 0.5f; }
    // [-1, 1): the state as a signed 32-bit number over 2^31, rounded to
    // single.
    float next_signed() { return static_cast<float>(static_cast<std::int32_t>(next_bits())) * (1.0f / 2147483648.0f); }

private:
    std::uint32_t state_;
};

}  // namespace air::host
