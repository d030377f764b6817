#!/usr/bin/env bash
# The plugin in a real-time host: jalv under a JACK server of its own (the
# dummy driver, no sound card), a sine from jack_simple_client through it,
# jack_rec recording the source and the plugin's output together. The
# ambience starts off and comes on with a preset chosen at jalv's prompt
# while audio runs, the way the README shows; check_audio.py checks the
# recording.
#   jalv_test.sh BUNDLE CHECK_AUDIO_PY WORK_DIR
set -euo pipefail
BUNDLE=$(realpath "$1") CHECK=$(realpath "$2") WORK=$3
URI=urn:guitar-air-mixer:lv2:ambience
export LV2_PATH=$(dirname "$BUNDLE")
# One server name per work folder: JACK's registry holds a few servers only,
# and a server that died without unregistering is taken over under the
# same name.
export JACK_DEFAULT_SERVER=air-lv2-$(printf '%s' "$(realpath -m "$WORK")" | cksum | cut -d' ' -f1)
export JACK_NO_AUDIO_RESERVATION=1
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

pids=()
server=""
# Clients first, each waited for, then the server, so that it can see them
# gone and unregister before it exits.
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    for f in *.log; do echo "--- $f"; tail -20 "$f"; done >&2
    exit 1
}
# Waits up to 30 s (slow machines) for a command to succeed.
wait_for() {
    for _ in $(seq 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
has_port() { jack_lsp | grep -qx "$1"; }

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
server=$!
wait_for jack_lsp || fail "the JACK server did not start"

mkfifo commands
sleep 600 >commands &
pids+=($!)
# Line-buffered, so that the log shows what jalv printed while it runs.
stdbuf -oL jalv -n airtest -c wet=-60 "$URI" <commands >jalv.log 2>&1 &
pids+=($!)
exec 3>commands
wait_for has_port airtest:out_r || fail "jalv did not come up"

jack_simple_client airsine >sine.log 2>&1 &
pids+=($!)
wait_for has_port airsine:output2 || fail "the sine client did not come up"
jack_connect airsine:output1 airtest:in_l
jack_connect airsine:output2 airtest:in_r

jack_rec -f recording.wav -d 3 -b 32 airsine:output1 airsine:output2 airtest:out_l airtest:out_r >rec.log 2>&1 &
rec=$!
pids+=($rec)
# The change comes once the recording holds a second of signal.
record_bytes() { [ "$(stat -c %s recording.wav 2>/dev/null || echo 0)" -gt $((48000 * 16)) ]; }
wait_for record_bytes || fail "nothing was recorded"
# jalv 1.6's `preset URI` finds a preset only once `presets` has loaded
# the presets' data; alone it changes nothing.
echo presets >&3
echo "preset $URI:preset:hall-air" >&3
for _ in $(seq 300); do kill -0 "$rec" 2>/dev/null || break; sleep 0.1; done
kill -0 "$rec" 2>/dev/null && fail "jack_rec did not finish"
wait "$rec" || fail "jack_rec failed"
/usr/bin/python3 "$CHECK" live recording.wav || fail "the recording does not show the change"
grep -q '^predelay = 22\.0*$' jalv.log || fail "jalv did not show the preset's pre-delay (22 ms)"
echo "jalv ran the plugin and took a preset while running"
