// One shared library opened through the platform's loader (dlopen on Linux,
// LoadLibrary on Windows and under wine), the file name of each of the
// fifteen libraries, and where the running code lives. The host's loader,
// the SDK's and the tests' all stand on this; it throws nothing, so that the
// C interface can use it as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/mixer_records.h"

namespace air::host {

// Where library <generation>/<class> sits inside a library folder, as the
// build names it from its row of builds/libraries.cmake:
// gen<N>/libGuitarAirMixer_QX_<CLASS>.so on Linux,
// gen<N>\GuitarAirMixer_QX_<CLASS>.dll on Windows.
std::string library_file_name(int generation, std::string_view processor_class);

// The gen<N> folder alone (the part before the file).
std::string library_generation_folder(int generation);

// The folder of the project's own below lib/ that holds the gen<N> folders
// in an installed Linux tree ("GuitarAirMixer": lib/GuitarAirMixer/gen3/);
// "" on Windows, where the DLLs' gen<N> folders sit in bin/.
std::string installed_library_folder();

// The first of `folders` that holds a gen<N> folder (N from 1 to 3), the
// way airmix and the designer pick their library folder among the places
// near their own file; "" when none does.
std::string first_library_folder(const std::vector<std::string>& folders);

// The file of the running program, absolute ("" if the system cannot say).
std::string executable_file();

// The file of the module that holds `address`: a shared library (the
// designer, a plugin) or, for an address in the program itself, the program;
// absolute where the system records it so ("" if it cannot say).
std::string module_file(const void* address);

// An opened shared library: closed when it goes. Movable, not copyable.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens `path` with every symbol resolved now and kept local. On failure
    // the result is empty and `why` holds the loader's reason in words.
    static SharedLibrary open(const std::string& path, std::string& why);

    explicit operator bool() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;
    // GuitarAirMixerProc, or nullptr when the library has none.
    GuitarAirMixerProcFn entry() const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace air::host
