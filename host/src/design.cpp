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

namespace air::host {
namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_speed_of_sound = 343.0;  // m/s

// First-order sections by the bilinear transform, in the kernel's form
// y = b0 x + b1 x[n-1] - a1 y[n-1]. Unity gain in the pass band.
struct FirstOrder {
    double b0, b1, a1;
};

FirstOrder low_pass(double hz, double rate) {
    if (hz >= 0.45 * rate) return {1, 0, 0};  // above what the rate carries: no roll-off
    const double k = std::tan(k_pi * hz / rate);
    return {k / (1 + k), k / (1 + k), (k - 1) / (k + 1)};
}

FirstOrder high_pass(double hz, double rate) {
    hz = std::min(hz, 0.45 * rate);
    const double k = std::tan(k_pi * hz / rate);
    return {1 / (1 + k), -1 / (1 + k), (k - 1) / (k + 1)};
}

bool is_prime(int n) {
    if (n < 2) return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// The prime nearest to x within [lo, hi] (or x itself when there is none),
// so that the diffusers' loop lengths share no factor with each other.
int nearest_prime(double x, int lo, int hi, int avoid) {
    const int c = std::clamp(static_cast<int>(std::lround(x)), lo, hi);
    for (int d = 0; d <= hi - lo; ++d) {
        for (int n : {c - d, c + d})
            if (n >= lo && n <= hi && n != avoid && is_prime(n)) return n;
    }
    return c;
}

// The jitter of the reflection times: the same for every design.
constexpr std::uint32_t k_jitter_seed = 0x41495221u;

double db_to_gain(double db) { return std::isinf(db) && db < 0 ? 0.0 : std::pow(10.0, db / 20.0); }

std::string fmt(const char* f, double a, double b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

}  // namespace

std::int32_t& tap_offset(MixerCoefficients& c, int k) { return c.*k_tap_offsets.at(k - 1); }
float& tap_gain(MixerCoefficients& c, int k) { return c.*k_tap_gains.at(k - 1); }
std::int32_t tap_offset(const MixerCoefficients& c, int k) { return c.*k_tap_offsets.at(k - 1); }
float tap_gain(const MixerCoefficients& c, int k) { return c.*k_tap_gains.at(k - 1); }

DesignReport design_into(const Settings& s, double rate, MixerCoefficients& out) noexcept {
    DesignReport d;
    if ((d.bad_setting = first_bad_setting(s))) {
        d.status = DesignStatus::setting_out_of_range;
        return d;
    }
    if (!(rate >= k_min_rate && rate <= k_max_rate)) {
        d.status = DesignStatus::rate_out_of_range;
        return d;
    }
    MixerCoefficients c{};
    const int ring = k_ring_frames;
    const double width = s.width_pct / 100.0;
    const double diffusion = s.diffusion_pct / 100.0;

    // Input tone: a first-order low cut times a first-order high cut is one
    // biquad with two real poles inside the unit circle. The record stores
    // half of every effective weight, because the kernel doubles the sum.
    {
        const FirstOrder hp = high_pass(s.low_cut_hz, rate);
        const FirstOrder lp = low_pass(std::max(s.high_cut_hz, s.low_cut_hz * 2), rate);
        c.input_b0 = static_cast<float>(0.5 * hp.b0 * lp.b0);
        c.input_b1 = static_cast<float>(0.5 * (hp.b0 * lp.b1 + hp.b1 * lp.b0));
        c.input_b2 = static_cast<float>(0.5 * hp.b1 * lp.b1);
        c.input_a1 = static_cast<float>(0.5 * (hp.a1 + lp.a1));
        c.input_a2 = static_cast<float>(0.5 * hp.a1 * lp.a1);
    }
    c.send_gain_ch0 = 1.0f;
    c.send_gain_ch1 = 1.0f;

    // Pre-delay is the stretch between the send and in-line filter 1.
    int pre = static_cast<int>(std::lround(s.pre_delay_ms * rate / 1000.0));
    if (pre > ring / 4) {
        pre = ring / 4;
        d.notes |= k_note_pre_delay_shortened;
    }
    d.pre_delay_frames = pre;

    // Damping: two first-order low passes travelling with the signal along
    // the ring, at the damping frequency and at 1.6 times it.
    {
        const FirstOrder f1 = low_pass(s.damping_hz, rate);
        const FirstOrder f2 = low_pass(s.damping_hz * 1.6, rate);
        c.inline1_offset = 2 * pre;
        c.inline1_b0 = static_cast<float>(f1.b0);
        c.inline1_b1 = static_cast<float>(f1.b1);
        c.inline1_a1 = static_cast<float>(f1.a1);
        c.inline2_offset = 2;  // filter 2 takes filter 1's output one frame later
        c.inline2_b0 = static_cast<float>(f2.b0);
        c.inline2_b1 = static_cast<float>(f2.b1);
        c.inline2_a1 = static_cast<float>(f2.a1);
    }
    const int u_frames = pre + 3;  // u = r + 4 = w + 2*pre + 6

    // Room size: the mean free path of a room of that size, as a time, sets
    // the spacing of the reflections and the loop lengths of the diffusers.
    // By Sabine's formula a room's decay is at least about 14 mean free
    // paths; the designer allows down to 5 (a very dead large room) and
    // shrinks the room beyond that, so that the reflections fit the decay.
    const double mean_free_path_s = (2.0 / 3.0) * s.size_m / k_speed_of_sound;
    double room_s = mean_free_path_s;
    double decay = s.decay_s;
    int d1 = 0, d2 = 0, tap_room = 0;
    double first_tap = 0;
    for (int pass = 0; pass < 3; ++pass) {
        room_s = std::min(mean_free_path_s, decay / 5);
        d1 = nearest_prime(0.75 * room_s * rate, 3, k_secondary_frames - 1, -1);
        d2 = nearest_prime(1.1 * room_s * rate, 5, ring / 24, d1);
        first_tap = std::max(1.0, 0.5 * room_s * rate);
        // Everything from u to the output allpass's read pair fits in one lap.
        tap_room = ring - 1 - u_frames - d2 - 2;
        // The decay the ring can hold: the reflections span 3/4 of the decay
        // (down to -45 dB) and the diffusers' ringing takes the rest to
        // -60 dB, all before the ring's length has passed, counted after the
        // pre-delay, the first reflection and the diffusers' own delays.
        const double ir_room = ring - u_frames - first_tap - d1 - d2;
        const double decay_fit = std::min(ir_room / (0.95 * rate), (tap_room - first_tap) / (0.75 * rate));
        decay = std::min(s.decay_s, decay_fit);
    }
    if (decay < s.decay_s) d.notes |= k_note_decay_shortened;
    if (room_s < 0.9 * mean_free_path_s) d.notes |= k_note_size_shortened;
    d.room_m = room_s * k_speed_of_sound * 1.5;
    d.decay_s = decay;
    d.coupled_ap_delay = d1;
    d.output_ap_delay = d2;

    // Reflection times, 20 in all, alternating left and right. The spacing
    // starts at half the mean free path and grows or shrinks geometrically so
    // that the reflections cover the decay down to -45 dB; each spacing is
    // jittered so that no two gaps repeat.
    std::array<double, 20> times{};
    {
        const double s0 = std::max(1.0, 0.5 * room_s * rate);
        const double span = std::max(0.75 * decay * rate, 19 * 2.0);
        const auto covered = [&](double r) {
            double sum = 0, step = s0;
            for (int i = 0; i < 19; ++i, step *= r) sum += step;
            return sum;
        };
        double lo = 0.7, hi = 1.35;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (covered(mid) < span ? lo : hi) = mid;
        }
        const double ratio = 0.5 * (lo + hi);
        NoiseSequence jitter(k_jitter_seed);
        times[0] = first_tap;
        double step = s0;
        for (int i = 1; i < 20; ++i, step *= ratio) times[i] = times[i - 1] + step * (1.0 + 0.35 * jitter.next());
        if (times[19] > tap_room) {
            const double scale = tap_room / times[19];
            for (double& t : times) t *= scale;
            d.notes |= k_note_reflections_shortened;
        }
        d.taps_end_s = times[19] / rate;
    }

    // Width: output 0 hears the taps 6..15 and output 1 the taps 1..5 and
    // 16..20 (for a centred source the tap network's sign pattern gives
    // a + b = 2 * sum of taps 6..15 and a - b = 2 * sum of the others). At
    // full width the two sides take alternate reflection times; narrower,
    // each right-hand reflection moves towards its left-hand partner, and at
    // 0 % both coincide with equal gains: a mono ambience.
    std::array<int, 10> left{}, right{};
    for (int i = 0; i < 10; ++i) {
        left[i] = static_cast<int>(std::lround(times[2 * i]));
        const double own = times[2 * i + 1];
        right[i] = static_cast<int>(std::lround(times[2 * i] + width * (own - times[2 * i])));
    }
    for (int i = 1; i < 10; ++i) {
        left[i] = std::max(left[i], left[i - 1] + 1);
        right[i] = std::max(right[i], right[i - 1] + 1);
    }
    const int latest = std::max(left[9], right[9]);
    const int earliest = std::min(left[0], right[0]);
    d.first_tap_frames = u_frames + earliest;
    d.last_tap_frames = u_frames + latest;

    // Gains: the decay envelope from the first reflection on, a fixed sign
    // pattern per pair (both sides share it, so that width 0 is mono), a
    // little level jitter, and each side normalised to unit energy.
    const auto envelope = [&](double t) { return std::pow(10.0, -3.0 * (t - earliest) / (decay * rate)); };
    constexpr std::array<int, 10> signs = {+1, -1, +1, +1, -1, +1, -1, -1, +1, -1};
    const auto spacing = [](const std::array<int, 10>& t, int i) {
        const int before = i > 0 ? t[i] - t[i - 1] : t[1] - t[0];
        const int after = i < 9 ? t[i + 1] - t[i] : t[9] - t[8];
        return std::max(1.0, 0.5 * (before + after));
    };
    std::array<double, 10> gain_left{}, gain_right{};
    {
        NoiseSequence jitter(k_jitter_seed);
        double energy_left = 0, energy_right = 0;
        for (int i = 0; i < 10; ++i) {
            // Sparser reflections carry more energy each, so that the energy
            // per unit time, not per reflection, follows the envelope.
            const double level = 1.0 + 0.12 * jitter.next();
            gain_left[i] = signs[i] * level * envelope(left[i]) * std::sqrt(spacing(left, i));
            gain_right[i] = signs[i] * level * envelope(right[i]) * std::sqrt(spacing(right, i));
            energy_left += gain_left[i] * gain_left[i];
            energy_right += gain_right[i] * gain_right[i];
        }
        for (double& g : gain_left) g /= std::sqrt(energy_left);
        for (double& g : gain_right) g /= std::sqrt(energy_right);
    }

    // Taps 6..15 carry the left reflections, 1..5 and 16..20 the right; the
    // chain of offsets walks from u to each in turn and may step backwards.
    std::array<int, 20> tap_frames{};
    std::array<double, 20> tap_gains{};
    for (int i = 0; i < 10; ++i) {
        tap_frames[5 + i] = left[i];
        tap_gains[5 + i] = gain_left[i];
        const int k = i < 5 ? i : 10 + i;
        tap_frames[k] = right[i];
        tap_gains[k] = gain_right[i];
    }
    int previous = 0;
    for (int k = 1; k <= 20; ++k) {
        c.*k_tap_offsets[k - 1] = 2 * (tap_frames[k - 1] - previous);
        c.*k_tap_gains[k - 1] = static_cast<float>(tap_gains[k - 1]);
        previous = tap_frames[k - 1];
    }

    // The wet level: with both sides at unit energy, a + b and a - b of a
    // centred source are twice each side's sum.
    const double wet = db_to_gain(s.wet_db);
    c.wet_sum_gain = static_cast<float>(0.5 * wet);

    // The cross-fed tap adds one reflection in the middle of the pattern in
    // opposite polarity on the two sides; it widens, so it follows width.
    const int cross_frames = (left[4] + right[4] + left[5] + right[5]) / 4;
    c.cross_tap_offset = 2 * (cross_frames - tap_frames[19]);
    c.cross_tap_gain =
        static_cast<float>(0.5 * width * wet * envelope(cross_frames) / std::sqrt(1.0 + 0.25 * width * width));

    // Diffusers: allpasses whose loop gain follows diffusion, held low
    // enough that their ringing takes less than half the decay, and cross
    // coupled in proportion to width (a rotation between the two slots).
    const auto loop_gain = [&](int delay, double wanted, double cross) {
        const double rho = std::sqrt(1.0 + cross * cross);
        const double by_decay = std::pow(10.0, -3.0 * delay / (0.45 * decay * rate));
        return std::min({wanted, by_decay, 0.8}) / rho;
    };
    c.coupled_ap_cross_gain = static_cast<float>(0.3 * width);
    const double k1 = loop_gain(d1, 0.2 + 0.55 * diffusion, c.coupled_ap_cross_gain);
    c.coupled_ap_feedback = static_cast<float>(k1);
    c.coupled_ap_forward = static_cast<float>(k1);
    c.coupled_ap_write_offset = -2 * d1;

    c.out_ap_cross_gain = static_cast<float>(0.2 * width);
    const double k2 = loop_gain(d2, 0.15 + 0.55 * diffusion, c.out_ap_cross_gain);
    c.out_ap_feedback = static_cast<float>(k2);
    c.out_ap_forward = static_cast<float>(k2);
    // Its delay line sits just above the highest reader and below one lap.
    const int top_reader = std::max(latest, cross_frames);
    const int write_frames = top_reader + 1;
    c.out_ap_read_offset = 2 * (write_frames + d2 - cross_frames);
    c.out_ap_write_offset = -2 * d2;

    // Dry: a mid/side matrix; width 100 % passes the stereo image as it is.
    const double dry = db_to_gain(s.dry_db);
    c.dry_0_to_0 = static_cast<float>(dry * (1 + width) / 2);
    c.dry_1_to_1 = static_cast<float>(dry * (1 + width) / 2);
    c.dry_0_to_1 = static_cast<float>(dry * (1 - width) / 2);
    c.dry_1_to_0 = static_cast<float>(dry * (1 - width) / 2);

    out = c;
    return d;
}

const char* note_text(std::uint32_t one_note) noexcept {
    switch (one_note) {
        case k_note_decay_shortened:
            return "decay shortened to what the ring holds at this rate";
        case k_note_pre_delay_shortened:
            return "pre-delay shortened to a quarter of the ring at this rate";
        case k_note_size_shortened:
            return "room size reduced to fit the decay";
        case k_note_reflections_shortened:
            return "reflections squeezed to fit the ring at this rate";
        default:
            return "unknown note";
    }
}

const char* status_text(DesignStatus status) noexcept {
    switch (status) {
        case DesignStatus::ok:
            return "the block was designed";
        case DesignStatus::setting_out_of_range:
            return "a setting is outside its range";
        case DesignStatus::rate_out_of_range:
            return "the sample rate is outside 8000 to 192000 Hz";
    }
    return "unknown status";
}

Design design(const Settings& s, double rate) {
    if (auto problem = check_settings(s); !problem.empty()) throw std::invalid_argument(problem);
    if (!(rate >= k_min_rate && rate <= k_max_rate))
        throw std::invalid_argument(fmt("sample rate %g Hz is outside 8000 to 192000 Hz", rate));
    Design d;
    const DesignReport r = design_into(s, rate, d.c);
    // The same figures design_into() worked with, in words.
    if (r.notes & k_note_pre_delay_shortened)
        d.notes.push_back(fmt("pre-delay shortened to %.1f ms, a quarter of the ring at this rate",
                              1000.0 * r.pre_delay_frames / rate));
    if (r.notes & k_note_decay_shortened)
        d.notes.push_back(fmt("decay shortened to %.2f s: the ring holds %.0f ms at this rate", r.decay_s,
                              1000.0 * k_ring_frames / rate));
    if (r.notes & k_note_size_shortened)
        d.notes.push_back(fmt("room size reduced to %.1f m to fit a %.2f s decay", r.room_m, r.decay_s));
    if (r.notes & k_note_reflections_shortened)
        d.notes.push_back(fmt("room size shrunk to fit the ring: reflections end at %.0f ms", 1000.0 * r.taps_end_s));
    d.pre_delay_frames = r.pre_delay_frames;
    d.first_tap_frames = r.first_tap_frames;
    d.last_tap_frames = r.last_tap_frames;
    d.coupled_ap_delay = r.coupled_ap_delay;
    d.output_ap_delay = r.output_ap_delay;
    d.decay_s = r.decay_s;
    if (auto problems = validate(d.c); !problems.empty())
        throw std::logic_error("design produced an invalid block: " + problems.front());
    return d;
}

std::vector<std::int64_t> station_positions(const MixerCoefficients& c) {
    std::vector<std::int64_t> pos;
    const std::int64_t p = c.inline1_offset;
    const std::int64_t r = p + c.inline2_offset;
    const std::int64_t u = r + 4;
    pos.push_back(p);
    pos.push_back(r);
    pos.push_back(u);
    std::int64_t t = u;
    for (int k = 1; k <= 20; ++k) {
        t += tap_offset(c, k);
        pos.push_back(t);
    }
    const std::int64_t q = t + c.cross_tap_offset;
    const std::int64_t v = q + c.out_ap_read_offset;
    const std::int64_t h = v + c.out_ap_write_offset;
    pos.push_back(q);
    pos.push_back(v);
    pos.push_back(h);
    return pos;
}

std::vector<std::string> validate(const MixerCoefficients& c) {
    std::vector<std::string> problems;
    const auto say = [&](std::string s) { problems.push_back(std::move(s)); };
    char buf[320];

    // Every float field is a number.
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
        for (std::size_t at = 0; at < sizeof c; at += 4) {
            const bool is_int = at == offsetof(MixerCoefficients, reserved_20) ||
                                at == offsetof(MixerCoefficients, inline1_offset) ||
                                at == offsetof(MixerCoefficients, inline2_offset) ||
                                at == offsetof(MixerCoefficients, coupled_ap_write_offset) ||
                                at == offsetof(MixerCoefficients, tap_offset_1) ||
                                at == offsetof(MixerCoefficients, cross_tap_offset) ||
                                at == offsetof(MixerCoefficients, out_ap_read_offset) ||
                                at == offsetof(MixerCoefficients, out_ap_write_offset) ||
                                (at >= offsetof(MixerCoefficients, tap_offset_2) &&
                                 at < offsetof(MixerCoefficients, cross_tap_offset) &&
                                 (at - offsetof(MixerCoefficients, tap_offset_2)) % 8 == 0);
            if (is_int) continue;
            float v;
            std::memcpy(&v, bytes + at, sizeof v);
            if (!std::isfinite(v)) {
                std::snprintf(buf, sizeof buf, "the float at byte %zu is not a finite number", at);
                say(buf);
            }
        }
    }

