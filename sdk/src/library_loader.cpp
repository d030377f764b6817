// Opening a library by generation and class, from a folder or from beside
// the designer itself: dlopen on Linux, LoadLibrary on Windows.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "GuitarAirMixer/designer.h"
#include "airhost/shared_library.h"

struct AirLibrary {
    air::host::SharedLibrary library;
    GuitarAirMixerProcFn proc = nullptr;
    std::string path;
};

namespace {

namespace fs = std::filesystem;

// The folder the libraries are looked for in when the caller names none,
// and in words how it was found.
struct Folder {
    std::string path;
    std::string origin;
};

// Beside the designer: its own folder (the build tree, the Windows tree's
// bin/), then the project's folder in it (an installed Linux tree's
// lib/GuitarAirMixer/) or above it (lib/GuitarAirMixer/ beside a designer in
// the multiarch folder lib/<triplet>/, as a Debian package has it), then
// ../lib, then the parent; the first that holds a gen<N> folder, else its
// own. The designer is the shared library, or the
// program (or library) the static one is linked into.
Folder default_folder() {
    const fs::path own_file = air::host::module_file(reinterpret_cast<const void*>(&air_library_close));
    if (own_file.empty()) return {".", "the current folder: the system does not say where the designer is"};
    const fs::path own = own_file.parent_path();
    const fs::path up = own.parent_path();
    const std::string found = air::host::first_library_folder(
        {own.string(), (own / air::host::installed_library_folder()).string(),
         (up / air::host::installed_library_folder()).string(), (up / "lib").string(), up.string()});
    if (!found.empty()) return {found, "found beside the designer " + own_file.string()};
    return {own.string(), "beside the designer " + own_file.string() + ", which has no gen<N> folder near it"};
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

// Opens gen<generation>/<class> in `folder`, or beside the designer when
// `folder` is NULL.
int load(std::int32_t generation, const char* processor_class, const char* folder, AirLibrary** out, char* error,
         std::size_t capacity) {
    // The class becomes part of a file name: only the characters of a
    // class name, so that it cannot reach outside the folder.
    if (generation < 1 || generation > 3 || !valid_class(processor_class)) {
        copy_text(std::string("no library gen") + std::to_string(generation) + "/" + processor_class, error, capacity);
        return AIR_LIBRARY_NOT_LOADED;
    }
    Folder dir = folder ? Folder{folder, "given by the caller"} : default_folder();
    // Named in full, so that the path handed out and the messages hold
    // wherever the caller goes next.
    std::error_code ignored;
    if (const fs::path absolute = fs::absolute(dir.path, ignored); !absolute.empty())
        dir.path = absolute.lexically_normal().string();
    const std::string path = (fs::path(dir.path) / air::host::library_file_name(generation, processor_class)).string();
    const std::string where = " (the folder " + dir.path + ", " + dir.origin + ")";
    std::string why;
    air::host::SharedLibrary library = air::host::SharedLibrary::open(path, why);
    if (!library) {
        copy_text("library " + path + " cannot be loaded: " + why + where, error, capacity);
        return AIR_LIBRARY_NOT_LOADED;
    }
    const GuitarAirMixerProcFn proc = library.entry();
    if (!proc) {
        copy_text("library " + path + " has no GuitarAirMixerProc" + where, error, capacity);
        return AIR_LIBRARY_NOT_LOADED;
    }
    *out = new AirLibrary{std::move(library), proc, path};
    copy_text("", error, capacity);
    return AIR_OK;
}

}  // namespace

extern "C" {

int air_load_library(std::int32_t generation, const char* processor_class, const char* folder, AirLibrary** out,
                     char* error, std::size_t capacity) {
    if (!out || !processor_class) return AIR_NULL_POINTER;
    *out = nullptr;
    try {
        return load(generation, processor_class, folder, out, error, capacity);
    } catch (const std::exception&) {
        copy_text("out of memory", error, capacity);
        return AIR_OUT_OF_MEMORY;
    }
}

int air_load_auto_from(const char* folder, AirLibrary** out, AirLibraryChoice* choice, char* error,
                       std::size_t capacity) {
    if (!out) return AIR_NULL_POINTER;
    *out = nullptr;
    AirLibraryChoice c;
    if (const int status = air_choose_library(&c); status != AIR_OK) return status;
    if (choice) *choice = c;
    return air_load_library(c.generation, c.processor_class, folder, out, error, capacity);
}

int air_load_auto(AirLibrary** out, AirLibraryChoice* choice, char* error, std::size_t capacity) {
    return air_load_auto_from(nullptr, out, choice, error, capacity);
}

GuitarAirMixerProcFn air_library_proc(const AirLibrary* library) { return library ? library->proc : nullptr; }

const char* air_library_path(const AirLibrary* library) { return library ? library->path.c_str() : nullptr; }

void air_library_close(AirLibrary* library) { delete library; }

}  // extern "C"
