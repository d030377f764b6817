// The one error type of reading, rendering and writing audio files: its
// message is one line that names the file and the reason.
#pragma once

#include <stdexcept>

namespace air::host {

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Standard output's reader closed it before everything was written (a
// pipe into `head`, a player stopped): the output is incomplete, and
// there is nobody left to tell.
class OutputClosed : public RenderError {
public:
    using RenderError::RenderError;
};

}  // namespace air::host
