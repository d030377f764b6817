#!/usr/bin/env bash
# ./run bench, after the build: the real-time factor of `airmix render` on a
# long 24-bit file, on one core, written as airmix writes it by default
# (float) and as 24-bit; and its peak memory on a short and a long file (a
# streaming render needs the same memory for both).
#   AIR_BENCH_AIRMIX_ROUNDS  renders of the long file per output format
#                            (default 5; the median counts)
#   AIR_BENCH_AIRMIX_BASELINE another airmix binary (say, one built from an
#                            earlier commit) rendered in turn with this one,
#                            round by round, so that both meet the same load
set -euo pipefail
cd "$(dirname "$0")/.."
AIRMIX=build/linux-x86_64/tools/airmix
OUT=build/bench/airmix
ROUNDS=${AIR_BENCH_AIRMIX_ROUNDS:-5}
BASELINE=${AIR_BENCH_AIRMIX_BASELINE:-}
LONG_S=600
SHORT_S=60
TARGET=550
# The last core: the least likely to be taken by the system.
CORE=$(($(nproc) - 1))

say() { printf '\033[1m%s\033[0m\n' "$*" >&2; }

[ -x "$AIRMIX" ] || { say "$AIRMIX is missing: build first (./run build)"; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { say "baseline $BASELINE is not an executable"; exit 1; }
mkdir -p "$OUT"
trap 'rm -f "$OUT"/*.wav' EXIT
# Pink noise at -10 dBFS, 24-bit stereo at 48 kHz, the same every time.
for s in "$SHORT_S" "$LONG_S"; do
    sox -R -q -n -r 48000 -c 2 -b 24 "$OUT/in-$s.wav" synth "$s" pinknoise vol 0.3
done

# Prints "<microseconds of wall time> <peak resident KiB> <CPU seconds>" of
# one render by the given binary with the given output format. CPU time
# (user and system) is printed beside the wall time: on a shared machine the
# wall time also counts other programs' turns.
render() {
    local binary=$1 input=$2 format=$3 start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$OUT/rss" taskset -c "$CORE" "$binary" render "$input" "$OUT/out.wav" \
        --format "$format" --quiet
    end=$(date +%s%N)
    rm -f "$OUT/out.wav"
    echo "$(( (end - start) / 1000 )) $(awk '{ print $1, $2 + $3 }' "$OUT/rss")"
}

# One line per format and binary: medians of wall and CPU time as
# real-time factors.
summarise() {
    awk -v audio="$LONG_S" -v target="$TARGET" -v format="$1" -v who="${2:+ ($2)}" '
        function median(v, n,    i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return v[int((n + 1) / 2)]
        }
        { wall[NR] = $1 / 1e6; cpu[NR] = $3; rss = $2 > rss ? $2 : rss }
        END {
            w = median(wall, NR); c = median(cpu, NR)
            printf "  to %-6s wall %.2f s: %4.0fx real time (target %dx: %s); CPU %.2f s: %4.0fx; peak memory %.1f MiB%s\n",
                   format, w, audio / w, target, (audio / w >= target ? "met" : "missed"), c, audio / c, rss / 1024, who
        }' "$OUT/long-$1${2:+-baseline}.tsv"
}

say "airmix render of a ${LONG_S} s file on core $CORE, $ROUNDS rounds per format"
FORMATS="float pcm24 pcm16"
for format in $FORMATS; do
    : >"$OUT/long-$format.tsv"
    : >"$OUT/long-$format-baseline.tsv"
    for _ in $(seq "$ROUNDS"); do
        [ -z "$BASELINE" ] || render "$BASELINE" "$OUT/in-$LONG_S.wav" "$format" >>"$OUT/long-$format-baseline.tsv"
        render "$AIRMIX" "$OUT/in-$LONG_S.wav" "$format" >>"$OUT/long-$format.tsv"
    done
done
short=$(render "$AIRMIX" "$OUT/in-$SHORT_S.wav" float)

echo
echo "airmix render, $LONG_S s of 24-bit stereo at 48 kHz, one core, medians of $ROUNDS rounds:"
for format in $FORMATS; do
    summarise "$format"
    [ -z "$BASELINE" ] || summarise "$format" "baseline $BASELINE"
done
echo "  peak memory for $SHORT_S s of audio: $(echo "$short" | awk '{ printf "%.1f MiB", $2 / 1024 }')"
