#include "airhost/engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kernel/coefficient_fields.h"
#include "numeric/pi.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "numeric/fp_environment.h"
#endif

namespace air::host {
namespace {

constexpr int k_words = static_cast<int>(k_coefficient_words);
constexpr int k_send_word[2] = {offsetof(MixerCoefficients, send_gain_ch0) / 4,
                                offsetof(MixerCoefficients, send_gain_ch1) / 4};
// The dry matrix: four adjacent words.
constexpr int k_dry_first_word = offsetof(MixerCoefficients, dry_0_to_0) / 4;
static_assert(offsetof(MixerCoefficients, dry_1_to_1) == offsetof(MixerCoefficients, dry_0_to_0) + 12);

std::uint32_t word(const MixerCoefficients& c, int i) {
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&c) + 4 * i, 4);
    return w;
}

float float_word(const MixerCoefficients& c, int i) {
    float f;
    std::memcpy(&f, reinterpret_cast<const char*>(&c) + 4 * i, 4);
    return f;
}

void set_float_word(MixerCoefficients& c, int i, float f) { std::memcpy(reinterpret_cast<char*>(&c) + 4 * i, &f, 4); }

// 0 at x = 0 to 1 at x = 1 with zero slope at both ends.
double smooth_step(double x) { return 0.5 - 0.5 * std::cos(k_pi * x); }

int frames_for(double seconds, double rate) { return std::max(1, static_cast<int>(std::lround(seconds * rate))); }

MixerCoefficients without_dry(const MixerCoefficients& c) {
    MixerCoefficients w = c;
    w.dry_0_to_0 = w.dry_0_to_1 = w.dry_1_to_0 = w.dry_1_to_1 = 0.0f;
    return w;
}

// The dry matrix as the kernel forms it: single-precision products, one
// single-precision sum.
float dry_0(const MixerCoefficients& c, float x0, float x1) {
    const float a = c.dry_0_to_0 * x0;
    const float b = c.dry_1_to_0 * x1;
    return a + b;
}
float dry_1(const MixerCoefficients& c, float x0, float x1) {
    const float a = c.dry_0_to_1 * x0;
    const float b = c.dry_1_to_1 * x1;
    return a + b;
}

// Both rows of the dry matrix in one pass over the input: out0[i] =
// dry_0_to_0 x0[i] + dry_1_to_0 x1[i] and out1[i] = dry_0_to_1 x0[i] +
// dry_1_to_1 x1[i], the products and the sum each rounded to single
// precision (the dry matrix as the kernel forms it); x0 and x1 by stride,
// out0 and out1 contiguous.
void dry_rows(const MixerCoefficients& c, const float* x0, int s0, const float* x1, int s1, float* out0, float* out1,
              int n) {
    int i = 0;
#if defined(__SSE2__)
    if (s0 == 1 && s1 == 1) {
        const __m128 a0 = _mm_set1_ps(c.dry_0_to_0), b0 = _mm_set1_ps(c.dry_1_to_0);
        const __m128 a1 = _mm_set1_ps(c.dry_0_to_1), b1 = _mm_set1_ps(c.dry_1_to_1);
        for (; i + 3 < n; i += 4) {
            const __m128 v0 = _mm_loadu_ps(x0 + i), v1 = _mm_loadu_ps(x1 + i);
            _mm_storeu_ps(out0 + i, _mm_add_ps(_mm_mul_ps(a0, v0), _mm_mul_ps(b0, v1)));
            _mm_storeu_ps(out1 + i, _mm_add_ps(_mm_mul_ps(a1, v0), _mm_mul_ps(b1, v1)));
        }
    }
#endif
    for (; i < n; ++i) {
        const float v0 = x0[std::ptrdiff_t{i} * s0], v1 = x1[std::ptrdiff_t{i} * s1];
        out0[i] = dry_0(c, v0, v1);
        out1[i] = dry_1(c, v0, v1);
    }
}

// A float is not finite when its exponent bits are all ones.
#if defined(__SSE2__)
__m128i not_finite(__m128 v) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
}
#endif

// y[i * stride] += add[i], then += then[i] where then is given, in single
// precision, each sum rounded; true when every result is finite, so that
// the output's check needs no pass of its own.
bool add_into(float* y, int stride, const float* add, int n, const float* then = nullptr) {
    int i = 0;
    bool finite = true;
#if defined(__SSE2__)
    if (stride == 1) {
        __m128i any = _mm_setzero_si128();
        for (; i + 3 < n; i += 4) {
            __m128 sum = _mm_add_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(add + i));
            if (then) sum = _mm_add_ps(sum, _mm_loadu_ps(then + i));
            _mm_storeu_ps(y + i, sum);
            any = _mm_or_si128(any, not_finite(sum));
        }
        finite = _mm_movemask_epi8(any) == 0;
    }
#endif
    for (; i < n; ++i) {
        float& at = y[std::ptrdiff_t{i} * stride];
        at = at + add[i];
        if (then) at = at + then[i];
        finite &= std::isfinite(at);
    }
    return finite;
}

// True when every one of the n floats is finite.
bool all_finite(const float* v, int n) {
    int i = 0;
    bool finite = true;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; i + 3 < n; i += 4) any = _mm_or_si128(any, not_finite(_mm_loadu_ps(v + i)));
    finite = _mm_movemask_epi8(any) == 0;
