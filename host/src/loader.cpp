/*
 * Finds the mixer libraries on disk and loads them. A short name such as gen1/AB becomes a path
 * under library_dir(), which takes the folder set by use_library_dir(), else the environment
 * variable, else a search near the executable. Library then checks the file at a path, opens it
 * and keeps the procedure's address for as long as it lives. The chosen folder is one global and
 * is read at each lookup, so use_library_dir() has to come before the lookups it should affect.
 */
#include "airhost/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

namespace air::host {
namespace {

// What the ELF header says, so that a wrong architecture is named plainly
// rather than through the loader's terse message.
std::string elf_problem(const std::string& path) {
    // A file that cannot be opened for reading fails at the read below and is reported as too
    // short.
    std::ifstream f(path, std::ios::binary);
    unsigned char h[20] = {};
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return "is not a shared library (too short for an ELF header)";
    if (!(h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F')) {
        if (h[0] == 'M' && h[1] == 'Z') return "is a Windows DLL, not a Linux shared library";
        return "is not a shared library (no ELF header)";
    }
    const int elf_class = h[4];
    const int machine = h[18] | (h[19] << 8);
    // Both must fit: a 64-bit ARM64 file passes the class test and is refused for machine 183.
    if (elf_class != 2 || machine != 62) {
        const char* what = machine == 3 ? "32-bit x86" : machine == 183 ? "ARM64" : machine == 40 ? "ARM" : nullptr;
        std::string s = "is built for ";
        s += what ? what : (elf_class == 1 ? "a 32-bit machine" : "another machine");
        s += ", but airmix is a 64-bit x86-64 program and needs the x86-64 libraries";
        return s;
    }
    return "";
}

bool is_folder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as one; any failure counts as no
    // folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder above `dir`; "/" above a top-level folder.
std::string parent_of(const std::string& dir) {
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

// The checks run from plain to costly, so a missing path, a folder or a wrong architecture gets
// its own message before dlopen is tried.
Library::Library(const std::string& path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw LoadError("library " + path + " cannot be opened: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw LoadError("library " + path + " is not a file");
    if (auto problem = elf_problem(path); !problem.empty()) throw LoadError("library " + path + " " + problem);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        throw LoadError("library " + path + " cannot be loaded: " + (e ? e : "unknown reason"));
    }
    dlerror();
    void* sym = dlsym(handle_, "GuitarAirMixerProc");
    if (!sym) {
        // Closed here because a constructor that throws gets no destructor call.
        dlclose(handle_);
        handle_ = nullptr;
        throw LoadError("library " + path + " has no GuitarAirMixerProc: it is not a GuitarAirMixer library");
    }
    proc_ = reinterpret_cast<GuitarAirMixerProcFn>(sym);
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

// Leaves the source without a handle, so its destructor unloads nothing.
Library::Library(Library&& other) noexcept : handle_(other.handle_), proc_(other.proc_), path_(std::move(other.path_)) {
    other.handle_ = nullptr;
    other.proc_ = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        // The library held so far is unloaded first, so procedure pointers taken from it are
        // invalid from here on.
        if (handle_) dlclose(handle_);
        handle_ = other.handle_;
        proc_ = other.proc_;
        path_ = std::move(other.path_);
        other.handle_ = nullptr;
        other.proc_ = nullptr;
    }
    return *this;
}

std::string executable_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // Without a readable link the current folder stands in for the executable's.
    if (n <= 0) return ".";
    return parent_of(std::string(buf, static_cast<std::size_t>(n)));
}

std::vector<std::string> library_dir_candidates() {
    const std::string prefix = parent_of(executable_dir());
    // Avoids a double slash at the root: /bin/airmix gives "/lib" and "/", while
    // /usr/local/bin/airmix gives /usr/local/lib and /usr/local.
    const std::string base = prefix == "/" ? "" : prefix;
    return {base + "/lib", prefix};
}

namespace {

// Empty means that no folder was chosen, so use_library_dir("") brings back the search.
std::string g_chosen_library_dir;

std::string library_dir_from_environment() {
    const char* v = std::getenv(k_library_dir_variable);
    // An unset variable and an empty one count the same.
    return v ? v : "";
}

}  // namespace

void use_library_dir(const std::string& dir) { g_chosen_library_dir = dir; }

// A chosen folder or one from the environment is returned unchecked, so a wrong one shows only
// when a library in it is opened.
std::string library_dir() {
    if (!g_chosen_library_dir.empty()) return g_chosen_library_dir;
    if (std::string env = library_dir_from_environment(); !env.empty()) return env;
    const auto candidates = library_dir_candidates();
    for (const auto& dir : candidates)
        for (int generation = 1; generation <= 3; ++generation)
            if (is_folder(dir + "/gen" + std::to_string(generation))) return dir;
    // Nothing found: the first candidate still gives later error messages a definite path.
    return candidates.front();
}

// Tests the sources in the same order as library_dir(); a change to one must be made in both, or
// messages name the wrong origin. The last case lists the candidates even when one of them was
// found.
std::string library_dir_origin() {
    if (!g_chosen_library_dir.empty()) return "given with --library-dir";
    if (!library_dir_from_environment().empty()) return std::string("from ") + k_library_dir_variable;
    std::string looked;
    for (const auto& dir : library_dir_candidates()) looked += (looked.empty() ? "" : " and ") + dir;
    return "tried " + looked + ", from airmix's folder " + executable_dir();
}

std::string library_path(int generation, const std::string& processor_class) {
    return library_dir() + "/gen" + std::to_string(generation) + "/libGuitarAirMixer_QX_" + processor_class + ".so";
}

std::string resolve_library(const std::string& name) {
    static const std::regex short_name("gen([123])/([A-Z0-9_]+)");
    std::smatch m;
    // The pattern admits only 1, 2 or 3, so stoi cannot throw here.
    if (std::regex_match(name, m, short_name)) return library_path(std::stoi(m[1]), m[2]);
    return name;
}

}  // namespace air::host
