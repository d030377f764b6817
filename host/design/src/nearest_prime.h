// Delays of a prime number of frames, so that loops and stages share no
// factor and their echoes never fall on one another's multiples.
#pragma once

#include <algorithm>
#include <cmath>

namespace air::host {

inline bool is_prime(int n) {
    if (n < 2) return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// The prime nearest to x frames within [lo, hi] that `taken` does not
// refuse, the shorter one first at equal distance; x rounded into [lo, hi]
// when there is none. Bounded by the span and free of allocation, so safe
// on an audio thread.
template <class Taken>
int nearest_prime(double x, int lo, int hi, Taken taken) {
    const int c = std::clamp(static_cast<int>(std::lround(x)), lo, hi);
    for (int d = 0; d <= hi - lo; ++d)
        for (int n : {c - d, c + d})
            if (n >= lo && n <= hi && is_prime(n) && !taken(n)) return n;
    return c;
}

inline int nearest_prime(double x, int lo, int hi) {
    return nearest_prime(x, lo, hi, [](int) { return false; });
}

}  // namespace air::host
