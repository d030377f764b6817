// The x87 unit's control word, and the guard the designer computes under.
//
// On 32-bit x86 the C library's exp, log, pow, tan, sin and cos compute on
// the x87 unit whatever the compiler's own arithmetic is, so their results
// follow the calling thread's precision and rounding control: a host that
// set 24-bit precision would get another block from the same settings.
// X87Environment sets the unit's power-on precision (64-bit) and rounding
// (to nearest), the environment the library's functions are written for,
// and hands the caller's exact control word back on every return path. The
// exception masks stay the caller's; the status word (sticky flags) is not
// touched. Two instructions each way: no system call, safe on a real-time
// thread. Where the designer's functions do not run on the x87 unit
// (x86-64) the guard does nothing.
#pragma once

#include <cstdint>

namespace air {

inline constexpr std::uint16_t k_x87_precision_bits = 0x0300;  // 00 24-bit, 10 53-bit, 11 64-bit
inline constexpr std::uint16_t k_x87_rounding_bits = 0x0C00;   // 00 to nearest
inline constexpr std::uint16_t k_x87_extended_precision = 0x0300;

#if defined(__i386__) || defined(__x86_64__)
inline std::uint16_t read_x87_control() {
    std::uint16_t value;
    asm volatile("fnstcw %0" : "=m"(value) : : "memory");
    return value;
}

inline void write_x87_control(std::uint16_t value) { asm volatile("fldcw %0" : : "m"(value) : "memory"); }
#endif

#if defined(__i386__)
class X87Environment {
public:
    X87Environment() noexcept : saved_(read_x87_control()) {
        write_x87_control(static_cast<std::uint16_t>((saved_ & ~(k_x87_precision_bits | k_x87_rounding_bits)) |
                                                     k_x87_extended_precision));
    }
    ~X87Environment() { write_x87_control(saved_); }
    X87Environment(const X87Environment&) = delete;
    X87Environment& operator=(const X87Environment&) = delete;

private:
    std::uint16_t saved_;
};
#else
class X87Environment {
public:
    X87Environment() noexcept {}
    X87Environment(const X87Environment&) = delete;
    X87Environment& operator=(const X87Environment&) = delete;
};
#endif

}  // namespace air
