// A host built with mingw g++ and linked against the GNU import library
// (GCC's names bound to the exported Microsoft names): the checks of
// client_checks.h from GCC-compiled code. AIR_DLL_NAME names the library.
#include <windows.h>

#include <cstdio>

#include "client_checks.h"

namespace {

struct Report {
    unsigned checks = 0;
    unsigned failures = 0;
    void check(bool ok, const char* what, int line) {
        ++checks;
        if (ok) return;
        ++failures;
        std::printf("FAILED line %d: %s\n", line, what);
    }
};

void* get_module(const char* name) { return reinterpret_cast<void*>(GetModuleHandleA(name)); }
void* get_proc(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace

void append_hex_inline(JNFixedStringBase& s, const unsigned char* data, unsigned int length) {
    s.append_hex_binary(data, length);
}

int main() {
    Report report;
    const client::Kernel32 kernel32 = {get_module, get_proc};
    client::run_all(report, kernel32, AIR_DLL_NAME);
    std::printf("mingw client of %s: %u checks, %u failed\n", AIR_DLL_NAME, report.checks, report.failures);
    return report.failures == 0 && report.checks > 0 ? 0 : 1;
}
