# The plugin's panel driven as a user would, for the GUI tests that show it
# in a window of their own (the standalone) or in a host's (jalv):
#   drag_wet_knob_off WINDOW    drag the wet knob past the bottom of its travel
#   check_wet_knob_off WAV      the recording (the sine on its first two
#                               channels, the output on the next two) has
#                               ambience before the drag and none after it
# Sourced after jack_server.sh, whose fail it uses.

drag_wet_knob_off() {
    local wid=$1
    # The wet knob (the mix group's second of five; twelve knobs share the
    # width), dragged 300 units down: past the bottom of its travel, so off.
    local x=540 y=342 step
    xdotool mousemove --window "$wid" $x $y mousedown 1
    for step in $(seq 1 10); do xdotool mousemove --window "$wid" $x $((y + 30 * step)); sleep 0.02; done
    xdotool mouseup 1
}

check_wet_knob_off() {
    /usr/bin/python3 - "$1" <<'PY' || fail "the recording does not show the knob's move"
import sys
import numpy as np
import soundfile as sf
data, rate = sf.read(sys.argv[1], dtype="float32", always_2d=True)
source, out = data[:, :2].astype(np.float64), data[:, 2:].astype(np.float64)
if not np.all(np.isfinite(out)):
    sys.exit("non-finite output")
def ambience(a, b):
    return np.sqrt(np.mean((out[a:b] - source[a:b]) ** 2)), np.sqrt(np.mean(source[a:b] ** 2))
before, level = ambience(int(0.5 * rate), int(1.2 * rate))
after, _ = ambience(len(out) - rate, len(out))
print(f"ambience before the drag {20 * np.log10(max(before, 1e-30)):.1f} dBFS, "
      f"after {20 * np.log10(max(after, 1e-30)):.1f} dBFS (source {20 * np.log10(level):.1f} dBFS)")
if not (level * 0.01 < before < level):
    sys.exit("no ambience before the drag")
if after > level * 1e-5:
    sys.exit("the ambience is still there after the wet knob went to off")
PY
}
