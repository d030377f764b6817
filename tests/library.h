// Opens one of the built libraries through the platform's real loader
// (LoadLibrary under Windows and wine, dlopen on Linux) and resolves the
// entry by name.
#pragma once

#include <stdexcept>
#include <string>

#include "kernel/mixer_records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace air::test {

// The folder of the running test executable; the libraries are built in its
// gen1, gen2 and gen3 subfolders.
inline std::string executable_dir() {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string s(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return s.substr(0, s.find_last_of('/'));
#endif
}

inline std::string library_path(int generation, const std::string& processor_class) {
#if defined(_WIN32)
    return executable_dir() + "\\gen" + std::to_string(generation) + "\\GuitarAirMixer_QX_" + processor_class + ".dll";
#else
    return executable_dir() + "/gen" + std::to_string(generation) + "/libGuitarAirMixer_QX_" + processor_class + ".so";
#endif
}

class Library {
public:
    explicit Library(const std::string& path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle_) throw std::runtime_error("cannot load " + path);
        proc_ = reinterpret_cast<GuitarAirMixerProcFn>(symbol("GuitarAirMixerProc"));
        if (!proc_) throw std::runtime_error("no GuitarAirMixerProc in " + path);
    }
    ~Library() {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* symbol(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }
    GuitarAirMixerProcFn proc() const { return proc_; }

private:
    void* handle_ = nullptr;
    GuitarAirMixerProcFn proc_ = nullptr;
};

}  // namespace air::test
