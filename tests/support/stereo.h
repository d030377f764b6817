// Two channels of samples as the tests render them, and their comparison
// by bits: the kernel's, the plugins' and the engine's tests all hold their
// signals in this one type.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace air::test {

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t frames = 0) : l(frames), r(frames) {}
    std::size_t frames() const { return l.size(); }
};

// The first frame at which two renders differ in their bits on either
// channel (so +0 differs from -0 and a NaN equals only the same NaN), or -1
// when they are the same; renders of different lengths differ where the
// shorter one ends.
inline long first_difference(const Stereo& a, const Stereo& b) {
    const std::size_t n = std::min(a.frames(), b.frames());
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(&a.l[i], &b.l[i], sizeof(float)) != 0 || std::memcmp(&a.r[i], &b.r[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return a.frames() == b.frames() ? -1 : static_cast<long>(n);
}

inline bool same_bits(const Stereo& a, const Stereo& b) { return first_difference(a, b) == -1; }

inline bool all_finite(const Stereo& s) {
    for (std::size_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i])) return false;
    return true;
}

}  // namespace air::test
