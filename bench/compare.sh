#!/usr/bin/env bash
# ./run compare, after the native build: one unit impulse through every
# airmix preset and through reverbs from Debian's packages (sox's reverb
# effect, and LV2 plugins run offline with lv2apply), every response
# measured by `airmix analyze`, the same code as `airmix ir`. Each peer runs
# at its defaults, and, for each preset, with its decay control set to the
# candidate value whose measured T30 comes nearest the preset's decay.
# Prints the tables and writes them to build/compare.md; the responses stay
# in build/compare/.
#   AIR_COMPARE_SECONDS  length of each peer's response (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/compare
AIRMIX=build/linux-x86_64/tools/airmix
SECONDS_LONG=${AIR_COMPARE_SECONDS:-10}
RATE=48000
OTHER_RATES=(44100 96000)

say() { printf '\033[1m%s\033[0m\n' "$*" >&2; }

[ -x "$AIRMIX" ] || { say "$AIRMIX is missing: build first"; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT"

# A unit impulse in the first frame, then silence: 32-bit float WAV, mono
# and stereo (both channels, as airmix ir feeds both inputs).
write_impulse() {
    python3 - "$1" "$2" "$RATE" "$SECONDS_LONG" <<'EOF'
import struct, sys
path, channels, rate, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
frames = int(rate * seconds)
data = struct.pack("<%df" % channels, *([1.0] * channels)) + bytes(4 * channels * (frames - 1))
fmt = struct.pack("<HHIIHHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32, 0)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, frames)
body += b"data" + struct.pack("<I", len(data)) + data
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF
}
write_impulse "$OUT/impulse-mono.wav" 1
write_impulse "$OUT/impulse.wav" 2

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }

# name | package | how it is run (the impulse in, the response out)
PEERS=()
peer() {
    local name=$1 package=$2
    shift 2
    say "peer $name ($package $(version "$package"))"
    if "$@" >"$OUT/$name.log" 2>&1; then
        PEERS+=("$name")
        printf -- '- `%s`: %s %s: `%s`\n' "$name" "$package" "$(version "$package")" \
            "$(declare -f "$1" | sed -n '3,$p' | sed '$d' | tr -s ' \n\\' ' ' | sed 's/^ //; s/;* *$//')" >>"$OUT/peers.md"
    else
        say "  $name failed, left out (log in $OUT/$name.log)"
    fi
}
# Each peer's run with its decay control(s) as the arguments: run_<peer>
# OUTPUT CONTROL... renders the impulse through it.
# sox's path is 32-bit integer: the impulse goes in at half scale (a full
# one clips its input stage) and the response is brought back up.
run_sox-reverb() { sox -v 0.5 "$OUT/impulse.wav" -e floating-point -b 32 "$1" reverb -w "${2:-50}" 50 "${3:-100}" vol 2; }
run_calf-reverb() {
    lv2apply -i "$OUT/impulse.wav" -o "$1" -c dry 0 -c amount 1 ${2:+-c decay_time "$2"} ${3:+-c room_size "$3"} \
        http://calf.sourceforge.net/plugins/Reverb
}
run_guitarix-reverb() {
    lv2apply -i "$OUT/impulse.wav" -o "$1" -c dry_wet 100 ${2:+-c roomsize "$2"} \
        'http://guitarix.sourceforge.net/plugins/gx_reverb_stereo#_reverb_stereo'
}
run_gverb() { lv2apply -i "$OUT/impulse-mono.wav" -o "$1" ${2:+-c revtime "$2"} http://plugin.org.uk/swh-plugins/gverb; }
# What each decay control is tried at, one candidate a line (the controls
# in run_<peer>'s order): the candidate whose measured T30 is nearest a
# preset's stands for the peer at that preset's decay.
candidates() {
    case $1 in
        sox-reverb) for r in 0 10 20 30 40 50 60 70 80 90 100; do for s in 10 40 100; do echo "$r $s"; done; done ;;
        calf-reverb) for d in 0.4 0.5 0.6 0.7 0.8 1 1.25 1.5 2 2.5 3; do for r in 0 2; do echo "$d $r"; done; done ;;
        guitarix-reverb) printf '%s\n' 0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 ;;
        gverb) printf '%s\n' 0.1 0.2 0.3 0.4 0.5 0.6 0.8 1 1.5 2 3 4 5 6 8 10 ;;
    esac
}
control_names() {
    case $1 in
        sox-reverb) echo "reverberance % and room scale %" ;;
        calf-reverb) echo "decay time s and room size" ;;
        guitarix-reverb) echo "roomsize" ;;
        gverb) echo "reverb time s" ;;
    esac
}
t30_of() { "$AIRMIX" analyze "$1" | awk '$1 == "decay" && $2 == "T30" { print $3; exit }'; }

