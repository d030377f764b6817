// How loud a recording is, and whether it looks like an impulse response:
// what `airmix analyze` says of any file before its decay measures.
#pragma once

#include <cmath>
#include <string>

#include "airhost/analysis.h"

namespace air::host {

struct LevelMeasures {
    double peak_dbfs = -INFINITY;  // largest magnitude of either channel
    double rms_dbfs = -INFINITY;   // over every sample of the channels
    // Integrated loudness as broadcasters measure it (K-weighted, 400 ms
    // blocks, gated at -70 LUFS and 10 LU below the ungated mean), in
    // LUFS; not measured for less than one block.
    Figure loudness_lufs;
};

// `channels` is 1 when both sides of `x` are the one channel of a mono
// file (counted once in the loudness) and 2 for a stereo file.
LevelMeasures measure_level(const StereoResponse& x, double rate, int channels);

// Why `x` does not look like an impulse response measured from its first
// frame ("" when it does): its loudest moment comes late, its level rises
// again after falling (a new note, a new word), or it does not fall away.
std::string impulse_response_doubt(const StereoResponse& x, double rate);

}  // namespace air::host
