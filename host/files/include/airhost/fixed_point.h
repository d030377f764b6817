// Float samples as the 32-bit integers that libsndfile's clipping
// conversion makes of them.
//
// Asked for a 16- or 24-bit WAV, AIFF or AU file, libsndfile with clipping
// on scales each float by 2^31, gives 0x7FFFFFFF to anything at or beyond
// +2^31 and INT32_MIN to anything at or beyond -2^31, rounds the rest to the
// nearest integer (ties to even, as lrintf in the default rounding mode) and
// keeps the top 16 or 24 bits. Its integer writer keeps the same top bits of
// an int, so handing it these integers gives the same bytes as handing it
// the floats, at a fraction of the cost: four samples per step here against
// a compare and an lrintf per sample there. FLAC files narrow another way
// (libsndfile's FLAC writer has its own conversion) and are not covered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace air::host {

// Converts in[0..n) to out[0..n). The samples must be finite (NaN has no
// integer here). Rounds in the thread's current rounding mode, as
// libsndfile does.
void to_clipped_int32(const float* in, std::int32_t* out, std::size_t n);

}  // namespace air::host
