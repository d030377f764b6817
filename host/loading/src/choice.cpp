/*
 * Reads the processor's vendor, family and SSE flags with CPUID, then picks a library generation
 * and processor class and words the reason for it. choose_library works only from the record
 * detect_cpu returns, so a hand-filled record can exercise a branch without the hardware. Its
 * tests run in order and the first match wins, so moving one changes which processors reach those
 * below it.
 */
#include "airhost/choice.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace air::host {

CpuFeatures detect_cpu() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        char vendor[13] = {};
        // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, hence b, d, c.
        // The thirteenth byte stays zero and ends the string.
        std::memcpy(vendor + 0, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        f.vendor = vendor;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.sse = (d >> 25) & 1;
        f.sse2 = (d >> 26) & 1;
        // The extended family counts only when the base field is 15: base 15 with extended 8 gives
        // family 23.
        const unsigned base = (a >> 8) & 0xF;
        f.family = static_cast<int>(base == 0xF ? base + ((a >> 20) & 0xFF) : base);
    }
    // hardware_concurrency may return 0 when the count is unknown; that becomes one processor.
    f.logical_processors = std::max(1u, std::thread::hardware_concurrency());
    return f;
}

LibraryChoice choose_library(const CpuFeatures& cpu) {
    const bool intel = cpu.vendor == "GenuineIntel";
    const bool amd = cpu.vendor == "AuthenticAMD";
    const std::string who = cpu.vendor.empty() ? "an unknown vendor" : cpu.vendor;
    if (cpu.sse2 && cpu.logical_processors >= 2)
        return {3, "GENERIC_MULTI_CORE",
                "SSE2 with " + std::to_string(cpu.logical_processors) +
                    " logical processors: the third generation's multi-core build (SSE2 arithmetic, "
                    "flush-to-zero and denormals-are-zero, no offset)"};
    if (cpu.sse2) {
        if (intel)
            return {3, "PENTIUM4",
                    "SSE2 on one logical processor of GenuineIntel: the third generation's Pentium 4 build"};
        if (amd)
            return {3, "ATHLON4",
                    "SSE2 on one logical processor of AuthenticAMD: the third generation's Athlon 4 build"};
        return {3, "GENERIC", "SSE2 on one logical processor of " + who + ": the third generation's generic build"};
    }
    if (cpu.sse) {
        if (amd)
            return {2, "ATHLON4",
                    "SSE without SSE2 on AuthenticAMD: the second generation's Athlon 4 build (mixed x87 and SSE)"};
        return {1, "PENTIUM3",
                "SSE without SSE2 on " + who + ": the first generation's Pentium III build (mixed x87 and SSE)"};
    }
    if (amd && cpu.family == 5)
        return {1, "K6", "no SSE, AuthenticAMD family 5: the first generation's K6 build (x87)"};
    if (amd) return {2, "ATHLON", "no SSE on AuthenticAMD: the second generation's Athlon build (x87)"};
    return {2, "GENERIC", "no SSE on " + who + ": the second generation's generic build (x87)"};
}

}  // namespace air::host