#endif
    for (; i < n; ++i) finite &= std::isfinite(v[i]);
    return finite;
}

// The same for n floats `stride` apart.
bool all_finite(const float* v, int stride, int n) {
    if (stride == 1) return all_finite(v, n);
    bool finite = true;
    for (int i = 0; i < n; ++i) finite &= std::isfinite(v[std::ptrdiff_t{i} * stride]);
    return finite;
}

#if defined(__SSE2__)
constexpr std::uint32_t k_flush_modes = k_flush_to_zero | k_denormals_are_zero;

// The thread's modes with `modes` set for the guard's life; only those bits
// are put back, so sticky flags raised meanwhile reach the caller.
class FlushModes {
public:
    explicit FlushModes(std::uint32_t modes) noexcept : modes_(modes) {
        if (modes_ == 0) return;
        const std::uint32_t now = read_mxcsr();
        saved_ = now & modes_;
        if (saved_ != modes_) write_mxcsr(now | modes_);
    }
    ~FlushModes() {
        if (modes_ != 0 && saved_ != modes_) write_mxcsr((read_mxcsr() & ~modes_) | saved_);
    }
    FlushModes(const FlushModes&) = delete;
    FlushModes& operator=(const FlushModes&) = delete;

private:
    std::uint32_t modes_;
    std::uint32_t saved_ = 0;
};
#else
struct FlushModes {
    explicit FlushModes(std::uint32_t) noexcept {}
};
#endif

}  // namespace

bool same_layout(const MixerCoefficients& a, const MixerCoefficients& b) noexcept {
    for (int i = 0; i < k_words; ++i)
        if (field_kind(i) != FieldKind::gain && word(a, i) != word(b, i)) return false;
    return true;
}

void Tail::reset() noexcept {
    std::memset(&state, 0, sizeof state);
    std::memset(main_ring, 0, sizeof main_ring);
    std::memset(secondary_ring, 0, sizeof secondary_ring);
}

void Network::reset() noexcept {
    tails[0].reset();
    tails[1].reset();
    diffuser.reset();
    onset_left = 0;
}

namespace {

void run_kernel(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, Tail& t, const float* in0, int in0_stride,
                const float* in1, int in1_stride, float* out0, int out0_stride, float* out1, int out1_stride,
                int frames) {
    const MixerDelayMemory delay{t.main_ring, 0, 0, 0, t.secondary_ring};
    std::int32_t done = 0;
    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0), in0_stride, 0, 0, 0},
                                          {const_cast<float*>(in1), in1_stride, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{out0, out0_stride, 0, 0, 0}, {out1, out1_stride, 0, 0, 0}};
    kernel(inputs, 0, frames, outputs, 2, &done, &c, &t.state, &delay);
}

}  // namespace

void Network::second_on(GuitarAirMixerProcFn kernel, const MixerCoefficients& second, const float* in0, int in0_stride,
                        const float* in1, int in1_stride, int n) noexcept {
    run_kernel(kernel, second, tails[1], in0, in0_stride, in1, in1_stride, second_out[0], 1, second_out[1], 1, n);
}

bool Network::run(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second,
                  const DiffuserBlock& d, const float* in0, int in0_stride, const float* in1, int in1_stride,
                  float* out0, int out0_stride, float* out1, int out1_stride, int frames) noexcept {
    if (!d.active() && !second) {
        run_kernel(kernel, c, tails[0], in0, in0_stride, in1, in1_stride, out0, out0_stride, out1, out1_stride, frames);
        return all_finite(out0, out0_stride, frames) && all_finite(out1, out1_stride, frames);
    }
    bool finite = true;
    for (int at = 0; at < frames; at += k_network_chunk) {
        const int n = std::min(k_network_chunk, frames - at);
        const float* x0 = in0 + std::ptrdiff_t{at} * in0_stride;
        const float* x1 = in1 + std::ptrdiff_t{at} * in1_stride;
        float* y0 = out0 + std::ptrdiff_t{at} * out0_stride;
        float* y1 = out1 + std::ptrdiff_t{at} * out1_stride;
        if (d.active()) {
            diffuser.process(d, x0, in0_stride, x1, in1_stride, diffused, n);
            finite &= kernel_on_diffused(kernel, c, second, 0, x0, in0_stride, x1, in1_stride, y0, out0_stride, y1,
                                         out1_stride, n);
        } else {
            // The second kernel first: the outputs may be the inputs.
            second_on(kernel, *second, x0, in0_stride, x1, in1_stride, n);
            run_kernel(kernel, c, tails[0], x0, in0_stride, x1, in1_stride, y0, out0_stride, y1, out1_stride, n);
            const bool finite0 = add_into(y0, out0_stride, second_out[0], n);
            finite &= add_into(y1, out1_stride, second_out[1], n) && finite0;
        }
    }
    return finite;
}

void Network::diffuse(const DiffuserBlock& d, const float* in0, const float* in1, int frames) noexcept {
    diffuser.process(d, in0, 1, in1, 1, diffused, frames);
}

