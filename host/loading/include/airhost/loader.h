// Opening one of the fifteen libraries, and where they live.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "airhost/shared_library.h"
#include "kernel/mixer_records.h"

namespace air::host {

// Why a library could not be used; what() is one plain sentence.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One opened library with GuitarAirMixerProc resolved. Movable, not
// copyable; closes the library when it goes.
class Library {
public:
    // Throws LoadError: file missing, not a shared library, built for
    // another architecture, or without GuitarAirMixerProc.
    explicit Library(const std::string& path);
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    GuitarAirMixerProcFn proc() const { return proc_; }
    const std::string& path() const { return path_; }

private:
    SharedLibrary library_;
    GuitarAirMixerProcFn proc_ = nullptr;
    std::string path_;
};

// Where the libraries live. They sit in gen1/, gen2/ and gen3/ of one
// folder, found from the folder E of the running executable:
//   E/../lib/GuitarAirMixer/  in an installed tree (bin/airmix beside
//                             lib/GuitarAirMixer/gen3/);
//   E/../                     in the build tree (tools/airmix beside gen3/).
// library_dir_candidates() lists these folders in that order;
// library_dir() is the first of them that holds a gen<N>/ folder, or the
// first when none does.
std::string executable_dir();
std::vector<std::string> library_dir_candidates();
std::string library_dir();

// The folder library_dir() gives can be chosen: first a folder set with
// use_library_dir() (airmix --library-dir), then the environment variable
// AIRMIX_LIBRARY_DIR, then the rule above. library_dir_origin() says in
// plain words which of them chose it and, for the rule, which folders it
// tried.
inline constexpr const char* k_library_dir_variable = "AIRMIX_LIBRARY_DIR";
void use_library_dir(const std::string& dir);
std::string library_dir_origin();
// <library_dir()>/gen<N>/libGuitarAirMixer_QX_<CLASS>.so
std::string library_path(int generation, const std::string& processor_class);

// "gen3/GENERIC_MULTI_CORE" -> path by the rule above; anything else is
// taken as a path.
std::string resolve_library(const std::string& name_or_path);

}  // namespace air::host
