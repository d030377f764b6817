#include "airhost/diffuser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "airhost/rate_range.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace air::host {
namespace {

constexpr double k_pi = 3.14159265358979323846;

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

bool is_prime(int n) {
    if (n < 2) return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// Where each stage's ring starts in ring_, in floats.
constexpr std::array<int, k_diffuser_stages> ring_starts() {
    std::array<int, k_diffuser_stages> at{};
    int n = 0;
    for (int i = 0; i < k_diffuser_stages; ++i) {
        at[i] = n;
        n += 2 * (Diffuser::k_capacity[i] + 1);
    }
    return at;
}
constexpr std::array<int, k_diffuser_stages> k_ring_start = ring_starts();

}  // namespace

DiffuserBlock design_diffuser(const Settings& s, double rate) noexcept {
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
        const int want = std::clamp(static_cast<int>(std::lround(t * rate)), 2, hi);
        // The prime nearest the wanted delay that no earlier stage took.
        int pick = want;
        for (int d = 0; d <= hi; ++d) {
            bool found = false;
            for (int n : {want - d, want + d}) {
                if (n < 2 || n > hi || !is_prime(n)) continue;
                if (std::find(b.delay.begin(), b.delay.begin() + i, n) != b.delay.begin() + i) continue;
                pick = n;
                found = true;
                break;
            }
            if (found) break;
        }
        b.delay[i] = pick;
    }
    return b;
}

bool same_delays(const DiffuserBlock& a, const DiffuserBlock& b) noexcept {
    return a.active() == b.active() && (!a.active() || a.delay == b.delay);
}

void Diffuser::reset() noexcept {
    std::memset(ring_, 0, sizeof ring_);
    frame_ = 0;
}

void Diffuser::scale_lane(int channel, double factor) noexcept {
    for (int i = channel; i < k_diffuser_ring_floats; i += 2) ring_[i] = static_cast<float>(ring_[i] * factor);
}

// Both paths run stage by stage over a chunk of frames rather than frame by
// frame through all stages: a stage's frames depend on each other only
// through its delay (at least two frames), so the processor overlaps them,
// where eight stages in a row for one frame would wait on each other. Every
// value goes through the same operations in the same order either way.
void Diffuser::process_portable(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1,
                                int in1_stride, float* out, int frames) noexcept {
    const auto flushed = [](float v) { return std::fabs(v) >= k_flush_below ? v : 0.0f; };
    for (int at = 0; at < frames; at += k_diffuser_chunk) {
        const int n = std::min(k_diffuser_chunk, frames - at);
        float* const y = out + 2 * at;
        for (int j = 0; j < n; ++j) {
            input_[2 * j] = y[2 * j] = flushed(in0[std::ptrdiff_t{at + j} * in0_stride]);
            input_[2 * j + 1] = y[2 * j + 1] = flushed(in1[std::ptrdiff_t{at + j} * in1_stride]);
        }
        for (int i = 0; i < k_diffuser_stages; ++i) {
            const std::uint32_t mask = static_cast<std::uint32_t>(k_capacity[i]);
            float* const ring = ring_ + k_ring_start[i];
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
void Diffuser::process(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                       float* out, int frames) noexcept {
    const __m128 k_same = _mm_set1_ps(b.feedback);
    const __m128 k_turned = _mm_setr_ps(b.feedback, b.feedback_turned, 0.0f, 0.0f);
    const __m128 dry = _mm_set1_ps(b.dry), wet = _mm_set1_ps(b.wet);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 floor = _mm_set1_ps(k_flush_below);
    // v where |v| >= 1e-30, else +0 (the comparison is false for NaN too,
    // as the portable path's is).
    const auto flushed = [&](__m128 v) { return _mm_and_ps(v, _mm_cmpge_ps(_mm_and_ps(v, magnitude), floor)); };
    const auto load = [](const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); };
    const auto store = [](float* p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); };
    for (int at = 0; at < frames; at += k_diffuser_chunk) {
        const int n = std::min(k_diffuser_chunk, frames - at);
        float* const y = out + 2 * at;
        for (int j = 0; j < n; ++j) {
            const __m128 x = flushed(_mm_setr_ps(in0[std::ptrdiff_t{at + j} * in0_stride],
                                                 in1[std::ptrdiff_t{at + j} * in1_stride], 0.0f, 0.0f));
            store(input_ + 2 * j, x);
            store(y + 2 * j, x);
        }
        for (int i = 0; i < k_diffuser_stages; ++i) {
            const std::uint32_t mask = static_cast<std::uint32_t>(k_capacity[i]);
            float* const ring = ring_ + k_ring_start[i];
            const std::uint32_t delay = static_cast<std::uint32_t>(b.delay[i]);
            const __m128 k = i % 2 == 1 ? k_turned : k_same;
            // Two frames at a time, four lanes: a delay of two frames or more
            // has the second frame read what the first frames wrote before.
            const __m128 k2 = _mm_movelh_ps(k, k);
            int j = 0;
            for (; j + 1 < n; j += 2) {
                const std::uint32_t f = frame_ + static_cast<std::uint32_t>(j);
                const std::uint32_t r = (f - delay) & mask, w_at = f & mask;
                const __m128 d = r != mask ? _mm_loadu_ps(ring + 2 * r)
                                           : _mm_loadh_pi(load(ring + 2 * r), reinterpret_cast<const __m64*>(ring));
                const __m128 w = flushed(_mm_add_ps(_mm_loadu_ps(y + 2 * j), _mm_mul_ps(k2, d)));
                if (w_at != mask) {
                    _mm_storeu_ps(ring + 2 * w_at, w);
                } else {
                    store(ring + 2 * w_at, w);
                    _mm_storeh_pi(reinterpret_cast<__m64*>(ring), w);
                }
                _mm_storeu_ps(y + 2 * j, _mm_sub_ps(d, _mm_mul_ps(k2, w)));
            }
            for (; j < n; ++j) {
                const std::uint32_t f = frame_ + static_cast<std::uint32_t>(j);
                const __m128 d = load(ring + 2 * ((f - delay) & mask));
                const __m128 w = flushed(_mm_add_ps(load(y + 2 * j), _mm_mul_ps(k, d)));
                store(ring + 2 * (f & mask), w);
                store(y + 2 * j, _mm_sub_ps(d, _mm_mul_ps(k, w)));
            }
        }
        for (int j = 0; j < n; ++j)
            store(y + 2 * j,
                  flushed(_mm_add_ps(_mm_mul_ps(dry, load(input_ + 2 * j)), _mm_mul_ps(wet, load(y + 2 * j)))));
        frame_ += static_cast<std::uint32_t>(n);
    }
}
#else
void Diffuser::process(const DiffuserBlock& b, const float* in0, int in0_stride, const float* in1, int in1_stride,
                       float* out, int frames) noexcept {
    process_portable(b, in0, in0_stride, in1, in1_stride, out, frames);
}
#endif

}  // namespace air::host
