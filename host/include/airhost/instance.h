// One processing instance: the state block and the two rings, allocated
// zeroed and owned together; and the loader of one library.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/mixer_records.h"

namespace air::host {

class Instance {
public:
    Instance();
    Instance(Instance&&) noexcept = default;
    Instance& operator=(Instance&&) noexcept = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Back to silence: state and both rings zeroed.
    void reset();

    // One call of the entry over `frames` frames. The inputs and outputs are
    // described by pointer and stride (in floats) per channel; a mono source
    // passes the same buffer for both inputs.
    void process(GuitarAirMixerProcFn proc, const MixerCoefficients& c, const float* in0, int in0_stride,
                 const float* in1, int in1_stride, float* out0, int out0_stride, float* out1, int out1_stride,
                 int frames);

    const MixerState& state() const { return *state_; }
    const float* main_ring() const { return main_.get(); }
    const float* secondary_ring() const { return secondary_.get(); }

private:
    std::unique_ptr<MixerState> state_;
    std::unique_ptr<float[]> main_;
    std::unique_ptr<float[]> secondary_;
};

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
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    GuitarAirMixerProcFn proc() const { return proc_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    GuitarAirMixerProcFn proc_ = nullptr;
    std::string path_;
};

// Where a library of one generation and class lives. The rule: the
// libraries sit in gen1/, gen2/ and gen3/ beside the folder of the running
// executable, as in build/linux-x86_64/{tools,gen3} and in an installed
// dist/linux-x86_64/{bin,gen3}: <dir of executable>/../gen<N>/
// libGuitarAirMixer_QX_<CLASS>.so.
std::string executable_dir();
std::string library_dir();
std::string library_path(int generation, const std::string& processor_class);

// "gen3/GENERIC_MULTI_CORE" -> path by the rule above; anything containing
// a '/' that is not of that form, or ending in .so, is taken as a path.
std::string resolve_library(const std::string& name_or_path);

}  // namespace air::host
