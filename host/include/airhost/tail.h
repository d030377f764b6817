// The ambience after the input ends: how long a render keeps feeding
// silence, and which of what comes out it keeps. airmix render, the C
// interface and the Python package all follow this one rule.
//
// Frame by frame, a frame counts as audible when either channel reaches the
// floor; the tail ends at the last audible frame once `hold` quiet frames
// follow it, and at the latest after `limit` frames, the last `fade` of
// which fall linearly to silence.
#pragma once

#include <cmath>
#include <cstdint>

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
TailRule tail_rule(const Design& design, double sample_rate) noexcept;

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

}  // namespace air::host
