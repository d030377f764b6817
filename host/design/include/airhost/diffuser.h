// The input diffuser: what smears each note into a cloud of echoes before
// it enters the ambience, so that the tail is dense from its first tenth of
// a second instead of building up lap by lap.
//
// Eight allpasses in series on both inputs, each
//
//   w[n] = x[n] + k w[n - D]       (stored)
//   y[n] = w[n - D] - k w[n]       (to the next stage)
//
// with the same delays D on both channels spread geometrically from 1.3 ms
// to a longest stage that follows the decay (a stage of delay D rings for
// about 3 D / -log10(k) seconds, so short decays take shorter stages), each
// a prime number of frames no other stage uses, and feedback k = 0.6; in
// every second stage channel 1's feedback turns from k at 0 % width to -k
// at full width (k cos(pi width)), so that at full width the two channels
// are diffused apart (an allpass of -k answers a click nearly uncorrelated
// with one of k) and at 0 % alike, the ambience staying mono. The delays
// are set in time,
// so the diffuser sounds alike at every rate. The output mixes the input
// and the diffused signal at equal power by `diffusion`: from half of the
// range on it is all diffused, below it the echoes keep their attack, and
// at 0 % the input passes as it came (the diffuser is then left out).
//
// Both channels run as the two lanes of one packed register on x86 with
// SSE2, two frames a register (four with AVX); elsewhere the same
// single-precision operations run lane by lane and give the same bits.
// Each frame depends only on the stored state, so the output is the same
// for any split of the stream into blocks. Input, stored and output values below 1e-30 in magnitude (and
// NaN input) are set to zero, so that a dying tail never turns into
// denormals (slow, and handled as the thread's flush modes say).
// Nothing here allocates, locks, throws or calls the system.
#pragma once

#include <array>
#include <cstdint>

#include "airhost/settings.h"

namespace air::host {

inline constexpr int k_diffuser_stages = 8;

// The diffuser's coefficients for one setting and rate.
struct DiffuserBlock {
    std::array<std::int32_t, k_diffuser_stages> delay{};  // frames, each stage
    float feedback = 0;                                   // k
    float feedback_turned = 0;                            // channel 1's k in stages 2, 4, 6 and 8
    float dry = 1;                                        // weight of the input
    float wet = 0;                                        // weight of the diffused signal
    // False when the output is the input itself (the diffuser is left out).
    bool active() const noexcept { return wet != 0.0f; }
};

// The diffuser's part of design_into() (design.h), which hands it out with
// the kernels' blocks. Real-time safe and bounded: eight prime searches of
// a few dozen candidates. Settings are taken as they are (range checks are the
// designer's); rates from k_min_rate to k_max_rate.
DiffuserBlock design_diffuser(const Settings& settings, double sample_rate) noexcept;

// True when the two blocks put every stage at the same delay, so that one
// can glide into the other on the same state.
bool same_delays(const DiffuserBlock& a, const DiffuserBlock& b) noexcept;

// The longest delay each stage can hold, in frames (its ring less one):
// room for the longest stage at k_max_rate with its prime search.
inline constexpr std::array<int, k_diffuser_stages> k_diffuser_capacity = {1023, 1023, 2047, 2047,
                                                                           4095, 4095, 8191, 16383};
inline constexpr int k_diffuser_ring_floats = [] {
    int n = 0;
    for (int c : k_diffuser_capacity) n += 2 * (c + 1);
    return n;
}();

class Diffuser {
public:
    static constexpr const std::array<int, k_diffuser_stages>& k_capacity = k_diffuser_capacity;

    Diffuser() noexcept;
    // Silence in every stage (what the last block's rings took of the room
    // since the last reset is cleared, the rest has stayed silent).
    void reset() noexcept;
    // What each channel's stages hold, as last run with `b`, times its
    // factor: the output from then on is what it would be had that
    // channel's past input been so much louder. Bounded by the delays (a
    // few thousand frames), not by the rings' room.
    void scale(const DiffuserBlock& b, double factor0, double factor1) noexcept;
    // `frames` frames of both channels (each by pointer and stride in
    // floats) into interleaved pairs: channel 0 at the even floats of `out`,
    // channel 1 at the odd ones. Any frame count from 0.
    void process(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride, float* out,
                 int frames) noexcept;
    // The same, lane by lane without packed registers: the path of targets
    // without SSE2, built everywhere so that tests can compare the bits.
    void process_portable(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                          float* out, int frames) noexcept;
    // The same with two frames a register at most: the path of x86
    // processors without AVX, which process() takes four frames a register
    // on, built everywhere for the same comparison (lane by lane without
    // SSE2).
    void process_two_frames(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                            float* out, int frames) noexcept;
    // True where process() runs four frames a register.
    static bool has_four_frames() noexcept;

private:
    void process_packed(bool wide, const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                        int in1_stride, float* out, int frames) noexcept;
    static constexpr int k_diffuser_chunk = 256;
    std::uint32_t frame_ = 0;    // frames processed since reset, modulo 2^32
    std::uint32_t touched_ = 0;  // floats of ring_ from its start written since reset
    alignas(64) float ring_[k_diffuser_ring_floats];
    alignas(16) float input_[2 * k_diffuser_chunk];  // one chunk's input pairs, for the dry part
};

}  // namespace air::host
