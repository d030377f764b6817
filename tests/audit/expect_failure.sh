#!/usr/bin/env bash
# Runs an audit that must fail, and checks that it reports every expected
# finding:   expect_failure.sh -e PATTERN [-e PATTERN ...] -- COMMAND [ARG ...]
# It passes only if COMMAND exits non-zero and its output matches each
# PATTERN (grep -E), so an audit that fails for an unrelated reason (a
# missing file, a crash) does not count as having found the fault.
set -uo pipefail
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    [ "$1" = "-e" ] && [ $# -ge 2 ] || { echo "usage: $0 -e PATTERN ... -- COMMAND ..." >&2; exit 2; }
    patterns+=("$2")
    shift 2
done
[ "${1:-}" = "--" ] && [ $# -ge 2 ] && [ "${#patterns[@]}" -gt 0 ] || { echo "usage: $0 -e PATTERN ... -- COMMAND ..." >&2; exit 2; }
shift
output=$("$@" 2>&1)
status=$?
echo "$output"
echo "---"
if [ "$status" -eq 0 ]; then
    echo "EXPECTED FAILURE: the audit passed on a library that breaks its rules"
    exit 1
fi
missing=0
for p in "${patterns[@]}"; do
    # A here-string, not a pipe: grep -q stops at the first match, and a writer
    # cut off by that would fail the pipeline under pipefail.
    if grep -Eq -- "$p" <<<"$output"; then
        echo "found as expected: $p"
    else
        echo "NOT FOUND: $p"
        missing=1
    fi
done
exit "$missing"
