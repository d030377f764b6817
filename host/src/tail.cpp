/*
 * Turns a decay time, tap positions and a sample rate into a linear level floor and frame counts,
 * with both overloads sharing one formula.
 */
#include "airhost/tail.h"

#include <algorithm>
#include <cmath>

namespace air::host {
namespace {

TailRule rule_of(double decay_s, int first_tap_frames, int last_tap_frames, double rate) noexcept {
    TailRule t;
    t.floor = std::pow(10.0, k_tail_floor_db / 20.0);
    // decay_s is the time to fall by 60 dB.
    const double fall_s = decay_s * (-k_tail_floor_db + k_tail_margin_db) / 60.0;
    t.hold = first_tap_frames + std::lround(0.1 * rate);
    // The full fall is counted from the last tap, with the hold added on top.
    t.limit = last_tap_frames + std::llround(fall_s * rate) + t.hold;
    // At least one frame, even if a tiny rate rounds to zero.
    t.fade = std::max<std::int64_t>(1, std::lround(0.01 * rate));
    return t;
}

}  // namespace

TailRule tail_rule(const DesignReport& r, double rate) noexcept {
    return rule_of(r.decay_s, r.first_tap_frames, r.last_tap_frames, rate);
}

TailRule tail_rule(const Design& d, double rate) noexcept {
    return rule_of(d.decay_s, d.first_tap_frames, d.last_tap_frames, rate);
}

}  // namespace air::host
