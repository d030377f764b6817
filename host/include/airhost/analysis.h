// Measuring an impulse response: what `airmix ir` prints and plots and what
// the tests check of every design.
#pragma once

#include <complex>
#include <vector>

#include "kernel/mixer_records.h"

namespace air::host {

struct StereoResponse {
    std::vector<float> left, right;
};

// The response of a fresh instance to a unit impulse on both inputs (a
// centred source), `frames` long, processed in blocks of `block` frames.
StereoResponse impulse_response(GuitarAirMixerProcFn proc, const MixerCoefficients& c, int frames, int block = 4096);

// Schroeder's energy decay curve in dB (0 dB at the start), of the two
// channels' energy together.
std::vector<double> energy_decay_db(const StereoResponse& ir);

// The first frame from which the decay curve stays below `db` (negative);
// the length when it never gets there.
int frames_until_below(const std::vector<double>& edc_db, double db);

// RT60 extrapolated from the -5 dB to -25 dB stretch of the decay curve (T20).
double decay_time_s(const std::vector<double>& edc_db, double rate);

// Normalised cross-correlation of the two channels at lag 0, and its
// largest magnitude over lags -max_lag..max_lag.
double correlation(const StereoResponse& ir, int lag = 0);
double max_correlation(const StereoResponse& ir, int max_lag);

// In-place radix-2 FFT; size must be a power of two.
void fft(std::vector<std::complex<double>>& x);

// Magnitude response in dB of one channel at `points` log-spaced
// frequencies from 20 Hz to just below Nyquist, smoothed over 1/6 octave.
struct Spectrum {
    std::vector<double> hz, db;
};
Spectrum magnitude_response(const std::vector<float>& h, double rate, int points = 400);

// Energy above 4 kHz relative to energy between 200 Hz and 1 kHz, in dB per
// hertz-band averaged: negative is dark. Both channels.
double spectral_tilt_db(const StereoResponse& ir, double rate);

}  // namespace air::host
