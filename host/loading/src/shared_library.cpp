/*
 * Wraps the dynamic loader of Windows and of Linux behind one owning handle, and spells library
 * folders and files from the build's macros. open does not throw on a failed load: it returns an
 * empty object and puts the reason in why, and lookups on an empty object give null. One object
 * owns each handle, moves empty their source, and the destructor releases it, so a pointer from
 * symbol or entry must not outlive its owner.
 */
#include "airhost/shared_library.h"

#include <filesystem>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

// The spelling of a library's file comes from the build (cmake/kernel.cmake
// names the targets from the same variables).
#if !defined(AIR_LIBRARY_FOLDER_STEM) || !defined(AIR_LIBRARY_FILE_PREFIX) || !defined(AIR_LIBRARY_FILE_SUFFIX) || \
    !defined(AIR_LIBRARY_INSTALL_FOLDER)
#error \
    "the build defines AIR_LIBRARY_FOLDER_STEM, AIR_LIBRARY_FILE_PREFIX, AIR_LIBRARY_FILE_SUFFIX and AIR_LIBRARY_INSTALL_FOLDER"
#endif

namespace air::host {

std::string library_generation_folder(int generation) { return AIR_LIBRARY_FOLDER_STEM + std::to_string(generation); }

std::string installed_library_folder() { return AIR_LIBRARY_INSTALL_FOLDER; }

// The order of the folders is the order of preference, and a single generation folder is enough
// for one to be chosen.
std::string first_library_folder(const std::vector<std::string>& folders) {
    for (const std::string& dir : folders)
        for (int generation = 1; generation <= 3; ++generation) {
            // The overload taking an error code reports trouble without throwing, so a folder that
            // cannot be examined counts as absent.
            std::error_code ignored;
            if (std::filesystem::is_directory(std::filesystem::path(dir) / library_generation_folder(generation),
                                              ignored))
                return dir;
        }
    return "";
}

std::string library_file_name(int generation, std::string_view processor_class) {
    std::string name = library_generation_folder(generation);
    name += static_cast<char>(std::filesystem::path::preferred_separator);
    name += AIR_LIBRARY_FILE_PREFIX;
    name += processor_class;
    name += AIR_LIBRARY_FILE_SUFFIX;
    return name;
}

#if defined(_WIN32)

namespace {

std::string file_of(HMODULE module) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
    // A path too long for the buffer is cut and the returned length equals the buffer's size, so
    // that case yields an empty string rather than a partial path.
    return n == 0 || n >= sizeof buf ? "" : std::string(buf, n);
}

std::string system_message(DWORD code) {
    char buf[512];
    // System messages may hold placeholders such as %1, and no arguments are passed for them, so
    // inserts are ignored. The loop after this turns "Access is denied.\r\n" into "Access is
    // denied", ready to sit inside a longer message.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return n ? std::string(buf, n) : "error " + std::to_string(code);
}

}  // namespace

std::string executable_file() { return file_of(nullptr); }

std::string module_file(const void* address) {
    HMODULE module = nullptr;
    // The module is looked up without raising its reference count, so there is nothing to free
    // afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return "";
    return file_of(module);
}

SharedLibrary SharedLibrary::open(const std::string& path, std::string& why) {
    HMODULE h = LoadLibraryA(path.c_str());
    // The error code is read straight after the load, before another system call can replace it.
    if (!h) why = system_message(GetLastError());
    return SharedLibrary(reinterpret_cast<void*>(h));
}

SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

#else

std::string executable_file() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not end the text with a zero, so the string is built from the returned length.
    return n <= 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

std::string module_file(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return "";
    // The program itself has no name in its link map, and the one dladdr
    // offers for it is argv[0], relative to a folder the program may have
    // left or found through PATH: ask the kernel instead.
    if (!map || !map->l_name || !*map->l_name) return executable_file();
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(map->l_name, ignored);
    return absolute.empty() ? std::string(map->l_name) : absolute.string();
}

SharedLibrary SharedLibrary::open(const std::string& path, std::string& why) {
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load with a
    // reason instead of stopping a later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded afterwards.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears its message once read, so it is called once and the result kept.
        const char* e = dlerror();
        why = e ? e : "unknown reason";
    }
    return SharedLibrary(h);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

#endif

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The old handle moves into gone and is closed at the end of this block, after the new one
        // is in place.
        SharedLibrary gone(std::move(*this));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

// Null means an empty object or a library without this export; Library's constructor turns it into
// a LoadError.
GuitarAirMixerProcFn SharedLibrary::entry() const {
    return reinterpret_cast<GuitarAirMixerProcFn>(symbol("GuitarAirMixerProc"));
}

}  // namespace air::host
