#!/usr/bin/env bash
# The bundle through the Debian tools: lv2_validate with the LV2 schemas,
# the exported symbols, and the offline hosts lv2apply, lv2file and lv2proc
# listing the presets and rendering at several block sizes, each render
# identical to airmix render of the same input and settings.
#   hosts_test.sh BUNDLE AIRMIX CHECK_AUDIO_PY WORK_DIR
set -euo pipefail
BUNDLE=$(realpath "$1") AIRMIX=$(realpath "$2") CHECK=$(realpath "$3") WORK=$4
URI=urn:guitar-air-mixer:lv2:ambience
PYTHON=/usr/bin/python3
export LV2_PATH=$(dirname "$BUNDLE")
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== lv2_validate"
lv2_validate "$BUNDLE"/*.ttl >validate.log 2>&1 || { cat validate.log; fail "lv2_validate exited non-zero"; }
grep -v '^Skipping' validate.log
grep -q "Found 0 errors" validate.log || fail "lv2_validate found errors"

echo "== exports"
BINARY=$BUNDLE/guitar_air_mixer.so
defined=$(nm -D --defined-only "$BINARY" | awk '{ print $3 }')
[ "$defined" = "lv2_descriptor" ] || fail "the binary exports more than lv2_descriptor: $defined"
if readelf -d "$BINARY" | grep NEEDED | grep -Eq 'libstdc\+\+|libgcc_s'; then
    fail "the binary needs the shared C++ runtime: $(readelf -d "$BINARY" | grep NEEDED)"
fi
if nm -D "$BINARY" | grep -q 'GLIBCXX\|CXXABI'; then fail "C++ runtime symbols leak: $(nm -D "$BINARY" | grep 'GLIBCXX\|CXXABI')"; fi
echo "only lv2_descriptor, no shared C++ runtime"

echo "== presets"
expected=$("$AIRMIX" presets | awk '/^presets/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' | sort)
[ -n "$expected" ] || fail "airmix listed no presets"
listed=$(lv2file -L "$URI" | sed -n 's/^Preset: //p' | sort)
[ "$listed" = "$expected" ] || fail "lv2file lists presets '$listed', airmix has '$expected'"
lv2info "$URI" >info.txt
for p in $expected; do grep -Eq "^[[:space:]]+$p\$" info.txt || fail "lv2info does not list preset $p"; done
echo "lv2file and lv2info list:" $listed

echo "== controls"
# Every setting's control as lilv reads the Turtle file: range and default
# as airmix lists them, "off" at the bottom where airmix allows it.
"$AIRMIX" presets | awk '/^settings/ { on = 1; next } on && NF >= 4 {
        split($2, r, /\.\./); off = ($3 == "off" || $4 == "off") ? 1 : 0
        for (i = 3; i <= NF; i++) if ($i == "default") d = $(i + 1)
        printf "%s %g %g %g %s\n", $1, r[1], r[2], d, off ? "off" : "-" }' | sort >controls-airmix.txt
awk '/^\tPort [0-9]+:/ { if (sym != "") print_port(); sym = ""; min = max = def = off_at = ""; control = 0 }
     /ControlPort/ { control = 1 }
     /Symbol:/ { sym = $2 } /Minimum:/ { min = $2 } /Maximum:/ { max = $2 } /Default:/ { def = $2 }
     /Scale Points:/ { points = 1; next } points && /= "off"/ { off_at = $1 } /^\t[A-Z]/ && !/Scale Points/ { points = 0 }
     END { print_port() }
     function print_port() { if (control && sym != "enabled") printf "%s %g %g %g %s\n", sym, min, max, def, off_at == "" ? "-" : off_at + 0 == min + 0 ? "off" : "off-at-" off_at }' \
    info.txt | sort >controls-lv2.txt
[ -s controls-airmix.txt ] || fail "airmix listed no settings"
diff controls-airmix.txt controls-lv2.txt || fail "the plugin's controls differ from the settings table (airmix, then lv2info)"
echo "$(wc -l <controls-lv2.txt) controls as the settings table has them"

echo "== renders"
sox -n -r 48000 -c 2 -b 32 -e floating-point in.wav synth 1.2 pluck 196 pluck 247 fade 0 1.2 0.4 gain -14
# Settings away from every default, with values a float cannot hold exactly.
SETTINGS=(size=12.3 decay=0.9 predelay=17 diffusion=35 damping=5100 lowcut=90 highcut=11000 width=70 wet=-9.5 dry=-1)
set_args() {  # the settings in one host's syntax: $1 is the flag, $2 the separator
    for s in "${SETTINGS[@]}"; do
        if [ "$2" = " " ]; then printf '%s\n%s\n%s\n' "$1" "${s%%=*}" "${s#*=}"; else printf '%s\n%s\n' "$1" "${s%%=*}$2${s#*=}"; fi
    done
}
mapfile -t apply_args < <(set_args -c " ")
mapfile -t file_args < <(set_args -p :)
mapfile -t proc_args < <(set_args -c :)
airmix_args=()
for s in "${SETTINGS[@]}"; do airmix_args+=(--set "$s"); done

"$AIRMIX" render in.wav airmix.wav --library gen3/GENERIC_MULTI_CORE "${airmix_args[@]}" >/dev/null
lv2apply -i in.wav -o lv2apply.wav "${apply_args[@]}" "$URI"
for b in 64 333 4096; do lv2file -i in.wav -o "lv2file-$b.wav" -b "$b" "${file_args[@]}" "$URI" >/dev/null; done
for b in 64 333 4096; do lv2proc -i in.wav -o "lv2proc-$b.wav" -n "$b" "${proc_args[@]}" "$URI"; done
"$PYTHON" "$CHECK" same airmix.wav in.wav lv2apply.wav lv2file-{64,333,4096}.wav lv2proc-{64,333,4096}.wav ||
    fail "a host's render differs from airmix render"

echo "== a preset"
"$AIRMIX" render in.wav airmix-hall.wav --library gen3/GENERIC_MULTI_CORE --preset hall-air >/dev/null
lv2file -i in.wav -o lv2file-hall.wav -b 256 -P hall-air "$URI" >/dev/null
"$PYTHON" "$CHECK" same airmix-hall.wav in.wav lv2file-hall.wav || fail "the hall-air preset differs from airmix"
echo "all host checks passed"