    // Even offsets: a pair must start at an even float.
    {
        struct Named {
            const char* name;
            std::int32_t value;
        };
        std::vector<Named> offsets = {{"inline1_offset", c.inline1_offset},
                                      {"inline2_offset", c.inline2_offset},
                                      {"coupled_ap_write_offset", c.coupled_ap_write_offset},
                                      {"cross_tap_offset", c.cross_tap_offset},
                                      {"out_ap_read_offset", c.out_ap_read_offset},
                                      {"out_ap_write_offset", c.out_ap_write_offset}};
        static const char* tap_names[20] = {"tap_offset_1",  "tap_offset_2",  "tap_offset_3",  "tap_offset_4",
                                            "tap_offset_5",  "tap_offset_6",  "tap_offset_7",  "tap_offset_8",
                                            "tap_offset_9",  "tap_offset_10", "tap_offset_11", "tap_offset_12",
                                            "tap_offset_13", "tap_offset_14", "tap_offset_15", "tap_offset_16",
                                            "tap_offset_17", "tap_offset_18", "tap_offset_19", "tap_offset_20"};
        for (int k = 1; k <= 20; ++k) offsets.push_back({tap_names[k - 1], tap_offset(c, k)});
        for (const auto& o : offsets)
            if (o.value % 2 != 0) {
                std::snprintf(buf, sizeof buf, "%s is %d, an odd offset: ring offsets must be even", o.name, o.value);
                say(buf);
            }
    }

