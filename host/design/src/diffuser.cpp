#include "airhost/diffuser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "airhost/rate_range.h"
#include "nearest_prime.h"
#include "numeric/pi.h"
#include "numeric/x87_environment.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four frames a register where the processor has AVX (chosen when the
// program starts; the same single-precision operations, so the same bits).
// Not on Windows, whose compilers do not keep the stack aligned for it.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define AIR_DIFFUSER_WIDE 1
#include <immintrin.h>
#endif

namespace air::host {
namespace {

// Each stage's feedback: dense enough after eight stages that a click
// becomes noise-like within its first 20 ms window, short enough that no
// stage rings on its own.
constexpr double k_feedback = 0.6;
// The shortest stage; the longest follows the decay, k_longest_per_decay
// times it, within k_longest_min_s and k_longest_max_s.
constexpr double k_shortest_s = 0.0013;
constexpr double k_longest_min_s = 0.008;
constexpr double k_longest_max_s = 0.023;
constexpr double k_longest_per_decay = 0.030;  // 30 ms per second of decay
// From this diffusion on the output is all diffused signal.
constexpr double k_full_diffusion_pct = 50.0;
// Stored values smaller than this are zero.
constexpr float k_flush_below = 1e-30f;

// Where each stage's ring lies in ring_ for one block's delays: a stage of
// delay D takes the smallest power of two of frames above D (so that the
// read D frames back never meets a write), the rings one after the other.
// Only that much of ring_ is touched, a few tens of kilobytes at the usual
// rates rather than the whole room for k_max_rate, and the delays of a
// running diffuser change only through reset(), so the layout holds as long
// as the state does.
struct Ring {
    std::uint32_t frames;  // a power of two
    std::uint32_t start;   // in floats
};
std::array<Ring, k_diffuser_stages> ring_layout(const DiffuserBlock& b) {
    std::array<Ring, k_diffuser_stages> at{};
    std::uint32_t n = 0;
    for (int i = 0; i < k_diffuser_stages; ++i) {
        const auto delay = static_cast<std::uint32_t>(std::clamp(b.delay[i], 2, Diffuser::k_capacity[i]));
        at[i] = {std::bit_ceil(delay + 1), n};
        n += 2 * at[i].frames;
    }
    return at;
}

// Where the last ring ends, in floats.
std::uint32_t end_of(const std::array<Ring, k_diffuser_stages>& layout) {
    return layout.back().start + 2 * layout.back().frames;
}

}  // namespace

DiffuserBlock design_diffuser(const Settings& s, double rate) noexcept {
    // The x87 environment of its own, whatever the caller set (numeric/x87_environment.h).
    const X87Environment environment;
    DiffuserBlock b;
    const double m = std::clamp(s.diffusion_pct / k_full_diffusion_pct, 0.0, 1.0);
    if (m == 0 || !(rate >= k_min_rate && rate <= k_max_rate)) return b;
    // Equal power: the diffused signal is nearly uncorrelated with the input.
    b.dry = m == 1 ? 0.0f : static_cast<float>(std::cos(0.5 * k_pi * m));
    b.wet = m == 1 ? 1.0f : static_cast<float>(std::sin(0.5 * k_pi * m));
    b.feedback = static_cast<float>(k_feedback);
    b.feedback_turned = static_cast<float>(k_feedback * std::cos(k_pi * s.width_pct / 100.0));
    const double longest = std::clamp(k_longest_per_decay * s.decay_s, k_longest_min_s, k_longest_max_s);
    for (int i = 0; i < k_diffuser_stages; ++i) {
        const double t = k_shortest_s * std::pow(longest / k_shortest_s, double(i) / (k_diffuser_stages - 1));
        const int hi = Diffuser::k_capacity[i];
        // The prime nearest the wanted delay that no earlier stage took.
        const auto taken = [&](int n) {
            return std::find(b.delay.begin(), b.delay.begin() + i, n) != b.delay.begin() + i;
        };
        b.delay[i] = nearest_prime(t * rate, 2, hi, taken);
    }
    return b;
}

bool same_delays(const DiffuserBlock& a, const DiffuserBlock& b) noexcept {
    return a.active() == b.active() && (!a.active() || a.delay == b.delay);
}

Diffuser::Diffuser() noexcept {
    std::memset(ring_, 0, sizeof ring_);
    touched_ = 0;
    reset();
}

void Diffuser::reset() noexcept {
    std::memset(ring_, 0, sizeof(float) * touched_);
    touched_ = 0;
    frame_ = 0;
}

// Of each ring only the last D frames are ever read again (the next frame
// reads D back, later ones less far), so those are all that is scaled; the
// rest will be written before it is read.
void Diffuser::scale(const DiffuserBlock& b, double factor0, double factor1) noexcept {
    if (!b.active()) return;
    const std::array<Ring, k_diffuser_stages> layout = ring_layout(b);
    touched_ = std::max(touched_, end_of(layout));
    for (int i = 0; i < k_diffuser_stages; ++i) {
        const std::uint32_t mask = layout[i].frames - 1;
        float* const ring = ring_ + layout[i].start;
        const auto delay = static_cast<std::uint32_t>(b.delay[i]);
        std::uint32_t at = (frame_ - delay) & mask;
        for (std::uint32_t left = delay; left > 0;) {
            const std::uint32_t n = std::min(left, layout[i].frames - at);
            float* const p = ring + 2 * at;
#if defined(__SSE2__)
            // The same double products rounded to single, two lanes at once.
            const __m128d f = _mm_setr_pd(factor0, factor1);
            std::uint32_t j = 0;
            for (; j + 1 < n; j += 2) {
                const __m128 v = _mm_loadu_ps(p + 2 * j);
                const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), f));
                const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), f));
                _mm_storeu_ps(p + 2 * j, _mm_movelh_ps(lo, hi));
            }
            if (j < n) {
                const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + 2 * j)));
                const __m128 scaled = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), f));
                _mm_store_sd(reinterpret_cast<double*>(p + 2 * j), _mm_castps_pd(scaled));
            }
