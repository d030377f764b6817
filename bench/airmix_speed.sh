#!/usr/bin/env bash
# ./run bench, after the build: the real-time factor of `airmix render` on a
# long file, on one core, and its peak memory on a short and a long file
# (a streaming render needs the same memory for both).
#   AIR_BENCH_AIRMIX_ROUNDS  renders of the long file (default 5; the median counts)
set -euo pipefail
cd "$(dirname "$0")/.."
AIRMIX=build/linux-x86_64/tools/airmix
OUT=build/bench/airmix
ROUNDS=${AIR_BENCH_AIRMIX_ROUNDS:-5}
LONG_S=600
SHORT_S=60
TARGET=550
# The last core: the least likely to be taken by the system.
CORE=$(($(nproc) - 1))

say() { printf '\033[1m%s\033[0m\n' "$*" >&2; }

[ -x "$AIRMIX" ] || { say "$AIRMIX is missing: build first (./run build)"; exit 1; }
mkdir -p "$OUT"
trap 'rm -f "$OUT"/*.wav' EXIT
# Pink noise at -10 dBFS, 24-bit stereo at 48 kHz, the same every time.
for s in "$SHORT_S" "$LONG_S"; do
    sox -R -q -n -r 48000 -c 2 -b 24 "$OUT/in-$s.wav" synth "$s" pinknoise vol 0.3
done

# Prints "<microseconds of wall time> <peak resident KiB> <CPU seconds>" of
# one render. CPU time (user and system) is printed beside the wall time:
# on a shared machine the wall time also counts other programs' turns.
render() {
    local input=$1 start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$OUT/rss" taskset -c "$CORE" "$AIRMIX" render "$input" "$OUT/out.wav" \
        --format pcm24 --quiet
    end=$(date +%s%N)
    rm -f "$OUT/out.wav"
    echo "$(( (end - start) / 1000 )) $(awk '{ print $1, $2 + $3 }' "$OUT/rss")"
}

say "airmix render of a ${LONG_S} s file on core $CORE, $ROUNDS rounds"
: >"$OUT/long.tsv"
for _ in $(seq "$ROUNDS"); do render "$OUT/in-$LONG_S.wav" >>"$OUT/long.tsv"; done
short=$(render "$OUT/in-$SHORT_S.wav")

awk -v audio="$LONG_S" -v target="$TARGET" -v short="$short" -v rounds="$ROUNDS" -v short_s="$SHORT_S" '
    function median(v, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return v[int((n + 1) / 2)]
    }
    { wall[NR] = $1 / 1e6; rss = $2 > rss ? $2 : rss; cpu[NR] = $3 }
    END {
        w = median(wall, NR); c = median(cpu, NR)
        split(short, s, " ")
        printf "\nairmix render, %d s of 24-bit stereo at 48 kHz to 24-bit, one core, median of %d rounds:\n", audio, rounds
        printf "  wall time %.2f s: %.0fx real time (target %dx: %s)\n", w, audio / w, target,
               (audio / w >= target ? "met" : "missed")
        printf "  CPU time (user + system) %.2f s: %.0fx real time\n", c, audio / c
        printf "  peak memory %.1f MiB; for %d s of audio %.1f MiB\n", rss / 1024, short_s, s[2] / 1024
    }' "$OUT/long.tsv"
