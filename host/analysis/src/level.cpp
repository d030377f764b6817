#include "airhost/level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "numeric/pi.h"

namespace air::host {
namespace {

double db(double power) { return power > 0 ? 10 * std::log10(power) : -INFINITY; }

// A biquad y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, run in double.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two stages of the loudness weighting at any rate, from their
// analogue definitions (a high shelf of +4 dB above about 1.7 kHz for the
// head, and a high pass at 38 Hz), by the bilinear transform.
Biquad head_shelf(double rate) {
    const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(k_pi * f0 / rate), vh = std::pow(10.0, gain_db / 20),
                 vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2 * (k * k - 1) / a0,
            (1 - k / q + k * k) / a0};
}

Biquad low_cut(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(k_pi * f0 / rate);
    const double a0 = 1 + k / q + k * k;
    return {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

std::vector<double> weighted_squares(const std::vector<float>& x, double rate) {
    Biquad shelf = head_shelf(rate), cut = low_cut(rate);
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double y = cut.step(shelf.step(x[i]));
        out[i] = y * y;
    }
    return out;
}

// Loudness of the mean weighted power z of the channels summed.
double loudness_of(double z) { return -0.691 + db(z); }

Figure integrated_loudness(const StereoResponse& x, double rate, int channels) {
    const std::size_t n = std::min(x.left.size(), x.right.size());
    const std::size_t block = static_cast<std::size_t>(std::lround(0.4 * rate));
    const std::size_t hop = static_cast<std::size_t>(std::lround(0.1 * rate));  // blocks overlap by 75 %
    if (n < block) return Figure::none("shorter than 400 ms");
    const auto l = weighted_squares(x.left, rate);
    const auto r = channels == 2 ? weighted_squares(x.right, rate) : std::vector<double>();
    // Running sums, so that each block costs two lookups.
    std::vector<double> sum(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + l[i] + (channels == 2 ? r[i] : 0.0);
    std::vector<double> blocks;
    for (std::size_t at = 0; at + block <= n; at += hop) blocks.push_back((sum[at + block] - sum[at]) / double(block));
    const auto gated_mean = [&](double threshold) {
        double total = 0;
        std::size_t count = 0;
        for (double z : blocks)
            if (loudness_of(z) > threshold) {
                total += z;
                ++count;
            }
        return count ? total / double(count) : 0.0;
    };
    const double absolute = gated_mean(-70.0);
    if (!(absolute > 0)) return Figure::none("silent (below -70 LUFS)");
    return Figure::of(loudness_of(gated_mean(loudness_of(absolute) - 10.0)));
}

}  // namespace

LevelMeasures measure_level(const StereoResponse& x, double rate, int channels) {
    LevelMeasures m;
    const std::size_t n = std::min(x.left.size(), x.right.size());
    double peak = 0, power = 0;
    for (std::size_t i = 0; i < n; ++i) {
        peak = std::max({peak, std::fabs(double(x.left[i])), std::fabs(double(x.right[i]))});
        power += double(x.left[i]) * x.left[i] + double(x.right[i]) * x.right[i];
    }
    m.peak_dbfs = 2 * db(peak);
    m.rms_dbfs = n ? db(power / (2.0 * double(n))) : -INFINITY;
    m.loudness_lufs = integrated_loudness(x, rate, channels);
    return m;
}

std::string impulse_response_doubt(const StereoResponse& x, double rate) {
    // Levels of 50 ms windows, both channels together.
    const std::size_t n = std::min(x.left.size(), x.right.size());
    const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * rate));
    std::vector<double> level;
    for (std::size_t at = 0; at + window <= n; at += window) {
        double p = 0;
        for (std::size_t i = at; i < at + window; ++i)
            p += double(x.left[i]) * x.left[i] + double(x.right[i]) * x.right[i];
        level.push_back(db(p / (2.0 * double(window))));
    }
    if (level.size() < 4) return "";
    const auto loudest = std::max_element(level.begin(), level.end());
    if (*loudest == -INFINITY) return "it is silent";
    char why[160];
    // A response rises to its loudest within its reflections and pre-delay.
    const double loudest_s = double(loudest - level.begin()) * double(window) / rate;
    if (loudest_s > 1.0) {
        std::snprintf(why, sizeof why, "its loudest moment comes %.1f s in, not near its start", loudest_s);
        return why;
    }
    // A decay has fallen far by its last quarter; music, speech and noise
    // still come near their loudest there.
    const auto last_quarter = level.begin() + static_cast<std::ptrdiff_t>(3 * level.size() / 4);
    const double late = *std::max_element(last_quarter, level.end());
    if (late > *loudest - 20) {
        std::snprintf(why, sizeof why, "its last quarter still comes within %.0f dB of its loudest moment",
                      *loudest - late);
        return why;
    }
    return "";
}

}  // namespace air::host
