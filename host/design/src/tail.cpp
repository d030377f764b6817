#include "airhost/tail.h"

#include <algorithm>
#include <cmath>

#include "airhost/rate_range.h"
#include "numeric/x87_environment.h"

namespace air::host {
namespace {

// decay_s is the time to fall by 60 dB; the tail runs until it has fallen
// from full scale past the floor and the margin.
double fall_s(double decay_s) noexcept { return decay_s * (-k_tail_floor_db + k_tail_margin_db) / 60.0; }

}  // namespace

TailRule tail_rule(const DesignReport& r, double rate) noexcept {
    // The x87 environment of its own, whatever the caller set (numeric/x87_environment.h).
    const X87Environment environment;
    TailRule t;
    t.floor = std::pow(10.0, k_tail_floor_db / 20.0);
    t.hold = r.first_tap_frames + std::lround(0.1 * rate);
    t.limit = r.last_tap_frames + std::llround(fall_s(r.decay_s) * rate) + t.hold;
    t.fade = std::max<std::int64_t>(1, std::lround(0.01 * rate));
    return t;
}

std::optional<TailRule> checked_tail_rule(const DesignReport& r, double rate, std::int64_t max_limit) noexcept {
    if (!(rate >= k_min_rate && rate <= k_max_rate)) return std::nullopt;
    if (!(std::isfinite(r.decay_s) && r.decay_s >= 0)) return std::nullopt;
    if (r.first_tap_frames < 0 || r.last_tap_frames < r.first_tap_frames) return std::nullopt;
    // The limit in double first: every term is then known to fit.
    const double limit =
        double(r.last_tap_frames) + fall_s(r.decay_s) * rate + double(r.first_tap_frames) + 0.1 * rate + 2.0;
    if (!(limit <= double(max_limit))) return std::nullopt;
    return tail_rule(r, rate);
}

}  // namespace air::host
