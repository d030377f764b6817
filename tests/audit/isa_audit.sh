#!/usr/bin/env bash
# Instruction-set audit of one 32-bit library (ELF or PE):
#   isa_audit.sh OBJDUMP LIBRARY FAMILY ENVIRONMENT
# FAMILY and ENVIRONMENT are the library's row in builds/libraries.cmake.
#
# In the kernel (GuitarAirMixerProc and every function it reaches by a
# direct call or jump inside the library):
#   Sse2Family   no x87 instruction; SSE only as scalar single and double
#                operations, conversions between them, register moves and
#                bitwise logic (zeroing, sign flips); nothing packed;
#   MixedFamily  no SSE2 instruction; SSE only as scalar single operations,
#                moves and bitwise logic; nothing packed;
#   X87Family    no SSE instruction, no MXCSR access;
#   every family: the arithmetic the family is made of is really there.
# In every function of the library (the kernel, the string class, the
# start-up code and whatever the linker took from libgcc or the C runtime):
#   Sse2Family   no x87 instruction; nothing beyond SSE2;
#   MixedFamily  nothing beyond SSE (no SSE2);
#   X87Family    no SSE instruction;
#   every family: no MMX or 3DNow! instruction; no access to the x87 control
#                word or environment; no MXCSR access at all when the
#                environment is LeaveEnvironment; FXSAVE (the
#                denormals-are-zero probe) only in builds whose environment
#                consults the probe.
# One exception, by name: mingw-w64's _fpreset (symbol __fpreset), one
# FNINIT, which its thread-support callback reaches only for a thread-attach
# notification; the runtime's TLS hooks hand that callback the process-attach
# and the detach notifications only, so it never runs.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OBJDUMP LIBRARY FAMILY ENVIRONMENT" >&2; exit 2; }
OBJDUMP=$1 LIBRARY=$2 FAMILY=$3 ENVIRONMENT=$4
# shellcheck source=binary.sh
. "$(dirname "$0")/binary.sh"

[ -f "$LIBRARY" ] || fail "no such file"
case "$FAMILY" in Sse2Family | MixedFamily | X87Family) ;; *) fail "unknown family $FAMILY" ;; esac
case "$ENVIRONMENT" in
    LeaveEnvironment | FlushToZero | FlushToZeroProbedDaz | FlushAndZeroDenormals) ;;
    *) fail "unknown environment $ENVIRONMENT" ;;
esac

