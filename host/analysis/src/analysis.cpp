/*
 * Turns a mixer into a stereo impulse response and the response into figures on its decay, echo
 * density, spectrum and channel likeness. The responses come from a unit impulse run block by
 * block through one engine object, so its state carries over. Much of the rest starts from the
 * backward energy curve of energy_decay_db, which gives the frame limits for line fits and for the
 * tail, or from the in-place fft, which needs a power-of-two size. Where a figure cannot be had, a
 * Figure with a reason usually stands in for a number. measure_response gathers the lot.
 */
#include "airhost/analysis.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "numeric/pi.h"

namespace air::host {

namespace {

// At least one frame even at a tiny rate, because callers divide by this count and step by it.
std::size_t window_frames(double rate) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(k_window_s * rate)));
}

// Slope in dB per second of a least-squares line through edc[a, b).
double decay_slope_db_per_s(const std::vector<double>& edc, double rate, int a, int b) {
    // Time counts from frame a, which does not change the slope. The stretch needs two frames or
    // more, or the denominator is zero. At rate 1 the values 0, -1, -2 give sx 3, sy -3, sxx 5,
    // sxy -5, so (-15 + 9) / (15 - 9) = -1.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = b - a;
    for (int i = a; i < b; ++i) {
        const double x = (i - a) / rate, y = edc[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// RT60 from the line through the top..bottom dB stretch of the decay curve;
// the line must reach `floor_db` by the last frame, so that the cut-off end
// of the response does not bend the stretch.
Figure fitted_rt60(const std::vector<double>& edc, double rate, double top_db, double bottom_db, double floor_db) {
    // A response with energy starts at exactly 0 dB and a silent one is -300 throughout, so the
    // first entry tells them apart.
    if (edc.empty() || edc[0] < -299) return Figure::none("silent response");
    const int a = frames_until_below(edc, top_db), b = frames_until_below(edc, bottom_db);
    // If the curve never drops below bottom_db, b is the curve's length; the end check below then
    // decides whether the fit may stand.
    if (b - a < 3) return Figure::none("decays too fast to fit");
    const double slope = decay_slope_db_per_s(edc, rate, a, b);
    // Written as a negation so that a NaN slope is turned away too.
    if (!(slope < 0)) return Figure::none("does not decay");
    // Where the line stands at the last frame, from its value at the mean of the stretch.
    double mean = 0;
    for (int i = a; i < b; ++i) mean += edc[i];
    mean /= (b - a);
    const double centre = 0.5 * (b - 1 - a) / rate;
    // A least-squares line passes through the mean point, so mean and centre fix its height. For a
    // straight decay of 60 dB/s fitted from -5 to -35 dB, the line meets a floor of -45 dB at 0.75
    // s, and a response shorter than that is refused.
    const double at_end = mean + slope * ((double(edc.size()) - 1 - a) / rate - centre);
    if (at_end > floor_db) return Figure::none("response ends before the decay falls far enough");
    // The time the line takes to fall 60 dB: a slope of -30 dB/s gives 2 s.
    return Figure::of(-60.0 / slope);
}

// A third-order Butterworth low- or high-pass: a first-order section and a
// second-order one with Q = 1, through the bilinear transform with the edge
// pre-warped.
class Butterworth3 {
public:
    // The edge must lie below half the rate, where the tangent is positive and finite. Low- and
    // high-pass share the feedback terms and differ in the feed-forward ones: the low-pass has
    // gain 1 at 0 Hz, the high-pass has zeros there. An edge at a quarter of the rate gives k = 1,
    // hence a1_ = 0, d1_ = 0 and d2_ = 1/3.
    Butterworth3(double edge_hz, double rate, bool low_pass) {
        const double k = std::tan(air::k_pi * edge_hz / rate);
        const double first_norm = 1 / (k + 1);
        a1_ = (k - 1) * first_norm;
        b0_ = low_pass ? k * first_norm : first_norm;
        b1_ = low_pass ? b0_ : -b0_;
        const double norm = 1 / (1 + k + k * k);
        c0_ = low_pass ? k * k * norm : norm;
        c1_ = low_pass ? 2 * c0_ : -2 * c0_;
        c2_ = c0_;
        d1_ = 2 * (k * k - 1) * norm;
        d2_ = (1 - k + k * k) * norm;
    }

    // Filters in place, the second section reading what the first wrote. The delay values are
    // locals starting at zero, so one filter can serve both channels without carrying anything
    // across.
    void run(std::vector<double>& x) const {
        double x1 = 0, y1 = 0;
        for (double& v : x) {
            const double y = b0_ * v + b1_ * x1 - a1_ * y1;
            x1 = v;
            y1 = y;
            v = y;
        }
        double s1 = 0, s2 = 0;  // transposed direct form II
        for (double& v : x) {
            const double y = c0_ * v + s1;
            // Takes s2 from the previous sample, so it has to come before the line that renews s2.
            s1 = c1_ * v - d1_ * y + s2;
            s2 = c2_ * v - d2_ * y;
            v = y;
        }
    }

    // This filter and then `next`, over float samples, rounded back to float.
    std::vector<float> then(const Butterworth3& next, const std::vector<float>& h) const {
        // Both filters work on the same doubles, so rounding to float happens once, at the end.
        std::vector<double> x(h.begin(), h.end());
        run(x);
        next.run(x);
        return std::vector<float>(x.begin(), x.end());
    }

private:
    double a1_, b0_, b1_;
    double c0_, c1_, c2_, d1_, d2_;
};

// A unit impulse on both inputs, in blocks of `block` frames, through
// `run(in, left, right, n)`.
template <class Run>
StereoResponse impulse_through(int frames, int block, Run run) {
    // `block` must be positive or the loop cannot advance. The last block may be shorter: 100
    // frames in blocks of 64 run as 64 and then 36. `run` writes straight into the response at the
    // block's offset.
    StereoResponse ir;
    ir.left.assign(frames, 0.0f);
    ir.right.assign(frames, 0.0f);
    std::vector<float> in(block, 0.0f);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        // Cleared on every pass, or the impulse of the first block would sound again at the start
        // of each later one.
        std::fill(in.begin(), in.end(), 0.0f);
        if (at == 0) in[0] = 1.0f;
        run(in.data(), ir.left.data() + at, ir.right.data() + at, n);
    }
    return ir;
}

}  // namespace

StereoResponse impulse_response(GuitarAirMixerProcFn proc, const MixerCoefficients& c, int frames, int block) {
    // One instance serves all the blocks, so that what the first block leaves in it can ring on
    // into the next. The same buffer feeds both inputs.
    Instance instance;
    return impulse_through(frames, block, [&](const float* in, float* left, float* right, int n) {
        instance.process(proc, c, in, 1, in, 1, left, 1, right, 1, n);
    });
}

StereoResponse impulse_response(GuitarAirMixerProcFn proc, const Blocks& d, int frames, int block) {
    const auto network = std::make_unique<Network>();
    // Reset once, ahead of the first block; a reset between blocks would cut the response off.
    network->reset();
    return impulse_through(frames, block, [&](const float* in, float* left, float* right, int n) {
        network->run(proc, d.c, d.second_block(), d.diffuser, in, 1, in, 1, left, 1, right, 1, n);
    });
}

// Each entry holds the energy from its frame to the end, in dB against the whole. Frame energies
// 9, 0.9, 0.1 sum backwards to 10, 1, 0.1 and give 0, -10, -20 dB. The right channel must be at
// least as long as the left, whose length is used for both.
std::vector<double> energy_decay_db(const StereoResponse& ir) {
    const std::size_t n = ir.left.size();
    std::vector<double> edc(n);
    double sum = 0;
    // Summing from the end adds the faint tail first, before the large early values could swallow
    // it in rounding. The test-then-decrement form lets an unsigned index reach 0.
    for (std::size_t i = n; i-- > 0;) {
        sum += double(ir.left[i]) * ir.left[i] + double(ir.right[i]) * ir.right[i];
        edc[i] = sum;
    }
    const double total = n ? edc[0] : 0;
    // Frames with nothing left after them get -300 in place of the logarithm of zero, and so does
    // all of a silent response.
    for (double& e : edc) e = total > 0 && e > 0 ? 10 * std::log10(e / total) : -300.0;
    return edc;
}

// The first frame strictly below `db`, or the curve's length when there is none, so the result
// always works as an exclusive end but not always as an index.
int frames_until_below(const std::vector<double>& edc, double db) {
    for (std::size_t i = 0; i < edc.size(); ++i)
        if (edc[i] < db) return static_cast<int>(i);
    return static_cast<int>(edc.size());
}

double decay_time_s(const std::vector<double>& edc, double rate) {
    // Least-squares line through the -5..-25 dB stretch.
    const int a = frames_until_below(edc, -5), b = frames_until_below(edc, -25);
    // Too few frames for a line: the 20 dB drop took b - a frames, so 60 dB is put at three times
    // that. A silent or empty response has a = b = 0 and gives 0.
    if (b <= a + 1) return (b - a) * 3.0 / rate;
    const double slope = decay_slope_db_per_s(edc, rate, a, b);
    // Unlike fitted_rt60, this does not ask whether the response lasts long enough; a curve that
    // never reaches -25 dB is fitted up to its end.
    return slope < 0 ? -60.0 / slope : INFINITY;
}

// Fits 30 dB of decay and asks the line to reach 10 dB further down.
Figure t30_s(const std::vector<double>& edc, double rate) { return fitted_rt60(edc, rate, -5, -35, -45); }

Figure t30_s(const StereoResponse& ir, double rate) { return t30_s(energy_decay_db(ir), rate); }

// The band runs half an octave either side of the centre: 1000 Hz gives 707 to 1414 Hz. `out` is
// emptied before `ir` is read, so the two must be different objects; on false it stays empty.
bool octave_band(const StereoResponse& ir, double rate, double centre_hz, StereoResponse& out) {
    out = {};
    const double lo = centre_hz / std::sqrt(2.0), hi = centre_hz * std::sqrt(2.0);
    // Keeps the upper edge away from half the rate, where the filter's tangent blows up. At 48 kHz
    // the limit is 21600 Hz, so a 16 kHz centre, with its edge at 22627 Hz, is refused.
    if (hi >= 0.45 * rate) return false;
    const Butterworth3 high(lo, rate, false), low(hi, rate, true);
    out.left = high.then(low, ir.left);
    out.right = high.then(low, ir.right);
    return true;
}

Figure band_t30_s(const StereoResponse& ir, double rate, double centre_hz) {
    StereoResponse band;
    if (!octave_band(ir, rate, centre_hz, band)) return Figure::none("band above the rate's reach");
    const Figure t30 = t30_s(band, rate);
    if (!t30.measured()) return t30;
    // The band filter's own decay, from a unit impulse: a figure within three
    // times it measures the filter more than the response.
    StereoResponse impulse{std::vector<float>(static_cast<std::size_t>(0.25 * rate), 0.0f), {}}, own;
    impulse.left[0] = 1.0f;
    impulse.right = impulse.left;
    // The result needs no check, since the same rate and centre passed above.
    octave_band(impulse, rate, centre_hz, own);
    const Figure filter = t30_s(own, rate);
    // If the filter's own decay cannot be measured there is nothing to compare with, and the
    // response's figure stands.
    if (filter.measured() && t30.value < 3 * filter.value) return Figure::none("no longer than the band filter rings");
    return t30;
}

// For each window, the share of samples beyond the window's RMS, divided by the share Gaussian
// noise would have. Dense noise-like sound reads near 1 and sparse echoes near 0: a lone spike in
// 1000 frames gives 0.001 / 0.317, about 0.003.
DensityCurve echo_density(const StereoResponse& ir, double rate, double hop_s) {
    DensityCurve curve;
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    const std::size_t window = window_frames(rate);
    const std::size_t hop = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(hop_s * rate)));
    // The empty curve makes each_span_mean report that no window fits.
    if (n < window) return curve;
    // The part of a normal distribution more than one standard deviation from its mean, about
    // 0.317.
    const double gaussian = std::erfc(1 / std::sqrt(2.0));
    for (std::size_t at = 0; at + window <= n; at += hop) {
        double sum = 0, rms_sum = 0;
        int channels = 0;
        for (const auto* h : {&ir.left, &ir.right}) {
            const float* x = h->data() + at;
            double energy = 0;
            for (std::size_t i = 0; i < window; ++i) energy += double(x[i]) * x[i];
            const double rms = std::sqrt(energy / double(window));
            rms_sum += rms;
            // A silent channel is left out of the density mean, so it does not halve the other's
            // figure, while its zero still counts in the RMS mean.
            if (!(energy > 0)) continue;
            std::size_t beyond = 0;
            for (std::size_t i = 0; i < window; ++i) beyond += std::fabs(double(x[i])) > rms;
            sum += double(beyond) / double(window) / gaussian;
            ++channels;
        }
        curve.centre_s.push_back((double(at) + 0.5 * double(window)) / rate);
        // Zero stands for silence here as well as for extreme sparseness; the RMS entry is what
        // tells the two apart later.
        curve.density.push_back(channels ? sum / channels : 0.0);
        curve.rms.push_back(rms_sum / 2);
    }
    return curve;
}

