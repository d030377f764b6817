// Rendering an audio file through one library, streaming in blocks.
//
// Memory stays constant whatever the file's length: one block of input, one
// of output, and at most the tail's hold of quiet frames held back
// (airhost/tail.h: the first reflection's time plus 100 ms). The
// output goes to a temporary file beside OUT (beside the target when OUT is
// a symbolic link) and is renamed onto it only when everything was written,
// so a failed render leaves no half file and never touches the input. A
// replaced file keeps its permissions.
//
// A render fails rather than write a wrong file: an input cut short (fewer
// frames than its header announces) and an output that is not finite are
// errors. Infinite or NaN input samples are replaced by silence before the
// network, where they would otherwise stay in the rings for good, and
// counted in the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/audio_file.h"
#include "airhost/design.h"
#include "airhost/output_file.h"
#include "airhost/render_error.h"
#include "airhost/tail.h"
#include "kernel/mixer_records.h"

namespace air::host {

struct RenderOptions {
    std::string input;   // a file, or "-" for standard input
    std::string output;  // a file, or "-" for standard output
    // The file type when the output is "-": "au" (default; float, its
    // length left open, so every reader takes it from a pipe) or "flac";
    // "wav" and "aiff" only when standard output is a regular file.
    std::string stream_type = "au";
    Settings settings;
    GuitarAirMixerProcFn proc = nullptr;
    int block = 4096;
    SampleFormat format = SampleFormat::Auto;
    double gain_db = 0;      // applied to the output after the network
    bool normalize = false;  // instead of gain_db: bring the peak to k_normalize_peak_db
    // Called with the fraction done (0..1) now and then; may be empty.
    std::function<void(double)> progress;
};

// --normalize leaves 1 dB of headroom, so that a lossy encoder or a
// converter's reconstruction filter does not clip.
inline constexpr double k_normalize_peak_db = -1.0;

struct RenderReport {
    double rate = 0;
    int input_channels = 0;
    std::int64_t input_frames = 0;
    std::int64_t tail_frames = 0;                // rendered after the input ended (airhost/tail.h)
    std::int64_t replaced = 0;                   // infinite or NaN input samples set to silence
    double peak = 0;                             // largest output magnitude, gain included
    double gain_db = 0;                          // the gain applied (chosen by normalize, or asked)
    std::int64_t clipped = 0;                    // samples beyond full scale in a fixed-point file
    SampleFormat written = SampleFormat::Float;  // what the file holds
    double seconds = 0;                          // wall time of the whole render
    std::vector<std::string> notes;              // what design() had to shorten, and format choices
};

// Throws RenderError with a one-line reason; OutputClosed when standard
// output's reader closed it early.
RenderReport render_file(const RenderOptions& options);

// Throws RenderError for what the options alone make impossible, before
// any file is read: an output type airmix does not write (by OUT's
// extension, or the stream type), float samples in FLAC, --normalize from
// standard input, OUT named as IN, and WAV or AIFF to standard output when
// it is a pipe (their headers state the length, which a pipe cannot take
// back; AU leaves it open). render_file() checks the same.
void check_render_options(const RenderOptions& options);

// Writes a stereo or mono float buffer (interleaved) to a WAV file through a
// temporary file and a rename. Throws RenderError.
void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate,
               SampleFormat format = SampleFormat::Float);

// Reads a mono or stereo audio file as a stereo response (a mono file
// gives both channels), at most `max_seconds` of it; its rate goes to
// `rate`, its channel count to `channels` when given, and whether it was
// longer than `max_seconds` to `longer` when given. Throws RenderError,
// also for a file that ends before what its header announces (as
// render_file() refuses it).
StereoResponse read_response(const std::string& path, double& rate, double max_seconds = 60, int* channels = nullptr,
                             bool* longer = nullptr);

}  // namespace air::host
