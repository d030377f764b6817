#!/usr/bin/env bash
# The JACK standalone under a JACK server of its own (the dummy driver, no
# sound card): a sine from jack_simple_client through it, jack_rec
# recording the source and the standalone's output together; the output is
# finite and carries the source plus its ambience; SIGTERM ends the
# standalone with status 0, and the server sees its client gone.
#   standalone_test.sh STANDALONE WORK_DIR
set -euo pipefail
APP=$(realpath "$1") WORK=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/jack_server.sh"
jack_server_name air-dpf "$WORK"
CLIENT="Guitar Air Mixer"
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

jack_server_start

"$APP" >standalone.log 2>&1 &
app=$!
pids+=($app)
wait_for has_port "$CLIENT:audio_out_2" || fail "the standalone did not come up"
jack_sine_into "$CLIENT:audio_in_1" "$CLIENT:audio_in_2"

jack_record 2 "$CLIENT:audio_out_1" "$CLIENT:audio_out_2"
jack_record_wait

/usr/bin/python3 - recording.wav <<'PY' || fail "the recording does not show the ambience"
import sys
import numpy as np
import soundfile as sf
data, rate = sf.read(sys.argv[1], dtype="float32", always_2d=True)
source, out = data[:, :2].astype(np.float64), data[:, 2:].astype(np.float64)
# The last second: the sine is running and the ambience has built up.
source, out = source[-rate:], out[-rate:]
if not np.all(np.isfinite(out)):
    sys.exit("non-finite output")
level = np.sqrt(np.mean(source ** 2))
ambience = np.sqrt(np.mean((out - source) ** 2))
print(f"source {20 * np.log10(level):.1f} dBFS, output minus source {20 * np.log10(max(ambience, 1e-30)):.1f} dBFS")
# The default settings: dry at 0 dB, ambience 12 dB down, so what the
# standalone adds lies well above zero and well below the source.
if level < 1e-3 or not (level * 0.01 < ambience < level):
    sys.exit("the standalone's output is not the source with its ambience")
PY

kill -TERM "$app"
wait_exit 100 "$app" || fail "the standalone did not quit within 10 s of SIGTERM"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the standalone exited with status $status"
wait_for sh -c "! jack_lsp | grep -q '^$CLIENT:'" || fail "the standalone's ports outlived it"
echo "the standalone processed the sine and quit cleanly"
