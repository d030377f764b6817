#include "phrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "airhost/noise_sequence.h"
#include "numeric/pi.h"

namespace airmix {
namespace {

using air::host::NoiseSequence;

// One plucked string added into `out` from `start`: a burst of noise,
// shaped by the picking position, circulating in a delay loop whose
// averaging low pass makes the high partials die first, tuned by a
// first-order allpass for the fractional part of the loop length.
void pluck(std::vector<double>& out, double rate, double start_s, double hz, double velocity, double ring_s,
           NoiseSequence& noise) {
    const double period = rate / hz;
    const int n = static_cast<int>(period - 0.5);
    const double frac = period - 0.5 - n;
    const double tune = (1 - frac) / (1 + frac);
    // Loop gain per period for a -60 dB ring time.
    const double loss = std::pow(10.0, -3.0 / (ring_s * hz));
    std::vector<double> loop(static_cast<std::size_t>(n), 0.0);
    const int pick = std::max(1, n / 7);  // picked near the bridge
    std::vector<double> burst(static_cast<std::size_t>(n));
    double lp = 0;
    for (double& b : burst) {
        lp += 0.55 * (noise.next() - lp);  // a softer pick than raw noise
        b = lp;
    }
    for (int i = 0; i < n; ++i) loop[i] = velocity * (burst[i] - (i >= pick ? burst[i - pick] : 0.0));
    const std::size_t first = static_cast<std::size_t>(start_s * rate);
    const std::size_t length = static_cast<std::size_t>((ring_s * 1.2) * rate);
    double previous = 0, ap_x = 0, ap_y = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
        const double y = loop[at];
        out[first + i] += y;
        const double averaged = 0.5 * (y + previous);
        previous = y;
        const double tuned = tune * averaged + ap_x - tune * ap_y;  // fractional delay
        ap_x = averaged;
        ap_y = tuned;
        loop[at] = loss * tuned;
        at = (at + 1) % loop.size();
    }
}

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace

std::vector<float> guitar_phrase(double rate) {
    // Em9 - Cmaj7 - G6 - Dsus2, picked low to high with a little push and
    // pull in the timing, then an Em strum and a damped double stop.
    struct Chord {
        double at;
        int notes[5];
    };
    const Chord chords[] = {
        {0.10, {40, 47, 54, 55, 59}},  // Em9 (E B F# G B)
        {1.50, {48, 55, 59, 64, 67}},  // Cmaj7
        {2.90, {43, 50, 55, 59, 64}},  // G6
        {4.30, {50, 57, 62, 64, 69}},  // Dsus2
    };
    const double length_s = 6.72;
    std::vector<double> mix(static_cast<std::size_t>(length_s * rate), 0.0);
    NoiseSequence noise(0x6A09E667u);
    for (const Chord& c : chords) {
        for (int i = 0; i < 5; ++i) {
            const double t = c.at + 0.17 * i + 0.012 * noise.next();
            const double velocity = 0.75 + 0.2 * noise.next();
            pluck(mix, rate, t, midi_hz(c.notes[i]), velocity, 2.2 - 0.25 * i, noise);
        }
    }
    // A strum down across six strings, let ring; then a short, damped
    // double stop, so that the ambience is heard on its own at the end.
    const int strum[] = {40, 47, 52, 55, 59, 64};
    for (int i = 0; i < 6; ++i) pluck(mix, rate, 5.30 + 0.018 * i, midi_hz(strum[i]), 0.9, 0.9, noise);
    pluck(mix, rate, 6.45, midi_hz(59), 1.0, 0.22, noise);
    pluck(mix, rate, 6.46, midi_hz(64), 1.0, 0.2, noise);

    // A gentle body resonance and a DC block, then the peak to -6 dBFS.
    std::vector<float> out(mix.size());
    double peak = 0, dc_x = 0, dc_y = 0, lp = 0;
    const double body = 1 - std::exp(-2 * air::k_pi * 5000 / rate);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        lp += body * (mix[i] - lp);
        const double y = lp - dc_x + 0.995 * dc_y;
        dc_x = lp;
        dc_y = y;
        mix[i] = y;
        peak = std::max(peak, std::fabs(y));
    }
    const double gain = peak > 0 ? 0.5 / peak : 0;
    for (std::size_t i = 0; i < mix.size(); ++i) out[i] = static_cast<float>(mix[i] * gain);
    // Fade the last 20 ms so the phrase ends cleanly.
    const std::size_t fade = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t i = 0; i < fade; ++i) out[out.size() - 1 - i] *= static_cast<float>(double(i) / fade);
    return out;
}

}  // namespace airmix
