// A library that breaks every rule the audits check, so that each audit is
// seen to fail: packed and MMX arithmetic, x87 arithmetic and control word
// access, MXCSR access, a second export, and a call that loads another
// library through a C++ runtime it links dynamically; and, in a function the
// kernel never reaches, x87 loads and stores, an instruction beyond SSE2 and
// a reset of the x87 unit, which only the whole-library rules see (and on
// x86-64 an instruction valgrind cannot decode).
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#define COUNTEREXAMPLE_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define COUNTEREXAMPLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__MMX__)
#include <mmintrin.h>
#endif

COUNTEREXAMPLE_EXPORT void* counterexample_loads_another(const char* name) {
    const std::string copy = name;  // operator new from the shared C++ runtime
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(copy.c_str()));
#else
    return dlopen(copy.c_str(), RTLD_NOW);
#endif
}

COUNTEREXAMPLE_EXPORT void GuitarAirMixerProc(float* a, const float* b, long double* x, int n) {
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8000);
    __m128 packed = _mm_mul_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
    _mm_storeu_ps(a, packed);
#endif
#if defined(__SSE2__)
    _mm_storeu_pd(reinterpret_cast<double*>(a),
                  _mm_add_pd(_mm_loadu_pd(reinterpret_cast<const double*>(b)), _mm_set1_pd(1.0)));
#endif
#if defined(__MMX__)
    __m64 m = _mm_add_pi16(*reinterpret_cast<const __m64*>(b), *reinterpret_cast<const __m64*>(a));
    *reinterpret_cast<__m64*>(a) = m;
    _mm_empty();
#endif
    for (int i = 0; i < n; ++i) {
        x[i] = x[i] * x[i] + 1.0L;  // x87 arithmetic on every target
        a[i] = static_cast<float>(static_cast<std::int64_t>(b[i] * 3.0f));
    }
    std::uint16_t control;
    asm volatile("fnstcw %0" : "=m"(control));
    a[0] += control;
}

COUNTEREXAMPLE_EXPORT double counterexample_outside_the_kernel(const long double* x) {
    const double narrowed = static_cast<double>(*x);
    asm volatile("movddup %%xmm0, %%xmm0\n\tfninit" : : : "xmm0");
#if defined(__x86_64__)
    // vmovq %xmm8, %xmm4 in the encoding valgrind cannot decode, as bytes:
    // this function never runs.
    asm volatile(".byte 0xc5, 0x79, 0xd6, 0xc4");
#endif
    return narrowed;
}