void Network::run_diffused(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second,
                           int at, const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept {
    kernel_on_diffused(kernel, c, second, at, in0, 1, in1, 1, out0, 1, out1, 1, frames);
}

bool Network::kernel_on_diffused(GuitarAirMixerProcFn kernel, const MixerCoefficients& c,
                                 const MixerCoefficients* second, int at, const float* x0, int in0_stride,
                                 const float* x1, int in1_stride, float* y0, int out0_stride, float* y1,
                                 int out1_stride, int n) noexcept {
    const MixerCoefficients wet = without_dry(c);
    // The dry signal first: the outputs may be the inputs.
    dry_rows(c, x0, in0_stride, x1, in1_stride, dry[0], dry[1], n);
    float* const pairs = diffused + 2 * at;
    run_kernel(kernel, wet, tails[0], pairs, 2, pairs + 1, 2, y0, out0_stride, y1, out1_stride, n);
    if (second) second_on(kernel, *second, pairs, 2, pairs + 1, 2, n);
    // The second kernel's ambience (where it runs) and the dry signal join
    // in one pass, in that order, which checks the result too.
    const float* const add0 = second ? second_out[0] : dry[0];
    const float* const add1 = second ? second_out[1] : dry[1];
    const bool finite0 = add_into(y0, out0_stride, add0, n, second ? dry[0] : nullptr);
    return add_into(y1, out1_stride, add1, n, second ? dry[1] : nullptr) && finite0;
}

Engine::Engine(double rate, GuitarAirMixerProcFn kernel) noexcept
    : rate_(rate),
      kernel_(kernel),
      ramp_frames_(std::min(frames_for(k_ramp_s, rate), k_most_ramp_frames)),
      onset_frames_(frames_for(k_onset_s, rate)),
      build_max_frames_(frames_for(k_build_max_s, rate)),
      fade_frames_(frames_for(k_fade_s, rate)),
      bypass_frames_(frames_for(k_bypass_s, rate)),
      bypass_pos_(bypass_frames_) {
    for (int i = 0; i < ramp_frames_; ++i)
        ramp_curve_[i] = static_cast<float>(smooth_step(double(i + 1) / ramp_frames_));
    flush_modes_ = probe_flush_modes();
    clear();
    start(Settings{});
}

// One frame through a network whose every gain is 0 but the dry matrix's,
// with the thread's flush modes off: channel 0 takes a subnormal input at a
// gain that makes it a normal number (0 where the kernel treats denormal
// input as zero), channel 1 two normal numbers whose product is subnormal
// (0 where the kernel flushes results). A kernel that adds an offset to its
// sums hides the second under it; its outputs are then never that small, so
// flushing them would change nothing, and the probe leaves that mode off.
std::uint32_t Engine::probe_flush_modes() noexcept {
#if defined(__SSE2__)
    Blocks designed;
    if (design_into(Settings{}, rate_, designed).status != DesignStatus::ok) return 0;
    MixerCoefficients c = designed.c;
    for (int i = 0; i < k_words; ++i)
        if (field_kind(i) == FieldKind::gain) set_float_word(c, i, 0.0f);
    c.dry_0_to_0 = 0x1p100f;
    c.dry_1_to_1 = 0x1p-70f;
    const float in0 = 0x1p-140f, in1 = 0x1p-70f;
    float out0 = -1, out1 = -1;
    Network& net = networks_[0];
    net.reset();
    const std::uint32_t saved = read_mxcsr();
    write_mxcsr(saved & ~k_flush_modes);
    net.run(kernel_, c, DiffuserBlock{}, &in0, &in1, &out0, &out1, 1);
    write_mxcsr((read_mxcsr() & ~k_flush_modes) | (saved & k_flush_modes));
    net.reset();
    std::uint32_t modes = 0;
    if (std::fabs(out0) < 0x1p-60f) modes |= k_denormals_are_zero;
    if (out1 == 0.0f) modes |= k_flush_to_zero;
    return modes;
#else
    return 0;
#endif
}

bool Engine::rate_supported(double rate) noexcept { return rate >= k_min_rate && rate <= k_max_rate; }

void Engine::clear() noexcept {
    networks_[0].reset();
    networks_[1].reset();
    active_ = 0;
    phase_ = Phase::steady;
    has_pending_ = false;
}

void Engine::start(const Settings& settings) noexcept {
    Target t;
    start_with(design(settings, t) ? &t : nullptr, settings);
}

void Engine::start(const Settings& settings, const Blocks& blocks, const DesignReport& report) noexcept {
    const Target t = target_of(blocks, report);
    start_with(&t, settings);
}

void Engine::start_with(const Target* t, const Settings& settings) noexcept {
    if (t) take(*t);
    phase_ = Phase::steady;
    has_pending_ = false;
    processing_ = enabled_;
    bypass_pos_ = enabled_ ? bypass_frames_ : 0;
    trails_ = trailing_ = settings.trails != 0;
    trail_index_ = trail_quiet_ = 0;
}

bool Engine::design(const Settings& settings, Target& out) const noexcept {
    const DesignReport report = design_into(settings, rate_, out.blocks);
    if (report.status != DesignStatus::ok) return false;
    out = target_of(out.blocks, report);
    return true;
}

Engine::Target Engine::target_of(const Blocks& blocks, const DesignReport& report) const noexcept {
    return Target{blocks, report.first_tap_frames, tail_rule(report, rate_)};
}

void Engine::take(const Target& t) noexcept {
    running_ = t.blocks.c;
    running2_ = t.blocks.second;
    running_two_ = t.blocks.has_second;
    running_diffuser_ = t.blocks.diffuser;
    tail_ = t.tail;
}

bool Engine::waits(const Settings& settings) noexcept {
    trails_ = settings.trails != 0;
    if (!processing_ || (enabled_ && bypass_pos_ == bypass_frames_)) trailing_ = trails_;
    if (phase_ != Phase::steady && processing_) {
        pending_ = settings;
        has_pending_ = true;
        pending_designed_ = false;
        return true;
    }
    return false;
}

bool Engine::take_pending(Target& out) const noexcept {
    if (!has_pending_) return false;
    if (!pending_designed_) return design(pending_, out);
    out = pending_target_;
    return true;
}

void Engine::change(const Settings& settings) noexcept {
    if (waits(settings)) return;
    Target t;
    if (design(settings, t)) apply(t);
}

void Engine::change(const Settings& settings, const Blocks& blocks, const DesignReport& report) noexcept {
    const Target t = target_of(blocks, report);
    if (!waits(settings)) {
        apply(t);
        return;
    }
    pending_target_ = t;
    pending_designed_ = true;
}

void Engine::apply(const Target& t) noexcept {
    if (processing_) {
        begin(t);
    } else {
        // Nothing is heard of the networks: the block applies when they restart.
        take(t);
        phase_ = Phase::steady;
        has_pending_ = false;
    }
}

void Engine::set_enabled(bool enabled) noexcept { enabled_ = enabled; }

void Engine::begin(const Target& target) noexcept {
    tail_ = target.tail;
    const Blocks& b = target.blocks;
    if (same_layout(running_, b.c) && same_delays(running_diffuser_, b.diffuser) && running_two_ == b.has_second &&
        (!b.has_second || same_layout(running2_, b.second))) {
        glide_.word_count = glide_.word_count2 = 0;
        for (int i = 0; i < k_words; ++i) {
            if (field_kind(i) != FieldKind::gain) continue;
            if (word(running_, i) != word(b.c, i)) glide_.words[glide_.word_count++] = static_cast<std::uint8_t>(i);
            if (b.has_second && word(running2_, i) != word(b.second, i))
                glide_.words2[glide_.word_count2++] = static_cast<std::uint8_t>(i);
        }
        const DiffuserBlock& d = b.diffuser;
        glide_.diffuser_moves = d.feedback != running_diffuser_.feedback ||
                                d.feedback_turned != running_diffuser_.feedback_turned ||
                                d.dry != running_diffuser_.dry || d.wet != running_diffuser_.wet;
        if (glide_.word_count == 0 && glide_.word_count2 == 0 && !glide_.diffuser_moves) return;
        glide_.from = running_;
        glide_.to = b.c;
        glide_.from2 = running2_;
        glide_.to2 = b.second;
        glide_.diffuser_from = running_diffuser_;
        glide_.diffuser_to = b.diffuser;
        phase_ = Phase::ramping;
        phase_len_ = ramp_frames_;
        begin_glide();
    } else {
        incoming().reset();
        incoming().onset_left = onset_frames_;
        incoming_c_ = b.c;
        incoming2_ = b.second;
        incoming_two_ = b.has_second;
        incoming_diffuser_ = b.diffuser;
        phase_ = Phase::building;
        // The crossfade waits until the first reflection of the new network
        // has sounded through its onset: faded out before then, the old
        // ambience would leave a gap of dry signal alone.
        phase_len_ = std::clamp(target.first_tap_frames + onset_frames_, onset_frames_, build_max_frames_);
    }
    phase_pos_ = 0;
}

// The end of a ramp or a crossfade: the new block is the current one, and
// the pending target, if any, starts.
void Engine::finish_move() noexcept {
    if (phase_ == Phase::ramping) {
        running_ = glide_.to;
        running2_ = glide_.to2;
        running_diffuser_ = glide_.diffuser_to;
    } else {
        active_ = 1 - active_;
        running_ = incoming_c_;
        running2_ = incoming2_;
        running_two_ = incoming_two_;
        running_diffuser_ = incoming_diffuser_;
    }
    phase_ = Phase::steady;
    Target t;
    const bool pending = take_pending(t);
    has_pending_ = false;
    if (pending) begin(t);
}

int Engine::frames_to_boundary() const noexcept {
    int n = k_chunk;
    if (phase_ != Phase::steady) n = std::min(n, phase_len_ - phase_pos_);
    if (processing_) {
        if (enabled_ && bypass_pos_ < bypass_frames_) n = std::min(n, bypass_frames_ - bypass_pos_);
        if (!enabled_ && bypass_pos_ > 0) n = std::min(n, bypass_pos_);
    }
    return std::max(n, 1);
}

void Engine::process(const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept {
    const FlushModes modes(flush_modes_);
    process_chunks(in0, in1, out0, out1, frames);
}

void Engine::process_chunks(const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept {
    if (frames > 0 && in0 && in1 && out0 && out1 && settled() && clean(in0, frames) && clean(in1, frames)) {
        // Steady, heard in full, nothing to shape: the host's block goes to
        // the network whole (one kernel call with one kernel and the
        // diffuser off; calls of at most k_network_chunk frames otherwise,
        // see engine.h).
        Network& net = active();
        // The run checks its output as it forms it.
        if (!net.run(kernel_, running_, current_second(), running_diffuser_, in0, in1, out0, out1, frames))
            recover(net, out0, out1, frames, &running_, in0, in1);
        return;
    }
    while (frames > 0) {
        const int n = std::min(frames, frames_to_boundary());
        render_chunk(in0, in1, out0, out1, n);
        if (in0) in0 += n;
        if (in1) in1 += n;
        if (out0) out0 += n;
        if (out1) out1 += n;
        frames -= n;
    }
}

Engine::Inputs Engine::onset_inputs(Network& net, int n) noexcept {
    if (net.onset_left <= 0) return {in_[0], in_[1]};
    for (int i = 0; i < n; ++i) {
        const int done = onset_frames_ - net.onset_left;
        const float g = net.onset_left > 0 ? static_cast<float>(smooth_step(double(done) / onset_frames_)) : 1.0f;
        if (net.onset_left > 0) --net.onset_left;
        shaped_[0][i] = g * in_[0][i];
        shaped_[1][i] = g * in_[1][i];
    }
    return {shaped_[0], shaped_[1]};
}

bool Engine::settled() const noexcept {
    return k_input_stage_passes && phase_ == Phase::steady && processing_ && enabled_ &&
           bypass_pos_ == bypass_frames_ && networks_[active_].onset_left <= 0;
}

bool Engine::clean(const float* in, int n) const noexcept {
    int i = 0;
    bool ok = true;
#if defined(__SSE2__)
    // NaN compares false, as below.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), limit = _mm_set1_ps(input_limit_);
    __m128 within = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i + 3 < n; i += 4)
        within = _mm_and_ps(within, _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(in + i), magnitude), limit));
    ok = _mm_movemask_ps(within) == 0xf;
#endif
    for (; i < n; ++i) ok &= std::fabs(in[i]) <= input_limit_;
    return ok;
}

