// The one error type of reading, rendering and writing audio files: its
// message is one line that names the file and the reason.
#pragma once

#include <stdexcept>

namespace air::host {

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace air::host