#else
            for (std::uint32_t j = 0; j < n; ++j) {
                p[2 * j] = static_cast<float>(p[2 * j] * factor0);
                p[2 * j + 1] = static_cast<float>(p[2 * j + 1] * factor1);
            }
#endif
            left -= n;
            at = (at + n) & mask;
        }
    }
}

// Both paths run stage by stage over a chunk of frames rather than frame by
// frame through all stages: a stage's frames depend on each other only
// through its delay (at least two frames), so the processor overlaps them,
// where eight stages in a row for one frame would wait on each other. Every
// value goes through the same operations in the same order either way.
void Diffuser::process_portable(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                                int in1_stride, float* out, int frames) noexcept {
    const auto flushed = [](float v) { return std::fabs(v) >= k_flush_below ? v : 0.0f; };
    const std::array<Ring, k_diffuser_stages> layout = ring_layout(b);
    touched_ = std::max(touched_, end_of(layout));
    for (int at = 0; at < frames; at += k_diffuser_chunk) {
        const int n = std::min(k_diffuser_chunk, frames - at);
        float* const y = out + 2 * at;
        for (int j = 0; j < n; ++j) {
            input_[2 * j] = y[2 * j] = flushed(in0[std::ptrdiff_t{at + j} * in0_stride]);
            input_[2 * j + 1] = y[2 * j + 1] = flushed(in1[std::ptrdiff_t{at + j} * in1_stride]);
        }
        for (int i = 0; i < k_diffuser_stages; ++i) {
            const std::uint32_t mask = layout[i].frames - 1;
            float* const ring = ring_ + layout[i].start;
            const std::uint32_t delay = static_cast<std::uint32_t>(b.delay[i]);
            for (int j = 0; j < n; ++j) {
                const std::uint32_t f = frame_ + static_cast<std::uint32_t>(j);
                const std::uint32_t read = 2 * ((f - delay) & mask), write = 2 * (f & mask);
                for (int lane = 0; lane < 2; ++lane) {
                    const float k = lane == 1 && i % 2 == 1 ? b.feedback_turned : b.feedback;
                    const float d = ring[read + lane];
                    const float kd = k * d;
                    const float w = flushed(y[2 * j + lane] + kd);
                    const float kw = k * w;
                    ring[write + lane] = w;
                    y[2 * j + lane] = d - kw;
                }
            }
        }
        for (int j = 0; j < 2 * n; ++j) {
            const float a = b.dry * input_[j];
            const float c = b.wet * y[j];
            y[j] = flushed(a + c);
        }
        frame_ += static_cast<std::uint32_t>(n);
    }
}