// A sample that is not finite, or beyond the input limit, would stay in the
// rings for the whole tail: it becomes silence, and is counted.
void Engine::replace_bad_input(int n) noexcept {
    if (clean(in_[0], n) && clean(in_[1], n)) return;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            if (!(std::fabs(in_[ch][i]) <= input_limit_)) {
                in_[ch][i] = 0.0f;
                ++replaced_samples_;
            }
}

void Engine::input_stage(int) noexcept {}

// A glide moves three kinds of gain three ways, so that only the tone and
// decay weights need more than one kernel call per chunk:
//   send gains  the kernel runs with the new send (the old one when the new
//               is 0), and the network's input is scaled frame by frame by
//               the send of that frame over it;
//   dry matrix  the kernel runs without it, and the dry signal of each
//               frame is added as the kernel forms it;
//   the rest    move in steps of k_glide_frames frames, one kernel call each.
// Frames and steps are counted from the start of the ramp, never from the
// host's block, so the output does not depend on how the host cuts it.
void Engine::begin_glide() noexcept {
    glide_.block = without_dry(glide_.from);
    glide_.block2 = glide_.from2;
    glide_.step_word_count = glide_.step_word_count2 = 0;
    glide_.step = k_glide_frames;
    glide_.send_moves = glide_.dry_moves = false;
    // The second kernel's send moves as the first's (both are their share
    // of the wet level, the second's in opposite polarity) and it has no
    // dry matrix; the rest of its gains move in the same steps.
    const struct {
        const std::uint8_t* ramp;
        int ramp_count;
        const MixerCoefficients& to;
        std::uint8_t* steps;
        int& step_count;
    } blocks[2] = {{glide_.words, glide_.word_count, glide_.to, glide_.step_words, glide_.step_word_count},
                   {glide_.words2, glide_.word_count2, glide_.to2, glide_.step_words2, glide_.step_word_count2}};
    for (const auto& b : blocks)
        for (int k = 0; k < b.ramp_count; ++k) {
            const int w = b.ramp[k];
            const bool send = w == k_send_word[0] || w == k_send_word[1];
            if (send && float_word(b.to, w) == 0) {
                // A send going to 0 would cut off what the input filter
                // still rings with at the end of the ramp: it moves in the
                // kernel, frame by frame, as a step of one frame.
                glide_.step = 1;
                b.steps[b.step_count++] = static_cast<std::uint8_t>(w);
            } else if (send)
                glide_.send_moves = true;
            else if (w >= k_dry_first_word && w < k_dry_first_word + 4)
                glide_.dry_moves = true;
            else
                b.steps[b.step_count++] = static_cast<std::uint8_t>(w);
        }
    if (!glide_.send_moves) return;
    double diffuser_scale[2] = {1, 1};
    for (int ch = 0; ch < 2; ++ch) {
        const float from = float_word(glide_.from, k_send_word[ch]), to = float_word(glide_.to, k_send_word[ch]);
        if (to == 0) {
            glide_.send_ref[ch] = 0;  // moves in the kernel (above)
            continue;
        }
        glide_.send_ref[ch] = to;
        set_float_word(glide_.block, k_send_word[ch], to);
        // The second kernel's send is the first's in opposite polarity: the
        // same scale of the input moves it alike.
        set_float_word(glide_.block2, k_send_word[ch], float_word(glide_.to2, k_send_word[ch]));
        // The input filter is linear and its history was made by the input
        // as it came: scaled by from / to, it is the history of the input
        // scaled so, which the new send turns back into what the old send
        // made of it. At the end of the ramp the scale is 1, and the state
        // is the block's own.
        for (Tail& t : active().tails) scale_input_history(t.state, ch, double(from) / to);
        diffuser_scale[ch] = double(from) / to;
    }
    // The diffuser in front of the kernel holds the input as it came too;
    // scaled alike, what it still rings with keeps the old send.
    active().diffuser.scale(running_diffuser_, diffuser_scale[0], diffuser_scale[1]);
}

