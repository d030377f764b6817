#!/usr/bin/env bash
# The CLAP plugin's own window through the format host's gui mode (run
# under with_xvfb.sh): shown, resized to 1.5 times its size halfway, closed,
# while another thread processes audio through the instance; the screen
# shows the panel (a screenshot with content, not a blank) after the resize,
# and a knob dragged with xdotool before it reaches the host as parameter
# values from process(). With --wine the host is the Windows build and
# loads the Windows binary.
#   window_test.sh [--wine] HOST PLUGIN.clap WORK_DIR
set -euo pipefail
RUN=()
if [ "$1" = --wine ]; then RUN=(wine); shift; fi
HOST=$1 PLUGIN=$2 WORK=$3
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run under with_xvfb.sh)" >&2; exit 1; }
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() { echo "FAILED: $*" >&2; cat host.log >&2; exit 1; }

SECONDS_SHOWN=8
"${RUN[@]}" "$HOST" gui "$PLUGIN" "$SECONDS_SHOWN" 1 >host.log 2>&1 &
host=$!
# The first knob (its box starts at the panel's margin whatever the number
# of knobs sharing the width), dragged 100 units down before the resize.
for _ in $(seq 40); do
    wid=$(xdotool search --name '^Guitar Air Mixer$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "no window named Guitar Air Mixer"
sleep 0.5
x=30 y=342
xdotool mousemove --window "$wid" $x $y mousedown 1
for step in $(seq 1 10); do xdotool mousemove --window "$wid" $x $((y + 10 * step)); sleep 0.02; done
xdotool mouseup 1
# The resize comes at half time; the screenshot a little after it.
sleep $((SECONDS_SHOWN * 3 / 4 - 2))
import -window root screen.png
colours=$(identify -format %k screen.png)
status=0
wait "$host" || status=$?
cat host.log
echo "screenshot after the resize: $colours colours"
[ "$status" -eq 0 ] || fail "the host exited with status $status"
[ "$colours" -gt 200 ] || fail "the screen has $colours colours: no panel drawn"
echo "the window opened, resized and closed while the audio ran"
