#!/usr/bin/env bash
# A plugin in Ardour 7 without its GUI: ardour7-lua on Ardour's own dummy
# audio backend, the engine running in the process (no sound card and no
# JACK server, which on a loaded machine lost Ardour's client in the middle
# of a step), puts the plugin on a stereo track (the LV2 on a mono track
# too, whose one channel must feed both inputs), sets parameters by name
# through Ardour's API and saves the session; a second ardour7-lua process
# loads it and finds them. A VST3 goes through Ardour's VST3 scanner first,
# as Ardour loads only what that has cached.
#   ardour_test.sh SESSION_LUA WORK_DIR LV2 BUNDLE URI
#   ardour_test.sh SESSION_LUA WORK_DIR VST3 BUNDLE
set -euo pipefail
SCRIPT=$(realpath "$1") WORK=$2 FORMAT=$3 BUNDLE=$(realpath "$4") ID=${5:-}
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() {
    echo "FAILED: $*" >&2
    for f in *.log; do echo "--- $f"; tail -30 "$f"; done >&2
    exit 1
}
# Ardour's configuration and its plugin caches stay in the work folder.
export HOME=$PWD/home XDG_CONFIG_HOME=$PWD/home/.config XDG_CACHE_HOME=$PWD/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

case $FORMAT in
    LV2)
        export LV2_PATH=$(dirname "$BUNDLE")
        ;;
    VST3)
        export VST3_PATH=$(dirname "$BUNDLE")
        LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner "$BUNDLE" >vst3-scan.log 2>&1 ||
            fail "Ardour's VST3 scanner failed on $BUNDLE"
        ID=$(grep -ho 'VST3Info uid="[0-9A-F]*"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i | head -1 | cut -d'"' -f2)
        [ -n "$ID" ] || fail "the scanner cached no VST3 class"
        ;;
    *) fail "unknown format $FORMAT" ;;
esac

# Values away from the defaults that a float holds exactly, by the names
# hosts show.
VALUES=(Size=12.5 Decay=1.75 Predelay=20 Highcut=6000 Wet=-8.5 Width=50)
timeout 120 ardour7-lua "$SCRIPT" save "$PWD/session" "$FORMAT" "$ID" "${VALUES[@]}" >save.log 2>&1 ||
    fail "$FORMAT: Ardour did not save a session with the plugin"
grep -q '^saved ' save.log || fail "$FORMAT: the save step did not finish"
timeout 120 ardour7-lua "$SCRIPT" check "$PWD/session" "${VALUES[@]}" >check.log 2>&1 ||
    fail "$FORMAT: the reloaded session does not have the parameters"
grep -E '^[A-Z][a-z]+ = ' check.log
echo "$FORMAT: Ardour restored ${#VALUES[@]} parameters after reloading the session"
