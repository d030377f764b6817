// The impulse-response plot of `airmix ir --plot`, drawn by gnuplot run as
// a subprocess (Debian's gnuplot-nox, pngcairo terminal).
#pragma once

#include <string>

#include "airhost/analysis.h"

namespace airmix {

struct PlotInfo {
    std::string title;
    double claimed_decay_s = 0;  // the decay the settings asked for; 0 draws none
};

// Writes a PNG with four panels over the response's time: both channels'
// waveforms; the level in dBFS (20 ms RMS) with the claimed and the measured
// decay drawn as lines through it; the echo density over time; and the
// magnitude response. Through a temporary file and a rename; throws
// std::runtime_error with a one-line reason.
void plot_impulse_response(const std::string& png, const air::host::StereoResponse& ir, double rate,
                           const air::host::ResponseMeasures& measures, const PlotInfo& info);

}  // namespace airmix
