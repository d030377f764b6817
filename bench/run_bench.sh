#!/usr/bin/env bash
# ./run bench, after the build: times every library of both Linux platforms
# with Google Benchmark (median of repetitions, ns per frame at 64 and 4096
# frames per call), counts the instructions per frame of every 32-bit Linux
# library with callgrind (the GuitarAirMixerProc calls only), and prints
# one table. Raw results and logs go to build/bench/.
# Then it installs Debian's LV2 reverbs and times them beside the kernel
# and a pass-through through lilv (build/<x86-64>/air_peers), pinned to one
# core, the subjects taking turns round after round. The plugin formats:
# the LV2 plugin's run() and the VST3 and CLAP builds' process per frame.
#   AIR_BENCH_REPETITIONS  repetitions per benchmark (default 9)
#   AIR_BENCH_MIN_TIME     seconds per repetition (default 0.1)
#   AIR_BENCH_CPU          the core the peer comparison is pinned to (default 1)
#   AIR_BENCH_ROUNDS       rounds of the peer comparison (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/bench
REPETITIONS=${AIR_BENCH_REPETITIONS:-9}
MIN_TIME=${AIR_BENCH_MIN_TIME:-0.1}
TIMED=(linux-x86_64 linux-x86)
COUNTED=linux-x86
SSE2_TARGET=550
CPU=${AIR_BENCH_CPU:-1}
ROUNDS=${AIR_BENCH_ROUNDS:-15}
# The peers: packages for the benchmark only, never for the tests.
PEER_PACKAGES=(liblilv-dev pkg-config guitarix-lv2 swh-lv2 calf-plugins dragonfly-reverb-lv2 mda-lv2)
PEERS=(http://guitarix.sourceforge.net/plugins/gx_reverb_stereo#_reverb_stereo
       http://plugin.org.uk/swh-plugins/plate
       http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo
       urn:dragonfly:early
       urn:dragonfly:plate
       http://calf.sourceforge.net/plugins/Reverb
       http://drobilla.net/plugins/mda/Ambience)
PEER_KERNEL=gen3/libGuitarAirMixer_QX_GENERIC_MULTI_CORE.so

say() { printf '\033[1m%s\033[0m\n' "$*" >&2; }

rm -rf "$OUT"
mkdir -p "$OUT/callgrind"

for p in "${TIMED[@]}"; do
    [ -x "build/$p/air_bench" ] || { say "build/$p/air_bench is missing: build first (./run build)"; exit 1; }
    say "timing $p ($REPETITIONS repetitions of ${MIN_TIME}s; log in $OUT/times-$p.log)"
    "build/$p/air_bench" --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
        --benchmark_min_warmup_time=0.05 --benchmark_report_aggregates_only=true --benchmark_color=false \
        --table="$OUT/times-$p.tsv" >"$OUT/times-$p.log" 2>&1 ||
        { cat "$OUT/times-$p.log" >&2; say "timing $p failed"; exit 1; }
done

say "counting instructions of $COUNTED with callgrind (log in $OUT/callgrind.log)"
valgrind --tool=callgrind --collect-atstart=no --toggle-collect=GuitarAirMixerProc \
    --callgrind-out-file="$OUT/callgrind/callgrind.out" \
    "build/$COUNTED/air_bench" --count-instructions >"$OUT/callgrind.log" 2>&1 ||
    { cat "$OUT/callgrind.log" >&2; say "callgrind failed"; exit 1; }
# One dump per library and block size: "ir <gen> <class> <frames> <processed>".
for dump in "$OUT"/callgrind/callgrind.out.*; do
    awk '/^desc: Trigger: Client Request: ir / { n = split($0, w, " "); gen = w[n-3]; cls = w[n-2]; frames = w[n-1]; processed = w[n] }
         /^totals:/ { total = $2 }
         END { if (cls != "") printf "%s\t%s\t%s\t%.1f\n", gen, cls, frames, total / processed }' "$dump"
done >"$OUT/instructions-$COUNTED.tsv"
[ -s "$OUT/instructions-$COUNTED.tsv" ] || { say "callgrind produced no counts"; exit 1; }

# The table: one line per library, in the library table's order.
{
    for p in "${TIMED[@]}"; do awk -v p="$p" '{ print "time", p, $0 }' "$OUT/times-$p.tsv"; done
    awk '{ print "count", $0 }' "$OUT/instructions-$COUNTED.tsv"
} | awk -v counted="$COUNTED" '
    $1 == "time" { key = "gen" $4 "_" $5; if (!(key in family)) { order[++n] = key; family[key] = $6 }
                   ns[$2, key, $7] = $8 }
    $1 == "count" { ir["gen" $2 "_" $3, $4] = $5 }
    END {
        printf "%-24s %-12s | %-22s | %-22s | %s\n", "", "", "ns per frame x86-64", "ns per frame x86", "instr per frame x86"
        printf "%-24s %-12s | %10s %11s | %10s %11s | %10s %11s\n", "library", "family", "64", "4096", "64", "4096", "64", "4096"
        for (i = 1; i <= n; i++) {
            k = order[i]
            printf "%-24s %-12s |", k, family[k]
            printf " %10s %11s |", fmt1(ns["linux-x86_64", k, 64]), fmt1(ns["linux-x86_64", k, 4096])
            printf " %10s %11s |", fmt1(ns["linux-x86", k, 64]), fmt1(ns["linux-x86", k, 4096])
            printf " %10s %11s\n", fmt0(ir[k, 64]), fmt0(ir[k, 4096])
        }
    }
    function fmt1(v) { return v == "" ? "-" : sprintf("%.1f", v) }
    function fmt0(v) { return v == "" ? "-" : sprintf("%.0f", v) }'

# The SSE2 family against its target, and where its instructions go.
echo
awk -v target="$SSE2_TARGET" '
    FILENAME ~ /instructions/ { ir[$1 "_" $2, $3] = $4; next }
    $4 == "Sse2Family" && $5 == 4096 && (($2 "_" $3, 4096) in ir) {
        v = ir[$2 "_" $3, 4096]
        printf "SSE2 family, gen%s_%s: %.0f instructions per frame at 4096 frames (target %d: %s)\n",
               $2, $3, v, target, v <= target ? "met" : "missed by " sprintf("%.0f", v - target) }' \
    "$OUT/instructions-$COUNTED.tsv" "$OUT/times-$COUNTED.tsv"

first_sse2=$(awk '$4 == "Sse2Family" && $5 == 4096 { print $2, $3; exit }' "$OUT/times-$COUNTED.tsv")
if [ -n "$first_sse2" ]; then
    dump=$(grep -l "Client Request: ir $first_sse2 4096 " "$OUT"/callgrind/callgrind.out.* | head -1)
    processed=$(sed -n 's/^desc: Trigger: Client Request: ir .* \([0-9]*\)$/\1/p' "$dump")
    echo
    echo "instructions per frame by function (self cost), gen${first_sse2/ /_} at 4096 frames:"
    callgrind_annotate --threshold=100 --inclusive=no "$dump" 2>/dev/null |
        awk -v processed="$processed" '/libGuitarAirMixer_QX_/ {
            v = $1; gsub(",", "", v); name = $0; sub(/^[^?]*\?\?\?:/, "", name); sub(/ \[.*$/, "", name)
            sub(/\(MixerCoefficients.*$/, "", name)
            if (v > 0) printf "  %8.1f  %s\n", v / processed, name }'
fi

# The LV2 plugin: run() per frame against the bare kernel, while a level
# glides and while the layout crossfades (a change every block, so that the
# move never ends), and one designer call.
PLUGIN_BENCH=build/linux-x86_64/plugins/lv2/lv2_plugin_bench
if [ -x "$PLUGIN_BENCH" ]; then
    say "timing the LV2 plugin (log in $OUT/plugin.log)"
    "$PLUGIN_BENCH" --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
        --benchmark_report_aggregates_only=true --benchmark_color=false \
        --benchmark_out="$OUT/plugin.csv" --benchmark_out_format=csv >"$OUT/plugin.log" 2>&1 ||
        { cat "$OUT/plugin.log" >&2; say "timing the plugin failed"; exit 1; }
    echo
    echo "LV2 plugin, x86-64, 48 kHz (median CPU time):"
    awk -F, '$1 ~ /_median"$/ {
            name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
            n = split(name, part, "/"); frames = n > 1 ? part[2] : 0
            ns = $4; if ($5 == "\"us\"") ns *= 1000
            if (frames > 0) { per[part[1], frames] = ns / frames; seen[part[1]] = 1 } else call[part[1]] = ns }
        END {
            printf "  %-34s %12s %12s\n", "ns per frame", "64 frames", "256 frames"
            split("BM_BareKernel BM_PluginRun BM_PluginRunGainGliding BM_PluginRunLayoutCrossfading BM_PluginRunLayoutChangeStart", order, " ")
            for (i = 1; i <= 5; i++) if (order[i] in seen)
                printf "  %-34s %12.1f %12.1f\n", substr(order[i], 4), per[order[i], 64], per[order[i], 256]
            for (b = 64; b <= 256; b *= 4)
                printf "  run() over the bare kernel at %d frames: %+.1f %%; during a layout change: %+.1f %%\n", b,
                       100 * (per["BM_PluginRun", b] / per["BM_BareKernel", b] - 1),
                       100 * (per["BM_PluginRunLayoutCrossfading", b] / per["BM_PluginRun", b] - 1)
            if ("BM_DesignerCall" in call) printf "  designer (design_into): %.2f us per call\n", call["BM_DesignerCall"] / 1000 }' \
        "$OUT/plugin.csv"
fi

# The engine every front-end runs on: per frame beside the bare kernel,
# steady, gliding a level, gliding the tone, crossfading the layout (a
# change every block, so the move never ends), and the block a crossfade
# starts in.
say "timing the engine (log in $OUT/engine.log)"
build/linux-x86_64/air_engine_bench --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
    --benchmark_report_aggregates_only=true --benchmark_color=false \
    --benchmark_out="$OUT/engine.csv" --benchmark_out_format=csv >"$OUT/engine.log" 2>&1 ||
    { cat "$OUT/engine.log" >&2; say "timing the engine failed"; exit 1; }
echo
echo "engine (airhost/engine.h), gen3/GENERIC_MULTI_CORE, x86-64, 48 kHz (median CPU time):"
awk -F, '$1 ~ /_median"$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        split(name, part, "/"); ns = $4; if ($5 == "\"us\"") ns *= 1000
        per[part[1], part[2]] = ns / part[2] }
    END {
        printf "  %-34s %12s %12s\n", "ns per frame", "64 frames", "256 frames"
        split("BM_BareKernel BM_EngineSteady BM_EngineLevelGliding BM_EngineToneGliding BM_EngineCrossfading BM_EngineCrossfadeStart", order, " ")
        split("bare kernel|steady|level gliding|tone gliding|crossfading|first block of a crossfade", label, "|")
        for (i = 1; i <= 6; i++)
            printf "  %-34s %12.1f %12.1f\n", label[i], per[order[i], 64], per[order[i], 256] }' "$OUT/engine.csv" |
    tee "$OUT/engine.txt"

