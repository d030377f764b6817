/*
 * Turns a library name into a path, checks the file there and loads it, keeping the handle and its
 * entry point together. Callers pass a name through resolve_library, which places short names
 * under library_dir, and give the result to Library. The constructor goes from cheap file checks
 * to the dynamic loader and throws LoadError at the first failure, so a constructed Library has a
 * non-null entry point. The folder set by use_library_dir is read at each lookup, so it has to be
 * set before names are resolved.
 */
#include "airhost/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace air::host {
namespace {

// What the ELF header says, so that a wrong architecture is named plainly
// rather than through the loader's terse message.
std::string elf_problem(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char h[20] = {};
    // Twenty bytes reach just past the machine field at bytes 18 and 19, the last one examined.
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return "is not a shared library (too short for an ELF header)";
    if (!(h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F')) {
        if (h[0] == 'M' && h[1] == 'Z') return "is a Windows DLL, not a Linux shared library";
        return "is not a shared library (no ELF header)";
    }
    const int elf_class = h[4];
    // The machine number is put together low byte first: 0x3E, 0x00 gives 62, which is x86-64, and
    // 0xB7, 0x00 gives 183. Class 2 means 64-bit.
    const int machine = h[18] | (h[19] << 8);
    if (elf_class != 2 || machine != 62) {
        const char* what = machine == 3 ? "32-bit x86" : machine == 183 ? "ARM64" : machine == 40 ? "ARM" : nullptr;
        std::string s = "is built for ";
        s += what ? what : (elf_class == 1 ? "a 32-bit machine" : "another machine");
        s += ", but airmix is a 64-bit x86-64 program and needs the x86-64 libraries";
        return s;
    }
    return "";
}

}  // namespace

Library::Library(const std::string& path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw LoadError("library " + path + " cannot be opened: " + std::strerror(errno));
    // stat follows symbolic links, so a link to a library passes while a folder is refused here.
    if (!S_ISREG(st.st_mode)) throw LoadError("library " + path + " is not a file");
    if (auto problem = elf_problem(path); !problem.empty()) throw LoadError("library " + path + " " + problem);
    std::string why;
    library_ = SharedLibrary::open(path, why);
    if (!library_) throw LoadError("library " + path + " cannot be loaded: " + why);
    proc_ = library_.entry();
    if (!proc_) {
        library_ = SharedLibrary();
        throw LoadError("library " + path + " has no GuitarAirMixerProc: it is not a GuitarAirMixer library");
    }
}

// The source's proc_ becomes null because the library it points into now belongs to the new
// object.
Library::Library(Library&& other) noexcept
    : library_(std::move(other.library_)), proc_(std::exchange(other.proc_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        // This unloads the library held so far, so entry points taken from it earlier must no
        // longer be called.
        library_ = std::move(other.library_);
        proc_ = std::exchange(other.proc_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

std::string executable_dir() {
    const std::filesystem::path program = executable_file();
    return program.empty() ? "." : program.parent_path().string();
}

std::vector<std::string> library_dir_candidates() {
    const std::filesystem::path prefix = std::filesystem::path(executable_dir()).parent_path();
    return {(prefix / "lib" / installed_library_folder()).string(), prefix.string()};
}

namespace {

std::string g_chosen_library_dir;

// An unset variable and an empty one look the same to the callers, and both fall through to the
// next choice.
std::string library_dir_from_environment() {
    const char* v = std::getenv(k_library_dir_variable);
    return v ? v : "";
}

}  // namespace

void use_library_dir(const std::string& dir) { g_chosen_library_dir = dir; }

// A folder given by the program or the environment is taken as it stands, without looking inside.
// The candidates are searched only after those, and if none has a generation folder the first is
// still returned, so the later load error names a definite path.
std::string library_dir() {
    if (!g_chosen_library_dir.empty()) return g_chosen_library_dir;
    if (std::string env = library_dir_from_environment(); !env.empty()) return env;
    const auto candidates = library_dir_candidates();
    if (std::string found = first_library_folder(candidates); !found.empty()) return found;
    return candidates.front();
}

// Repeats the order of library_dir to explain its answer; a change to the order there has to be
// made here too.
std::string library_dir_origin() {
    if (!g_chosen_library_dir.empty()) return "given with --library-dir";
    if (!library_dir_from_environment().empty()) return std::string("from ") + k_library_dir_variable;
    std::string looked;
    for (const auto& dir : library_dir_candidates()) looked += (looked.empty() ? "" : " and ") + dir;
    return "tried " + looked + ", from airmix's folder " + executable_dir();
}

std::string library_path(int generation, const std::string& processor_class) {
    return (std::filesystem::path(library_dir()) / library_file_name(generation, processor_class)).string();
}

std::string resolve_library(const std::string& name) {
    // gen<N>/<CLASS>, N from 1 to 3 and the class in capitals, digits and
    // underscores; anything else is a path.
    const auto class_character = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    // "gen3/PENTIUM4" gives generation 3 and class PENTIUM4. "gen4/PENTIUM4", "gen3/" and
    // "gen3/pentium4" each fail a test and are returned unchanged as paths.
    const bool short_name = name.size() > 5 && name.compare(0, 3, "gen") == 0 && name[3] >= '1' && name[3] <= '3' &&
                            name[4] == '/' && std::all_of(name.begin() + 5, name.end(), class_character);
    return short_name ? library_path(name[3] - '0', name.substr(5)) : name;
}

}  // namespace air::host
