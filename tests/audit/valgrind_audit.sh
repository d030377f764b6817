#!/usr/bin/env bash
# Decoding audit of one x86-64 library:   valgrind_audit.sh OBJDUMP LIBRARY
# The x86-64 libraries run under valgrind: the GUI's leak test draws the
# impulse response through the kernel under memcheck, and ./run bench counts
# the kernel's instructions with callgrind. Valgrind 3.19 cannot decode the
# register form of VEX-encoded MOVQ with opcode D6 (66 0F D6, ModRM mod 11),
# which the assembler writes for a move from xmm8-xmm15 to xmm0-xmm7, and
# stops the program there. The audit fails on every such instruction in the
# library, so that a change of register allocation in the AVX-built code is
# seen here and not as a crash under valgrind.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OBJDUMP LIBRARY" >&2; exit 2; }
OBJDUMP=$1 LIBRARY=$2
# shellcheck source=binary.sh
. "$(dirname "$0")/binary.sh"

[ -f "$LIBRARY" ] || fail "no such file"
listing=$("$OBJDUMP" -d "$LIBRARY") || fail "objdump failed"
instructions=$(grep -cE '^ +[0-9a-f]+:' <<<"$listing" || true)
[ "$instructions" -ge 200 ] || fail "only $instructions instructions: not a library's code"
# Two-byte VEX (C5, then R vvvv=1111 L=0 pp=01) or three-byte VEX (C4, the
# RXB/map byte, then W vvvv=1111 L=0 pp=01), opcode D6, ModRM C0-FF.
found=$(grep -E $'\t''(c5 [7f]9|c4 [0-9a-f]{2} [7f]9) d6 [c-f][0-9a-f] ' <<<"$listing" || true)
if [ -n "$found" ]; then
    echo "$found" | sed 's/^/VIOLATION register-form VEX MOVQ (66 0F D6) that valgrind cannot decode: /'
    fail "$(grep -c . <<<"$found") instructions valgrind cannot decode"
fi
echo "$LIBRARY: $instructions instructions, none that valgrind cannot decode"
echo "ok"
