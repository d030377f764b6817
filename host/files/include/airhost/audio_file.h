// What reading and writing an audio file share with the render over them:
// the name that means a standard stream, the sample formats a written file
// may hold, and the check of an output's name. The input file and the
// audio output (src/) stand on this and on render_error.h alone, so that
// the render includes them and none of them includes the render.
#pragma once

#include <string>

#include "airhost/render_error.h"

namespace air::host {

// Auto: float where the file type holds it, otherwise 24-bit (FLAC).
enum class SampleFormat { Auto, Float, Pcm24, Pcm16 };

// The file name that means standard input or output.
inline constexpr const char* k_standard_stream = "-";

inline bool is_stream(const std::string& path) { return path == k_standard_stream; }

// The file name's extension in lower case, without its dot; "" for none.
// An output's type, and the types airmix picks from a folder, go by it.
std::string lower_extension(const std::string& path);

// Throws RenderError when OUT cannot name an output: a type airmix does not
// write, a symbolic link to nothing, or a file that may not be replaced
// (airhost/output_file.h). Writes nothing.
void check_output_name(const std::string& path);

}  // namespace air::host
