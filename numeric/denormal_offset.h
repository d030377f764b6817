// The anti-denormal offset: 1e-24 rounded to single precision (0x179ABE15)
// and held as a double. It keeps the recursive sums away from the denormal
// range in builds that do not flush denormals.
#pragma once

#include <bit>
#include <cstdint>

namespace air {

// Not the double nearest 1e-24 (0x3AF357C299A88EA7): the offset is the
// single-precision value, widened.
inline constexpr double k_anti_denormal_offset = std::bit_cast<double>(UINT64_C(0x3AF357C2A0000000));

struct AddOffset {
    static constexpr bool k_adds = true;
    template <class T>
    static T add(T product) {
        return product + static_cast<T>(k_anti_denormal_offset);
    }
};

struct NoOffset {
    static constexpr bool k_adds = false;
    template <class T>
    static T add(T product) {
        return product;
    }
};

}  // namespace air