void Engine::scale_input_history(MixerState& st, int ch, double factor) noexcept {
    float* const h[2][4] = {{&st.input_x1_ch0, &st.input_x2_ch0, &st.input_y2_ch0, &st.input_y1_ch0},
                            {&st.input_x1_ch1, &st.input_x2_ch1, &st.input_y2_ch1, &st.input_y1_ch1}};
    for (float* v : h[ch]) *v = static_cast<float>(*v * factor);
}

void Engine::glide(Network& net, const float* i0, const float* i1, float* out0, float* out1, int n) noexcept {
    // Where each frame of this chunk lies on the ramp's raised cosine.
    const float* const glide_s = ramp_curve_ + phase_pos_;
    const auto at = [&](int w, float s) {
        const float from = float_word(glide_.from, w), to = float_word(glide_.to, w);
        return from + (to - from) * s;
    };
    const auto at2 = [&](int w, float s) {
        const float from = float_word(glide_.from2, w), to = float_word(glide_.to2, w);
        return from + (to - from) * s;
    };
    const MixerCoefficients* second = running_two_ ? &glide_.block2 : nullptr;
    const bool steps = glide_.step_word_count > 0 || glide_.step_word_count2 > 0;

    const float* n0 = i0;
    const float* n1 = i1;
    if (glide_.send_moves) {
        const float* in[2] = {i0, i1};
        for (int ch = 0; ch < 2; ++ch) {
            const double ref = glide_.send_ref[ch];
            int i = 0;
#if defined(__SSE2__)
            // Four frames at a time, the same single and double operations.
            if (ref != 0) {
                const __m128 from = _mm_set1_ps(float_word(glide_.from, k_send_word[ch]));
                const __m128 span = _mm_sub_ps(_mm_set1_ps(float_word(glide_.to, k_send_word[ch])), from);
                const __m128d r = _mm_set1_pd(ref);
                for (; i + 3 < n; i += 4) {
                    const __m128 send = _mm_add_ps(from, _mm_mul_ps(span, _mm_loadu_ps(glide_s + i)));
                    const __m128 x = _mm_loadu_ps(in[ch] + i);
                    const __m128d lo = _mm_mul_pd(_mm_div_pd(_mm_cvtps_pd(send), r), _mm_cvtps_pd(x));
                    const __m128d hi = _mm_mul_pd(_mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(send, send)), r),
                                                  _mm_cvtps_pd(_mm_movehl_ps(x, x)));
                    _mm_storeu_ps(glide_in_[ch] + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
                }
            }
#endif
            for (; i < n; ++i) {
                const double p = ref != 0 ? at(k_send_word[ch], glide_s[i]) / ref : 1.0;
                glide_in_[ch][i] = static_cast<float>(p * in[ch][i]);
            }
        }
        n0 = glide_in_[0];
        n1 = glide_in_[1];
    }

    // With the diffuser's weights still, it runs over the chunk at once and
    // only the kernel in steps (the diffuser gives the same for any split).
    const bool diffuse_once = running_diffuser_.active() && !glide_.diffuser_moves && steps;
    if (diffuse_once) net.diffuse(running_diffuser_, n0, n1, n);
    for (int i = 0; i < n;) {
        int len = n - i;
        if (steps || glide_.diffuser_moves) {
            const int step = (phase_pos_ + i) / glide_.step;
            len = std::min(len, (step + 1) * glide_.step - (phase_pos_ + i));
            const float s = ramp_curve_[std::min((step + 1) * glide_.step, phase_len_) - 1];
            for (int k = 0; k < glide_.step_word_count; ++k)
                set_float_word(glide_.block, glide_.step_words[k], at(glide_.step_words[k], s));
            for (int k = 0; k < glide_.step_word_count2; ++k)
                set_float_word(glide_.block2, glide_.step_words2[k], at2(glide_.step_words2[k], s));
            if (glide_.diffuser_moves) {
                const DiffuserBlock &a = glide_.diffuser_from, &b = glide_.diffuser_to;
                running_diffuser_.feedback = a.feedback + (b.feedback - a.feedback) * s;
                running_diffuser_.feedback_turned = a.feedback_turned + (b.feedback_turned - a.feedback_turned) * s;
                running_diffuser_.dry = a.dry + (b.dry - a.dry) * s;
                running_diffuser_.wet = a.wet + (b.wet - a.wet) * s;
            }
        }
        if (diffuse_once)
            net.run_diffused(kernel_, glide_.block, second, i, n0 + i, n1 + i, out0 + i, out1 + i, len);
        else
            net.run(kernel_, glide_.block, second, running_diffuser_, n0 + i, n1 + i, out0 + i, out1 + i, len);
        i += len;
    }

    recover(net, out0, out1, n, nullptr, i0, i1);

    // The dry signal of each frame, with that frame's matrix.
    MixerCoefficients& c = running_;
    for (int i = 0; i < n; ++i) {
        if (glide_.dry_moves)
            for (int w = k_dry_first_word; w < k_dry_first_word + 4; ++w) set_float_word(c, w, at(w, glide_s[i]));
        out0[i] += dry_0(c, i0[i], i1[i]);
        out1[i] += dry_1(c, i0[i], i1[i]);
    }
    // The block as it stands at the chunk's last frame, for current().
    for (int k = 0; k < glide_.word_count; ++k) set_float_word(c, glide_.words[k], at(glide_.words[k], glide_s[n - 1]));
    for (int k = 0; k < glide_.word_count2; ++k)
        set_float_word(running2_, glide_.words2[k], at2(glide_.words2[k], glide_s[n - 1]));
}

