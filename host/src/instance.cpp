/*
 * Loads a mixer library and runs its procedure on blocks of audio. Library checks the file, loads
 * it and looks up GuitarAirMixerProc; Instance::process() calls such a procedure with the state
 * and the two delay rings that the Instance owns. That memory carries over from call to call, so
 * the blocks of one signal go through one Instance in order, with reset() before an unrelated
 * signal. The Library must outlive the calls, since unloading it leaves the procedure's pointer
 * dangling.
 */
#include "airhost/instance.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>

namespace air::host {

// make_unique zeroes the float arrays, so a new Instance starts with silent rings, as after
// reset().
Instance::Instance()
    : state_(std::make_unique<MixerState>()),
      main_(std::make_unique<float[]>(MIXER_MAIN_RING_FLOATS)),
      secondary_(std::make_unique<float[]>(MIXER_SECONDARY_RING_FLOATS)) {}

void Instance::reset() {
    *state_ = MixerState{};
    std::memset(main_.get(), 0, sizeof(float) * MIXER_MAIN_RING_FLOATS);
    std::memset(secondary_.get(), 0, sizeof(float) * MIXER_SECONDARY_RING_FLOATS);
}

// Strides count floats from one frame to the next: interleaved stereo input is p and p + 1 with
// stride 2, and mono can pass the same pointer twice with stride 1.
void Instance::process(GuitarAirMixerProcFn proc, const MixerCoefficients& c, const float* in0, int in0_stride,
                       const float* in1, int in1_stride, float* out0, int out0_stride, float* out1, int out1_stride,
                       int frames) {
    // MixerChannelBuffer serves inputs and outputs alike and holds a non-const pointer, hence the
    // cast.
    const MixerChannelBuffer inputs[2] = {{const_cast<float*>(in0), in0_stride, 0, 0, 0},
                                          {const_cast<float*>(in1), in1_stride, 0, 0, 0}};
    const MixerChannelBuffer outputs[2] = {{out0, out0_stride, 0, 0, 0}, {out1, out1_stride, 0, 0, 0}};
    const MixerDelayMemory delay{main_.get(), 0, 0, 0, secondary_.get()};
    std::int32_t done = 0;
    proc(inputs, 0, frames, outputs, 2, &done, &c, state_.get(), &delay);
}

namespace {

// What the ELF header says, so that a wrong architecture is named plainly
// rather than through the loader's terse message.
std::string elf_problem(const std::string& path) {
    // Returns an empty string when the header fits, else the end of a sentence that starts with
    // the library's path. Twenty bytes reach just past the machine field at offsets 18 and 19.
    std::ifstream f(path, std::ios::binary);
    unsigned char h[20] = {};
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return "is not a shared library (too short for an ELF header)";
    if (!(h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F')) {
        if (h[0] == 'M' && h[1] == 'Z') return "is a Windows DLL, not a Linux shared library";
        return "is not a shared library (no ELF header)";
    }
    const int elf_class = h[4];
    // Low byte first: 0x3E, 0x00 gives 62, which is x86-64.
    const int machine = h[18] | (h[19] << 8);
    if (elf_class != 2 || machine != 62) {
        const char* what = machine == 3 ? "32-bit x86" : machine == 183 ? "ARM64" : machine == 40 ? "ARM" : nullptr;
        std::string s = "is built for ";
        // A 32-bit class with machine 62 has no name above and is reported as "a 32-bit machine".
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
    if (!S_ISREG(st.st_mode)) throw LoadError("library " + path + " is not a file");
    if (auto problem = elf_problem(path); !problem.empty()) throw LoadError("library " + path + " " + problem);
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a render;
    // RTLD_LOCAL keeps this library's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        throw LoadError("library " + path + " cannot be loaded: " + (e ? e : "unknown reason"));
    }
    dlerror();
    void* sym = dlsym(handle_, "GuitarAirMixerProc");
    if (!sym) {
        // The destructor does not run when the constructor throws, so the handle is closed by
        // hand.
        dlclose(handle_);
        handle_ = nullptr;
        throw LoadError("library " + path + " has no GuitarAirMixerProc: it is not a GuitarAirMixer library");
    }
    proc_ = reinterpret_cast<GuitarAirMixerProcFn>(sym);
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

// The source gives up its handle, so only one object ever closes it.
Library::Library(Library&& other) noexcept : handle_(other.handle_), proc_(other.proc_), path_(std::move(other.path_)) {
    other.handle_ = nullptr;
    other.proc_ = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
    // Without this test a self-move would unload the library and then clear the handle.
    if (this != &other) {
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
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/'));
}

// One folder above the executable's: /opt/x/bin/airmix gives /opt/x.
std::string library_dir() {
    const std::string dir = executable_dir();
    return dir.substr(0, dir.find_last_of('/'));
}

std::string library_path(int generation, const std::string& processor_class) {
    return library_dir() + "/gen" + std::to_string(generation) + "/libGuitarAirMixer_QX_" + processor_class + ".so";
}

// The whole name must match: "gen2/AB" becomes a path under library_dir(), while "gen4/AB" or
// "./gen2/AB" comes back unchanged as a path.
std::string resolve_library(const std::string& name) {
    static const std::regex short_name("gen([123])/([A-Z0-9_]+)");
    std::smatch m;
    if (std::regex_match(name, m, short_name)) return library_path(std::stoi(m[1]), m[2]);
    return name;
}

}  // namespace air::host
