#!/usr/bin/env python3
"""Export checks, run by ctest.

    check_exports.py tables --exports builds/gen3_exports.inc [--nm NM] (--library EXPORTS FILE)...
        Every library exports exactly what its exports column says: "proc"
        GuitarAirMixerProc alone; "proc+text" the entry and the string class,
        on Windows under the Microsoft names of the committed list (the two
        constants as data), on Linux under GCC's names.

    check_exports.py imports EXE DLL
        The program imports every name the DLL exports, and from that DLL
        nothing else.
"""
import argparse
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "msvc_exports"))
import pe  # noqa: E402

ENTRY = "GuitarAirMixerProc"


def committed(path):
    """(Microsoft names with their data flag, GCC names) of the committed list."""
    msvc, gcc = {}, set()
    pattern = re.compile(r'^JN_EXPORT\((\w+), "([^"]+)", "([^"]+)", "([^"]+)", ([01])\)$')
    for line in open(path):
        m = pattern.match(line.strip())
        if m:
            msvc[m.group(2)] = m.group(5) == "1"
            gcc.update(m.group(4).split())
    if len(msvc) != 62:
        sys.exit(f"{path}: {len(msvc)} exports, not 62")
    return msvc, gcc


def linux_exports(nm, path):
    out = subprocess.run([nm, "-D", "--defined-only", "--format=posix", path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return {line.split()[0]: line.split()[1] not in "TtWw" for line in out.splitlines() if line.strip()}


def report(name, got, want):
    """Compares two {name: is_data} maps; prints and returns the differences."""
    problems = [f"missing {n}" for n in sorted(set(want) - set(got))]
    problems += [f"unexpected {n}" for n in sorted(set(got) - set(want))]
    problems += [f"{n} should be {'data' if want[n] else 'code'}" for n in sorted(set(got) & set(want))
                 if want[n] is not None and got[n] != want[n]]
    print(f"{'FAILED' if problems else 'ok    '} {name}: {len(got)} exports")
    for p in problems:
        print(f"         {p}")
    return not problems


def tables(args):
    msvc, gcc = committed(args.exports)
    ok = True
    for column, path in args.library:
        windows = path.lower().endswith(".dll")
        got = dict(pe.read_exports(path)) if windows else linux_exports(args.nm, path)
        if column == "proc":
            want = {ENTRY: False}
        elif column == "proc+text":
            # On Linux the data flags are left to the ELF types (nm's letters differ by platform).
            want = dict(msvc) if windows else {**{n: None for n in gcc}, ENTRY: False}
        else:
            sys.exit(f"unknown exports column {column}")
        ok &= report(os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path), got, want)
    sys.exit(0 if ok else 1)


def imports(args):
    exported = {name for name, _ in pe.read_exports(args.dll)}
    dll = os.path.basename(args.dll).lower()
    imported = {k.lower(): v for k, v in pe.read_imports(args.exe).items()}.get(dll, [])
    ok = report(f"{os.path.basename(args.exe)} imports from {dll}", {n: None for n in imported},
                {n: None for n in exported})
    sys.exit(0 if ok else 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("tables")
    t.add_argument("--exports", required=True)
    t.add_argument("--nm", default="nm")
    t.add_argument("--library", nargs=2, action="append", metavar=("EXPORTS", "FILE"), required=True)
    i = sub.add_parser("imports")
    i.add_argument("exe")
    i.add_argument("dll")
    args = parser.parse_args()
    tables(args) if args.command == "tables" else imports(args)


if __name__ == "__main__":
    main()
