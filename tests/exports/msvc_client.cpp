// A host built the way Microsoft's compiler builds one: clang for
// i686-pc-windows-msvc, linked by lld-link against an import library made
// from the DLL's real export table, with no Microsoft header or library (its
// own entry point, kernel32 through an import library of five functions).
// It imports every export of a third-generation library by its decorated
// name, so a wrong or missing name fails the link; then it runs the checks
// of client_checks.h. AIR_DLL_NAME names the library.
#include "client_checks.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char*);
__declspec(dllimport) void* __stdcall GetProcAddress(void*, const char*);

// What the compiler may call or name without a C library.
int _fltused = 0;
void* memset(void* d, int c, decltype(sizeof 0) n) {
    for (decltype(n) i = 0; i < n; ++i) static_cast<unsigned char*>(d)[i] = static_cast<unsigned char>(c);
    return d;
}
void* memcpy(void* d, const void* s, decltype(sizeof 0) n) {
    for (decltype(n) i = 0; i < n; ++i) static_cast<unsigned char*>(d)[i] = static_cast<const unsigned char*>(s)[i];
    return d;
}
}

namespace {

void write(const char* text) {
    unsigned long n = 0;
    while (text[n] != 0) ++n;
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, n, &written, nullptr);
}

void write_number(unsigned value) {
    char digits[12];
    int i = 11;
    digits[i] = 0;
    do digits[--i] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    write(digits + i);
}

struct Report {
    unsigned checks = 0;
    unsigned failures = 0;
    void check(bool ok, const char* what, int line) {
        ++checks;
        if (ok) return;
        ++failures;
        write("FAILED line ");
        write_number(static_cast<unsigned>(line));
        write(": ");
        write(what);
        write("\n");
    }
};

void* get_module(const char* name) { return GetModuleHandleA(name); }
void* get_proc(void* module, const char* name) { return GetProcAddress(module, name); }

}  // namespace

extern "C" int __cdecl client_main() {
    Report report;
    const client::Kernel32 kernel32 = {get_module, get_proc};
    client::run_all(report, kernel32, AIR_DLL_NAME);
    write("Microsoft-ABI client of " AIR_DLL_NAME ": ");
    write_number(report.checks);
    write(" checks, ");
    write_number(report.failures);
    write(" failed\n");
    ExitProcess(report.failures == 0 && report.checks > 0 ? 0 : 1);
    return 0;
}
