#!/usr/bin/env bash
# The GUI of the JACK standalone on an X server without a screen (run
# under with_xvfb.sh), with a JACK server of its own (dummy driver):
#   gui_test.sh panel STANDALONE WORK_DIR
#       the window opens at its size; its screenshot (WORK_DIR/panel.png)
#       has the panel's content, not a blank; the wet knob dragged to the
#       bottom with xdotool reaches the DSP (the recorded output becomes the
#       source alone); the window resized twice while audio runs leaves no
#       gap in the output; SIGTERM closes it with status 0
#   gui_test.sh leaks STANDALONE WORK_DIR SUPPRESSIONS
#       the same window opened and closed under valgrind: no memory
#       definitely lost but the GL and X client libraries' own
set -euo pipefail
MODE=$1 APP=$(realpath "$2") WORK=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/jack_server.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/panel.sh"
jack_server_name air-dpf "$WORK"
CLIENT="Guitar Air Mixer"
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run under with_xvfb.sh)" >&2; exit 1; }
[ "$MODE" = leaks ] && SUPPRESSIONS=$(realpath "$4")
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

window() { xdotool search --name "^$CLIENT\$" | head -1; }
has_window() { [ -n "$(window)" ]; }
RATE=48000

jack_server_start

if [ "$MODE" = leaks ]; then
    valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=9 --keep-debuginfo=yes \
        --suppressions="$SUPPRESSIONS" "$APP" >valgrind.log 2>&1 &
else
    "$APP" >standalone.log 2>&1 &
fi
app=$!
pids+=($app)
# Under valgrind on a loaded machine the window takes a while.
wait_within 2400 has_window || fail "no window within 4 minutes"
wid=$(window)
wait_for has_port "$CLIENT:audio_out_2" || fail "the standalone's ports did not come up"

close_app() {
    kill -TERM "$app"
    wait_exit 600 "$app" || fail "the standalone did not close within 60 s of SIGTERM"
    status=0
    wait "$app" || status=$?
}

if [ "$MODE" = leaks ]; then
    sleep 2
    close_app
    grep -E 'definitely lost|ERROR SUMMARY' valgrind.log || true
    [ "$status" -eq 0 ] || fail "valgrind reports status $status (9: memory definitely lost)"
    echo "the GUI opened and closed with no memory lost"
    exit 0
fi

geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$geometry" = 760x440 ] || fail "the window is $geometry, not 760x440"
wait_for panel_drawn "$wid" panel.png || fail "the screenshot has $(colours panel.png) colours: blank or nearly"
echo "screenshot: $geometry, $(colours panel.png) colours"

jack_sine_into "$CLIENT:audio_in_1" "$CLIENT:audio_in_2"
jack_record_start "$CLIENT:audio_out_1" "$CLIENT:audio_out_2"
# The drag once the recording holds the ambience it looks for before it.
jack_record_until $((RATE * 13 / 10))
drag_wet_knob_off "$wid"
import -window "$wid" panel-wet-off.png
# Larger, then back, while the audio runs.
xdotool windowsize "$wid" 1140 660
sleep 0.5
import -window "$wid" panel-large.png
xdotool windowsize "$wid" 760 440
# Recorded on until its last second has no ambience (the knob's move
# reached the DSP).
wait_for_ambience_gone recording.wav
jack_record_stop

check_wet_knob_off recording.wav
/usr/bin/python3 - recording.wav <<'PY' || fail "the output fell silent while the window changed"
import sys
import numpy as np
import soundfile as sf
data, rate = sf.read(sys.argv[1], dtype="float32", always_2d=True)
source, out = data[:, :2], data[:, 2:]
# No gap: wherever the source sounds, so does the output (the ambience
# alone never cancels the dry sine for 5 ms at a time).
loud = np.abs(source).max(axis=1) > 0.01
silent = np.abs(out).max(axis=1) < 1e-6
run = 0
for gap in loud & silent:
    run = run + 1 if gap else 0
    if run >= int(0.005 * rate):
        sys.exit("the output fell silent while the source played")
PY
close_app
[ "$status" -eq 0 ] || fail "the standalone exited with status $status"
echo "the GUI showed the panel, its knob reached the DSP, and it closed cleanly"
