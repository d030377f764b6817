// Which library airmix loads: the one the processor calls for (auto), a
// row of the library table by its short name, or a file by its path.
#pragma once

#include <string>

#include "airhost/loader.h"

namespace airmix {

struct Chosen {
    air::host::Library library;
    std::string name;
    std::string why;
};

// Opens "auto", "gen<N>/<CLASS>" or a path. A short name the table does not
// hold is a UsageError with the closest one; a library missing on disk is
// a LoadError that names the folder airmix looked in and how that folder
// was chosen.
Chosen open_library(const std::string& which);

}  // namespace airmix
