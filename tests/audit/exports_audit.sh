#!/usr/bin/env bash
# Exports and imports audit of one library (PE DLL or ELF shared object):
#   exports_audit.sh OBJDUMP LIBRARY GENERATION EXPORTS
# GENERATION and EXPORTS are the library's row in builds/libraries.cmake.
#
# Exports: a "proc" row, and every first- and second-generation library,
# exports GuitarAirMixerProc and nothing else; any other row exports at
# least GuitarAirMixerProc.
# Imports: a DLL imports from KERNEL32.dll and msvcrt.dll only, and nothing
# that loads another module or starts a process; an ELF library needs only
# the C library, the maths library and the dynamic loader (no libstdc++, no
# libgcc_s) and imports no dynamic loading function.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OBJDUMP LIBRARY GENERATION EXPORTS" >&2; exit 2; }
OBJDUMP=$1 LIBRARY=$2 GENERATION=$3 EXPORTS=$4
# shellcheck source=binary.sh
. "$(dirname "$0")/binary.sh"

[ -f "$LIBRARY" ] || fail "no such file"
problems=()

names=$(exported_names)
echo "exports: $(echo "$names" | tr '\n' ' ')"
[ -n "$names" ] || fail "no exported names found"
if [ "$EXPORTS" = proc ] || [ "$GENERATION" -le 2 ]; then
    [ "$names" = GuitarAirMixerProc ] || problems+=("exports must be exactly GuitarAirMixerProc")
else
    grep -qx GuitarAirMixerProc <<<"$names" || problems+=("GuitarAirMixerProc is not exported")
fi
# The entry is a function in the library's code, not a data export or a forwarder.
export_address GuitarAirMixerProc >/dev/null

case "$(binary_format)" in
    pe)
        # "DLL Name:" opens each import directory entry; the indented
        # "hint name" lines below it are the functions taken from it.
        imports=$("$OBJDUMP" -p "$LIBRARY" | awk '
            /^The Import Tables/ { on = 1; next }
            /^The Export Tables|^There is an export table|^PE File Base Relocations/ { on = 0 }
            on && /DLL Name:/ { dll = $NF; print "dll", dll; next }
            on && dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print "function", dll, $NF }')
        dlls=$(echo "$imports" | awk '$1 == "dll" { print $2 }')
        echo "imports from: $(echo "$dlls" | tr '\n' ' ')"
        [ -n "$dlls" ] || fail "no import directory found (every DLL imports from KERNEL32.dll)"
        for dll in $dlls; do
            case "${dll,,}" in
                kernel32.dll | msvcrt.dll) ;;
                *) problems+=("imports from $dll") ;;
            esac
        done
        functions=$(echo "$imports" | awk '$1 == "function" { print $2 ":" $3 }')
        [ -n "$functions" ] || fail "no imported functions found"
        for f in $functions; do
            case "${f#*:}" in
                LoadLibrary* | LoadPackagedLibrary | LoadModule | LdrLoadDll | \
                CreateProcess* | WinExec | ShellExecute* | _spawn* | _exec* | system | _wsystem)
                    problems+=("imports $f, which loads another module or starts a process") ;;
            esac
        done
        ;;
    elf)
        headers=$("$OBJDUMP" -p "$LIBRARY")
        grep -q '^Dynamic Section:' <<<"$headers" || fail "no dynamic section found"
        # The kernel calls no library function, so needing nothing is fine.
        needed=$(echo "$headers" | awk '$1 == "NEEDED" { print $2 }')
        echo "needs: ${needed:-nothing}" | tr '\n' ' '; echo
        for lib in $needed; do
            case "$lib" in
                libc.so.* | libm.so.* | ld-linux.so.* | ld-linux-x86-64.so.*) ;;
                *) problems+=("needs $lib") ;;
            esac
        done
        undefined=$("$OBJDUMP" -T "$LIBRARY" | awk '/\*UND\*/ { print $NF }')
        for sym in $undefined; do
            case "$sym" in
                dlopen* | dlmopen* | __libc_dlopen* | _dl_open* | execv* | execl* | posix_spawn* | system | fork | vfork | clone*)
                    problems+=("imports $sym, which loads another library or starts a process") ;;
            esac
        done
        ;;
esac

for p in "${problems[@]}"; do echo "PROBLEM: $p"; done
[ "${#problems[@]}" -eq 0 ] || fail "${#problems[@]} export or import problems"
echo "ok"