    // Stability of every recursion.
    {
        const double a1 = 2.0 * c.input_a1, a2 = 2.0 * c.input_a2;  // effective weights
        if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) {
            std::snprintf(buf, sizeof buf,
                          "the input biquad is unstable: effective a1 = %g, a2 = %g put a pole on or outside "
                          "the unit circle (needs |a2| < 1 and |a1| < 1 + a2)",
                          a1, a2);
            say(buf);
        }
        if (!(std::fabs(c.inline1_a1) < 1.0f)) {
            std::snprintf(buf, sizeof buf, "in-line filter 1 is unstable: |a1| = %g must be below 1",
                          std::fabs(c.inline1_a1));
            say(buf);
        }
        if (!(std::fabs(c.inline2_a1) < 1.0f)) {
            std::snprintf(buf, sizeof buf, "in-line filter 2 is unstable: |a1| = %g must be below 1",
                          std::fabs(c.inline2_a1));
            say(buf);
        }
        const auto allpass = [&](const char* name, float k, float cross) {
            const double loop = std::fabs(k) * std::sqrt(1.0 + double(cross) * cross);
            if (!(loop < 1.0)) {
                std::snprintf(buf, sizeof buf,
                              "the %s does not decay: feedback %g with cross gain %g gives a loop gain "
                              "|k|*sqrt(1+c^2) = %g, which must be below 1",
                              name, k, cross, loop);
                say(buf);
            }
        };
        allpass("coupled allpass", c.coupled_ap_feedback, c.coupled_ap_cross_gain);
        allpass("output allpass", c.out_ap_feedback, c.out_ap_cross_gain);
    }

    // The conveyor: stations in order, within one lap of the ring.
    {
        const auto pos = station_positions(c);
        const std::int64_t p = pos[0], r = pos[1], u = pos[2], q = pos[23], v = pos[24], h = pos[25];
        const std::int64_t lap = MIXER_MAIN_RING_FLOATS - 2;
        if (p < 0 || p > lap) {
            std::snprintf(buf, sizeof buf,
                          "in-line filter 1 sits at %lld, outside 0..%lld after the write pair: overlapping "
                          "stations",
                          static_cast<long long>(p), static_cast<long long>(lap));
            say(buf);
        }
        if (r < p + 2) {
            std::snprintf(buf, sizeof buf,
                          "overlapping stations: in-line filter 2 (inline2_offset %d) must sit at least one "
                          "pair above in-line filter 1, or it overwrites filter 1's previous output",
                          c.inline2_offset);
            say(buf);
        }
        if (h >= v) {
            std::snprintf(buf, sizeof buf,
                          "the output allpass writes at or above the pair it reads (out_ap_write_offset %d): "
                          "it must be negative",
                          c.out_ap_write_offset);
            say(buf);
        }
        if (v > lap) {
            std::snprintf(buf, sizeof buf,
                          "overlapping stations: the output allpass reads at %lld, more than one lap (%lld) "
                          "above the write pair, where the send has overwritten its delay line",
                          static_cast<long long>(v), static_cast<long long>(lap));
            say(buf);
        }
        for (int k = 1; k <= 21; ++k) {
            const std::int64_t t = k <= 20 ? pos[2 + k] : q;
            const std::string name = k <= 20 ? "tap " + std::to_string(k) : std::string("the cross-fed tap");
            if (t < u) {
                std::snprintf(buf, sizeof buf,
                              "overlapping stations: %s reads at %lld, below the coupled allpass's output at "
                              "%lld, where the in-line filters still work",
                              name.c_str(), static_cast<long long>(t), static_cast<long long>(u));
                say(buf);
            } else if (t > h) {
                std::snprintf(buf, sizeof buf,
                              "overlapping stations: %s reads at %lld, above the output allpass's write pair "
                              "at %lld, inside the output allpass's delay line",
                              name.c_str(), static_cast<long long>(t), static_cast<long long>(h));
                say(buf);
            }
        }
    }
    return problems;
}

}  // namespace air::host