void Engine::run_active(float* out0, float* out1, int n, bool with_dry) noexcept {
    Network& net = active();
    const auto [i0, i1] = onset_inputs(net, n);
    if (phase_ == Phase::ramping) {
        glide(net, i0, i1, out0, out1, n);
        return;
    }
    if (with_dry) {
        net.run(kernel_, running_, current_second(), running_diffuser_, i0, i1, out0, out1, n);
        recover(net, out0, out1, n, &running_, i0, i1);
    } else {
        const MixerCoefficients c = without_dry(running_);
        net.run(kernel_, c, current_second(), running_diffuser_, i0, i1, out0, out1, n);
        recover(net, out0, out1, n, nullptr, i0, i1);
    }
}

void Engine::run_incoming(int n) noexcept {
    Network& net = incoming();
    const auto [i0, i1] = onset_inputs(net, n);
    const MixerCoefficients c = without_dry(incoming_c_);
    net.run(kernel_, c, incoming_two_ ? &incoming2_ : nullptr, incoming_diffuser_, i0, i1, b_[0], b_[1], n);
    recover(net, b_[0], b_[1], n, nullptr, i0, i1);
}

// A network whose output is not finite holds a NaN or an infinity in its
// rings or state, and would sound nothing else until reset: it starts again
// from silence, faded in, and its samples that are not finite become the
// dry signal of `dry` (the kernel's own dry path, when the output holds it)
// or silence.
void Engine::recover(Network& net, float* out0, float* out1, int n, const MixerCoefficients* dry, const float* i0,
                     const float* i1) noexcept {
    if (all_finite(out0, n) && all_finite(out1, n)) return;
    ++cleared_networks_;
    net.reset();
    net.onset_left = onset_frames_;
    for (int i = 0; i < n; ++i) {
        const float d0 = dry ? dry_0(*dry, i0[i], i1[i]) : 0.0f;
        const float d1 = dry ? dry_1(*dry, i0[i], i1[i]) : 0.0f;
        if (!std::isfinite(out0[i])) out0[i] = std::isfinite(d0) ? d0 : 0.0f;
        if (!std::isfinite(out1[i])) out1[i] = std::isfinite(d1) ? d1 : 0.0f;
    }
}