namespace {

// The means of the density over spans of span_s (at least one window), back
// to back from from_s, each wholly before to_s; through `each`. A window
// counts in a span when it lies wholly inside it. Spans without energy are
// left out. Returns why no span was given to `each`, or null.
template <class Each>
const char* each_span_mean(const DensityCurve& curve, double from_s, double to_s, double span_s, Each each) {
    const double half = k_window_s / 2;
    // A millionth of a window of slack for the rounding of window edges.
    const double slack = 1e-6 * k_window_s;
    // A shorter span could not wholly hold any window. For mean_density this may widen the span
    // past to_s, in which case the loop does not run and the range is reported as too short.
    span_s = std::max(span_s, k_window_s);
    bool fitted = false, heard_any = false;
    // A remainder shorter than a span is dropped: 0.1 to 0.35 s in spans of 0.1 s covers 0.1 to
    // 0.2 and 0.2 to 0.3.
    for (double a = from_s; a + span_s <= to_s + slack; a += span_s) {
        double sum = 0;
        int count = 0;
        bool heard = false;
        for (std::size_t i = 0; i < curve.centre_s.size(); ++i) {
            const double t = curve.centre_s[i];
            if (t - half < a - slack || t + half > a + span_s + slack) continue;
            sum += curve.density[i];
            // One window with energy is enough for the span to count; its silent windows then pull
            // the mean down with their zeros.
            heard = heard || curve.rms[i] > 0;
            ++count;
        }
        fitted = fitted || count > 0;
        if (count && heard) {
            each(sum / count);
            heard_any = true;
        }
    }
    if (heard_any) return nullptr;
    // Windows that fitted but held no energy mean silence; otherwise none fitted at all.
    return fitted ? "silent in the range" : "range shorter than its windows or past the response";
}

}  // namespace

