// The rules any coefficient block must keep to run as a stable, sound
// ambience, and the figures behind them.
//
// The main ring is a conveyor: the write pair moves down one pair per frame,
// so a value written at relative position x is found at x + 2d d frames
// later, until the next station that writes reaches it. Every station is a
// position relative to the write pair w (the send), in floats, reduced to
// 0..65534:
//
//   writers, in the order a frame runs them:
//     w = 0 (send), p (in-line filter 1), r (in-line filter 2),
//     u = r + 4 (coupled allpass output), h (output allpass write)
//   readers: p and p + 2 (filter 1's input and its previous output),
//     r and r + 2 (filter 2's), taps 1..20, the cross-fed tap q, and the
//     output allpass's delayed pair v
//
// A reader sees what the nearest writer at or below it wrote (a writer at
// the same pair counts when it runs earlier in the frame). Any order of the
// stations is sound when each filter finds its own previous output and the
// output allpass's delay line, the stretch from h up to v, does not cross
// the send. Readers downstream of h see what the output allpass wrote, so
// they recirculate; the stages between h and such a reader (the in-line
// filters and the coupled allpass, when they sit there) act on every lap.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/mixer_records.h"

namespace air::host {

// Every station by name, in floats from the write pair, each reduced to
// 0..65534 (even for even offsets).
struct Stations {
    std::int32_t p = 0, r = 0, u = 0;
    std::array<std::int32_t, 20> taps{};  // taps 1..20 at index 0..19
    std::int32_t q = 0, v = 0, h = 0;
};
Stations stations(const MixerCoefficients& c) noexcept;

// The delay of the output allpass, in frames: from h up to v.
std::int32_t output_allpass_delay(const Stations& s) noexcept;

// Where the signal a reader sees comes from.
enum class Source { send, inline1, inline2, coupled_allpass, output_allpass };

// A reader's origin: follows the signal back through the in-line filters
// and the coupled allpass it passed, to the send or to the output allpass.
// `peak_gain` is the product of those stages' largest gains over frequency
// (the 2x2 matrix norm for the coupled allpass); `frames` the time since
// the origin wrote it; `passes` how often it went through in-line filter 1,
// in-line filter 2 and the coupled allpass, in that order.
struct Origin {
    Source origin = Source::send;
    double peak_gain = 1;
    std::int32_t frames = 0;
    std::array<int, 3> passes{};
};
enum class Reader { inline1 = 1, inline2 = 2, tap = 4, cross_tap = 5, output_allpass = 6 };
Origin origin_of(const MixerCoefficients& c, const Stations& s, std::int32_t position, Reader reader) noexcept;

// Largest gain over frequency of y = b0 x + b1 x[n-1] - a1 y[n-1] (|a1| < 1).
double first_order_peak_gain(double b0, double b1, double a1) noexcept;
// Largest gain over frequency of a cross-coupled allpass with forward f,
// feedback k and cross gain c (|k| * sqrt(1 + c^2) < 1): 1 when c = 0 and
// f = k, above 1 when the cross gain is not 0.
double coupled_allpass_peak_gain(double f, double k, double c) noexcept;

// The recirculating path through the ring: everything that reads what the
// output allpass wrote and feeds it back to its write pair. Its gain bounds
// the loop gain at every frequency; the ring rings on for ever at 1 and
// grows beyond. Each reader's 2x2 weight is a gain times a rotation, one
// complex gain; readers at one position add as complex gains (a tap of
// each slot group at one lag, turned +45 and -45 degrees, make
// sqrt(g1^2 + g2^2), not |g1| + |g2|), and the positions add by magnitude,
// each times the largest gain of the stages its signal passed.
struct RingLoop {
    double feedback = 0;   // the output allpass's own: |k| sqrt(1 + c^2) times the stages it passes
    double taps = 0;       // taps reading downstream of h: |1 - k f| sqrt 2 wet_sum_gain |g| times their stages
    double cross_tap = 0;  // the cross-fed tap, when it reads downstream of h
    // (a reader sharing the output allpass's read position is counted in
    // `feedback`, the cross-fed tap sharing a tap's in `taps`)
    std::uint32_t tap_mask = 0;  // bit k-1 set for each tap k in the loop
    double total() const { return feedback + taps + cross_tap; }
};
RingLoop ring_loop(const MixerCoefficients& c) noexcept;

// The same loop's largest gain over frequency. The pair a reader sees is
// one complex signal and every stage acts on it as a complex gain, so the
// loop is one transfer G(w): the sum over its readers of their complex
// gain times e^(-i w frames) times the transfers of the stages they
// passed, over the whole circle of frequencies (the rotations make G(w)
// and G(-w) differ). It is evaluated on a grid of frequencies; between two
// grid points |G| rises at most by the bound of its slope (each reader's
// frames plus its stages' steepest phase change, times its gain) times
// half the spacing. The grid is refined, doubling, until that bound is
// below `limit`, or the grid's own largest value reaches `limit`, or the
// grid has k_max_loop_grid points. Where the readers' peaks fall at
// different frequencies, or a stage's peak falls where the readers
// cancel, the peak lies below ring_loop().total(), which bounds it too.
// Real-time safe (no allocation); its time grows with the longest path in
// frames over the distance to the limit (see bench/design_bench.cpp).
struct LoopPeak {
    double at_least = 0;  // the largest |G| on the grid: the loop reaches it
    double at_most = 0;   // the bound between grid points: the loop never exceeds it
    int grid = 0;         // frequencies evaluated over the circle
};
LoopPeak ring_loop_peak(const MixerCoefficients& c, double limit) noexcept;
inline constexpr int k_max_loop_grid = 1 << 22;

// The loop gain a block may have: below 1 with room for the rounding of
// the ring's floats.
inline constexpr double k_max_loop_gain = 0.98;

// Every rule a block must keep; each problem is one plain sentence. An
// empty list means the block is valid. The ring decays when either bound,
// ring_loop().total() or, where that is not below the limit,
// ring_loop_peak(), is below k_max_loop_gain.
std::vector<std::string> validate(const MixerCoefficients& c);

}  // namespace air::host
