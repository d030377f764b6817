#!/usr/bin/env bash
# ./run compare, after the native build: one unit impulse through every
# airmix preset and through reverbs from Debian's packages (sox's reverb
# effect, and LV2 plugins run offline with lv2apply), every response
# measured by `airmix analyze`, the same code as `airmix ir`. Prints the
# tables and writes them to build/compare.md; the responses stay in
# build/compare/.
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
        printf -- '- `%s`: %s %s: `%s`\n' "$name" "$package" "$(version "$package")" "$*" >>"$OUT/peers.md"
    else
        say "  $name failed, left out (log in $OUT/$name.log)"
    fi
}
: >"$OUT/peers.md"
# sox's path is 32-bit integer: the impulse goes in at half scale (a full
# one clips its input stage) and the response is brought back up.
peer sox-reverb sox sox -v 0.5 "$OUT/impulse.wav" -e floating-point -b 32 "$OUT/sox-reverb.wav" reverb -w vol 2
peer calf-reverb calf-plugins lv2apply -i "$OUT/impulse.wav" -o "$OUT/calf-reverb.wav" -c dry 0 -c amount 1 \
    http://calf.sourceforge.net/plugins/Reverb
peer guitarix-reverb guitarix-lv2 lv2apply -i "$OUT/impulse.wav" -o "$OUT/guitarix-reverb.wav" -c dry_wet 100 \
    'http://guitarix.sourceforge.net/plugins/gx_reverb_stereo#_reverb_stereo'
peer gverb swh-lv2 lv2apply -i "$OUT/impulse-mono.wav" -o "$OUT/gverb.wav" \
    http://plugin.org.uk/swh-plugins/gverb
[ "${#PEERS[@]}" -ge 2 ] || { say "fewer than two peers ran"; exit 1; }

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
    echo "Peers, with their defaults except where the command line sets the wet/dry mix"
    echo "(sox works in 32-bit integers: the impulse enters at half scale and the response is doubled):"
    echo
    cat "$OUT/peers.md"
    echo
    files=()
    for p in "${PRESETS[@]}"; do files+=("$OUT/$p.wav"); done
    for n in "${PEERS[@]}"; do files+=("$OUT/$n.wav"); done
    "$AIRMIX" analyze --table "${files[@]}"
    echo
    echo "Decay each preset asks for: $(IFS=','; echo "${asked[*]}" | sed 's/,/, /g')."
    echo
    rates=$(printf '%s Hz, ' "${OTHER_RATES[@]}")
    echo "## The presets at ${rates%, }"
    echo
    files=()
    for p in "${PRESETS[@]}"; do for r in "${OTHER_RATES[@]}"; do files+=("$OUT/$p-$r.wav"); done; done
    "$AIRMIX" analyze --table "${files[@]}"
} >build/compare.md
cat build/compare.md
say "written to build/compare.md"