Figure mean_density(const DensityCurve& curve, double from_s, double to_s) {
    Figure result;
    // The span is the whole range, so the callback runs at most once and `result` is that one
    // mean.
    const char* why = each_span_mean(curve, from_s, to_s, to_s - from_s, [&](double d) { result = Figure::of(d); });
    return why ? Figure::none(why) : result;
}

Figure min_density(const DensityCurve& curve, double from_s, double to_s, double span_s) {
    // The infinity cannot get out: if no span lowers it, `why` is set and the reason is returned.
    double low = INFINITY;
    const char* why = each_span_mean(curve, from_s, to_s, span_s, [&](double d) { low = std::min(low, d); });
    return why ? Figure::none(why) : Figure::of(low);
}

// The mean of peak over RMS, with each channel of each window counted by itself. A sine gives
// about 1.41, and a lone spike in 900 frames gives the square root of 900, which is 30.
Figure tail_crest_factor(const StereoResponse& ir, double rate, double from_s, double to_s) {
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    const std::size_t window = window_frames(rate);
    // Clamped at zero before the cast, since converting a negative double to an unsigned type is
    // undefined.
    const std::size_t first = static_cast<std::size_t>(std::max(0.0, std::round(from_s * rate)));
    const std::size_t end = std::min(n, static_cast<std::size_t>(std::max(0.0, std::round(to_s * rate))));
    double sum = 0;
    int windows = 0;
    for (std::size_t at = first; at + window <= end; at += window)
        for (const auto* h : {&ir.left, &ir.right}) {
            const float* x = h->data() + at;
            double energy = 0, peak = 0;
            for (std::size_t i = 0; i < window; ++i) {
                energy += double(x[i]) * x[i];
                peak = std::max(peak, std::fabs(double(x[i])));
            }
            if (!(energy > 0)) continue;
            sum += peak / std::sqrt(energy / double(window));
            ++windows;
        }
    if (windows) return Figure::of(sum / windows);
    // The first case is a range in which not even one window fits.
    return Figure::none(end < first + window ? "response ends before the range" : "silent in the range");
}

