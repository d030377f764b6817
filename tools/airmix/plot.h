// The impulse-response plot of `airmix ir --plot`, drawn by gnuplot run as
// a subprocess (Debian's gnuplot-nox, pngcairo terminal).
#pragma once

#include <string>

#include "airhost/analysis.h"

namespace airmix {

// Writes a PNG with three panels: both channels' waveforms, the energy
// decay curve in dB, and the magnitude response. Through a temporary file
// and a rename; throws std::runtime_error with a one-line reason.
void plot_impulse_response(const std::string& png, const air::host::StereoResponse& ir, double rate,
                           const std::string& title);

}  // namespace airmix