#if defined(__SSE2__)
namespace {

// The packed path's operations: a register holds two frames, channel 0 in
// lanes 0 and 2, channel 1 in lanes 1 and 3.
struct Packed {
    __m128 k_same, k_turned, dry, wet, magnitude, floor;
    explicit Packed(const DiffuserBlock& b)
        : k_same(_mm_set1_ps(b.feedback)),
          k_turned(_mm_setr_ps(b.feedback, b.feedback_turned, b.feedback, b.feedback_turned)),
          dry(_mm_set1_ps(b.dry)),
          wet(_mm_set1_ps(b.wet)),
          magnitude(_mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))),
          floor(_mm_set1_ps(k_flush_below)) {}
    // v where |v| >= 1e-30, else +0 (the comparison is false for NaN too,
    // as the portable path's is).
    __m128 flushed(__m128 v) const { return _mm_and_ps(v, _mm_cmpge_ps(_mm_and_ps(v, magnitude), floor)); }
    __m128 mixed(__m128 input, __m128 diffused) const {
        return flushed(_mm_add_ps(_mm_mul_ps(dry, input), _mm_mul_ps(wet, diffused)));
    }
};

__m128 load_frame(const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }
void store_frame(float* p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }

#if defined(AIR_DIFFUSER_WIDE)
const bool k_has_avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

// The first frames of a run, four at a time (eight lanes, channel 0 in the
// even ones), as many as fit in len; returns how many it did. With a delay
// of four frames or more, each frame reads what earlier frames wrote.
__attribute__((target("avx"))) inline __m256 twice(__m128 v) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
}

template <bool Mix>
__attribute__((target("avx"))) int run_quads(const Packed& p, __m128 k, const float* rp, float* wp, float* yp,
                                             const float* xp, int len) {
    const __m256 k4 = twice(k), magnitude = twice(p.magnitude), floor = twice(p.floor);
    const __m256 dry = twice(p.dry), wet = twice(p.wet);
    int t = 0;
    for (; t + 3 < len; t += 4) {
        const __m256 d = _mm256_loadu_ps(rp + 2 * t);
        __m256 v = _mm256_add_ps(_mm256_loadu_ps(yp + 2 * t), _mm256_mul_ps(k4, d));
        v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), floor, _CMP_GE_OS));
        _mm256_storeu_ps(wp + 2 * t, v);
        __m256 out = _mm256_sub_ps(d, _mm256_mul_ps(k4, v));
        if (Mix) {
            out = _mm256_add_ps(_mm256_mul_ps(dry, _mm256_loadu_ps(xp + 2 * t)), _mm256_mul_ps(wet, out));
            out = _mm256_and_ps(out, _mm256_cmp_ps(_mm256_and_ps(out, magnitude), floor, _CMP_GE_OS));
        }
        _mm256_storeu_ps(yp + 2 * t, out);
    }
    return t;
}
#else
constexpr bool k_has_avx = false;
#endif

// One stage over n frames of y, in place, from frame `frame` on; the last
// stage (Mix) also mixes in the chunk's input. In runs where neither the
// read nor the write position wraps, four frames at a time (Wide) or two:
// with a delay of two frames or more the second frame reads what earlier
// frames wrote.
template <bool Mix, bool Wide>
void run_stage(const Packed& p, __m128 k, float* ring, std::uint32_t size, std::uint32_t delay, std::uint32_t frame,
               float* y, const float* input, int n) {
    const std::uint32_t mask = size - 1;
    std::uint32_t r = (frame - delay) & mask, w = frame & mask;
    for (int j = 0; j < n;) {
        const int len =
            static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(n - j), size - std::max(r, w)));
        const float* const rp = ring + 2 * r;
        float* const wp = ring + 2 * w;
        float* const yp = y + 2 * j;
        const float* const xp = input + 2 * j;
        int t = 0;
#if defined(AIR_DIFFUSER_WIDE)
        if (Wide) t = run_quads<Mix>(p, k, rp, wp, yp, xp, len);