namespace {

// The Pearson correlation of x[0, n - lag) with x[lag, n) at every lag in
// [min_lag, max_lag] (which the caller keeps below n): the cross sums by
// one transform, the overlaps' sums and energies from running sums. The
// value of largest magnitude and its lag.
std::pair<double, std::size_t> strongest_correlation(const std::vector<double>& x, std::size_t min_lag,
                                                     std::size_t max_lag) {
    // Wants lags below n, so that at least one pair overlaps. The sign of the winner is kept; if
    // no lag has variation in both parts the result is {0, 0}.
    const std::size_t n = x.size();
    // Padding to twice the length keeps the circular correlation from wrapping its end onto the
    // lags wanted. Three samples get a transform of 8.
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    std::vector<std::complex<double>> spectrum(size);
    for (std::size_t i = 0; i < n; ++i) spectrum[i] = x[i];
    fft(spectrum);
    // The inverse through the forward transform of the conjugate.
    for (auto& v : spectrum) v = std::norm(v);
    // A power spectrum is real and so its own conjugate. The result is `size` times the sum of
    // products at each lag, and the division waits until the loop below.
    fft(spectrum);
    // Entry i covers the first i samples, so the sum over any stretch is one subtraction and each
    // lag costs the same few steps.
    std::vector<double> sum_to(n + 1, 0.0), energy_to(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        sum_to[i + 1] = sum_to[i] + x[i];
        energy_to[i + 1] = energy_to[i] + x[i] * x[i];
    }
    double best = 0;
    std::size_t best_lag = 0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        const double m = double(n - lag);
        const double cross = spectrum[lag].real() / double(size);
        // With n = 4 and lag 1 there are three pairs: the first part is sum_to[3], samples 0 to 2,
        // and the second sum_to[4] - sum_to[1], samples 1 to 3.
        const double sa = sum_to[n - lag], sb = sum_to[n] - sum_to[lag];
        const double ea = energy_to[n - lag] - sa * sa / m, eb = energy_to[n] - energy_to[lag] - sb * sb / m;
        // A part with no variation has no correlation; rounding can even leave its value slightly
        // negative, which would spoil the square root.
        if (!(ea > 0) || !(eb > 0)) continue;
        const double r = (cross - sa * sb / m) / std::sqrt(ea * eb);
        if (std::fabs(r) > std::fabs(best)) {
            best = r;
            best_lag = lag;
        }
    }
    return {best, best_lag};
}

// x divided by its RMS over a centred window of `window` frames; 0 where the
// window holds no energy.
std::vector<double> flattened(const float* x, std::size_t n, std::size_t window) {
    // Evens out the decay, so that the late tail weighs as much in a correlation as the loud
    // start.
    std::vector<double> energy_to(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) energy_to[i + 1] = energy_to[i] + double(x[i]) * x[i];
    std::vector<double> y(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // The window is clipped at both ends and the mean taken over the frames really inside. For
        // window 100, frame 10 uses frames 0 to 60, which is 61 of them; a frame in the middle
        // uses 101.
        const std::size_t a = i > window / 2 ? i - window / 2 : 0, b = std::min(n, i + window / 2 + 1);
        const double mean_square = (energy_to[b] - energy_to[a]) / double(b - a);
        if (mean_square > 0) y[i] = x[i] / std::sqrt(mean_square);
    }
    return y;
}

// Power spectra of Hann-windowed segments of k_segment_s, zero-padded to
// the next power of two: the segment's frames, the transform's size, the
// window, and the spectrum of one segment (bins 0 to size / 2).
class SegmentSpectra {
public:
    // Segments of 4080 frames get a transform of 4096, with bins 11.7 Hz apart at 48 kHz. x_ is a
    // work buffer that each call of power() overwrites, so one object cannot serve two threads at
    // once.
    explicit SegmentSpectra(double rate)
        : frames_(static_cast<std::size_t>(std::lround(k_segment_s * rate))), bin_hz_(0) {
        size_ = 1;
        while (size_ < frames_) size_ <<= 1;
        bin_hz_ = rate / double(size_);
        window_.resize(frames_);
        // The half-sample offset makes the window symmetric and leaves no sample with zero weight.
        for (std::size_t i = 0; i < frames_; ++i)
            window_[i] = 0.5 - 0.5 * std::cos(2 * air::k_pi * (double(i) + 0.5) / double(frames_));
        x_.resize(size_);
    }
    std::size_t frames() const { return frames_; }
    std::size_t bins() const { return size_ / 2 + 1; }
    double bin_hz() const { return bin_hz_; }
    // The power spectrum of h[at, at + frames()), into p (bins() long);
    // false when the segment is silent.
    bool power(const float* h, std::vector<double>& p) {
        // The transform is done in place, so x_ still holds the last spectrum; without this the
        // padding past the segment would carry it into the next one.
        std::fill(x_.begin(), x_.end(), std::complex<double>(0));
        for (std::size_t i = 0; i < frames_; ++i) x_[i] = window_[i] * h[i];
        fft(x_);
        p.resize(bins());
        double total = 0;
        for (std::size_t k = 0; k < bins(); ++k) total += (p[k] = std::norm(x_[k]));
        return total > 0;
    }
    // The mean power of the bins within 1/6 octave either side of each bin
    // (bin 0 keeps its own).
    std::vector<double> third_octave_smoothed(const std::vector<double>& p) const {
        // Running sums make each bin's mean one subtraction, however wide its band.
        std::vector<double> sum_to(p.size() + 1, 0.0);
        for (std::size_t k = 0; k < p.size(); ++k) sum_to[k + 1] = sum_to[k] + p[k];
        std::vector<double> s(p.size());
        const double half = std::pow(2.0, 1.0 / 6.0);
        s[0] = p[0];
        for (std::size_t k = 1; k < p.size(); ++k) {
            // Bin 100 averages bins 90 to 112, which is 23 of them. The band narrows with k, so
            // bins 1 to 8 hold only themselves and come out unsmoothed.
            const std::size_t a = static_cast<std::size_t>(std::ceil(double(k) / half));
            const std::size_t b = std::min(p.size() - 1, static_cast<std::size_t>(std::floor(double(k) * half)));
            s[k] = (sum_to[b + 1] - sum_to[a]) / double(b + 1 - a);
        }
        return s;
    }

private:
    std::size_t frames_, size_ = 1;
    double bin_hz_;
    std::vector<double> window_;
    std::vector<std::complex<double>> x_;
};

}  // namespace