// a_ (the old network's ambience) becomes the output: old and new ambience
// at equal power, old and new dry signal in amplitude.
void Engine::mix_fade(float* out0, float* out1, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const double theta = 0.5 * k_pi * double(phase_pos_ + i + 1) / phase_len_;
        const double keep = std::cos(theta), take = std::sin(theta);
        const double s = take * take;
        const float x0 = in_[0][i], x1 = in_[1][i];
        const double d0 = (1 - s) * dry_0(running_, x0, x1) + s * dry_0(incoming_c_, x0, x1);
        const double d1 = (1 - s) * dry_1(running_, x0, x1) + s * dry_1(incoming_c_, x0, x1);
        out0[i] = static_cast<float>(keep * a_[0][i] + take * b_[0][i] + d0);
        out1[i] = static_cast<float>(keep * a_[1][i] + take * b_[1][i] + d1);
    }
}

// One chunk, step by step: the input taken in, the networks restarted if
// the Engine is back from bypass, the networks run for the phase, the phase
// moved on, and the output formed (in full, or on the bypass curve).
void Engine::render_chunk(const float* in0, const float* in1, float* out0, float* out1, int n) noexcept {
    take_input(in0, in1, n);
    if (!processing_ && enabled_) restart_from_bypass();
    if (!processing_) {
        write_output(in_, out0, out1, n);
        return;
    }
    const bool full = enabled_ && bypass_pos_ == bypass_frames_;
    // The trails setting takes effect where no bypass is under way.
    if (full) trailing_ = trails_;
    const bool ringing = trailing_ && !enabled_ && bypass_pos_ == 0;
    if (!full) move_bypass(n);
    run_phase(n);
    advance_phase(n);
    if (full) {
        write_output(a_, out0, out1, n);
        return;
    }
    finish_bypass_chunk(out0, out1, n, ringing);
}

// The host's input into in_ (a null input is silence), bad samples replaced,
// through the input stage.
void Engine::take_input(const float* in0, const float* in1, int n) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        const float* in = ch == 0 ? in0 : in1;
        if (in)
            std::memcpy(in_[ch], in, sizeof(float) * n);
        else
            std::memset(in_[ch], 0, sizeof(float) * n);
    }
    replace_bad_input(n);
    input_stage(n);
}

