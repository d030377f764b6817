#!/usr/bin/env bash
# The plugin's panel in a real host: jalv.gtk3 embedding the X11 UI, on an
# X server without a screen (run under with_xvfb.sh), with a JACK server of
# its own (dummy driver):
#   - the panel's binary exports lv2ui_descriptor alone and needs no shared
#     C++ runtime;
#   - the panel opens inside jalv's window at its size, and its screenshot
#     has the panel's content, not a blank;
#   - the wet knob dragged to the bottom with xdotool reaches the plugin:
#     the recorded output becomes the source alone;
#   - a preset chosen in the host (jalv --preset) shows in the panel: its
#     header (the preset's name) and its knobs are drawn otherwise than
#     with the default settings, and the picture above them too.
#   ui_test.sh BUNDLE WORK_DIR
set -euo pipefail
BUNDLE=$(realpath "$1") WORK=$2
URI=urn:guitar-air-mixer:lv2:ambience
export LV2_PATH=$(dirname "$BUNDLE")
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/jack_server.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/panel.sh"
jack_server_name air-lv2-ui "$WORK"
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run under with_xvfb.sh)" >&2; exit 1; }
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

# The panel's window: the one of the GUI's class, inside jalv's.
panel() { xdotool search --class "^GuitarAirMixer" 2>/dev/null | head -1; }
has_panel() { [ -n "$(panel)" ]; }

UI_BINARY=$BUNDLE/guitar_air_mixer_ui.so
defined=$(nm -D --defined-only "$UI_BINARY" | awk '{ print $3 }')
[ "$defined" = "lv2ui_descriptor" ] || fail "the panel's binary exports more than lv2ui_descriptor: $defined"
if readelf -d "$UI_BINARY" | grep NEEDED | grep -Eq 'libstdc\+\+|libgcc_s'; then
    fail "the panel's binary needs the shared C++ runtime: $(readelf -d "$UI_BINARY" | grep NEEDED)"
fi

jack_server_start

# jalv NAME [OPTIONS...]: the plugin with its panel, as JACK client NAME.
start_jalv() {
    local name=$1
    shift
    stdbuf -oL jalv.gtk3 --jack-name "$name" -x "$@" "$URI" >"$name.log" 2>&1 &
    app=$!
    pids+=($app)
    wait_within 1200 has_panel || { cat "$name.log" >&2; fail "no panel within 2 minutes"; }
    wid=$(panel)
    wait_for has_port "$name:out_r" || fail "jalv's ports did not come up"
}
stop_jalv() {
    kill -TERM "$app"
    wait_exit 300 "$app" || fail "jalv did not close within 30 s of SIGTERM"
    wait "$app" || true
}
# The panel's picture once it has rested (drawn, and the same in two
# screenshots in a row), in FILE.
rested() {
    local next=${1%.png}-next.png same=1
    import -window "$wid" "$next"
    [ -f "$1" ] && [ "$(colours "$next")" -gt 200 ] && [ "$(differing "$1" "$next" 760x440+0+0)" = 0 ] && same=0
    mv "$next" "$1"
    return $same
}
shot() {
    rm -f "$1"
    wait_for rested "$1" || fail "the panel did not rest (the same in two screenshots in a row)"
}
# Pixels that differ between two screenshots within GEOMETRY (WxH+X+Y).
differing() {
    convert "$1" -crop "$3" +repage a.png
    convert "$2" -crop "$3" +repage b.png
    { compare -metric AE a.png b.png null: 2>&1 || true; } | awk '{ printf "%d", $1 }'
}

start_jalv airui
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$geometry" = 760x440 ] || fail "the panel is $geometry, not 760x440"
shot default.png
echo "panel: $geometry, $(colours default.png) colours"

jack_sine_into airui:in_l airui:in_r
jack_record_start airui:out_l airui:out_r
# The drag once the recording holds the ambience it looks for before it;
# recorded on until its last second has none.
jack_record_until $((48000 * 13 / 10))
drag_wet_knob_off "$wid"
wait_for_ambience_gone recording.wav
jack_record_stop
check_wet_knob_off recording.wav
stop_jalv

start_jalv airpreset --preset "$URI:preset:hall-air"
shot hall-air.png
header=$(differing default.png hall-air.png 760x52+0+0)
picture=$(differing default.png hall-air.png 760x178+0+64)
knobs=$(differing default.png hall-air.png 760x186+0+254)
echo "hall-air against the defaults: $header pixels differ in the header, $picture in the picture, $knobs in the knobs"
[ "$header" -gt 0 ] || fail "the header does not show the preset"
[ "$picture" -gt 0 ] || fail "the picture does not show the preset's ambience"
[ "$knobs" -gt 0 ] || fail "the knobs do not show the preset's settings"
stop_jalv
echo "the panel opened in jalv, its knob reached the plugin, and the host's preset showed in it"
