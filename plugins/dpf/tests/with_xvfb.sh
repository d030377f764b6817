#!/usr/bin/env bash
# Runs a command on an X server of its own without a screen: Xvfb picks a
# free display itself (-displayfd), so that runs started at the same time,
# from other test runs too, never race for one. It never resets (-noreset):
# by default an X server resets when its last client leaves, and the reset
# drops every client still in its connection handshake, so a program slow to
# connect (under valgrind, on a loaded machine) found no display while a
# test polled for its window with short-lived xdotool clients.
#   with_xvfb.sh COMMAND...
set -euo pipefail
dir=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 number <"$dir/display" || { echo "FAILED: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number
"$@"
