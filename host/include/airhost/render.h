// Rendering an audio file through one library, streaming in blocks.
//
// Memory stays constant whatever the file's length: one block of input, one
// of output, and at most one ring length of quiet tail held back. The
// output goes to a temporary file beside OUT and is renamed onto OUT only
// when everything was written, so a failed render leaves no half file and
// never touches the input.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/design.h"
#include "kernel/mixer_records.h"

namespace air::host {

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { Float, Pcm24 };

struct RenderOptions {
    std::string input;
    std::string output;
    Settings settings;
    GuitarAirMixerProcFn proc = nullptr;
    int block = 4096;
    SampleFormat format = SampleFormat::Float;
    // Called with the fraction done (0..1) now and then; may be empty.
    std::function<void(double)> progress;
};

struct RenderReport {
    double rate = 0;
    int input_channels = 0;
    std::int64_t input_frames = 0;
    std::int64_t tail_frames = 0;    // rendered after the input ended
    double peak = 0;                 // largest output magnitude
    double seconds = 0;              // wall time of the whole render
    std::vector<std::string> notes;  // what design() had to shorten
};

// The tail ends once the output has stayed below -90 dBFS for the network's
// first-reflection time plus 100 ms (the quiet stretch itself is not
// written), and at the latest after one ring length (32768 frames), the
// last 10 ms of which are faded out.
inline constexpr double k_tail_floor_db = -90.0;

// Throws RenderError with a one-line reason.
RenderReport render_file(const RenderOptions& options);

// Writes a stereo or mono float buffer (interleaved) to a WAV file through a
// temporary file and a rename. Throws RenderError.
void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate,
               SampleFormat format = SampleFormat::Float);

// Reads a mono or stereo audio file as a stereo response (a mono file
// gives both channels), at most `max_seconds` of it; its rate goes to
// `rate`. Throws RenderError.
StereoResponse read_response(const std::string& path, double& rate, double max_seconds = 60);

// The temporary file being written right now, for a signal handler that
// removes it; empty when none.
const char* current_temporary_file();

}  // namespace air::host
