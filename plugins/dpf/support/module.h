// Opens a plugin binary and finds one of its entries: dlopen on Linux,
// LoadLibrary on Windows (where the test hosts run under wine).
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace air::dpf::test {

class Module {
public:
    explicit Module(const std::string& path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle_) throw std::runtime_error("cannot open " + path);
    }
    ~Module() {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#elif !defined(__SANITIZE_ADDRESS__)
        dlclose(handle_);
#endif
        // Under AddressSanitizer the plugin stays loaded: unloaded, what its
        // own C++ runtime holds for the process's life (its exception
        // pool) would read as a leak.
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void* symbol(const char* name) const {
#ifdef _WIN32
        void* s = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        void* s = dlsym(handle_, name);
#endif
        if (!s) throw std::runtime_error(std::string("the plugin has no ") + name);
        return s;
    }

private:
    void* handle_ = nullptr;
};

}  // namespace air::dpf::test
