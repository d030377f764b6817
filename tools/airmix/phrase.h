// A short, deterministic clean-guitar phrase, synthesised in code: plucked
// strings (Karplus-Strong) picked as arpeggiated open chords.
#pragma once

#include <vector>

namespace airmix {

// Mono samples at `rate`, peak at -6 dBFS. The same on every run.
std::vector<float> guitar_phrase(double rate);

}  // namespace airmix
