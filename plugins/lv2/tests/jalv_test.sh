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
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/jack_server.sh"
jack_server_name air-lv2 "$WORK"
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

jack_server_start

mkfifo commands
sleep 600 >commands &
pids+=($!)
# Line-buffered, so that the log shows what jalv printed while it runs.
stdbuf -oL jalv -n airtest -c wet=-60 "$URI" <commands >jalv.log 2>&1 &
pids+=($!)
exec 3>commands
wait_for has_port airtest:out_r || fail "jalv did not come up"

jack_sine_into airtest:in_l airtest:in_r

jack_record_start airtest:out_l airtest:out_r
# The change comes once the recording holds a second of signal.
jack_record_until 48000
# jalv 1.6's `preset URI` finds a preset only once `presets` has loaded
# the presets' data; alone it changes nothing.
echo presets >&3
echo "preset $URI:preset:hall-air" >&3
# jalv prints the preset's values once the plugin has them; a second and a
# half recorded after that, for the ambience to build up.
wait_for grep -q '^predelay = 22\.0*$' jalv.log || fail "jalv did not show the preset's pre-delay (22 ms)"
jack_record_after $((48000 * 3 / 2))
jack_record_stop
/usr/bin/python3 "$CHECK" live recording.wav || fail "the recording does not show the change"
echo "jalv ran the plugin and took a preset while running"