# The VST3 and CLAP builds: process per frame through the test hosts,
# beside the LV2 plugin's run() and the bare kernel, in one process.
FORMAT_BENCH=build/linux-x86_64/plugins/dpf/tests/dpf_format_bench
DPF_BIN=build/linux-x86_64/plugins/dpf/linux/bin
if [ -x "$FORMAT_BENCH" ]; then
    say "timing the VST3 and CLAP builds (log in $OUT/formats.log)"
    "$FORMAT_BENCH" "$DPF_BIN/guitar-air-mixer.vst3/Contents/x86_64-linux/guitar-air-mixer.so" \
        "$DPF_BIN/guitar-air-mixer.clap" --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
        --benchmark_report_aggregates_only=true --benchmark_color=false \
        --benchmark_out="$OUT/formats.csv" --benchmark_out_format=csv >"$OUT/formats.log" 2>&1 ||
        { cat "$OUT/formats.log" >&2; say "timing the formats failed"; exit 1; }
    echo
    echo "Plugin formats, x86-64, 48 kHz, fixed settings (median CPU time):"
    awk -F, '$1 ~ /_median"$/ {
            name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
            split(name, part, "/"); ns = $4; if ($5 == "\"us\"") ns *= 1000
            per[part[1], part[2]] = ns / part[2] }
        END {
            printf "  %-34s %12s %12s\n", "ns per frame", "64 frames", "256 frames"
            split("BM_BareKernel BM_Lv2Run BM_Vst3Process BM_ClapProcess", order, " ")
            split("bare kernel|LV2 run()|VST3 process|CLAP process", label, "|")
            for (i = 1; i <= 4; i++)
                printf "  %-34s %12.1f %12.1f\n", label[i], per[order[i], 64], per[order[i], 256] }' "$OUT/formats.csv"