// The tail runs from from_s to where the energy curve drops below -60 dB, or to the response's
// end.
TailSpan tail_span(const StereoResponse& ir, double rate, double from_s) {
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    const auto edc = energy_decay_db(ir);
    TailSpan t;
    t.first = std::min(n, static_cast<std::size_t>(std::max(0.0, std::round(from_s * rate))));
    // Never before t.first, as callers subtract the two as unsigned numbers.
    t.end = std::max(t.first, std::min<std::size_t>(frames_until_below(edc, -60), n));
    return t;
}

Periodicity tail_periodicity(const StereoResponse& ir, double rate, double from_s, double min_lag_s, double max_lag_s) {
    const TailSpan tail = tail_span(ir, rate, from_s);
    const std::size_t length = tail.end - tail.first;
    const std::size_t overlap = static_cast<std::size_t>(std::ceil(k_min_overlap_s * rate));
    const std::size_t min_lag = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(min_lag_s * rate)));
    // Has to come before length - overlap, which would wrap round for a shorter tail.
    if (length < overlap + min_lag) return {Figure::none("tail too short for 100 ms of overlap"), 0};
    // The longest lag still leaves `overlap` frames paired: a tail of 24000 frames with an overlap
    // of 4800 allows lags up to 19200. The requested limit is compared as a double first, so that
    // a huge one is never cast.
    const std::size_t max_lag = std::min(
        length - overlap, max_lag_s * rate < double(length) ? static_cast<std::size_t>(max_lag_s * rate) : length);
    if (max_lag < min_lag) return {Figure::none("tail too short for 100 ms of overlap"), 0};
    Periodicity result{Figure::none("silent tail"), 0};
    double best = 0;
    for (const auto* h : {&ir.left, &ir.right}) {
        const auto x = flattened(h->data() + tail.first, length, window_frames(rate));
        double energy = 0;
        for (double v : x) energy += v * v;
        if (!(energy > 0)) continue;
        const auto [r, lag] = strongest_correlation(x, min_lag, max_lag);
        // The first channel with energy is taken whatever its value; the other replaces it only
        // with a larger magnitude. The sign is kept.
        if (!result.peak.measured() || std::fabs(r) > std::fabs(best)) {
            best = r;
            result = {Figure::of(r), double(lag) / rate};
        }
    }
    return result;
}

// How far the tail's averaged spectrum strays, bin by bin, from its own third-octave smoothing, as
// a standard deviation in dB. Broad tone shaping moves both alike and mostly cancels; closely
// spaced peaks and dips remain.
Figure fine_colouration_db(const StereoResponse& ir, double rate, double from_s) {
    const TailSpan tail = tail_span(ir, rate, from_s);
    SegmentSpectra spectra(rate);
    std::vector<double> mean(spectra.bins(), 0.0), p;
    int segments = 0;
    for (std::size_t at = tail.first; at + spectra.frames() <= tail.end; at += spectra.frames())
        for (const auto* h : {&ir.left, &ir.right}) {
            if (!spectra.power(h->data() + at, p)) continue;
            double total = 0;
            for (double v : p) total += v;
            // Each segment is scaled to a total of 1, or the loud start of the tail would decide
            // the mean alone.
            for (std::size_t k = 0; k < p.size(); ++k) mean[k] += p[k] / total;
            ++segments;
        }
    if (segments == 0) return Figure::none("no 85 ms segment of tail with energy");
    const auto smooth = spectra.third_octave_smoothed(mean);
    double n = 0, sum = 0, squares = 0;
    for (std::size_t k = 1; k < mean.size(); ++k) {
        const double hz = double(k) * spectra.bin_hz();
        if (hz < 200 || hz > 5000 || !(mean[k] > 0) || !(smooth[k] > 0)) continue;
        const double d = 10 * std::log10(mean[k] / smooth[k]);
        n += 1;
        sum += d;
        squares += d * d;
    }
    if (n < 2) return Figure::none("no energy from 200 Hz to 5 kHz");
    // The sample standard deviation: deviations of +1 and -1 dB give the square root of 2 / 1,
    // about 1.41. The clamp catches a tiny negative from rounding.
    return Figure::of(std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1))));
}