# Classifies the lines of binary.sh's instruction_lines. Prints one line per
# violation and, at the end, "count <category> <n>" for the categories the
# positive checks need.
classify() {
    awk -F'\t' -v family="$1" -v scope="$2" -v environment="$ENVIRONMENT" '
    function violation(what) { printf "VIOLATION %s, %s at 0x%s: %s  (%s)\n", scope, $3, $1, $2, what; bad++ }
    {
        split($2, w, " "); m = w[1]; ops = substr($2, length(m) + 1)
        if (m ~ /^(rep|repz|repnz|lock|data16|addr16|cs|ds|es|ss|fs|gs|notrack|bnd)$/) { m = w[2]; ops = substr($2, index($2, m) + length(m)) }
        n++
        if (!($3 in functions)) { functions[$3] = 1; function_count++ }
        xmm = ops ~ /%[xyz]mm/
        mmx = ops ~ /(^|[^xyz])%mm[0-7]/ || m == "emms"
        amd3dnow = m == "femms" || m ~ /^pf/ || m ~ /^(pi2f[dw]|pf2i[dw]|pavgusb|pmulhrw|pswapd|prefetchw?)$/ && !xmm
        mxcsr = m ~ /^v?(ld|st)mxcsr$/ || m ~ /^(fxsave|fxrstor|xsave|xrstor)/
        fxsave = m ~ /^fxsave/
        x87 = m ~ /^f/ && m !~ /^(fxsave|fxrstor)/ && !amd3dnow || m == "wait" || m == "fwait"
        x87_control = m ~ /^f(n?stcw|ldcw|n?stenv|ldenv|n?init|n?save|rstor)/
        x87_arith = x87 && m ~ /^f(add|sub|mul|div|chs|abs|sqrt|prem|rndint|scale|i?(add|sub|mul|div))/
        sse_other = m ~ /^(sfence|lfence|mfence|clflush|movnti|maskmovq|movntq|prefetch(nta|t0|t1|t2))$/
        sse = xmm || m ~ /^v?(ld|st)mxcsr$/ || sse_other
        # SSE instructions of the first SSE generation that a scalar
        # single-precision kernel may use.
        sse1_scalar = m ~ /^(movss|addss|subss|mulss|divss|sqrtss|maxss|minss|rcpss|rsqrtss|comiss|ucomiss|cmp[a-z]*ss)$/ ||
                      m ~ /^(cvtsi2ssl?|cvtt?ss2sil?)$/
        sse1_move_logic = m ~ /^(movaps|movups|xorps|andps|andnps|orps)$/
        sse1_any = sse1_scalar || sse1_move_logic || m ~ /^(movlps|movhps|movhlps|movlhps|movmskps|movntps|unpck[lh]ps|shufps|cvtt?ps2pi|cvtpi2ps)$/ ||
                   m ~ /^(add|sub|mul|div|sqrt|max|min|rcp|rsqrt|cmp[a-z]*)ps$/ || m ~ /^v?(ld|st)mxcsr$/ || m ~ /^(sfence|maskmovq|movntq|prefetch(nta|t0|t1|t2))$/
        sse2_scalar = m ~ /^(movsd|addsd|subsd|mulsd|divsd|sqrtsd|maxsd|minsd|comisd|ucomisd|cmp[a-z]*sd|cvtss2sd|cvtsd2ss)$/ ||
                      m ~ /^(cvtsi2sdl?|cvtt?sd2sil?)$/
        sse2_move_logic = m ~ /^(movapd|movupd|xorpd|andpd|andnpd|orpd|movd|movq|movdqa|movdqu|pxor|pand|pandn|por)$/
        # Everything else SSE2 added: packed double, conversions, and the
        # integer operations on XMM registers.
        sse2_any = sse2_scalar || sse2_move_logic ||
                   m ~ /^(movlpd|movhpd|movmskpd|movntpd|unpck[lh]pd|shufpd|(add|sub|mul|div|sqrt|max|min|cmp[a-z]*)pd)$/ ||
                   m ~ /^(cvtdq2p[sd]|cvtt?pd2dq|cvtt?pd2pi|cvtpd2ps|cvtpi2pd|cvtt?ps2dq|cvtps2pd)$/ ||
                   m ~ /^(movq2dq|movdq2q|movntdq|movnti|maskmovdqu|clflush|lfence|mfence)$/ ||
                   m ~ /^(p(add|sub)([bwdq]|u?s[bw])|pmaddwd|pmulhu?w|pmullw|pmuludq|pcmp(eq|gt)[bwd]|pack(sswb|ssdw|uswb))$/ ||
                   m ~ /^(punpck[lh](bw|wd|dq|qdq)|ps(ll|rl)[wdq]|psra[wd]|ps[lr]ldq|pshuf(d|hw|lw)|pavg[bw]|pextrw|pinsrw)$/ ||
                   m ~ /^(pmaxsw|pmaxub|pminsw|pminub|pmovmskb|psadbw)$/
        sse2_double = m ~ /(sd|pd)$/ || m ~ /^cvtss2sd$/
        # The one instruction the audit accepts against its rules, by function.
        exempt = m == "fninit" && $3 == "__fpreset"

        if (mmx) violation("MMX")
        if (amd3dnow) violation("3DNow!")
        if (scope == "library") {
            if (exempt) { printf "EXCEPTION library, %s at 0x%s: %s  (never-run x87 reset of the runtime)\n", $3, $1, $2; next }
            if (mxcsr && environment == "LeaveEnvironment") violation("MXCSR access in a build that leaves MXCSR alone")
            if (fxsave && environment != "FlushToZeroProbedDaz" && environment != "FlushAndZeroDenormals")
                violation("FXSAVE: the denormals-are-zero probe in a build that does not consult it")
            if (x87_control) violation("x87 control word or environment access")
            if (family == "Sse2Family") {
                if (x87) violation("x87 instruction in the SSE2 family")
                if (sse && !(sse1_any || sse2_any)) violation("instruction beyond SSE2 in the SSE2 family")
            } else if (family == "MixedFamily") {
                if (sse && !sse1_any) violation("SSE2 instruction in the mixed family")
            } else {
                if (sse) violation("SSE instruction in the x87 family")
            }
            next
        }
        if (x87_control) violation("x87 control word or environment access")
        if (family == "Sse2Family") {
            if (x87) violation("x87 instruction in the SSE2 family")
            if (sse && !(sse1_scalar || sse1_move_logic || sse2_scalar || sse2_move_logic || m ~ /^v?(ld|st)mxcsr$/))
                violation(xmm ? "packed or unexpected SSE instruction in the SSE2 family" : "unexpected SSE instruction")
            if (sse2_scalar && m !~ /^(cvt|movsd|comisd|ucomisd)/) double_ops++
        } else if (family == "MixedFamily") {
            if (sse && !sse1_any) violation("SSE2 instruction in the mixed family")
            else if (sse && !(sse1_scalar || sse1_move_logic || m ~ /^v?(ld|st)mxcsr$/)) violation("packed SSE instruction in the mixed family")
        } else {
            if (sse) violation("SSE instruction in the x87 family")
            if (mxcsr) violation("MXCSR access in the x87 family")
        }
        if (x87_arith) x87_ops++
        if (m ~ /^(add|sub|mul|div)ss$/) single_ops++
        if (m ~ /^v?ldmxcsr$/) mxcsr_writes++
    }
    END {
        printf "count instructions %d\n", n
        printf "count functions %d\n", function_count
        printf "count violations %d\n", bad
        printf "count x87_arithmetic %d\n", x87_ops
        printf "count sse2_double_arithmetic %d\n", double_ops
        printf "count sse_single_arithmetic %d\n", single_ops
        printf "count mxcsr_writes %d\n", mxcsr_writes
    }'
}

