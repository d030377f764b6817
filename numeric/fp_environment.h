// Floating-point environment policies: what a call saves, sets and restores
// of the SSE control register (MXCSR). Each policy is an RAII guard that
// GuitarAirMixerProc constructs first and destroys on every return path.
// Only flush-to-zero (bit 15) and denormals-are-zero (bit 6) are ever set or
// cleared; every change is a read-modify-write, so rounding control,
// exception masks and sticky flags keep the caller's values.
#pragma once

#include <cstdint>

#include "numeric/daz_probe.h"

namespace air {

inline constexpr std::uint32_t k_flush_to_zero = 0x8000;
inline constexpr std::uint32_t k_denormals_are_zero = 0x0040;

#if defined(__SSE__)
inline std::uint32_t read_mxcsr() {
    std::uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
    return value;
}

inline void write_mxcsr(std::uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value) : "memory"); }
#endif

// Leaves MXCSR alone; the anti-denormal offset does the protecting.
struct LeaveEnvironment {
    LeaveEnvironment() = default;
};

#if defined(__SSE__)
// Saves the whole register, sets flush-to-zero (and denormals-are-zero where
// the processor supports it, when DenormalsAreZero says so) in one write, and
// hands the caller's exact register back, sticky flags included.
template <bool DenormalsAreZero>
class FlushToZeroGuard {
public:
    FlushToZeroGuard() : saved_(read_mxcsr()) {
        std::uint32_t set = k_flush_to_zero;
        if constexpr (DenormalsAreZero) {
            if (daz_supported<FlushToZeroGuard>()) set |= k_denormals_are_zero;
        }
        write_mxcsr(saved_ | set);
    }
    ~FlushToZeroGuard() { write_mxcsr(saved_); }
    FlushToZeroGuard(const FlushToZeroGuard&) = delete;
    FlushToZeroGuard& operator=(const FlushToZeroGuard&) = delete;

private:
    std::uint32_t saved_;
};

using FlushToZero = FlushToZeroGuard<false>;
using FlushToZeroProbedDaz = FlushToZeroGuard<true>;

// Saves only the two bits, sets them as two read-modify-write steps and puts
// each back the same way, so sticky flags raised while processing reach the
// caller. Denormals-are-zero is set only where the processor supports it:
// writing that bit on a processor without it faults.
template <class = void>
class FlushAndZeroDenormalsGuard {
public:
    FlushAndZeroDenormalsGuard() {
        const std::uint32_t current = read_mxcsr();
        saved_ftz_ = current & k_flush_to_zero;
        saved_daz_ = current & k_denormals_are_zero;
        write_mxcsr(current | k_flush_to_zero);
        if (daz_supported<FlushAndZeroDenormalsGuard>()) write_mxcsr(read_mxcsr() | k_denormals_are_zero);
    }
    ~FlushAndZeroDenormalsGuard() {
        write_mxcsr((read_mxcsr() & ~k_flush_to_zero) | saved_ftz_);
        if (daz_supported<FlushAndZeroDenormalsGuard>())
            write_mxcsr((read_mxcsr() & ~k_denormals_are_zero) | saved_daz_);
    }
    FlushAndZeroDenormalsGuard(const FlushAndZeroDenormalsGuard&) = delete;
    FlushAndZeroDenormalsGuard& operator=(const FlushAndZeroDenormalsGuard&) = delete;

private:
    std::uint32_t saved_ftz_;
    std::uint32_t saved_daz_;
};

using FlushAndZeroDenormals = FlushAndZeroDenormalsGuard<>;
#endif

}  // namespace air
