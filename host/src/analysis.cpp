/*
 * Measures how a mixer library sounds by sending one click through it and working on the stereo
 * response. The response is summed backwards into a decay curve, whose threshold crossings bound
 * the line fit for the decay time. Left and right are compared directly for correlation, while the
 * spectral figures pass through a zero-padded FFT and band averages. No state is kept between
 * calls.
 */
#include "airhost/analysis.h"

#include <algorithm>
#include <cmath>

#include "airhost/instance.h"

namespace air::host {

// Runs a fresh instance in blocks; block must be positive, or the loop would not advance. With
// 1000 frames and a block of 256 the last call handles 232.
StereoResponse impulse_response(GuitarAirMixerProcFn proc, const MixerCoefficients& c, int frames, int block) {
    Instance instance;
    StereoResponse ir;
    ir.left.assign(frames, 0.0f);
    ir.right.assign(frames, 0.0f);
    std::vector<float> in(block, 0.0f);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        // The buffer is reused, so it is cleared each time, or the click would sound again in
        // every block.
        std::fill(in.begin(), in.end(), 0.0f);
        if (at == 0) in[0] = 1.0f;
        instance.process(proc, c, in.data(), 1, in.data(), 1, ir.left.data() + at, 1, ir.right.data() + at, 1, n);
    }
    return ir;
}

// Entry i is the energy from frame i to the end, relative to the total, so the curve starts at 0
// dB and never rises. Silence reads -300 dB, which avoids the logarithm of zero.
std::vector<double> energy_decay_db(const StereoResponse& ir) {
    const std::size_t n = ir.left.size();
    std::vector<double> edc(n);
    double sum = 0;
    for (std::size_t i = n; i-- > 0;) {
        sum += double(ir.left[i]) * ir.left[i] + double(ir.right[i]) * ir.right[i];
        edc[i] = sum;
    }
    const double total = n ? edc[0] : 0;
    for (double& e : edc) e = total > 0 && e > 0 ? 10 * std::log10(e / total) : -300.0;
    return edc;
}

int frames_until_below(const std::vector<double>& edc, double db) {
    for (std::size_t i = 0; i < edc.size(); ++i)
        if (edc[i] < db) return static_cast<int>(i);
    // A curve that never falls below db gives its length, one past the last index.
    return static_cast<int>(edc.size());
}

double decay_time_s(const std::vector<double>& edc, double rate) {
    // Least-squares line through the -5..-25 dB stretch.
    const int a = frames_until_below(edc, -5), b = frames_until_below(edc, -25);
    // One point or none gives no line, so the 20 dB stretch is simply tripled to 60 dB.
    if (b <= a + 1) return (b - a) * 3.0 / rate;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = b - a;
    for (int i = a; i < b; ++i) {
        const double x = (i - a) / rate, y = edc[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // dB per second
    // A slope of -30 dB per second gives 2 s.
    return slope < 0 ? -60.0 / slope : INFINITY;
}

// A positive lag compares left with later right samples. Dividing by the full energies keeps the
// result within -1..1, and a silent side gives 0.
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

// The sign is dropped, so an inverted copy counts as fully correlated.
double max_correlation(const StereoResponse& ir, int max_lag) {
    double m = 0;
    for (int lag = -max_lag; lag <= max_lag; ++lag) m = std::max(m, std::fabs(correlation(ir, lag)));
    return m;
}

// Forward transform in place, unscaled; the length must be a power of two.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    // Here j counts in bit-reversed order, for n = 8 as 0, 4, 2, 6, 1, 5, 3, 7. Swapping only when
    // i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k, w *= wl) {
                const auto u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

namespace {

std::vector<double> power_spectrum(const std::vector<float>& h) {
    std::size_t n = 1;
    while (n < h.size()) n <<= 1;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < h.size(); ++i) x[i] = h[i];
    fft(x);
    // The input is real, so the upper half mirrors the lower: 1000 samples pad to 1024 and give
    // 513 bins.
    std::vector<double> p(n / 2 + 1);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::norm(x[i]);
    return p;
}

double band_power(const std::vector<double>& p, double rate, double lo, double hi) {
    const double bin = rate / (2.0 * (p.size() - 1));
    // Bin 0, the constant part, is left out of the mean.
    const std::size_t a = static_cast<std::size_t>(std::max(1.0, lo / bin));
    const std::size_t b = std::min(p.size() - 1, static_cast<std::size_t>(hi / bin));
    double sum = 0;
    for (std::size_t i = a; i <= b; ++i) sum += p[i];
    return b >= a ? sum / double(b - a + 1) : 0.0;
}

}  // namespace

// Points are spaced evenly in pitch from 20 Hz up, each averaged over a sixth of an octave. At
// least two points are needed, as the spacing divides by points - 1.
Spectrum magnitude_response(const std::vector<float>& h, double rate, int points) {
    const auto p = power_spectrum(h);
    Spectrum s;
    const double top = 0.49 * rate;
    for (int i = 0; i < points; ++i) {
        const double f = 20.0 * std::pow(top / 20.0, i / double(points - 1));
        const double power = band_power(p, rate, f * std::pow(2.0, -1.0 / 12), f * std::pow(2.0, 1.0 / 12));
        s.hz.push_back(f);
        s.db.push_back(power > 0 ? 10 * std::log10(power) : -200.0);
    }
    return s;
}

// Adds the channels as power, so opposite phases cannot cancel; a positive result means the highs
// outweigh the mids.
double spectral_tilt_db(const StereoResponse& ir, double rate) {
    const auto pl = power_spectrum(ir.left), pr = power_spectrum(ir.right);
    const double high = band_power(pl, rate, 4000, 8000) + band_power(pr, rate, 4000, 8000);
    const double mid = band_power(pl, rate, 200, 1000) + band_power(pr, rate, 200, 1000);
    return 10 * std::log10(high / mid);
}

}  // namespace air::host
