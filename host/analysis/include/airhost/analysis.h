// Measuring an impulse response: what `airmix ir` prints and plots, what the
// comparison with other reverbs tabulates and what the tests check of every
// design.
//
// Every function takes a stereo response (float samples, as the libraries
// write them) and its sample rate in Hz; times are in seconds, levels are
// linear unless the name says dB. A figure that the response cannot give
// (silence, too short, a range never reached) comes back as a Figure that
// says why, never as NaN.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "kernel/mixer_records.h"

namespace air::host {

struct Blocks;

struct StereoResponse {
    std::vector<float> left, right;
};

// One measured number, or the reason it could not be measured.
struct Figure {
    double value = 0;
    const char* missing = nullptr;  // null when measured; otherwise a short phrase
    bool measured() const { return missing == nullptr; }
    static Figure of(double v) { return {v, nullptr}; }
    static Figure none(const char* why) { return {0, why}; }
};

// The response of a fresh instance to a unit impulse on both inputs (a
// centred source), `frames` long, processed in blocks of `block` frames.
StereoResponse impulse_response(GuitarAirMixerProcFn proc, const MixerCoefficients& c, int frames, int block = 4096);
// The same through every block of a design: the input diffuser, then the
// kernels, as the engine and airmix render run them.
StereoResponse impulse_response(GuitarAirMixerProcFn proc, const Blocks& d, int frames, int block = 4096);

// Schroeder's energy decay curve in dB (0 dB at the start): the energy from
// each frame to the end, of the two channels together. -300 dB where no
// energy is left.
std::vector<double> energy_decay_db(const StereoResponse& ir);

// The first frame from which the decay curve stays below `db` (negative);
// the length when it never gets there.
int frames_until_below(const std::vector<double>& edc_db, double db);

// RT60 extrapolated from the -5 dB to -25 dB stretch of the decay curve (T20).
double decay_time_s(const std::vector<double>& edc_db, double rate);

// RT60 extrapolated from a least-squares line through the -5 dB to -35 dB
// stretch of the decay curve (T30). Not measurable when the response is
// silent, when fewer than three frames lie in the stretch, when the line
// does not fall, or when the response ends before the line reaches -45 dB:
// a response cut off earlier bends the curve down and shortens the figure.
Figure t30_s(const std::vector<double>& edc_db, double rate);
Figure t30_s(const StereoResponse& ir, double rate);

// Octave bands of the per-band decay, centres in Hz.
inline constexpr std::array<double, 6> k_octave_centres_hz = {250, 500, 1000, 2000, 4000, 8000};

// One octave band of a response: a third-order Butterworth high-pass at
// centre/sqrt(2) followed by a third-order Butterworth low-pass at
// centre*sqrt(2) (bilinear transform, edges pre-warped), run forward in
// double. Its own ringing dies 60 dB within about 15 ms at 250 Hz, short
// beside the decays it measures. False when the upper edge is not below
// 0.45 of the rate (the band does not fit); `out` is then left empty.
bool octave_band(const StereoResponse& ir, double rate, double centre_hz, StereoResponse& out);

// T30 of one octave band; not measurable when the band does not fit the
// rate, when T30 is not, or when it is within three times the band filter's
// own T30 (12 ms at 250 Hz, half that per octave up).
Figure band_t30_s(const StereoResponse& ir, double rate, double centre_hz);

// Window length of the density, crest and envelope measures.
inline constexpr double k_window_s = 0.020;

// Normalised echo density over time. For each rectangular 20 ms window of
// one channel: the fraction of its samples whose magnitude exceeds the
// window's RMS, divided by erfc(1/sqrt 2) = 0.3173, the fraction Gaussian
// noise has. Gaussian noise gives 1 (one window scatters by about 0.05 at
// 48 kHz; a decay of 0.3 s within the window lowers it to about 0.97);
// isolated echoes give near 0 (a lone click in a window gives
// 1/(0.3173 * window frames)). A stereo window is the mean of the channels
// that hold energy in it; a window with none gives 0. Windows lie wholly
// inside the response, start every `hop_s`, and are reported at their
// centres, with their RMS level (mean of the two channels' RMS).
struct DensityCurve {
    std::vector<double> centre_s, density, rms;
};
DensityCurve echo_density(const StereoResponse& ir, double rate, double hop_s = 0.001);

// Mean density of the windows wholly inside [from_s, to_s], and the lowest
// such mean over spans of span_s back to back from from_s (spans of one
// window give the lowest window). Silent spans are left out; not
// measurable when no span with energy fits.
Figure mean_density(const DensityCurve& curve, double from_s, double to_s);
Figure min_density(const DensityCurve& curve, double from_s, double to_s, double span_s = 0.1);

// Crest factor of the tail: for every 20 ms window (back to back from
// from_s, wholly before to_s) of each channel that holds energy, its peak
// magnitude over its RMS; the figure is their mean. Gaussian noise gives
// about 3.3 at 48 kHz; sparse echoes give much more. Not measurable when no
// window with energy fits.
Figure tail_crest_factor(const StereoResponse& ir, double rate, double from_s = 0.1, double to_s = 0.3);

// The tail as the periodicity and colouration measures take it: from
// from_s (100 ms) to where the decay curve falls below -60 dB, in frames.
struct TailSpan {
    std::size_t first = 0, end = 0;
};
TailSpan tail_span(const StereoResponse& ir, double rate, double from_s = 0.1);

// Periodicity of the tail (tail_span): each channel is divided by its own
// sliding 20 ms RMS envelope (so the decay does not weight the early tail),
// and at every lag from min_lag_s to max_lag_s that leaves at least 100 ms
// of overlap, the Pearson correlation of the overlapping parts (the tail
// from its start and the tail from the lag on, each about its own mean,
// over its own energy) is taken; the figure is the one of largest
// magnitude of either channel, with its sign and lag. Normalised over the
// overlap rather than the whole tail, a long lag reads as strongly as a
// short one. A tail of noise gives near 0; a loop that repeats gives a
// value near +-1 at its period. Not measurable when the tail is silent or
// no lag in the range leaves 100 ms of overlap.
struct Periodicity {
    Figure peak;
    double lag_s = 0;  // where the peak is
};
inline constexpr double k_min_overlap_s = 0.100;
Periodicity tail_periodicity(const StereoResponse& ir, double rate, double from_s = 0.1, double min_lag_s = 0.005,
                             double max_lag_s = 1.0);

// Length of the segments and frames of the two spectral measures below:
// each is Hann-windowed and zero-padded to the next power of two.
inline constexpr double k_segment_s = 0.085;

// Fine colouration of the tail (tail_span), in dB: the tail cut into 85 ms
// segments back to back, each channel's segment normalised to its own
// power, their power spectra averaged; the standard deviation over 200 Hz
// to 5 kHz of that average in dB minus its 1/3-octave smoothing (the mean
// power of the bins within 1/6 octave either side). A tail of noise gives
// about 4.3 dB over the square root of the segments' count; a loop's comb
// gives more. Not measurable when no segment with energy fits.
Figure fine_colouration_db(const StereoResponse& ir, double rate, double from_s = 0.1);

// Late-line excess, in dB: each 85 ms frame back to back of the late tail
// (where the decay curve lies between -15 and -45 dB), of each channel,
// divided bin by bin by its own 1/3-octave smoothing; the per-bin mean over
// those frames; its largest value between 200 Hz and 8 kHz (or 0.4 of the
// rate) and where it is. A narrow band that rings on above its neighbours
// stands out over every frame. Not measurable when no late frame fits.
struct LateLineExcess {
    Figure db;
    double hz = 0;
};
LateLineExcess late_line_excess(const StereoResponse& ir, double rate);

// Normalised cross-correlation of the two channels at lag 0, and its
// largest magnitude over lags -max_lag..max_lag. 0 when a channel is silent.
double correlation(const StereoResponse& ir, int lag = 0);
double max_correlation(const StereoResponse& ir, int max_lag);

// The correlation at lag 0 over the whole response; not measurable when a
// channel is silent.
Figure channel_correlation(const StereoResponse& ir);

// Largest sample magnitude of either channel (1 = full scale).
double peak_level(const StereoResponse& ir);

// When the response first reaches 30 dB below its peak, in seconds from
// the impulse; not measurable when silent.
Figure first_arrival_s(const StereoResponse& ir, double rate);

// Gain at 0 Hz: the larger magnitude of either channel's sample sum. 1 is
// unity; a response with no DC gives 0.
double dc_gain(const StereoResponse& ir);

// In-place radix-2 FFT; size must be a power of two.
void fft(std::vector<std::complex<double>>& x);

// Magnitude response in dB of one channel at `points` log-spaced
// frequencies from 20 Hz to just below Nyquist, smoothed over 1/6 octave.
struct Spectrum {
    std::vector<double> hz, db;
};
Spectrum magnitude_response(const std::vector<float>& h, double rate, int points = 400);

// Energy above 4 kHz relative to energy between 200 Hz and 1 kHz, in dB per
// hertz-band averaged: negative is dark. Both channels. Not measurable when
// either band holds no energy.
Figure spectral_tilt_db(const StereoResponse& ir, double rate);

// Decay times over frequency, from a short-time spectrum of the response
// (Hann windows of about 85 ms, a quarter window apart, both channels'
// energy added): for each narrow band (one bin, 11.7 Hz at 48 kHz) and each
// third-octave band, the backward-integrated energy from the band's loudest
// window on, and RT60 from a line through its -5 to -25 dB stretch. A band
// whose curve never falls 25 dB, or that holds less than 1e-6 of the
// loudest band's energy, has no figure (0 in `decay_s`).
struct DecaySpectrum {
    std::vector<double> hz, decay_s;
};
DecaySpectrum narrow_band_decays(const StereoResponse& ir, double rate);
DecaySpectrum third_octave_decays(const StereoResponse& ir, double rate);

// Ringing: how much longer the slowest narrow band from 200 Hz to 8 kHz
// (or 0.4 of the rate) decays than its neighbours, as its decay time over
// the median of the bands within 1/6 octave of it either side. A tail of
// noise gives a little over 1 (each narrow band's figure scatters); a
// resonance that rings on gives much more. Not measurable without decay
// figures in that range.
struct Ringing {
    Figure ratio;
    double hz = 0;  // where the slowest band is
};
Ringing ringing(const StereoResponse& ir, double rate);

// The spread of the third-octave decay times from 125 Hz to 8 kHz: the
// longest over the shortest, with both. Damping makes it large by design.
struct DecaySpread {
    Figure ratio;
    double shortest_s = 0, longest_s = 0;
};
DecaySpread third_octave_spread(const StereoResponse& ir, double rate);

// Every figure above for one response, as `airmix ir` prints them and the
// comparison tabulates them.
struct ResponseMeasures {
    double length_s = 0;
    Figure first_arrival;  // s
    Figure density_early;  // mean normalised echo density, 100-140 ms
    Figure density_min;    // lowest 100 ms mean from 100 ms until the decay curve falls below -60 dB (200 ms at least)
    Figure crest;          // tail crest factor, 100-300 ms
    Figure t20, t30;       // broadband, s
    std::array<Figure, k_octave_centres_hz.size()> band_t30;
    Figure correlation;        // left/right at lag 0
    Periodicity periodicity;   // lags 5 ms to 1 s
    Figure colouration_db;     // fine colouration of the tail
    LateLineExcess late_line;  // late-line excess
    Ringing ringing;
    DecaySpread spread;
    Figure tilt_db;
    double peak = 0, dc = 0;  // linear, as peak_level and dc_gain
    double below_60_s = 0;    // where the decay curve falls below -60 dB
};
ResponseMeasures measure_response(const StereoResponse& ir, double rate);

}  // namespace air::host