// Finds the bin that stands highest above its surroundings while the energy curve falls from -15
// to -45 dB.
LateLineExcess late_line_excess(const StereoResponse& ir, double rate) {
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    const auto edc = energy_decay_db(ir);
    const std::size_t first = std::min<std::size_t>(frames_until_below(edc, -15), n);
    const std::size_t end = std::min<std::size_t>(frames_until_below(edc, -45), n);
    SegmentSpectra spectra(rate);
    std::vector<double> mean(spectra.bins(), 0.0), p;
    int frames = 0;
    for (std::size_t at = first; at + spectra.frames() <= end; at += spectra.frames())
        for (const auto* h : {&ir.left, &ir.right}) {
            if (!spectra.power(h->data() + at, p)) continue;
            // Smoothed frame by frame, so the ratio does not depend on how far the sound has
            // decayed. A line that stays in one bin keeps its high ratio in the mean, while chance
            // peaks that move about average out.
            const auto smooth = spectra.third_octave_smoothed(p);
            for (std::size_t k = 0; k < p.size(); ++k)
                if (smooth[k] > 0) mean[k] += p[k] / smooth[k];
            ++frames;
        }
    if (frames == 0) return {Figure::none("no 85 ms frame between -15 and -45 dB"), 0};
    double worst = 0, at_hz = 0;
    const double top = std::min(8000.0, 0.4 * rate);
    for (std::size_t k = 1; k < mean.size(); ++k) {
        const double hz = double(k) * spectra.bin_hz();
        if (hz < 200 || hz > top) continue;
        if (mean[k] / frames > worst) {
            worst = mean[k] / frames;
            at_hz = hz;
        }
    }
    if (!(worst > 0)) return {Figure::none("no energy from 200 Hz to 8 kHz"), 0};
    // A mean ratio of 10 reads 10 dB. The smoothing includes the bin itself, which limits the
    // figure: at bin 100, with 23 bins averaged, a pure line cannot exceed 23 times, or 13.6 dB.
    return {Figure::of(10 * std::log10(worst)), at_hz};
}

// A positive lag pairs each left sample with a later right one, so a right channel that trails the
// left peaks there: left 1, 0, 0 and right 0, 1, 0 give 1 at lag 1 and 0 at lag 0. Means are not
// removed, and the energies are those of the whole channels at every lag. The right channel must
// be at least as long as the left.
double correlation(const StereoResponse& ir, int lag) {
    const auto& x = ir.left;
    const auto& y = ir.right;
    const long n = static_cast<long>(x.size());
    double xy = 0, xx = 0, yy = 0;
    for (long i = 0; i < n; ++i) {
        xx += double(x[i]) * x[i];
        yy += double(y[i]) * y[i];
        const long j = i + lag;
        if (j >= 0 && j < n) xy += double(x[i]) * y[j];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

double max_correlation(const StereoResponse& ir, int max_lag) {
    double m = 0;
    // Every lag is a full pass over the response, so the cost grows with max_lag times the length.
    for (int lag = -max_lag; lag <= max_lag; ++lag) m = std::max(m, std::fabs(correlation(ir, lag)));
    return m;
}

// Forward radix-2 transform, in place and unscaled. The size must be a power of two; callers pad
// to one.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    // Puts the samples in bit-reversed order, with j counting in reversed bits: for n = 8 it runs
    // 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Joins transforms of half the length into ones of `len`, doubling each round until one covers
    // the whole array.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * air::k_pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k, w *= wl) {
                // Both values are copied out before either place is overwritten.
                const auto u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

namespace {

// Pads to a power of two and keeps bins 0 to n / 2, as the rest mirror them for real input. An
// empty response gives a single zero bin.
std::vector<double> power_spectrum(const std::vector<float>& h) {
    std::size_t n = 1;
    while (n < h.size()) n <<= 1;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < h.size(); ++i) x[i] = h[i];
    fft(x);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::norm(x[i]);
    return p;
}

double band_power(const std::vector<double>& p, double rate, double lo, double hi) {
    // p holds n / 2 + 1 bins, so this is the rate over the transform size.
    const double bin = rate / (2.0 * (p.size() - 1));
    // Starts at bin 1 at the lowest, leaving out 0 Hz. Both edges round down: at 48 kHz with a
    // transform of 4096, 200 to 1000 Hz means bins 17 to 85. The result is a mean per bin, so
    // bands of different widths compare directly.
    const std::size_t a = static_cast<std::size_t>(std::max(1.0, lo / bin));
    const std::size_t b = std::min(p.size() - 1, static_cast<std::size_t>(hi / bin));
    double sum = 0;
    for (std::size_t i = a; i <= b; ++i) sum += p[i];
    return b >= a ? sum / double(b - a + 1) : 0.0;
}

}  // namespace

// Needs at least two points, since the spacing divides by points - 1.
Spectrum magnitude_response(const std::vector<float>& h, double rate, int points) {
    const auto p = power_spectrum(h);
    Spectrum s;
    const double top = 0.49 * rate;
    for (int i = 0; i < points; ++i) {
        // Evenly spaced in pitch from 20 Hz to 0.49 of the rate: three points at 48 kHz fall at
        // 20, 686 and 23520 Hz. Each then averages a twelfth of an octave either side.
        const double f = 20.0 * std::pow(top / 20.0, i / double(points - 1));
        const double power = band_power(p, rate, f * std::pow(2.0, -1.0 / 12), f * std::pow(2.0, 1.0 / 12));
        s.hz.push_back(f);
        s.db.push_back(power > 0 ? 10 * std::log10(power) : -200.0);
    }
    return s;
}

// Compares mean power per bin, so a flat spectrum such as a single impulse reads 0 dB, and a
// darker sound reads negative.
Figure spectral_tilt_db(const StereoResponse& ir, double rate) {
    const auto pl = power_spectrum(ir.left), pr = power_spectrum(ir.right);
    const double high = band_power(pl, rate, 4000, 8000) + band_power(pr, rate, 4000, 8000);
    const double mid = band_power(pl, rate, 200, 1000) + band_power(pr, rate, 200, 1000);
    if (!(high > 0) || !(mid > 0)) return Figure::none("no energy in a band");
    return Figure::of(10 * std::log10(high / mid));
}

Figure channel_correlation(const StereoResponse& ir) {
    double l = 0, r = 0;
    for (float v : ir.left) l += double(v) * v;
    for (float v : ir.right) r += double(v) * v;
    // Checked here because correlation() returns 0 for silence, which would pass for unrelated
    // channels.
    if (!(l > 0) || !(r > 0)) return Figure::none("a channel is silent");
    return Figure::of(correlation(ir));
}

double peak_level(const StereoResponse& ir) {
    double peak = 0;
    for (const auto* h : {&ir.left, &ir.right})
        for (float v : *h) peak = std::max(peak, std::fabs(double(v)));
    return peak;
}

Figure first_arrival_s(const StereoResponse& ir, double rate) {
    // 30 dB below the peak, a factor of about 0.032, so that faint noise ahead of the first echo
    // does not count as its arrival.
    const double threshold = peak_level(ir) * std::pow(10.0, -30.0 / 20);
    if (!(threshold > 0)) return Figure::none("silent response");
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    std::size_t i = 0;
    while (i < n && std::fabs(ir.left[i]) < threshold && std::fabs(ir.right[i]) < threshold) ++i;
    return Figure::of(double(i) / rate);
}

// The sum of an impulse response is its gain at 0 Hz. The channels are summed apart, so opposite
// signs cannot cancel between them.
double dc_gain(const StereoResponse& ir) {
    double l = 0, r = 0;
    for (float v : ir.left) l += v;
    for (float v : ir.right) r += v;
    return std::max(std::fabs(l), std::fabs(r));
}

namespace {

// A lower limit: short_time_energy rounds it up to a power of two in frames, 4096 at 48 kHz.
constexpr double k_decay_window_s = 0.085;

// Per band, the energy over the windows; RT60 from the -5..-25 dB stretch of
// its backward integral, counted from its loudest window; 0 when none.
double band_decay_s(const std::vector<double>& energy, double hop_s) {
    // Starting at the loudest window keeps a slow build-up out of the fit.
    std::size_t peak = 0;
    for (std::size_t t = 0; t < energy.size(); ++t)
        if (energy[t] > energy[peak]) peak = t;
    std::vector<double> edc(energy.size() - peak);
    double sum = 0;
    for (std::size_t t = energy.size(); t-- > peak;) edc[t - peak] = (sum += energy[t]);
    if (!(sum > 0)) return 0;
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    bool reached = false;
    for (std::size_t t = 0; t < edc.size(); ++t) {
        // The floor keeps the logarithm finite once the remaining energy is zero.
        const double db = 10 * std::log10(std::max(edc[t], 1e-300) / sum);
        if (db < -25) {
            reached = true;
            break;
        }
        if (db > -5) continue;
        const double x = t * hop_s;
        n += 1;
        st += x;
        sy += db;
        stt += x * x;
        sty += x * db;
    }
    // A band that never falls past -25 dB was cut short and gets 0. So does one that falls too
    // fast: about 10 dB per window leaves only the points near -10 and -20 dB, too few for a line.
    if (!reached || n < 3) return 0;
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    return slope < 0 ? -60 / slope : 0;
}

// The short-time energy of every bin, both channels: [bin][window].
struct ShortTimeEnergy {
    // Left empty, with the two spacings at 0, when the response is shorter than one window.
    std::vector<std::vector<double>> bins;
    double bin_hz = 0, hop_s = 0;
};

ShortTimeEnergy short_time_energy(const StereoResponse& ir, double rate) {
    ShortTimeEnergy e;
    std::size_t size = 1;
    while (size < k_decay_window_s * rate) size *= 2;
    // Windows overlap by three quarters, which gives the fit enough points: a step of 1024 frames,
    // or 21 ms, at 48 kHz.
    const std::size_t hop = size / 4;
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    if (n < size) return e;
    e.bin_hz = rate / double(size);
    e.hop_s = double(hop) / rate;
    e.bins.assign(size / 2 + 1, {});
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * air::k_pi * double(i) / double(size));
    std::vector<std::complex<double>> x(size);
    for (std::size_t at = 0; at + size <= n; at += hop) {
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float>& h = ch == 0 ? ir.left : ir.right;
            for (std::size_t i = 0; i < size; ++i) x[i] = window[i] * h[at + i];
            fft(x);
            for (std::size_t k = 0; k <= size / 2; ++k) {
                // The left channel opens the window's entry and the right adds to it, so the left
                // must come first.
                if (ch == 0) e.bins[k].push_back(0);
                e.bins[k].back() += std::norm(x[k]);
            }
        }
    }
    return e;
}

