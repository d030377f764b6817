# Sourced by the tests that run programs on a JACK server of their own (the
# dummy driver, no sound card), most with a sine through the program and
# jack_rec recording both. The test works in its work folder; its programs
# write NAME.log there, and fail prints the end of each.
#   jack_server_name PREFIX WORK_DIR   choose the server's name (before cd)
#   jack_server_start                  start it, wait until it answers
#   pids+=($!)                         stopped on exit, last started first
#   fail MESSAGE                       report, print the logs, exit 1
#   jack_sine_into IN_L IN_R           a sine client (airsine) feeding them
#   jack_record SECONDS PORT...        record the sine and PORT... in the
#                                      background to recording.wav
#   jack_record_wait                   wait until it has, or fail
#   jack_record_start PORT...          the same with no set length: for a
#                                      test whose steps take what they take
#   jack_recorded                      the frames the file holds so far
#   jack_record_until FRAMES           wait until it holds FRAMES, or fail
#   jack_record_after FRAMES           wait until it holds FRAMES more
#                                      than were surely recorded by now
#   jack_record_stop                   end it; the file keeps what it holds
#   wait_for COMMAND... / wait_within TENTHS COMMAND...
#   wait_exit TENTHS PID               true once PID has ended
#   has_port PORT

pids=()
server=""
# Clients first, each waited for, then the server, so that it can see them
# gone and unregister before it exits.
jack_server_cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
}
trap jack_server_cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    for f in *.log; do echo "--- $f"; tail -30 "$f"; done >&2
    exit 1
}

# Waits up to $1 tenths of a second for a command to succeed.
wait_within() {
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
# Waits up to 30 s (slow machines).
wait_for() { wait_within 300 "$@"; }

wait_exit() {
    for _ in $(seq "$1"); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
    ! kill -0 "$2" 2>/dev/null
}

has_port() { jack_lsp | grep -qx "$1"; }

# One server name per work folder: JACK's registry holds a few servers only,
# and a server that died without unregistering is taken over under the
# same name.
jack_server_name() {
    JACK_DEFAULT_SERVER=$1-$(printf '%s' "$(realpath -m "$2")" | cksum | cut -d' ' -f1)
    export JACK_DEFAULT_SERVER JACK_NO_AUDIO_RESERVATION=1
}

# Synchronous (--sync): each cycle waits for every client to finish, up to
# ten times the client timeout (2 s), so that a client a loaded machine
# holds back delays the audio but never leaves a cycle's buffers half
# written: the tests compare recorded channels sample for sample.
jack_server_start() {
    jackd --no-realtime --sync --timeout 2000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
    server=$!
    wait_for jack_lsp || fail "the JACK server did not start"
}

jack_sine_into() {
    jack_simple_client airsine >sine.log 2>&1 &
    pids+=($!)
    wait_for has_port airsine:output2 || fail "the sine client did not come up"
    jack_connect airsine:output1 "$1"
    jack_connect airsine:output2 "$2"
}

jack_record() {
    local seconds=$1
    shift
    jack_rec -f recording.wav -d "$seconds" -b 32 airsine:output1 airsine:output2 "$@" >rec.log 2>&1 &
    rec=$!
    pids+=($rec)
}

jack_record_wait() {
    wait_exit 300 "$rec" || fail "jack_rec did not finish"
    wait "$rec" || fail "jack_rec failed"
}

# A recording that runs until jack_record_stop (ten minutes at most). Its
# ring buffer of 65536 frames (1.4 s) rides out a disk thread that a
# loaded machine holds back; the file lags what was recorded by at most
# that much.
rec_ring=65536
jack_record_start() {
    rec_channels=$((2 + $#))
    jack_rec -f recording.wav -d 600 -b 32 -B "$rec_ring" airsine:output1 airsine:output2 "$@" >rec.log 2>&1 &
    rec=$!
    pids+=($rec)
}
# The file's frames: 32-bit samples after its 44-byte header.
jack_recorded() {
    local size
    size=$(stat -c %s recording.wav 2>/dev/null || echo 0)
    echo $(((size > 44 ? size - 44 : 0) / (4 * rec_channels)))
}
has_recorded() { [ "$(jack_recorded)" -ge "$1" ]; }
jack_record_until() {
    wait_for has_recorded "$1" || fail "the recording did not reach $1 frames"
}
jack_record_after() {
    jack_record_until $(($(jack_recorded) + rec_ring + $1))
}
# jack_rec ends on SIGTERM without closing the file; libsndfile reads such
# a WAV file to its end.
jack_record_stop() {
    kill -TERM "$rec"
    wait_exit 300 "$rec" || fail "jack_rec did not stop"
    wait "$rec" || fail "jack_rec failed"
}