count_of() { echo "$1" | awk -v c="$2" '$1 == "count" && $2 == c { print $3 }'; }

kernel=$(kernel_disassembly)
kernel_report=$(echo "$kernel" | classify "$FAMILY" kernel)
library_report=$(disassemble_all | classify "$FAMILY" library)

echo "$kernel_report" | grep '^VIOLATION' || true
echo "$library_report" | grep -E '^(VIOLATION|EXCEPTION)' || true

instructions=$(count_of "$kernel_report" instructions)
echo "$LIBRARY: $FAMILY, $ENVIRONMENT: kernel of $instructions instructions," \
     "$(count_of "$kernel_report" x87_arithmetic) x87 arithmetic," \
     "$(count_of "$kernel_report" sse2_double_arithmetic) SSE2 double arithmetic," \
     "$(count_of "$kernel_report" sse_single_arithmetic) SSE single arithmetic," \
     "$(count_of "$kernel_report" mxcsr_writes) MXCSR writes;" \
     "library of $(count_of "$library_report" instructions) instructions in" \
     "$(count_of "$library_report" functions) functions"

# Positive checks: the audit looked at a real kernel of the right family.
problems=()
[ "${instructions:-0}" -ge 200 ] || problems+=("the kernel has only ${instructions:-0} instructions: not the network")
[ "$(count_of "$library_report" instructions)" -gt "${instructions:-0}" ] ||
    problems+=("the library listing is no larger than the kernel: not the whole library")
case "$FAMILY" in
    Sse2Family) [ "$(count_of "$kernel_report" sse2_double_arithmetic)" -gt 0 ] || problems+=("no SSE2 double arithmetic in an SSE2 kernel") ;;
    MixedFamily)
        [ "$(count_of "$kernel_report" x87_arithmetic)" -gt 0 ] || problems+=("no x87 arithmetic in a mixed kernel")
        [ "$(count_of "$kernel_report" sse_single_arithmetic)" -gt 0 ] || problems+=("no SSE single arithmetic in a mixed kernel") ;;
    X87Family) [ "$(count_of "$kernel_report" x87_arithmetic)" -gt 0 ] || problems+=("no x87 arithmetic in an x87 kernel") ;;
esac
if [ "$ENVIRONMENT" = LeaveEnvironment ]; then
    [ "$(count_of "$kernel_report" mxcsr_writes)" -eq 0 ] || problems+=("MXCSR written by a build that leaves it alone")
else
    [ "$(count_of "$kernel_report" mxcsr_writes)" -gt 0 ] || problems+=("no MXCSR write in a build whose environment sets it")
fi

violations=$(( $(count_of "$kernel_report" violations) + $(count_of "$library_report" violations) ))
for p in "${problems[@]}"; do echo "PROBLEM: $p"; done
if [ "$violations" -gt 0 ] || [ "${#problems[@]}" -gt 0 ]; then
    fail "$violations instruction-set violations, ${#problems[@]} problems"
fi
echo "ok"
