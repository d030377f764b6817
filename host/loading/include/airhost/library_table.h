// The fifteen libraries as builds/libraries.cmake defines them, generated
// into the build at configure time, so that the host lists exactly what
// the build makes.
#pragma once

#include <string>
#include <vector>

namespace air::host {

struct LibraryRow {
    int generation;
    std::string processor_class;
    std::string family;       // Sse2Family, MixedFamily or X87Family
    std::string environment;  // the MXCSR policy
    bool offset;              // adds the anti-denormal offset
};

const std::vector<LibraryRow>& library_table();

}  // namespace air::host