fi

bench/airmix_speed.sh
# The Python package's render_files: one process, its threads, a local Dask cluster.
echo
/usr/bin/python3 bench/python_batch.py build/linux-x86_64 | tee "$OUT/python_batch.txt"
echo
echo "16- and 24-bit WAV samples handed to libsndfile, per 4096 stereo frames (median of $REPETITIONS):"
build/linux-x86_64/air_sample_write_bench --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
    --benchmark_report_aggregates_only=true --benchmark_color=false 2>"$OUT/sample_write.log" |
    awk '/_median/ { sub(/_median/, "", $1); printf "  %-36s %8.0f ns\n", $1, $2 }' | tee "$OUT/sample_write.txt"
echo
echo "designer, time per design_into() call (median of $REPETITIONS):"
build/linux-x86_64/air_design_bench --benchmark_repetitions="$REPETITIONS" --benchmark_min_time="$MIN_TIME" \
    --benchmark_report_aggregates_only=true --benchmark_color=false 2>"$OUT/design.log" |
    awk '/_median/ { sub(/_median/, "", $1); printf "  %-32s %8.0f ns\n", $1, $2 }' | tee "$OUT/design.txt"

# x86-64 instructions per frame, the same way.
say "counting instructions of linux-x86_64 with callgrind (log in $OUT/callgrind-x86_64.log)"
mkdir -p "$OUT/callgrind-x86_64"
valgrind --tool=callgrind --collect-atstart=no --toggle-collect=GuitarAirMixerProc \
    --callgrind-out-file="$OUT/callgrind-x86_64/callgrind.out" \
    build/linux-x86_64/air_bench --count-instructions >"$OUT/callgrind-x86_64.log" 2>&1 ||
    { cat "$OUT/callgrind-x86_64.log" >&2; say "callgrind failed"; exit 1; }
