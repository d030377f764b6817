// Pi, the one value every filter's frequency warping and every angle of the
// host's designers and measures is computed from.
#pragma once

namespace air {

// The double nearest pi, written as its bits (3.14159265358979323846...).
inline constexpr double k_pi = 0x1.921fb54442d18p+1;
static_assert(k_pi == 3.14159265358979323846, "the double nearest pi");

}  // namespace air
