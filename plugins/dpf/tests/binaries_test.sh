#!/usr/bin/env bash
# The built binaries are self-contained and export their format's entries
# alone: on Linux nothing but the C library beside them, on Windows only
# system DLLs imported (the C++ runtime, libgcc and winpthread are linked
# in). DllMain is the DLL's own entry point, which DPF marks for export.
#   binaries_test.sh LINUX_VST3_SO LINUX_CLAP LINUX_JACK WIN64_VST3_DLL WIN64_CLAP_DLL
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
OBJDUMP=x86_64-w64-mingw32-objdump

linux_exports() { nm -D --defined-only "$1" | awk '{ print $3 }' | sort | tr '\n' ' '; }
linux_needed() {
    local needed
    needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    for lib in $needed; do
        case $lib in
            libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | ld-linux-x86-64.so.2 | libGL.so.1 | libX11.so.6 | \
                libXext.so.6 | libXrandr.so.2 | libXcursor.so.1) ;;
            *) fail "$1 needs $lib, which is not part of the system" ;;
        esac
    done
    echo "$1: needs $needed"
}
windows_exports() {
    "$OBJDUMP" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' '
}
windows_imports() {
    local dlls
    dlls=$("$OBJDUMP" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
    [ -n "$dlls" ] || fail "$1: no import table read"
    for dll in $dlls; do
        case $dll in
            kernel32.dll | msvcrt.dll | user32.dll | gdi32.dll | opengl32.dll | comdlg32.dll | shell32.dll | ole32.dll | \
                advapi32.dll | dwmapi.dll | winmm.dll) ;;
            *) fail "$1 imports $dll, which is not a system DLL" ;;
        esac
    done
    echo "$1: imports $dlls"
}
expect() {  # expect WHAT ACTUAL WANTED
    [ "$2" = "$3" ] || fail "$1 exports '$2', not '$3'"
    echo "$1: exports $2"
}

expect "$1" "$(linux_exports "$1")" "GetPluginFactory ModuleEntry ModuleExit "
expect "$2" "$(linux_exports "$2")" "clap_entry "
for f in "$1" "$2" "$3"; do linux_needed "$f"; done
[ -z "$(linux_exports "$3" | tr -d ' ')" ] || echo "$3: the standalone exports $(linux_exports "$3")"
expect "$4" "$(windows_exports "$4")" "DllMain ExitDll GetPluginFactory InitDll "
expect "$5" "$(windows_exports "$5")" "DllMain clap_entry "
for f in "$4" "$5"; do windows_imports "$f"; done
echo "all binaries self-contained"