: >"$OUT/peers.md"
for n in sox-reverb calf-reverb guitarix-reverb gverb; do
    case $n in
        sox-reverb) pkg=sox ;; calf-reverb) pkg=calf-plugins ;; guitarix-reverb) pkg=guitarix-lv2 ;; gverb) pkg=swh-lv2 ;;
    esac
    peer "$n" "$pkg" "run_$n" "$OUT/$n.wav"
done
[ "${#PEERS[@]}" -ge 2 ] || { say "fewer than two peers ran"; exit 1; }

# Every candidate of every peer, rendered and its T30 measured once.
for n in "${PEERS[@]}"; do
    say "peer $n: $(control_names "$n") tried for matched decays"
    i=0
    : >"$OUT/$n-candidates.txt"
    while read -r -a c; do
        f="$OUT/$n-try$i.wav"
        if "run_$n" "$f" "${c[@]}" >>"$OUT/$n.log" 2>&1; then
            echo "$i $(t30_of "$f" || true) ${c[*]}" >>"$OUT/$n-candidates.txt"
        fi
        i=$((i + 1))
    done < <(candidates "$n")
done
# The candidate of peer $1 whose T30 is nearest $2 seconds: "index T30 controls".
nearest() {
    awk -v want="$2" '$2 ~ /^[0-9.]+$/ { d = $2 - want; if (d < 0) d = -d; if (best == "" || d < best) { best = d; line = $0 } }
        END { print line }' "$OUT/$1-candidates.txt"
}

mapfile -t PRESETS < <("$AIRMIX" presets | awk 'NR > 1 && /^  [a-z]/ { print $1 } /^$/ { exit }')
say "airmix presets: ${PRESETS[*]}"
asked=()
for p in "${PRESETS[@]}"; do
    for r in "$RATE" "${OTHER_RATES[@]}"; do
        name=$p
        [ "$r" = "$RATE" ] || name="$p-$r"
        "$AIRMIX" ir --preset "$p" --rate "$r" --wav "$OUT/$name.wav" >"$OUT/$name.txt"
    done
    asked+=("$p $(awk '$1 == "decay" { print $2, $3; exit }' "$OUT/$p.txt")")
done

{
    echo "# Impulse responses side by side"
    echo
    echo "One unit impulse at $RATE Hz on both inputs (gverb takes one), measured by \`airmix analyze\`."
    echo "airmix: each preset, wet only, $("$AIRMIX" libraries | sed -n 's/^auto picks: *//p')."
    echo "Peers, run with the wet/dry mix set on the command line"
    echo "(sox works in 32-bit integers: the impulse enters at half scale and the response is doubled):"
    echo
    cat "$OUT/peers.md"
    echo
    echo "## The peers at their defaults"
    echo
    files=()
    for n in "${PEERS[@]}"; do files+=("$OUT/$n.wav"); done
    "$AIRMIX" analyze --table "${files[@]}"
    echo
    echo "Decay each preset asks for: $(IFS=','; echo "${asked[*]}" | sed 's/,/, /g')."
    echo
    for p in "${PRESETS[@]}"; do
        want=$(awk '$1 == "decay" { print $2; exit }' "$OUT/$p.txt")
        echo "## $p ($want s) beside the peers set to the nearest decay they reach"
        echo
        files=("$OUT/$p.wav")
        for n in "${PEERS[@]}"; do
            read -r i t c <<<"$(nearest "$n" "$want")"
            [ -n "${i:-}" ] || continue
            cp "$OUT/$n-try$i.wav" "$OUT/$n-at-$p.wav"
            files+=("$OUT/$n-at-$p.wav")
            echo "- \`$n-at-$p\`: $(control_names "$n") $c (T30 $t s)"
        done
        echo
        "$AIRMIX" analyze --table "${files[@]}"
        echo
    done
    rates=$(printf '%s Hz, ' "${OTHER_RATES[@]}")
    echo "## The presets at ${rates%, }"
    echo
    files=()
    for p in "${PRESETS[@]}"; do for r in "${OTHER_RATES[@]}"; do files+=("$OUT/$p-$r.wav"); done; done
    "$AIRMIX" analyze --table "${files[@]}"
} >build/compare.md
cat build/compare.md
say "written to build/compare.md"
