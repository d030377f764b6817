// The ambience after the input ends: how long a render keeps feeding
// silence, and which of what comes out it keeps. airmix render, the C
// interface and the Python package all follow this one rule.
//
// Frame by frame, a frame counts as audible when either channel reaches the
// floor; the tail ends at the last audible frame once `hold` quiet frames
// follow it, and at the latest after `limit` frames, the last `fade` of
// which fall linearly to silence.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "airhost/design.h"

namespace air::host {

inline constexpr double k_tail_floor_db = -90.0;
// The limit lets the designed decay fall this much further than from full
// scale to the floor: the lowest octaves ring up to about a third longer
// than the designed decay, and a loud input with the wet level raised
// starts the tail above full scale.
inline constexpr double k_tail_margin_db = 30.0;

struct TailRule {
    double floor = 0;        // linear amplitude of k_tail_floor_db
    std::int64_t limit = 0;  // the most frames a tail runs
    std::int64_t hold = 0;   // quiet frames in a row that end it: the first reflection's time plus 100 ms
    std::int64_t fade = 0;   // the last frames before the limit, faded out: 10 ms
};

// The rule for a design at `sample_rate` Hz: the limit is the latest
// reflection, the time the designed decay takes to fall from full scale
// past the floor and the margin, and the hold. Meaningful for an ok design.
TailRule tail_rule(const DesignReport& report, double sample_rate) noexcept;

// The rule for figures that come from outside (a caller's report): nothing
// when they cannot be a design's, that is a decay that is not a finite
// number of seconds from 0, reflection times below 0 or the latest before
// the earliest, a rate outside k_min_rate to k_max_rate, or a limit beyond
// `max_limit` frames (so that no figure overflows on the way).
std::optional<TailRule> checked_tail_rule(const DesignReport& report, double sample_rate,
                                          std::int64_t max_limit) noexcept;

// One frame of the tail, `index` frames after the input ended (interleaved
// stereo, changed in place): faded when it lies in the last `fade` frames
// before the limit; true when either channel then reaches the floor.
inline bool tail_frame_audible(const TailRule& rule, float* frame, std::int64_t index) noexcept {
    if (index >= rule.limit - rule.fade) {
        const float g = static_cast<float>(double(rule.limit - index) / double(rule.fade));
        frame[0] *= g;
        frame[1] *= g;
    }
    return std::fabs(frame[0]) >= rule.floor || std::fabs(frame[1]) >= rule.floor;
}

// Follows a tail as it is rendered, in pieces of any size, and says where
// it ends: at the last audible frame, once `hold` quiet frames follow it or
// the limit is reached. Every decision is taken frame by frame, so the
// result does not depend on how the tail is cut into pieces.
class TailScanner {
public:
    explicit TailScanner(const TailRule& rule) noexcept : rule_(rule) {}

    // Examines the next frames of the tail (interleaved stereo, faded in
    // place near the limit), at most `frames` and never past the limit or
    // the end; returns how many it examined.
    std::int64_t scan(float* interleaved, std::int64_t frames) noexcept {
        std::int64_t examined = 0;
        const std::int64_t n = std::min(frames, remaining());
        while (examined < n) {
            const std::int64_t index = scanned_ + examined;
            ++examined;
            if (tail_frame_audible(rule_, interleaved + 2 * (index - scanned_), index)) {
                kept_ = index + 1;
                quiet_ = 0;
            } else if (++quiet_ >= rule_.hold) {
                ended_ = true;
                break;
            }
        }
        scanned_ += examined;
        return examined;
    }

    // The frames to keep, counted from the tail's start: up to the last
    // audible one seen so far.
    std::int64_t kept() const noexcept { return kept_; }
    // The frames examined so far, from the tail's start.
    std::int64_t scanned() const noexcept { return scanned_; }
    // How many more frames the tail may run: 0 once it has ended.
    std::int64_t remaining() const noexcept { return ended_ ? 0 : rule_.limit - scanned_; }
    bool ended() const noexcept { return remaining() <= 0; }

private:
    TailRule rule_;
    std::int64_t scanned_ = 0, kept_ = 0, quiet_ = 0;
    bool ended_ = false;
};

}  // namespace air::host
