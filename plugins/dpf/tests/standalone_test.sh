#!/usr/bin/env bash
# The JACK standalone under a JACK server of its own (the dummy driver, no
# sound card): a sine from jack_simple_client through it, jack_rec
# recording the source and the standalone's output together; the output is
# finite and carries the source plus its ambience; SIGTERM ends the
# standalone with status 0, and the server sees its client gone.
#   standalone_test.sh STANDALONE WORK_DIR
set -euo pipefail
APP=$(realpath "$1") WORK=$2
export JACK_DEFAULT_SERVER=air-dpf-$(printf '%s' "$(realpath -m "$WORK")" | cksum | cut -d' ' -f1)
export JACK_NO_AUDIO_RESERVATION=1
CLIENT="Guitar Air Mixer"
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"

pids=()
server=""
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
wait_for() {
    for _ in $(seq 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
has_port() { jack_lsp | grep -qx "$1"; }

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
server=$!
wait_for jack_lsp || fail "the JACK server did not start"

"$APP" >standalone.log 2>&1 &
app=$!
wait_for has_port "$CLIENT:audio_out_2" || fail "the standalone did not come up"
jack_simple_client airsine >sine.log 2>&1 &
pids+=($!)
wait_for has_port airsine:output2 || fail "the sine client did not come up"
jack_connect airsine:output1 "$CLIENT:audio_in_1"
jack_connect airsine:output2 "$CLIENT:audio_in_2"

jack_rec -f recording.wav -d 2 -b 32 airsine:output1 airsine:output2 "$CLIENT:audio_out_1" "$CLIENT:audio_out_2" \
    >rec.log 2>&1 &
rec=$!
pids+=($rec)
for _ in $(seq 300); do kill -0 "$rec" 2>/dev/null || break; sleep 0.1; done
kill -0 "$rec" 2>/dev/null && fail "jack_rec did not finish"
wait "$rec" || fail "jack_rec failed"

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
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the standalone did not quit within 10 s of SIGTERM"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the standalone exited with status $status"
wait_for sh -c "! jack_lsp | grep -q '^$CLIENT:'" || fail "the standalone's ports outlived it"
echo "the standalone processed the sine and quit cleanly"
