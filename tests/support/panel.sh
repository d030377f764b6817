# The plugin's panel driven as a user would, for the GUI tests that show it
# in a window of their own (the standalone) or in a host's (jalv):
#   drag_wet_knob_off WINDOW    drag the wet knob past the bottom of its travel
#   check_wet_knob_off WAV      the recording (the sine on its first two
#                               channels, the output on the next two) has
#                               ambience before the drag and none after it
#   wait_for_ambience_gone WAV  while it records: wait until its last second
#                               has none
#   panel_drawn WINDOW FILE     its screenshot in FILE has content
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

# The recording's ambience (output minus source) before the drag (0.5 s to
# 1.2 s in) and in its last second, against the source's level. With
# "gone", only whether the last second has none.
wet_knob_ambience() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np
import soundfile as sf
mode, path = sys.argv[1], sys.argv[2]
data, rate = sf.read(path, dtype="float32", always_2d=True)
source, out = data[:, :2].astype(np.float64), data[:, 2:].astype(np.float64)
if len(out) < 2 * rate:
    sys.exit("less than two seconds recorded")
if not np.all(np.isfinite(out)):
    sys.exit("non-finite output")
def ambience(a, b):
    return np.sqrt(np.mean((out[a:b] - source[a:b]) ** 2)), np.sqrt(np.mean(source[a:b] ** 2))
after, level = ambience(len(out) - rate, len(out))
if mode == "gone":
    sys.exit(0 if level > 1e-3 and after <= level * 1e-5 else 1)
before, level = ambience(int(0.5 * rate), int(1.2 * rate))
print(f"ambience before the drag {20 * np.log10(max(before, 1e-30)):.1f} dBFS, "
      f"after {20 * np.log10(max(after, 1e-30)):.1f} dBFS (source {20 * np.log10(level):.1f} dBFS)")
if not (level * 0.01 < before < level):
    sys.exit("no ambience before the drag")
if after > level * 1e-5:
    sys.exit("the ambience is still there after the wet knob went to off")
PY
}

check_wet_knob_off() {
    wet_knob_ambience check "$1" || fail "the recording does not show the knob's move"
}

# While the recording runs (jack_record_start): wait until its last second
# has no ambience, the knob's move having reached the DSP, or fail.
wait_for_ambience_gone() {
    wait_for wet_knob_ambience gone "$1" || fail "the ambience did not go after the drag"
}

# The panel's screenshot in FILE has its content, not a blank: for
# wait_for, as a panel just shown may not have drawn yet.
panel_drawn() {
    import -window "$1" "$2"
    [ "$(colours "$2")" -gt 200 ]
}
colours() { identify -format %k "$1" 2>/dev/null || echo 0; }