#endif
        for (; t + 1 < len; t += 2) {
            const __m128 d = _mm_loadu_ps(rp + 2 * t);
            const __m128 v = p.flushed(_mm_add_ps(_mm_loadu_ps(yp + 2 * t), _mm_mul_ps(k, d)));
            _mm_storeu_ps(wp + 2 * t, v);
            const __m128 out = _mm_sub_ps(d, _mm_mul_ps(k, v));
            _mm_storeu_ps(yp + 2 * t, Mix ? p.mixed(_mm_loadu_ps(xp + 2 * t), out) : out);
        }
        if (t < len) {
            const __m128 d = load_frame(rp + 2 * t);
            const __m128 v = p.flushed(_mm_add_ps(load_frame(yp + 2 * t), _mm_mul_ps(k, d)));
            store_frame(wp + 2 * t, v);
            const __m128 out = _mm_sub_ps(d, _mm_mul_ps(k, v));
            store_frame(yp + 2 * t, Mix ? p.mixed(load_frame(xp + 2 * t), out) : out);
        }
        j += len;
        r = (r + static_cast<std::uint32_t>(len)) & mask;
        w = (w + static_cast<std::uint32_t>(len)) & mask;
    }
}

}  // namespace

void Diffuser::process_packed(bool wide, const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                              int in1_stride, float* out, int frames) noexcept {
    const Packed p(b);
    // Four frames a register need every delay at four frames or more.
    wide = wide && k_has_avx && *std::min_element(b.delay.begin(), b.delay.end()) >= 4;
    const std::array<Ring, k_diffuser_stages> layout = ring_layout(b);
    touched_ = std::max(touched_, end_of(layout));
    std::uint32_t frame = frame_;
    for (int at = 0; at < frames; at += k_diffuser_chunk) {
        const int n = std::min(k_diffuser_chunk, frames - at);
        float* const y = out + 2 * at;
        int j = 0;
        if (in0_stride == 1 && in1_stride == 1) {
            // Two frames of each channel, interleaved.
            for (; j + 1 < n; j += 2) {
                const __m128 x = p.flushed(_mm_unpacklo_ps(load_frame(in0 + at + j), load_frame(in1 + at + j)));
                _mm_store_ps(input_ + 2 * j, x);
                _mm_storeu_ps(y + 2 * j, x);
            }
        }
        for (; j < n; ++j) {
            const __m128 x = p.flushed(_mm_setr_ps(in0[std::ptrdiff_t{at + j} * in0_stride],
                                                   in1[std::ptrdiff_t{at + j} * in1_stride], 0.0f, 0.0f));
            store_frame(input_ + 2 * j, x);
            store_frame(y + 2 * j, x);
        }
        for (int i = 0; i < k_diffuser_stages; ++i) {
            const __m128 k = i % 2 == 1 ? p.k_turned : p.k_same;
            float* const ring = ring_ + layout[i].start;
            const auto delay = static_cast<std::uint32_t>(b.delay[i]);
            const bool last = i + 1 == k_diffuser_stages;
            const auto stage = last ? (wide ? run_stage<true, true> : run_stage<true, false>)
                                    : (wide ? run_stage<false, true> : run_stage<false, false>);
            stage(p, k, ring, layout[i].frames, delay, frame, y, input_, n);
        }
        frame += static_cast<std::uint32_t>(n);
    }
    frame_ = frame;
}

void Diffuser::process(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                       float* out, int frames) noexcept {
    process_packed(true, b, in0, in0_stride, in1, in1_stride, out, frames);
}

void Diffuser::process_two_frames(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                                  int in1_stride, float* out, int frames) noexcept {
    process_packed(false, b, in0, in0_stride, in1, in1_stride, out, frames);
}

bool Diffuser::has_four_frames() noexcept { return k_has_avx; }
#else
void Diffuser::process(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                       float* out, int frames) noexcept {
    process_portable(b, in0, in0_stride, in1, in1_stride, out, frames);
}

void Diffuser::process_two_frames(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                                  int in1_stride, float* out, int frames) noexcept {
    process_portable(b, in0, in0_stride, in1, in1_stride, out, frames);
}

bool Diffuser::has_four_frames() noexcept { return false; }
#endif

}  // namespace air::host
