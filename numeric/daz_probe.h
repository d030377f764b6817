// Load-time test for denormals-are-zero support. FXSAVE reports which MXCSR
// bits the processor accepts in MXCSR_MASK; a zero mask (processors that
// leave the field empty) counts as no support.
#pragma once

#include <cstdint>
#include <cstring>

namespace air {

inline constexpr std::size_t k_fxsave_mxcsr_mask_offset = 28;

// The decision on a saved 512-byte FXSAVE area.
inline bool daz_supported_by(const unsigned char* fxsave_area) {
    std::uint32_t mask;
    std::memcpy(&mask, fxsave_area + k_fxsave_mxcsr_mask_offset, sizeof mask);
    return (mask & 0x0040) != 0;
}

#if defined(__SSE__)
inline bool probe_daz_support() {
    unsigned char buffer[528];
    std::memset(buffer, 0, sizeof buffer);
    auto* area =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(buffer) + 15) & ~std::uintptr_t{15});
    asm volatile("fxsave %0" : "=m"(*reinterpret_cast<unsigned char(*)[512]>(area)) : : "memory");
    return daz_supported_by(area);
}

// The library-wide flag, set once by a dynamic initialiser while the library
// loads and only read afterwards. It is instantiated for, and so exists in,
// only the libraries whose environment policy asks for it.
struct DazSupport {
    unsigned char flag = 0;
    DazSupport() { flag = probe_daz_support() ? 1 : 0; }
};

template <class Policy>
struct DazSupportHolder {
    static inline const DazSupport instance{};
};

template <class Policy>
inline bool daz_supported() {
    return DazSupportHolder<Policy>::instance.flag != 0;
}
#endif

}  // namespace air