echo
echo "instructions per frame at 4096 frames, x86-64:"
for dump in "$OUT"/callgrind-x86_64/callgrind.out.*; do
    awk '/^desc: Trigger: Client Request: ir / { n = split($0, w, " "); gen = w[n-3]; cls = w[n-2]; frames = w[n-1]; processed = w[n] }
         /^totals:/ { total = $2 }
         END { if (frames == 4096) printf "  gen%s_%-20s %7.1f\n", gen, cls, total / processed }' "$dump"
done | sort

# The peers: Debian's LV2 reverbs through lilv, beside the kernel.
missing=()
for p in "${PEER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    say "installing the peers: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >"$OUT/peers-install.log" 2>&1 ||
        { cat "$OUT/peers-install.log" >&2; say "installing the peers failed"; exit 1; }
fi
cmake --preset linux-x86_64 >/dev/null
cmake --build build/linux-x86_64 --target air_peers >/dev/null
say "timing the kernel beside the LV2 peers on core $CPU ($ROUNDS rounds; log in $OUT/peers.log)"
taskset -c "$CPU" build/linux-x86_64/air_peers --kernel="build/linux-x86_64/$PEER_KERNEL" --rounds="$ROUNDS" \
    "${PEERS[@]}" 2>"$OUT/peers.log" | tee "$OUT/peers.txt"
