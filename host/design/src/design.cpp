#include "airhost/design.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "airhost/noise_sequence.h"
#include "kernel/tap_fields.h"
#include "nearest_prime.h"
#include "numeric/pi.h"
#include "numeric/x87_environment.h"

namespace air::host {
namespace {

constexpr double k_speed_of_sound = 343.0;  // m/s

// First-order sections by the bilinear transform, in the kernel's form
// y = b0 x + b1 x[n-1] - a1 y[n-1]. Unity gain in the pass band.
struct FirstOrder {
    double b0, b1, a1;
};

// The highest frequency a filter of the network is set to, as a share of
// the rate: just below half the rate, where the bilinear transform's
// warping runs away. A setting above it says so in the design's notes.
constexpr double k_top_frequency_share = 0.45;

FirstOrder low_pass(double hz, double rate) {
    if (hz >= k_top_frequency_share * rate) return {1, 0, 0};  // above what the rate carries: no roll-off
    const double k = std::tan(k_pi * hz / rate);
    return {k / (1 + k), k / (1 + k), (k - 1) / (k + 1)};
}

FirstOrder high_pass(double hz, double rate) {
    hz = std::min(hz, k_top_frequency_share * rate);
    const double k = std::tan(k_pi * hz / rate);
    return {1 / (1 + k), -1 / (1 + k), (k - 1) / (k + 1)};
}

// The jitter of reflection and loop-tap times: the same for every design.
constexpr std::uint32_t k_jitter_seed = 0x41495224u;

double db_to_gain(double db) { return std::isinf(db) && db < 0 ? 0.0 : std::pow(10.0, db / 20.0); }

std::string fmt(const char* f, double a, double b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// How the twenty taps are used. For a centred source taps 6..15 feed
// output 0 and taps 1..5 and 16..20 output 1 (the tap network's sign
// pattern), so every reflection and every loop tap comes as a pair, one of
// each kind; at zero width the two of a pair coincide and the ambience is
// mono.
constexpr int k_reflection_pairs = 4;
constexpr std::array<int, k_reflection_pairs> k_reflection_right = {1, 2, 3, 4};
constexpr std::array<int, k_reflection_pairs> k_reflection_left = {6, 7, 8, 9};
constexpr int k_loop_pairs = 6;
constexpr std::array<int, k_loop_pairs> k_loop_right = {5, 16, 17, 18, 19, 20};
constexpr std::array<int, k_loop_pairs> k_loop_left = {10, 11, 12, 13, 14, 15};

// The designer keeps the ring's loop gain this far below validate()'s
// limit, for the rounding of the coefficients to float.
constexpr double k_loop_budget = k_max_loop_gain - 0.02;
// The loop's filters and the loop taps' spread take about 13 % off the
// decay the energy balance predicts at the default damping; the damping
// shelf, which leaves 0 Hz alone, shortens the broadband decay by about 8 %
// per octave it moves down (measured with the input diffuser over rooms of
// 1 to 30 m, decays of 0.35 to 4 s and damping of 3.5 to 16 kHz); the
// designer aims that much longer.
// Where the secondary ring cannot hold the coupled allpass's 20 ms (above
// 96 kHz) its shorter delay shortens short decays too, by up to 14 % at
// 0.2 s with 5 ms at 384 kHz; the aim takes that back in proportion.
// Below about 0.3 s the opposite: the decay comes long, by 9 to 13 % at
// 0.2 s in rooms of 1 to 30 m (2-4 % at 0.25-0.3 s, nothing from 0.6 s),
// and the aim is shorter by 0.1 (0.2 s / decay)^4, less in proportion where
// the coupled allpass's shortfall already shortens them.
// A lap that is a large share of the decay leaves the decay curve a
// staircase of its returns, whose fit comes short: by about 4 % more at a
// quarter of the decay than at a fifteenth (measured over the presets at
// 0.35 to 4 s); the aim takes k_lap_aim times the share back, in
// proportion to the diffusion (with little of it the reflections' wider
// span already evens the steps: wide-slap came 10 % long at 96 kHz).
constexpr double k_lap_aim = 0.16;
double decay_aim(double decay_s, double damping_hz, double coupled_shortfall, double lap_share) {
    const double short_ = 0.3 / decay_s;
    const double shortest = 0.2 / decay_s;
    return 1.15 * (1 + k_lap_aim * lap_share) * (1 + 0.085 * coupled_shortfall * short_ * short_) /
           (1 + 0.08 * std::log2(damping_hz / 7000.0)) / (1 + 0.1 * (1 - coupled_shortfall) * std::pow(shortest, 4));
}
// A lap keeps at most this much less than the budget, so that the loop
// taps always have a part of it (what is left below the budget is theirs).
constexpr double k_lap_margin = 0.02;
// The output allpass's cross gain at full width: it turns the pair
// atan(1.246) = 51 degrees a lap (the second network's atan(0.909) = 42),
// so that what one side sent comes back mixed into the other over the laps
// and the sides stay decorrelated; it scales with width, and at 0 % the
// loop is mono. A lap's return is mostly the lap before it turned once
// more (the loop taps carry little of a long decay), so a network's tail
// correlates most with itself after the few laps whose turns come near a
// half or a whole turn: at 58 degrees in both networks, three laps (174
// degrees) and the coupled allpass, 0.60-0.71 in each network at 2.4 and
// 4 s and 0.35-0.39 in their sum. The two turns, the second network's
// longest lap and its coupled allpass were chosen together by the tail's
// periodicity over the presets at 0.35 to 4 s and 44.1 to 96 kHz.
constexpr double k_max_rotation = 1.246;
constexpr double k_second_max_rotation = 0.909;
// How loud the loop's first return is beside the reflections that fed it,
// in units of one lap's gain: 1 puts it on the decay's envelope.
constexpr double k_first_return = 1.0;
// The output allpass's forward weight grows as a lap keeps less (short
// decays in large rooms); above this the reflections it divides (see
// design_reflections) would be too quiet to round well.
constexpr double k_max_forward = 8.0;
// The most of a lap's energy the loop taps may carry together: the output
// allpass's own feedback keeps at least the remaining 0.477 (0.69 in
// amplitude), which sets the lap's share of every return. The loop taps are
// what spread a lap over shorter lags. At the presets and at decays of
// 0.35 to 4 s the budget's term binds instead (measured at 48 kHz: 0.002
// to 0.05 per tap against this cap's 0.21).
constexpr double k_max_tap_energy = 0.523;
// A loop tap's level at the output (the forward weight times its gain
// around the loop) may be at most this times the decay's envelope at its
// lag, so that no loop tap stands out of the tail as an echo.
constexpr double k_max_tap_output = 1.23;
// The loop taps' share of what the lap leaves below the budget: the rest
// is the margin the rounding and the stages' peaks need; more with more
// diffusion.
constexpr double k_tap_share_min = 0.6;
constexpr double k_tap_share_per_diffusion = 0.35;
// The coupled allpass's coefficient a: 0.25 at 0 % diffusion, which leaves
// echoes distinct, to 0.8 at 100 %, which smears each lap. In its
// absorptive form (design_loop_stages) it rings no longer than the loop
// decays, so a need not shrink with its delay.
constexpr double k_coupled_feedback_min = 0.25;
constexpr double k_coupled_feedback_per_diffusion = 0.55;
// The coupled allpass's delay: about 20 ms (less at rates where the
// secondary ring holds less), long enough that each lap's echoes spread
// over a fifth of the shortest loop, short beside the loop itself.
constexpr double k_coupled_delay_s = 0.020;
// The cross-fed tap's level at full width beside a reflection's (each side's
// reflections sum to unit energy): a single widening reflection, well below
// the four pairs.
constexpr double k_cross_tap_level = 0.35;
// In-line filter 2 keeps rumble and DC from building up in the loop.
constexpr double k_loop_low_cut_hz = 25.0;
// The wet path's fixed weight; the wet level is the send gain.
constexpr double k_wet_sum_gain = 0.5;

// Times of the layout, in frames at the design's rate. Along the ring:
//   w (send) -> pre-delay and reflections, read by taps 1-4 and 6-9
//   -> h (output allpass write) -> p = h + 2 (in-line filter 1, damping)
//   -> r = p + 2 (in-line filter 2, low cut) -> u = r + 4 (coupled
//   allpass, diffusion) -> loop taps -> v = h + 2*loop (output allpass read)
// Everything from h to v recirculates: the output allpass feeds what it
// reads at v back into h, and the loop taps feed what they read back too.
struct Layout {
    int pre = 0;           // send to the earliest reflection
    int reflections = 0;   // span of the reflections after the pre-delay
    int loop = 0;          // h to v: the main recirculation's lap
    int diffuser = 0;      // the coupled allpass's delay
    bool second = false;   // the second network's: its own lap, coupled allpass and reflections' places
    double coupled_s = 0;  // the coupled allpass's delay as aimed, before the secondary ring's limit
};

// How much of the decay the reflections span at most (large rooms at short
// decays): 0.12 of it, and with little diffusion up to 0.16. There the
// reflections and the loop's returns stay distinct echoes, and at short
// decays a lap loses about 15 dB, so the decay curve is a staircase: a
// lap's echoes, then a gap until its first return. Spread over more of the
// lap they shorten the gap and the curve stays closer to a line (at 5 %
// diffusion and 0.25 s, 44.1 to 96 kHz: T30 +8.8 to +9.6 % against +9.2
// to +10.8 % with 0.12, T20 0.30-0.35 s against 0.38 s), while the echoes
// stay few and distinct (echo density 0.58-0.68 at 100-140 ms; 0.18 would
// bring 0.76).
constexpr double k_reflection_decay_share = 0.12;
constexpr double k_sparse_reflection_share = 0.04;
constexpr double k_sparse_below_diffusion = 0.25;
double reflection_decay_share(double diffusion) {
    return k_reflection_decay_share +
           k_sparse_reflection_share * std::max(0.0, 1 - diffusion / k_sparse_below_diffusion);
}

// The loop's lap follows the decay: a quarter of it (at least 50 ms, from
// the shortest decay), so that a lap loses 15 dB and the tail's returns
// come as seldom as the decay allows (the lap is the period the tail
// repeats at); never past 160 ms. A lap of three mean free paths gave rooms
// of 1 to 8 m one 50 ms lap, and their tails repeated it (0.58-0.73 at
// three laps, 170 ms, in studio and small-room). The room's own length
// where it is longer costs the decay: hall-air's 128 ms at 0.35 s came
// 11 % short.
constexpr double k_loop_decay_share = 0.25;
constexpr double k_shortest_loop_s = 0.050;
constexpr double k_longest_loop_s = 0.160;
double loop_s(double decay_s) { return std::clamp(k_loop_decay_share * decay_s, k_shortest_loop_s, k_longest_loop_s); }
// The second network's lap follows the decay too: the first's over
// k_second_lap_ratio, and never past k_second_longest_loop_s. Shorter
// rather than longer, so that at short decays its lap keeps a quarter of
// the decay or less (at 1.4 times a quarter the decay's fit came up to 18 %
// short) and its returns come the more often. Its longest lap is its own:
// from about 0.72 s of decay on the two laps stand 1.2 apart (160 and
// 133 ms) rather than 1.36, so that where either network's tail correlates
// most with itself, after a few laps, the other's stays apart (chosen with
// the two turns and the coupled allpass, below).
constexpr double k_second_longest_loop_s = 0.1328;
double second_loop_s(double decay_s) {
    return std::clamp(k_loop_decay_share / k_second_lap_ratio * decay_s, k_shortest_loop_s / k_second_lap_ratio,
                      k_second_longest_loop_s);
}
// The second network's coupled allpass is this much shorter than the
// first's, so that the two networks' echoes of it do not add up at one lag
// (at the same 20 ms, 0.31-0.42 of the tail's correlation stood at 21 ms in
// hall-air at 0.35 s).
constexpr double k_second_coupled_share = 0.87;
// A floor for the search of the coupled allpass's prime delay that keeps
// its range valid; it never binds at the designer's rates (the second
// network's 15 ms is 120 frames at the lowest).
constexpr int k_shortest_coupled_frames = 3;
// The reflections span up to three mean free paths of the room (its first
// three orders of reflection), within 6 ms and 60 ms, and no fewer frames
// than the eight reflection taps (1-4 and 6-9) that share the span.
constexpr double k_reflection_paths = 3;
constexpr double k_shortest_reflections_s = 0.006;
constexpr double k_longest_reflections_s = 0.060;
constexpr int k_fewest_reflection_frames = 8;
// Frames of the ring kept beside the pre-delay, the reflections and the
// loop for the stations between them (h, p, r and u take six), with room
// to spare.
constexpr int k_station_frames = 16;

Layout plan_layout(const Settings& s, double rate, double mean_free_path_s, bool second, DesignReport& d) {
    Layout l;
    l.pre = static_cast<int>(std::lround(s.pre_delay_ms * rate / 1000.0));
    l.reflections = std::max(
        k_fewest_reflection_frames,
        static_cast<int>(std::lround(std::clamp(std::min(k_reflection_paths * mean_free_path_s,
                                                         reflection_decay_share(s.diffusion_pct / 100.0) * s.decay_s),
                                                k_shortest_reflections_s, k_longest_reflections_s) *
                                     rate)));
    const double lap_s = second ? second_loop_s(s.decay_s) : loop_s(s.decay_s);
    l.loop = static_cast<int>(std::lround(lap_s * rate));
    l.second = second;
    l.coupled_s = second ? k_coupled_delay_s * k_second_coupled_share : k_coupled_delay_s;
    l.diffuser = nearest_prime(l.coupled_s * rate, k_shortest_coupled_frames, k_secondary_frames - 1);
    // What fits one lap of the ring beside the stations: the loop gives
    // first (down to half), then the reflections (down to half), then the
    // pre-delay.
    const int room = k_ring_frames - k_station_frames;
    const auto over = [&] { return l.pre + l.reflections + l.loop - room; };
    if (over() > 0) {
        l.loop = std::max(l.loop / 2, l.loop - over());
        d.notes |= k_note_size_shortened;
    }
    if (over() > 0) {
        l.reflections = std::max(l.reflections / 2, l.reflections - over());
        d.notes |= k_note_reflections_shortened;
    }
    if (over() > 0 && l.pre > 0) {
        l.pre = std::max(0, l.pre - over());
        d.notes |= k_note_pre_delay_shortened;
    }
    // Above 192 kHz that may still not fit: the loop gives the rest (at
    // 384 kHz it keeps at least 55 ms).
    if (over() > 0) l.loop -= over();
    return l;
}

// Input tone: a first-order low cut times a first-order high cut is one
// biquad with two real poles inside the unit circle. The record stores half
// of every effective weight, because the kernel doubles the sum.
void design_input_tone(const Settings& s, double rate, MixerCoefficients& c) {
    const FirstOrder hp = high_pass(s.low_cut_hz, rate);
    const FirstOrder lp = low_pass(std::max(s.high_cut_hz, s.low_cut_hz * 2), rate);
    c.input_b0 = static_cast<float>(0.5 * hp.b0 * lp.b0);
    c.input_b1 = static_cast<float>(0.5 * (hp.b0 * lp.b1 + hp.b1 * lp.b0));
    c.input_b2 = static_cast<float>(0.5 * hp.b1 * lp.b1);
    c.input_a1 = static_cast<float>(0.5 * (hp.a1 + lp.a1));
    c.input_a2 = static_cast<float>(0.5 * hp.a1 * lp.a1);
}

// Damping inside the loop: a first-order shelf with unit gain at 0 Hz whose
// gain at the damping frequency halves the decay time there (one lap loses
// twice the decibels), falling to a third of the decay time far above.
FirstOrder damping_shelf(double damping_hz, double lap_gain, double rate) {
    if (damping_hz >= k_top_frequency_share * rate || lap_gain >= 1) return {1, 0, 0};
    const double at = lap_gain;              // gain at the damping frequency
    const double far = lap_gain * lap_gain;  // gain far above it
    // Analog (1 + s/wz) / (1 + s/wp) with wz = wp / far; |H(j wd)| = at.
    const double x = (1 - at * at) / (at * at - far * far);  // (wd / wp)^2
    const double wd = std::tan(k_pi * damping_hz / rate);    // pre-warped
    const double wp = wd / std::sqrt(x);
    const double wz = wp / far;
    // Bilinear transform of (1 + s/wz) / (1 + s/wp).
    const double n0 = 1 + 1 / wz, n1 = 1 - 1 / wz, d0 = 1 + 1 / wp, d1 = 1 - 1 / wp;
    return {n0 / d0, n1 / d0, d1 / d0};
}

// Energy per sample of a decay of t60_s seconds: e^(-beta) per frame.
double energy_decay_rate(double t60_s, double rate) { return std::log(1e6) / (t60_s * rate); }

struct LoopTaps {
    std::array<int, 2 * k_loop_pairs> lag{};  // frames from h, right ones then left ones
    std::array<double, 2 * k_loop_pairs> weight{};
};

// Loop taps: pairs of lags spread over the first part of the lap, jittered,
// the right one of each pair moving onto the left one as width falls.
LoopTaps plan_loop_taps(const Layout& l, double width, double spread, int first_lag) {
    LoopTaps t;
    NoiseSequence jitter(k_jitter_seed ^ 0x100u);
    const double span = spread * l.loop;
    for (int i = 0; i < k_loop_pairs; ++i) {
        // The right one of a pair sits half a slot after the left one.
        const double left = (i + 0.25 + 0.2 * jitter.next()) / k_loop_pairs;
        const double own = (i + 0.75 + 0.2 * jitter.next()) / k_loop_pairs;
        const double a = first_lag + left * left * span;
        const double b = first_lag + own * own * span;
        t.lag[k_loop_pairs + i] = static_cast<int>(std::lround(a));
        t.lag[i] = static_cast<int>(std::lround(a + width * (b - a)));
        const double sign = (i % 3 == 1) ? -1.0 : 1.0;
        t.weight[i] = sign;
        t.weight[k_loop_pairs + i] = sign;
    }
    return t;
}

// The twenty taps by number (index 0 is tap 1): ring position in floats
// from the write pair, and gain.
struct Taps {
    std::array<int, 20> position{};
    std::array<double, 20> gain{};
};

// In-line filter 1 (damping) at p and in-line filter 2 (low cut) at r, and
// the diffuser whose output u follows: every lap of the loop passes them.
// The coupled allpass is absorptive: with g the loop's decay over its delay
// D, feedback k = a g and forward f = a / g give
//   (f + z^-D) / (1 + k z^-D) = (1/g) (a + g z^-D) / (1 + a g z^-D),
// an allpass whose delay decays with the loop, times 1/g. Its m-th echo
// comes m D late and g^m quieter, as the tail's envelope does there, so
// the allpass adds no decay time of its own; the 1/g is taken off every
// recirculating path (absorption_gain()), each of which passes it once a
// lap.
double absorption_gain(const Layout& l, double beta) { return std::exp(-0.5 * beta * l.diffuser); }

void design_loop_stages(const Settings& s, const Layout& l, double lap, double beta, double rate, int p, int r,
                        MixerCoefficients& c) {
    const double diffusion = s.diffusion_pct / 100.0;
    const FirstOrder f1 = damping_shelf(s.damping_hz, lap * absorption_gain(l, beta), rate);
    c.inline1_offset = p;
    c.inline1_b0 = static_cast<float>(f1.b0);
    c.inline1_b1 = static_cast<float>(f1.b1);
    c.inline1_a1 = static_cast<float>(f1.a1);
    const FirstOrder f2 = high_pass(k_loop_low_cut_hz, rate);
    c.inline2_offset = r - p;
    c.inline2_b0 = static_cast<float>(f2.b0);
    c.inline2_b1 = static_cast<float>(f2.b1);
    c.inline2_a1 = static_cast<float>(f2.a1);
    const double a = k_coupled_feedback_min + k_coupled_feedback_per_diffusion * diffusion;
    const double g = absorption_gain(l, beta);
    c.coupled_ap_forward = static_cast<float>(a / g);
    c.coupled_ap_feedback = static_cast<float>(a * g);
    c.coupled_ap_cross_gain = 0.0f;
    c.coupled_ap_write_offset = -2 * l.diffuser;
}

// Where the reflections and the cross-fed tap fall in their span, in 80ths
// of it: near the even spread of eight (the left side on every second
// place, the right side on the places between, the cross-fed tap near the
// middle), moved by up to 3/80 so that no two pairs of the nine are the
// same distance apart and the six distances within one side differ by
// 4/80 at least. Everything the reflections send into the loop recirculates with
// their pattern, so a lag that several pairs shared would stand out of the
// tail's autocorrelation at every decay: the even, sign-alternating spread
// gave -0.46 to -0.50 at its spacing (4.2 ms in a 3 m room, 10 ms in a
// 7 m room at 0.35 s).
constexpr double k_ruler_length = 80;
constexpr std::array<double, k_reflection_pairs> k_ruler_left = {6, 22, 46, 66};
constexpr std::array<double, k_reflection_pairs> k_ruler_right = {15, 33, 58, 72};
constexpr double k_ruler_cross = 43;
// The second network's reflections lie on a ruler of their own, kept as
// the first's is and 3/80 or more from every place of the first's on
// either side, so that the two networks' reflections add in power as their
// tails do (on the same places they added in amplitude, 3 dB above the
// tails, and the decay's fit came 10 to 18 % short at 0.35 to 0.6 s; on
// the first's places mirrored, the left of one fell on the right of the
// other, and the sides correlated at 0.32-0.35 in a 1 m room).
constexpr std::array<double, k_reflection_pairs> k_second_ruler_left = {10, 27, 54, 75};
constexpr std::array<double, k_reflection_pairs> k_second_ruler_right = {18, 40, 69, 79};
constexpr double k_second_ruler_cross = 38;

// Reflections: pairs spread over the reflection span after the pre-delay,
// the right one of each pair moving onto the left one as width falls, on
// the decay's envelope, each side at unit energy once the output allpass's
// forward weight has passed them.
void design_reflections(const Layout& l, double width, double beta, double forward, int h, double rate, Taps& t,
                        DesignReport& d) {
    NoiseSequence jitter(k_jitter_seed);
    std::array<double, k_reflection_pairs> left{}, right{};
    for (int i = 0; i < k_reflection_pairs; ++i) {
        const double at = (l.second ? k_second_ruler_left : k_ruler_left)[i] / k_ruler_length;
        const double own = (l.second ? k_second_ruler_right : k_ruler_right)[i] / k_ruler_length;
        left[i] = l.pre + 1 + at * (l.reflections - 2);
        right[i] = left[i] + width * (own - at) * (l.reflections - 2);
    }
    double energy_left = 0, energy_right = 0;
    constexpr std::array<double, k_reflection_pairs> signs = {+1, -1, +1, -1};
    for (int i = 0; i < k_reflection_pairs; ++i) {
        const double level = 1 + 0.15 * jitter.next();
        const double gl = signs[i] * level * std::exp(-0.5 * beta * (left[i] - l.pre));
        const double gr = signs[i] * level * std::exp(-0.5 * beta * (right[i] - l.pre));
        t.position[k_reflection_left[i] - 1] = 2 * static_cast<int>(std::lround(left[i]));
        t.position[k_reflection_right[i] - 1] = 2 * static_cast<int>(std::lround(right[i]));
        t.gain[k_reflection_left[i] - 1] = gl;
        t.gain[k_reflection_right[i] - 1] = gr;
        energy_left += gl * gl;
        energy_right += gr * gr;
    }
    int first = h, last = 0;
    for (int i = 0; i < k_reflection_pairs; ++i) {
        t.gain[k_reflection_left[i] - 1] /= forward * std::sqrt(energy_left);
        t.gain[k_reflection_right[i] - 1] /= forward * std::sqrt(energy_right);
        for (int tap : {k_reflection_left[i], k_reflection_right[i]}) {
            first = std::min(first, t.position[tap - 1] / 2);
            last = std::max(last, t.position[tap - 1] / 2);
        }
    }
    d.first_tap_frames = first;
    d.last_tap_frames = last;
    d.taps_end_s = last / rate;
}

// Dry: a mid/side matrix; width 100 % passes the stereo image as it is.
void design_dry(const Settings& s, double width, MixerCoefficients& c) {
    const double dry = db_to_gain(s.dry_db);
    c.dry_0_to_0 = static_cast<float>(dry * (1 + width) / 2);
    c.dry_1_to_1 = static_cast<float>(dry * (1 + width) / 2);
    c.dry_0_to_1 = static_cast<float>(dry * (1 - width) / 2);
    c.dry_1_to_0 = static_cast<float>(dry * (1 - width) / 2);
}

// The send: the wet level is the send gain (each of two networks' its
// share, the second's in opposite polarity); the wet path's sum has a fixed
// weight.
void design_send(const Settings& s, double share, MixerCoefficients& c) {
    const double wet = share * db_to_gain(s.wet_db);
    c.send_gain_ch0 = static_cast<float>(wet);
    c.send_gain_ch1 = static_cast<float>(wet);
    c.wet_sum_gain = static_cast<float>(k_wet_sum_gain);
}

// The stations of the loop, in floats from the write pair: the output
// allpass writes at h, the in-line filters follow at p and r, the coupled
// allpass's output at u, and the output allpass reads back at v.
struct LoopStations {
    int h, p, r, u, v;
};

LoopStations place_stations(const Layout& l) {
    const int h = 2 * (l.pre + l.reflections + 2);
    const int p = h + 2, r = p + 2, u = r + 4;
    return {h, p, r, u, h + 2 * l.loop};
}

// The decay budget: the energy that one lap keeps, e^(-beta * lap frames),
// shared between the output allpass's own feedback and the loop taps, which
// read the lap at shorter lags. A lap may keep no more than the ring's
// budget with a margin; a longer decay is shortened to what it holds.
struct DecayBudget {
    double beta;  // energy decay per frame
    double lap;   // amplitude one lap keeps
};

DecayBudget plan_decay(double decay_s, double damping_hz, double diffusion, const Layout& l, double rate,
                       DesignReport& d) {
    double decay = decay_s;
    const double shortfall = std::max(0.0, 1 - l.diffuser / (l.coupled_s * rate));
    const double share = diffusion * l.loop / (decay_s * rate);
    double beta = energy_decay_rate(decay_aim(decay, damping_hz, shortfall, share) * decay, rate);
    double lap = std::exp(-0.5 * beta * l.loop);
    if (lap > k_loop_budget - k_lap_margin) {
        lap = k_loop_budget - k_lap_margin;
        beta = -2 * std::log(lap) / l.loop;
        decay = std::log(1e6) / (beta * rate) / decay_aim(decay, damping_hz, shortfall, share);
        d.notes |= k_note_decay_shortened;
    }
    d.decay_s = decay;
    return {beta, lap};
}

// The output allpass's rotation and forward weight. The rotation (its cross
// gain) follows width. The forward weight f passes the tap sums straight out
// and sends (1 - k f) of them into the loop; the loop's first return then
// comes back about rho (1 - k f) / f as loud as the reflections that fed it.
// That ratio follows the decay: k_first_return times one lap's gain.
struct OutputAllpass {
    double rotation;  // cross gain
    double rho;       // the rotation's norm, sqrt(1 + rotation^2)
    double forward;
};

OutputAllpass plan_output_allpass(double width, double lap, bool second) {
    const double rotation = (second ? k_second_max_rotation : k_max_rotation) * width;
    const double rho = std::sqrt(1 + rotation * rotation);
    const double forward = std::min(k_max_forward, rho / ((1 + k_first_return) * lap));
    return {rotation, rho, forward};
}

// Each loop tap's gain around the loop with the decay's envelope taken out:
// what the coherent budget allows (the taps' share of what the feedback
// leaves below the budget, spread over the taps' summed envelopes), no more
// energy per lap than the taps may carry, and no louder at the output (f
// times it) than the envelope there.
double loop_tap_gain(const LoopTaps& t, const DecayBudget& decay, const OutputAllpass& ap, double diffusion) {
    double coherent = 0;
    for (int i = 0; i < 2 * k_loop_pairs; ++i) coherent += std::exp(-0.5 * decay.beta * t.lag[i]);
    const double share = k_tap_share_min + k_tap_share_per_diffusion * diffusion;
    return std::min({share * (k_loop_budget - decay.lap) / coherent, std::sqrt(k_max_tap_energy / (2 * k_loop_pairs)),
                     k_max_tap_output / ap.forward});
}

// The output allpass's weights: its feedback keeps the lap's energy that the
// loop taps (each of gain x) leave.
// Returns the feedback k before its rounding to float.
double design_output_allpass(const OutputAllpass& ap, double lap, double x, MixerCoefficients& c) {
    const double tap_energy = 2 * k_loop_pairs * x * x;
    const double feedback = std::sqrt(std::max(0.0, 1 - tap_energy)) * lap;  // k * rho
    const double k = feedback / ap.rho;
    c.out_ap_feedback = static_cast<float>(k);
    c.out_ap_forward = static_cast<float>(ap.forward);
    c.out_ap_cross_gain = static_cast<float>(ap.rotation);
    c.out_ap_read_offset = 0;  // set with the chain
    return k;
}

// The loop taps' positions and gains on the decay's envelope. A loop tap's
// gain g enters the loop as sqrt 2 * (1 - k f) * wet_sum_gain * g, so each
// is divided by that.
void place_loop_taps(const LoopTaps& t, double beta, double x, int h, double k, const MixerCoefficients& c,
                     Taps& taps) {
    const double to_gain = 1 / (std::sqrt(2.0) * (1 - k * c.out_ap_forward) * k_wet_sum_gain);
    for (int i = 0; i < 2 * k_loop_pairs; ++i) {
        const int tap = i < k_loop_pairs ? k_loop_right[i] : k_loop_left[i - k_loop_pairs];
        taps.position[tap - 1] = h + 2 * t.lag[i];
        taps.gain[tap - 1] = t.weight[i] * x * std::exp(-0.5 * beta * t.lag[i]) * to_gain;
    }
}

// The chain: each tap's offset from the one before, the first from u; then
// the cross-fed tap, one more reflection in the middle of the span in
// opposite polarity on the two sides (it widens, so it follows width), and
// the output allpass's read at v and write at h.
void chain_taps(const Taps& taps, const Layout& l, double width, double forward, const LoopStations& st,
                MixerCoefficients& c) {
    int previous = st.u;
    for (int k = 0; k < 20; ++k) {
        c.*k_tap_offsets[k] = taps.position[k] - previous;
        c.*k_tap_gains[k] = static_cast<float>(taps.gain[k]);
        previous = taps.position[k];
    }
    const int q = 2 * (l.pre + 1 +
                       static_cast<int>(std::lround((l.second ? k_second_ruler_cross : k_ruler_cross) / k_ruler_length *
                                                    (l.reflections - 2))));
    c.cross_tap_offset = q - previous;
    c.cross_tap_gain = static_cast<float>(k_cross_tap_level * width * k_wet_sum_gain / forward);
    c.out_ap_read_offset = st.v - q;
    c.out_ap_write_offset = st.h - st.v;
}

}  // namespace

std::int32_t& tap_offset(MixerCoefficients& c, int k) { return c.*k_tap_offsets.at(k - 1); }
float& tap_gain(MixerCoefficients& c, int k) { return c.*k_tap_gains.at(k - 1); }
std::int32_t tap_offset(const MixerCoefficients& c, int k) { return c.*k_tap_offsets.at(k - 1); }
float tap_gain(const MixerCoefficients& c, int k) { return c.*k_tap_gains.at(k - 1); }

namespace {

// The loop taps spread over three quarters of the lap, and up to 0.95 of
// it at full diffusion; the first reads k_first_loop_tap_frames past the
// coupled allpass's output u.
constexpr double k_loop_tap_spread_min = 0.75;
constexpr double k_loop_tap_spread_per_diffusion = 0.2;
constexpr int k_first_loop_tap_frames = 2;
// With two networks each sends 1/sqrt 2 of the wet level (the double
// nearest it), so that together they carry one network's energy.
constexpr double k_two_network_share = 0x1.6a09e667f3bcdp-1;

// One network's block: the first (with the dry signal) or the second (its
// own lap, no dry signal), its send `share` of the wet level. The first
// fills the report; the second adds its notes and its lap.
void design_block(const Settings& s, double rate, bool second, double share, MixerCoefficients& out,
                  DesignReport& report) noexcept {
    DesignReport own;
    DesignReport& d = second ? own : report;
    MixerCoefficients c{};
    const double width = s.width_pct / 100.0;
    const double diffusion = s.diffusion_pct / 100.0;
    const double mean_free_path_s = (2.0 / 3.0) * s.size_m / k_speed_of_sound;
    const Layout l = plan_layout(s, rate, mean_free_path_s, second, d);
    d.pre_delay_frames = l.pre;
    d.coupled_ap_delay = l.diffuser;
    d.output_ap_delay = l.loop;
    d.room_m = s.size_m;

    design_input_tone(s, rate, c);
    design_send(s, second ? -share : share, c);
    const LoopStations st = place_stations(l);

    const DecayBudget decay = plan_decay(s.decay_s, s.damping_hz, diffusion, l, rate, d);
    const OutputAllpass ap = plan_output_allpass(width, decay.lap, second);
    const LoopTaps loop_taps =
        plan_loop_taps(l, width, k_loop_tap_spread_min + k_loop_tap_spread_per_diffusion * diffusion,
                       (st.u - st.h) / 2 + k_first_loop_tap_frames);
    const double x = loop_tap_gain(loop_taps, decay, ap, diffusion);
    // Every recirculating path passes the absorptive coupled allpass once a
    // lap and takes its 1/g back here.
    const double absorb = absorption_gain(l, decay.beta);
    const double k = design_output_allpass(ap, decay.lap * absorb, x, c);
    design_loop_stages(s, l, decay.lap, decay.beta, rate, st.p, st.r, c);

    Taps taps;
    place_loop_taps(loop_taps, decay.beta, x * absorb, st.h, k, c, taps);
    design_reflections(l, width, decay.beta, ap.forward, st.h, rate, taps, d);
    chain_taps(taps, l, width, ap.forward, st, c);
    if (!second) design_dry(s, width, c);

    out = c;
    if (second) {
        report.notes |= own.notes;
        report.second_loop_frames = l.loop;
    }
}

}  // namespace

bool two_networks(const Settings& s) noexcept { return s.quality >= 0.5; }

DesignReport design_into(const Settings& s, double rate, Blocks& out) noexcept {
    // The x87 environment of its own, whatever the caller set (numeric/x87_environment.h).
    const X87Environment environment;
    DesignReport d;
    if ((d.bad_setting = first_bad_setting(s))) {
        d.status = DesignStatus::setting_out_of_range;
        return d;
    }
    if (!(rate >= k_min_rate && rate <= k_max_rate)) {
        d.status = DesignStatus::rate_out_of_range;
        return d;
    }
    const bool two = two_networks(s);
    const double share = two ? k_two_network_share : 1.0;
    design_block(s, rate, false, share, out.c, d);
    if (two) design_block(s, rate, true, share, out.second, d);
    out.has_second = two;
    out.diffuser = design_diffuser(s, rate);
    return d;
}

const char* note_text(std::uint32_t one_note) noexcept {
    switch (one_note) {
        case k_note_decay_shortened:
            return "decay shortened to the longest the ring's loop holds with a safe margin";
        case k_note_pre_delay_shortened:
            return "pre-delay shortened to fit the ring at this rate";
        case k_note_size_shortened:
            return "the ambience's loop shortened to fit the ring at this rate";
        case k_note_reflections_shortened:
            return "early reflections squeezed to fit the ring at this rate";
        default:
            return "unknown note";
    }
}

const char* status_text(DesignStatus status) noexcept {
    static constexpr RateRangeText k_rate_outside = rate_range_text("the sample rate is outside ");
    switch (status) {
        case DesignStatus::ok:
            return "the block was designed";
        case DesignStatus::setting_out_of_range:
            return "a setting is outside its range";
        case DesignStatus::rate_out_of_range:
            return k_rate_outside.text;
    }
    return "unknown status";
}

Design design(const Settings& s, double rate) {
    if (auto problem = check_settings(s); !problem.empty()) throw std::invalid_argument(problem);
    if (!(rate >= k_min_rate && rate <= k_max_rate))
        throw std::invalid_argument(fmt("sample rate %g Hz is outside ", rate) + k_rate_range.text);
    Design d;
    d.report = design_into(s, rate, d);
    const DesignReport& r = d.report;
    // Each note's sentence with the figures design_into() worked with.
    const struct {
        std::uint32_t note;
        std::string figures;
    } shortened[] = {
        {k_note_pre_delay_shortened, fmt("%.1f ms", 1000.0 * r.pre_delay_frames / rate)},
        {k_note_decay_shortened, fmt("%.2f s, with a %.0f ms loop", r.decay_s, 1000.0 * r.output_ap_delay / rate)},
        {k_note_size_shortened,
         fmt("%.0f ms (the ring holds %.0f ms)", 1000.0 * r.output_ap_delay / rate, 1000.0 * k_ring_frames / rate)},
        {k_note_reflections_shortened, fmt("they end at %.0f ms", 1000.0 * r.taps_end_s)},
    };
    for (const auto& n : shortened)
        if (r.notes & n.note) d.notes.push_back(std::string(note_text(n.note)) + ": " + n.figures);
    // Frequencies beyond what the rate carries leave their filter flat (the
    // low cut's range ends below the lowest rate's top).
    const double top = k_top_frequency_share * rate;
    const struct {
        const char* name;
        double hz;
        const char* effect;
    } frequencies[] = {{"damping", s.damping_hz, "no damping"}, {"highcut", s.high_cut_hz, "no high cut"}};
    for (const auto& f : frequencies)
        if (f.hz >= top)
            d.notes.push_back(std::string(f.name) + fmt(" %.0f Hz is beyond what %.0f Hz carries", f.hz, rate) +
                              fmt(" (up to %.0f Hz): ", top) + f.effect);
    for (const MixerCoefficients* c : {&d.c, &d.second}) {
        if (c == &d.second && !d.has_second) continue;
        if (auto problems = validate(*c); !problems.empty())
            throw std::logic_error("design produced an invalid block: " + problems.front());
    }
    return d;
}

}  // namespace air::host
