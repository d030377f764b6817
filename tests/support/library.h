// Opens one of the built libraries through the platform's real loader
// (LoadLibrary under Windows and wine, dlopen on Linux) and resolves the
// entry by name.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "airhost/shared_library.h"
#include "kernel/mixer_records.h"

namespace air::test {

// The folder of the running test executable; the libraries are built in its
// gen1, gen2 and gen3 subfolders.
inline std::string executable_dir() {
    return std::filesystem::path(air::host::executable_file()).parent_path().string();
}

inline std::string library_path(int generation, const std::string& processor_class) {
    return (std::filesystem::path(executable_dir()) / air::host::library_file_name(generation, processor_class))
        .string();
}

class Library {
public:
    explicit Library(const std::string& path) {
        std::string why;
        library_ = air::host::SharedLibrary::open(path, why);
        if (!library_) throw std::runtime_error("cannot load " + path + ": " + why);
        proc_ = library_.entry();
        if (!proc_) throw std::runtime_error("no GuitarAirMixerProc in " + path);
    }

    GuitarAirMixerProcFn proc() const { return proc_; }

private:
    air::host::SharedLibrary library_;
    GuitarAirMixerProcFn proc_ = nullptr;
};

}  // namespace air::test