// Decays of the bands {centre, lo, hi}, each the bins whose centres lie in
// [lo, hi); bands too quiet get 0.
DecaySpectrum band_decays(const ShortTimeEnergy& e, const std::vector<std::array<double, 3>>& bands) {
    DecaySpectrum d;
    if (e.bins.empty()) return d;
    std::vector<std::vector<double>> energy;
    std::vector<double> total;
    double loudest = 0;
    for (const auto& band : bands) {
        std::vector<double> sum(e.bins[0].size(), 0.0);
        for (std::size_t k = 0; k < e.bins.size(); ++k) {
            const double hz = k * e.bin_hz;
            // The open upper end keeps a bin on a shared edge from counting in both neighbouring
            // bands.
            if (hz < band[1] || hz >= band[2]) continue;
            for (std::size_t t = 0; t < sum.size(); ++t) sum[t] += e.bins[k][t];
        }
        double all = 0;
        for (double v : sum) all += v;
        loudest = std::max(loudest, all);
        energy.push_back(std::move(sum));
        total.push_back(all);
    }
    // A second pass, because the loudest band is known only once all are summed. Bands 60 dB or
    // more below it get 0, as does everything in a silent response.
    for (std::size_t b = 0; b < bands.size(); ++b) {
        d.hz.push_back(bands[b][0]);
        d.decay_s.push_back(total[b] > 1e-6 * loudest ? band_decay_s(energy[b], e.hop_s) : 0.0);
    }
    return d;
}

