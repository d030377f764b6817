// Which of the fifteen libraries this processor runs ("auto").
//
// The rule, first match wins (the library names give only the processor
// class; mapping a processor to a class is the host's choice):
//   1. SSE2 and two or more logical processors -> gen3/GENERIC_MULTI_CORE:
//      SSE2 arithmetic, flush-to-zero and denormals-are-zero, no offset; the
//      newest code, bit-identical whatever the block size.
//   2. SSE2 on one logical processor: by vendor, the third generation's
//      class for it -> gen3/PENTIUM4 (GenuineIntel), gen3/ATHLON4
//      (AuthenticAMD), otherwise gen3/GENERIC.
//   3. SSE without SSE2 (mixed x87 and SSE arithmetic) -> gen1/PENTIUM3
//      (Intel and others), gen2/ATHLON4 (AMD).
//   4. No SSE (x87 arithmetic) -> gen1/K6 (AMD family 5), gen2/ATHLON (other
//      AMD), gen2/GENERIC (everyone else).
// Every x86-64 processor has SSE2, so on the 64-bit host only 1 and 2 occur.
#pragma once

#include <string>

namespace air::host {

struct CpuFeatures {
    std::string vendor;  // "GenuineIntel", "AuthenticAMD", ...
    int family = 0;      // CPUID family, extended family added
    bool sse = false;
    bool sse2 = false;
    unsigned logical_processors = 1;
};

CpuFeatures detect_cpu();

struct LibraryChoice {
    int generation;
    std::string processor_class;
    std::string reason;  // one sentence: which features led here
    std::string name() const { return "gen" + std::to_string(generation) + "/" + processor_class; }
};

LibraryChoice choose_library(const CpuFeatures& cpu);

}  // namespace air::host