// Back from bypass: the networks restart from silence, faded in, with the
// latest settings.
void Engine::restart_from_bypass() noexcept {
    if (phase_ == Phase::ramping) {
        running_ = glide_.to;
        running2_ = glide_.to2;
        running_diffuser_ = glide_.diffuser_to;
    }
    if (phase_ == Phase::fading || phase_ == Phase::building) {
        active_ = 1 - active_;
        running_ = incoming_c_;
        running2_ = incoming2_;
        running_two_ = incoming_two_;
        running_diffuser_ = incoming_diffuser_;
    }
    Target t;
    if (take_pending(t)) take(t);
    trailing_ = trails_;
    phase_ = Phase::steady;
    has_pending_ = false;
    active().reset();
    active().onset_left = onset_frames_;
    processing_ = true;
}

void Engine::write_output(const float (&from)[2][k_chunk], float* out0, float* out1, int n) noexcept {
    if (out0) std::memcpy(out0, from[0], sizeof(float) * n);
    if (out1) std::memcpy(out1, from[1], sizeof(float) * n);
}

// The chunk's frames on the bypass curve; with trails the input feeds the
// networks along it, and the output takes it as it came for the rest.
void Engine::move_bypass(int n) noexcept {
    bypass_gains(n);
    if (!trailing_) return;
    for (int ch = 0; ch < 2; ++ch) {
        std::memcpy(raw_[ch], in_[ch], sizeof(float) * n);
        for (int i = 0; i < n; ++i) in_[ch][i] = static_cast<float>(bypass_gain_[i] * in_[ch][i]);
    }
}

// The networks the phase runs, their output into a_.
void Engine::run_phase(int n) noexcept {
    switch (phase_) {
        case Phase::steady:
        case Phase::ramping:
            run_active(a_[0], a_[1], n, true);
            break;
        case Phase::building:
            run_active(a_[0], a_[1], n, true);
            run_incoming(n);
            break;
        case Phase::fading:
            run_active(a_[0], a_[1], n, false);
            run_incoming(n);
            mix_fade(a_[0], a_[1], n);
            break;
    }
}

// n frames further into a move: building turns into fading at its end, and
// the end of a ramp or a crossfade finishes the move.
void Engine::advance_phase(int n) noexcept {
    if (phase_ == Phase::steady) return;
    phase_pos_ += n;
    if (phase_pos_ < phase_len_) return;
    if (phase_ == Phase::building) {
        phase_ = Phase::fading;
        phase_pos_ = 0;
        phase_len_ = fade_frames_;
    } else {
        finish_move();
    }
}

// The output of a chunk under bypass, and whether the networks stop: when
// a ringing tail has ended, or (without trails) once the input alone is heard.
void Engine::finish_bypass_chunk(float* out0, float* out1, int n, bool ringing) noexcept {
    if (ringing) {
        if (trail_ended(n)) processing_ = false;
    } else {
        trail_index_ = trail_quiet_ = 0;
    }
    mix_bypass(out0, out1, n);
    if (!trailing_ && !enabled_ && bypass_pos_ == 0) processing_ = false;
}

// Where each frame of the chunk lies on the bypass curve, moving the
// position a frame at a time towards the end the switch points to.
void Engine::bypass_gains(int n) noexcept {
    for (int i = 0; i < n; ++i) {
        bypass_pos_ += enabled_ ? 1 : -1;
        bypass_pos_ = std::clamp(bypass_pos_, 0, bypass_frames_);
        bypass_gain_[i] = smooth_step(double(bypass_pos_) / bypass_frames_);
    }
}

// Between processed and input signal, in amplitude: the two are correlated.
// With trails the networks took the input along the curve, so the processed
// signal holds the ambience in full and the dry signal only as far as the
// curve says, and the input makes up the rest.
void Engine::mix_bypass(float* out0, float* out1, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const double g = bypass_gain_[i];
        if (trailing_) {
            if (out0) out0[i] = static_cast<float>(a_[0][i] + (1 - g) * raw_[0][i]);
            if (out1) out1[i] = static_cast<float>(a_[1][i] + (1 - g) * raw_[1][i]);
        } else {
            if (out0) out0[i] = static_cast<float>(g * a_[0][i] + (1 - g) * in_[0][i]);
            if (out1) out1[i] = static_cast<float>(g * a_[1][i] + (1 - g) * in_[1][i]);
        }
    }
}

// The ring-out of a tail that nothing feeds any more, frame by frame as the
// tail rule says (a_ faded in place near its limit, silent past it): true
// once it has ended.
bool Engine::trail_ended(int n) noexcept {
    bool ended = false;
    for (int i = 0; i < n; ++i, ++trail_index_) {
        float frame[2] = {a_[0][i], a_[1][i]};
        if (ended || trail_index_ >= tail_.limit) {
            frame[0] = frame[1] = 0.0f;
            ended = true;
        } else if (tail_frame_audible(tail_, frame, trail_index_)) {
            trail_quiet_ = 0;
        } else if (++trail_quiet_ >= tail_.hold) {
            ended = true;
        }
        a_[0][i] = frame[0];
        a_[1][i] = frame[1];
    }
    return ended;
}

}  // namespace air::host
