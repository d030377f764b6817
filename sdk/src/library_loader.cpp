// Opening a library by generation and class, from a folder or from beside
// the designer itself: dlopen on Linux, LoadLibrary on Windows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "GuitarAirMixer/designer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

struct AirLibrary {
    void* handle = nullptr;
    GuitarAirMixerProcFn proc = nullptr;
    std::string path;
};

namespace {

#if defined(_WIN32)
constexpr char k_separator = '\\';

std::string file_name(int generation, const std::string& processor_class) {
    return "gen" + std::to_string(generation) + "\\GuitarAirMixer_QX_" + processor_class + ".dll";
}

// The file of the module this code is in: the designer DLL, or the program
// the static designer is linked into.
std::string own_module_file() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&own_module_file), &module))
        return "";
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? "" : std::string(buf, n);
}

bool is_folder(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string system_message(DWORD code) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return n ? std::string(buf, n) : "error " + std::to_string(code);
}

void* open_file(const std::string& path, std::string& why) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) why = system_message(GetLastError());
    return reinterpret_cast<void*>(h);
}
void* find_entry(void* handle) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), "GuitarAirMixerProc"));
}
void close_file(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
constexpr char k_separator = '/';

std::string file_name(int generation, const std::string& processor_class) {
    return "gen" + std::to_string(generation) + "/libGuitarAirMixer_QX_" + processor_class + ".so";
}

std::string own_module_file() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&air_library_close), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void* open_file(const std::string& path, std::string& why) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        why = e ? e : "unknown reason";
    }
    return h;
}
void* find_entry(void* handle) { return dlsym(handle, "GuitarAirMixerProc"); }
void close_file(void* handle) { dlclose(handle); }
#endif

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Beside the designer: its own folder, then ../lib, then the parent; the
// first that holds a gen<N> folder.
std::string default_folder() {
    const std::string own = parent_of(own_module_file());
    const std::string up = parent_of(own);
    const std::string candidates[] = {own, up + k_separator + "lib", up};
    for (const auto& dir : candidates)
        for (int g = 1; g <= 3; ++g)
            if (is_folder(dir + k_separator + "gen" + std::to_string(g))) return dir;
    return own;
}

void copy_text(const std::string& text, char* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

bool valid_class(const char* c) {
    if (!*c) return false;
    for (; *c; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

}  // namespace

extern "C" {

int air_load_library(std::int32_t generation, const char* processor_class, const char* folder, AirLibrary** out,
                     char* error, std::size_t capacity) {
    if (!out || !processor_class) return AIR_NULL_POINTER;
    *out = nullptr;
    try {
        // The class becomes part of a file name: only the characters of a
        // class name, so that it cannot reach outside the folder.
        if (generation < 1 || generation > 3 || !valid_class(processor_class)) {
            copy_text(std::string("no library gen") + std::to_string(generation) + "/" + processor_class, error,
                      capacity);
            return AIR_LIBRARY_NOT_LOADED;
        }
        const std::string dir = folder ? std::string(folder) : default_folder();
        const std::string path = dir + k_separator + file_name(generation, processor_class);
        std::string why;
        void* handle = open_file(path, why);
        if (!handle) {
            copy_text("library " + path + " cannot be loaded: " + why, error, capacity);
            return AIR_LIBRARY_NOT_LOADED;
        }
        void* entry = find_entry(handle);
        if (!entry) {
            close_file(handle);
            copy_text("library " + path + " has no GuitarAirMixerProc", error, capacity);
            return AIR_LIBRARY_NOT_LOADED;
        }
        auto* library = new AirLibrary;
        library->handle = handle;
        library->proc = reinterpret_cast<GuitarAirMixerProcFn>(entry);
        library->path = path;
        *out = library;
        copy_text("", error, capacity);
        return AIR_OK;
    } catch (const std::exception&) {
        copy_text("out of memory", error, capacity);
        return AIR_OUT_OF_MEMORY;
    }
}

int air_load_auto(AirLibrary** out, AirLibraryChoice* choice, char* error, std::size_t capacity) {
    if (!out) return AIR_NULL_POINTER;
    *out = nullptr;
    AirLibraryChoice c;
    if (const int status = air_choose_library(&c); status != AIR_OK) return status;
    if (choice) *choice = c;
    return air_load_library(c.generation, c.processor_class, nullptr, out, error, capacity);
}

GuitarAirMixerProcFn air_library_proc(const AirLibrary* library) { return library ? library->proc : nullptr; }

const char* air_library_path(const AirLibrary* library) { return library ? library->path.c_str() : nullptr; }

void air_library_close(AirLibrary* library) {
    if (!library) return;
    close_file(library->handle);
    delete library;
}

}  // extern "C"