// 8000 Hz from a rate of 20 kHz up, and less below that: 6400 Hz at 16 kHz.
double top_hz(double rate) { return std::min(8000.0, 0.4 * rate); }

}  // namespace

DecaySpectrum narrow_band_decays(const StereoResponse& ir, double rate) {
    const ShortTimeEnergy e = short_time_energy(ir, rate);
    std::vector<std::array<double, 3>> bands;
    for (std::size_t k = 1; k < e.bins.size(); ++k) {
        const double hz = k * e.bin_hz;
        // Reaches past the range that ringing() judges, 200 Hz to top_hz, so that bins at its
        // edges still have neighbours a sixth of an octave away on both sides.
        if (hz < 100 || hz > top_hz(rate) * 1.2) continue;
        // Half a bin either side takes in exactly this one bin.
        bands.push_back({hz, hz - 0.5 * e.bin_hz, hz + 0.5 * e.bin_hz});
    }
    return band_decays(e, bands);
}

DecaySpectrum third_octave_decays(const StereoResponse& ir, double rate) {
    const ShortTimeEnergy e = short_time_energy(ir, rate);
    std::vector<std::array<double, 3>> bands;
    const double step = std::pow(2.0, 1.0 / 3.0), half = std::pow(2.0, 1.0 / 6.0);
    // The 1% of slack lets the last band in despite rounding from the repeated multiplication: 18
    // steps lead from 125 to 8000 Hz.
    for (double hz = 125; hz <= top_hz(rate) * 1.01; hz *= step) bands.push_back({hz, hz / half, hz * half});
    return band_decays(e, bands);
}

// Looks for a narrow band that rings on longer than those around it: its decay over the median
// decay of its neighbours within a sixth of an octave. 3 s among neighbours of 1.5 s gives 2.
Ringing ringing(const StereoResponse& ir, double rate) {
    Ringing r;
    const DecaySpectrum d = narrow_band_decays(ir, rate);
    const double sixth = std::pow(2.0, 1.0 / 6.0);
    double worst = 0;
    std::vector<double> near;
    for (std::size_t i = 0; i < d.hz.size(); ++i) {
        if (d.hz[i] < 200 || d.hz[i] > top_hz(rate) || d.decay_s[i] <= 0) continue;
        near.clear();
        for (std::size_t j = 0; j < d.hz.size(); ++j)
            if (j != i && d.decay_s[j] > 0 && d.hz[j] >= d.hz[i] / sixth && d.hz[j] <= d.hz[i] * sixth)
                near.push_back(d.decay_s[j]);
        if (near.size() < 2) continue;
        // Only the middle element is needed, so a full sort is spared. For an even count this is
        // the upper of the two middle values.
        std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
        const double ratio = d.decay_s[i] / near[near.size() / 2];
        if (ratio > worst) {
            worst = ratio;
            r.hz = d.hz[i];
        }
    }
    // Decays of 0 were skipped, so `worst` is still 0 only when no band had enough neighbours to
    // compare.
    r.ratio = worst > 0 ? Figure::of(worst) : Figure::none("no narrow band decays far enough");
    return r;
}

DecaySpread third_octave_spread(const StereoResponse& ir, double rate) {
    DecaySpread s;
    const DecaySpectrum d = third_octave_decays(ir, rate);
    for (double t : d.decay_s) {
        if (t <= 0) continue;
        // Zero can mean "none yet" because decays of zero are skipped above; this relies on both
        // fields starting at 0. Decays of 0.8 and 2 s give a ratio of 2.5.
        s.shortest_s = s.shortest_s == 0 ? t : std::min(s.shortest_s, t);
        s.longest_s = std::max(s.longest_s, t);
    }
    s.ratio = s.shortest_s > 0 ? Figure::of(s.longest_s / s.shortest_s)
                               : Figure::none("no third-octave band decays far enough");
    return s;
}

ResponseMeasures measure_response(const StereoResponse& ir, double rate) {
    ResponseMeasures m;
    m.length_s = double(std::min(ir.left.size(), ir.right.size())) / rate;
    m.first_arrival = first_arrival_s(ir, rate);
    // Worked out once for the -60 dB point and both fits here; the band and tail measures build
    // their own curves.
    const auto edc = energy_decay_db(ir);
    const int below_60 = frames_until_below(edc, -60);
    // If the curve never falls that far, this is the full length of the response.
    m.below_60_s = below_60 / rate;
    const auto density = echo_density(ir, rate);
    m.density_early = mean_density(density, 0.100, 0.140);
    // The range runs to at least 0.2 s, so a very short decay does not leave it empty or reversed.
    m.density_min = min_density(density, 0.100, std::max(m.below_60_s, 0.200));
    m.crest = tail_crest_factor(ir, rate);
    // Fits 20 dB where t30 fits 30, and needs the line to reach only -35 dB, so it can be had from
    // a shorter response.
    m.t20 = fitted_rt60(edc, rate, -5, -25, -35);
    m.t30 = t30_s(edc, rate);
    for (std::size_t i = 0; i < k_octave_centres_hz.size(); ++i)
        m.band_t30[i] = band_t30_s(ir, rate, k_octave_centres_hz[i]);
    m.correlation = channel_correlation(ir);
    m.periodicity = tail_periodicity(ir, rate);
    m.colouration_db = fine_colouration_db(ir, rate);
    m.late_line = late_line_excess(ir, rate);
    m.ringing = ringing(ir, rate);
    m.spread = third_octave_spread(ir, rate);
    m.tilt_db = spectral_tilt_db(ir, rate);
    m.peak = peak_level(ir);
    m.dc = dc_gain(ir);
    return m;
}

}  // namespace air::host
