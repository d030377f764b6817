#!/usr/bin/env bash
# The CLAP plugin's own window through the format host's gui mode (run
# under with_xvfb.sh): shown, resized to 1.5 times its size, closed, while
# another thread processes audio through the instance; a knob dragged with
# xdotool reaches the host as parameter values from process(), and the
# screen shows the panel (a screenshot with content, not a blank) at its
# new size. The host does each step when this script asks (a file in the
# work folder) and prints it once done; the script waits for what the host
# printed and for what the X server shows, never for a time, so that a slow
# start (wine's, on a loaded machine) takes longer but passes. With --wine
# the host is the Windows build and loads the Windows binary.
#   window_test.sh [--wine] HOST PLUGIN.clap WORK_DIR
set -euo pipefail
RUN=()
if [ "$1" = --wine ]; then RUN=(wine); shift; fi
HOST=$1 PLUGIN=$2 WORK=$3
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run under with_xvfb.sh)" >&2; exit 1; }
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() { echo "FAILED: $*" >&2; cat host.log >&2; exit 1; }

# Waits up to $1 tenths of a second for a command to succeed while the host
# runs (it ends only once asked to close: before that, its end is a failure).
await() {
    local n=$1
    shift
    for _ in $(seq "$n"); do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$host" 2>/dev/null || fail "the host ended early"
        sleep 0.1
    done
    return 1
}
window() { xdotool search --name '^Guitar Air Mixer$' 2>/dev/null | head -1; }
has_window() { [ -n "$(window)" ]; }
viewable() { xwininfo -id "$wid" | grep -q 'Map State: IsViewable'; }
# What the host printed, without the Windows build's carriage returns.
output() { tr -d '\r' <host.log; }
printed() { output | grep -q "^$1"; }
geometry() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p'; }
has_geometry() { [ "$(geometry)" = "$1" ]; }
drawn() {
    import -window root screen.png
    [ "$(identify -format %k screen.png)" -gt 200 ]
}

"${RUN[@]}" "$HOST" gui "$PLUGIN" 1 >host.log 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null || true' EXIT
await 1200 has_window || fail "no window named Guitar Air Mixer within 2 minutes"
wid=$(window)
await 600 viewable || fail "the window was not mapped within a minute"
size=$(output | sed -n 's/^shown //p')
[ -n "$size" ] || fail "the host did not report the window shown"
# The first knob (its box starts at the panel's margin whatever the number
# of knobs sharing the width), dragged 100 units down before the resize.
x=30 y=342
xdotool mousemove --window "$wid" $x $y mousedown 1
for step in $(seq 1 10); do xdotool mousemove --window "$wid" $x $((y + 10 * step)); sleep 0.02; done
xdotool mouseup 1
await 600 printed edits || fail "the knob's edits did not reach the host within a minute"

touch resize
await 600 printed 'resized to' || fail "the host did not resize within a minute"
output | grep -q '^resized to [0-9]*x[0-9]*$' || fail "the plugin refused the resize"
wanted=$(output | sed -n 's/^resized to //p')
await 600 has_geometry "$wanted" || fail "the window is $(geometry), not $wanted"
await 600 drawn || fail "the screen has $(identify -format %k screen.png) colours: no panel drawn"
colours=$(identify -format %k screen.png)

touch close
for _ in $(seq 1200); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not close within 2 minutes of the request"
status=0
wait "$host" || status=$?
cat host.log
echo "window shown at $size, $wanted after the resize; screenshot: $colours colours"
[ "$status" -eq 0 ] || fail "the host exited with status $status"
echo "the window opened, took the knob's drag, resized and closed while the audio ran"
