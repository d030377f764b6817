#!/usr/bin/python3
"""./run bench, after the build: the benchmark programs run one after the
other and their results printed as one report. Raw results and logs go to
build/bench/.

- Every library of both Linux platforms, timed with Google Benchmark (median
  of repetitions, ns per frame at 64 and 4096 frames per call), and the
  instructions per frame of the 32-bit Linux libraries counted with
  callgrind (the GuitarAirMixerProc calls only), in one table; the SSE2
  family against its target, and where its instructions go.
- The LV2 plugin's run(), the engine every front-end runs on, and the VST3
  and CLAP builds' process, per frame beside the bare kernel.
- airmix render's speed and memory (bench/airmix_speed.py), the Python
  package's render_files (bench/python_batch.py), the sample conversions
  and the designer.
- The x86-64 libraries' instructions per frame, and the bare kernel's and
  the engine's, with the loop the processor takes and one frame at a time.
- Debian's LV2 reverbs through lilv, beside the kernel, a pass-through and
  the default preset's engine, pinned to one core, the subjects taking turns
  round after round (./run bench installs them), at 64- and 128-frame
  blocks; the engine's ratio to the bare kernel against its target, there
  and in the engine's own table, and the kernel's and the engine's to the
  fastest peer against theirs.

Environment:
  AIR_BENCH_REPETITIONS  repetitions per benchmark (default 9)
  AIR_BENCH_MIN_TIME     seconds per repetition (default 0.1)
  AIR_BENCH_CPU          the core the peer comparison is pinned to (default 1)
  AIR_BENCH_ROUNDS       rounds of the peer comparison (default 15)
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join("build", "bench")
REPETITIONS = os.environ.get("AIR_BENCH_REPETITIONS", "9")
MIN_TIME = os.environ.get("AIR_BENCH_MIN_TIME", "0.1")
CPU = os.environ.get("AIR_BENCH_CPU", "1")
ROUNDS = os.environ.get("AIR_BENCH_ROUNDS", "15")
TIMED = ("linux-x86_64", "linux-x86")
COUNTED = "linux-x86"
SSE2_TARGET = 550
# Beside the stereo reverb the targets name (guitarix's, the first of
# PEERS, the fastest of the reverbs; MDA Ambience, faster, is a single
# smearing stage, no reverb of the same kind), per frame in the same
# rounds: the bare x86-64 kernel at most this fraction of its time, and the
# engine at the default preset at most this one.
TARGET_PEER = "GxReverb-Stereo"
KERNEL_PEER_TARGET = 0.65
ENGINE_PEER_TARGET = 0.8
# The block sizes of the peer comparison.
PEER_BLOCKS = (64, 128)
# The default preset's engine (diffuser, kernel or kernels, dry signal and
# the engine's own work) per frame, at most this many times the bare
# kernel's: in fine quality (two networks, the default) and in eco (one).
ENGINE_TARGET = {"fine": 2.2, "eco": 1.25}
NATIVE = os.path.join("build", "linux-x86_64")
PEERS = (
    "http://guitarix.sourceforge.net/plugins/gx_reverb_stereo#_reverb_stereo",
    "http://plugin.org.uk/swh-plugins/plate",
    "http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo",
    "urn:dragonfly:early",
    "urn:dragonfly:plate",
    "http://calf.sourceforge.net/plugins/Reverb",
    "http://drobilla.net/plugins/mda/Ambience",
)
PEER_KERNEL = "gen3/libGuitarAirMixer_QX_GENERIC_MULTI_CORE.so"
# The Google Benchmark flags every timing here shares.
BENCHMARK_FLAGS = [
    f"--benchmark_repetitions={REPETITIONS}",
    f"--benchmark_min_time={MIN_TIME}",
    "--benchmark_report_aggregates_only=true",
    "--benchmark_color=false",
]
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def say(text):
    print(f"\033[1m{text}\033[0m", file=sys.stderr, flush=True)


def run(command, log, what):
    """Runs `command` with its output in the file `log`; on failure prints
    the log and stops the benchmark."""
    with open(log, "w") as f:
        done = subprocess.run(command, stdout=f, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        with open(log) as f:
            sys.stderr.write(f.read())
        say(f"{what} failed")
        sys.exit(1)


def tee(text, path):
    """Prints the report lines `text` and keeps them in `path`."""
    print(text, flush=True)
    with open(path, "w") as f:
        f.write(text + "\n")


def medians(binary, name, args=(), time="cpu_time", prefix=()):
    """Runs a Google Benchmark program (after the command words `prefix`);
    its medians in ns per iteration by benchmark name (BM_Foo/64), from the
    program's JSON output (build/bench/<name>.json)."""
    run([*prefix, binary, *args, *BENCHMARK_FLAGS, f"--benchmark_out={results_path(name)}",
         "--benchmark_out_format=json"], os.path.join(OUT, f"{name}.log"), f"timing {name}")
    return {run_name: float(row[time]) * NS_PER_UNIT[row["time_unit"]] for run_name, row in median_rows(name).items()}


def results_path(name):
    return os.path.join(OUT, f"{name}.json")


def median_rows(name):
    """The median rows by benchmark name of the results medians() kept for
    `name`: times, iterations and the benchmark's own counters. JSON, not
    CSV: Google Benchmark's CSV wants every benchmark of a program to have
    the counters of the first, and aborts the program where one has more."""
    with open(results_path(name)) as f:
        rows = json.load(f)["benchmarks"]
    return {row["run_name"]: row for row in rows if row.get("aggregate_name") == "median"}


def per_frame(found, frames=(64, 256)):
    """ns per frame by (benchmark, frames) of benchmarks named BM_Foo/<frames>."""
    table = {}
    for name, ns in found.items():
        base, _, arg = name.partition("/")
        if arg.isdigit() and int(arg) in frames:
            table[base, int(arg)] = ns / int(arg)
    return table


def per_frame_lines(table, rows, frames=(64, 256)):
    lines = ["  %-34s %12s %12s" % ("ns per frame", *(f"{n} frames" for n in frames))]
    for bench, label in rows:
        if any((bench, n) in table for n in frames):
            lines.append("  %-34s %12s %12s" % (label, *(fmt(table.get((bench, n)), 1) for n in frames)))
    return lines


def fmt(value, digits):
    return "-" if value is None else f"{value:.{digits}f}"


def library_times(platform):
    """ns per frame by (key, frames), and each key's family, in the table's
    order, from air_bench's table (platform, gen, class, family, frames, ns)."""
    binary = os.path.join("build", platform, "air_bench")
    if not os.access(binary, os.X_OK):
        say(f"{binary} is missing: build first (./run build)")
        sys.exit(1)
    say(f"timing {platform} ({REPETITIONS} repetitions of {MIN_TIME}s; log in {OUT}/times-{platform}.log)")
    table = os.path.join(OUT, f"times-{platform}.tsv")
    run([binary, f"--benchmark_repetitions={REPETITIONS}", f"--benchmark_min_time={MIN_TIME}",
         "--benchmark_min_warmup_time=0.05", "--benchmark_report_aggregates_only=true", "--benchmark_color=false",
         f"--table={table}"], os.path.join(OUT, f"times-{platform}.log"), f"timing {platform}")
    times, families = {}, {}
    with open(table) as f:
        for line in f:
            _, gen, cls, family, frames, ns = line.split("\t")
            key = f"gen{gen}_{cls}"
            families.setdefault(key, family)
            times[key, int(frames)] = float(ns)
    return times, families


def instruction_counts(platform):
    """Instructions per frame by (key, frames), and each one's callgrind
    dump: air_bench --count-instructions dumps once per library and block
    size, described "ir <gen> <class> <frames> <frames processed>"."""
    folder = os.path.join(OUT, f"callgrind-{platform}")
    os.makedirs(folder, exist_ok=True)
    say(f"counting instructions of {platform} with callgrind (log in {OUT}/callgrind-{platform}.log)")
    run(["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=GuitarAirMixerProc",
         f"--callgrind-out-file={folder}/callgrind.out", os.path.join("build", platform, "air_bench"),
         "--count-instructions"], os.path.join(OUT, f"callgrind-{platform}.log"), "callgrind")
    counts, dumps = {}, {}
    for dump, (gen, cls, frames, processed), total in callgrind_dumps(folder, 4):
        key = (f"gen{gen}_{cls}", int(frames))
        counts[key] = total / int(processed)
        dumps[key] = dump
    return counts, dumps


def callgrind_dumps(folder, words):
    """(dump, the last `words` words of its "ir ..." description, its total
    instructions) of each callgrind dump in `folder` that a program's
    CALLGRIND_DUMP_STATS_AT("ir ...") made; stops the benchmark when there
    is none."""
    found = []
    for dump in glob.glob(os.path.join(folder, "callgrind.out.*")):
        described = total = None
        with open(dump) as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: ir "):
                    described = line.split()[-words:]
                elif line.startswith("totals:"):
                    total = int(line.split()[1])
        if described and total is not None:
            found.append((dump, described, total))
    if not found:
        say("callgrind produced no counts")
        sys.exit(1)
    return found


def library_table():
    times = {p: library_times(p) for p in TIMED}
    counts, dumps = instruction_counts(COUNTED)
    order, families = [], {}
    for p in TIMED:
        for key, family in times[p][1].items():
            if key not in families:
                order.append(key)
                families[key] = family
    print("%-24s %-12s | %-22s | %-22s | %s" % ("", "", "ns per frame x86-64", "ns per frame x86",
                                                "instr per frame x86"))
    print("%-24s %-12s | %10s %11s | %10s %11s | %10s %11s" % ("library", "family", "64", "4096", "64", "4096", "64",
                                                                "4096"))
    for key in order:
        cells = [fmt(times[p][0].get((key, n)), 1) for p in TIMED for n in (64, 4096)]
        cells += [fmt(counts.get((key, n)), 0) for n in (64, 4096)]
        print("%-24s %-12s | %10s %11s | %10s %11s | %10s %11s" % (key, families[key], *cells))

    # The SSE2 family against its target, and where its instructions go.
    print()
    sse2 = [key for key in times[COUNTED][1] if times[COUNTED][1][key] == "Sse2Family"]
    for key in sse2:
        if (key, 4096) in counts:
            v = counts[key, 4096]
            verdict = "met" if v <= SSE2_TARGET else f"missed by {v - SSE2_TARGET:.0f}"
            print(f"SSE2 family, {key}: {v:.0f} instructions per frame at 4096 frames "
                  f"(target {SSE2_TARGET}: {verdict})")
    if sse2 and (sse2[0], 4096) in dumps:
        functions_of(sse2[0], dumps[sse2[0], 4096])


def functions_of(key, dump):
    """Self cost per frame of each function of the library, from callgrind_annotate."""
    with open(dump) as f:
        processed = int(next(line for line in f if line.startswith("desc: Trigger:")).split()[-1])
    annotated = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", dump],
                               capture_output=True, text=True).stdout
    print()
    print(f"instructions per frame by function (self cost), {key} at 4096 frames:")
    for line in annotated.splitlines():
        if "libGuitarAirMixer_QX_" not in line:
            continue
        cost = int(line.split()[0].replace(",", ""))
        name = re.sub(r"^[^?]*\?\?\?:", "", line)
        name = re.sub(r" \[.*$", "", name)
        name = re.sub(r"\(MixerCoefficients.*$", "", name)
        if cost > 0:
            print(f"  {cost / processed:8.1f}  {name}")


def plugin():
    """The LV2 plugin: run() per frame against the bare kernel, while a level
    glides and while the layout crossfades (a change every block, so that
    the move never ends), and one designer call."""
    binary = os.path.join(NATIVE, "plugins", "lv2", "lv2_plugin_bench")
    if not os.access(binary, os.X_OK):
        return
    say(f"timing the LV2 plugin (log in {OUT}/plugin.log)")
    found = medians(binary, "plugin")
    table = per_frame(found)
    print()
    print("LV2 plugin, x86-64, 48 kHz (median CPU time):")
    names = ("BM_BareKernel", "BM_PluginRun", "BM_PluginRunGainGliding", "BM_PluginRunLayoutCrossfading",
             "BM_PluginRunLayoutChangeStart")
    for line in per_frame_lines(table, [(n, n[len("BM_"):]) for n in names]):
        print(line)
    for b in (64, 256):
        if not all((n, b) in table for n in names[:2] + names[3:4]):
            continue
        run_over_kernel = table[("BM_PluginRun", b)] / table[("BM_BareKernel", b)] - 1
        change_over_run = table[("BM_PluginRunLayoutCrossfading", b)] / table[("BM_PluginRun", b)] - 1
        print(f"  run() over the bare kernel at {b} frames: {100 * run_over_kernel:+.1f} %; "
              f"during a layout change: {100 * change_over_run:+.1f} %")
    if "BM_DesignerCall" in found:
        print(f"  designer (design_into): {found['BM_DesignerCall'] / 1000:.2f} us per call")


def engine():
    """The engine every front-end runs on: per frame beside the bare kernel,
    steady, gliding a level, gliding the tone, crossfading the layout (a
    change every block, so the move never ends), and the block a crossfade
    starts in."""
    say(f"timing the engine on core {CPU} (log in {OUT}/engine.log)")
    # Pinned, and the repetitions of the benchmarks taking turns, so that a
    # change of machine load reaches the kernel and the engine alike.
    binary, pinned = os.path.join(NATIVE, "air_engine_bench"), ["taskset", "-c", CPU]
    table = per_frame(medians(binary, "engine", ["--benchmark_filter=-OverKernel",
                                                 "--benchmark_enable_random_interleaving=true"], prefix=pinned))
    rows = [("BM_BareKernel", "bare kernel"), ("BM_BareKernelOneFrame", "bare kernel, one frame at a time"),
            ("BM_EngineSteady", "steady"), ("BM_EngineSteadyOneFrame", "steady, one frame at a time"),
            ("BM_EngineSteadyEco", "steady, eco"),
            ("BM_EngineLevelGliding", "level gliding"), ("BM_EngineToneGliding", "tone gliding"),
            ("BM_EngineCrossfading", "crossfading"), ("BM_EngineCrossfadeStart", "first block of a crossfade")]
    print()
    lines = ["engine (airhost/engine.h), gen3/GENERIC_MULTI_CORE, x86-64, 48 kHz (median CPU time):"]
    lines += per_frame_lines(table, rows)
    # The ratio itself from the benchmark where the two take turns block by block.
    medians(binary, "engine_ratio", ["--benchmark_filter=OverKernel"], prefix=pinned)
    for name, ratio in counter_medians("engine_ratio", "engine_over_kernel").items():
        frames = name.partition("/")[2]
        quality = "eco" if name.partition("/")[0].endswith("Eco") else "fine"
        lines.append(engine_ratio_line(ratio, quality, f"at {frames} frames, the two in turn"))
    for name, size in counter_medians("engine", "bytes").items():
        if name.endswith("/256"):
            lines.append(f"  memory per instance (either quality): {size / 1024:.0f} KiB")
    tee("\n".join(lines), os.path.join(OUT, "engine.txt"))


def counter_medians(name, counter):
    """The medians of a user counter by benchmark name, from the results
    that medians() kept for `name`."""
    return {run_name: float(row[counter]) for run_name, row in median_rows(name).items() if counter in row}


def engine_ratio_line(ratio, quality, where):
    target = ENGINE_TARGET[quality]
    verdict = "met" if ratio <= target else "missed"
    return (f"  default preset's engine over the bare kernel, {quality}, {where}: {ratio:.2f}x "
            f"(target {target}x: {verdict})")


def formats():
    """The VST3 and CLAP builds: process per frame through the test hosts,
    beside the LV2 plugin's run() and the bare kernel, in one process."""
    binary = os.path.join(NATIVE, "plugins", "dpf", "tests", "dpf_format_bench")
    plugins = os.path.join(NATIVE, "plugins", "dpf", "linux", "bin")
    if not os.access(binary, os.X_OK):
        return
    say(f"timing the VST3 and CLAP builds (log in {OUT}/formats.log)")
    vst3 = os.path.join(plugins, "guitar-air-mixer.vst3", "Contents", "x86_64-linux", "guitar-air-mixer.so")
    clap = os.path.join(plugins, "guitar-air-mixer.clap")
    table = per_frame(medians(binary, "formats", [vst3, clap]))
    rows = [("BM_BareKernel", "bare kernel"), ("BM_Lv2Run", "LV2 run()"), ("BM_Vst3Process", "VST3 process"),
            ("BM_ClapProcess", "CLAP process")]
    print()
    print("Plugin formats, x86-64, 48 kHz, fixed settings (median CPU time):")
    for line in per_frame_lines(table, rows):
        print(line)
    memory = os.path.join(NATIVE, "plugins", "dpf", "tests", "dpf_format_memory")
    lines = []
    for subject, args in (("engine", []), ("lv2", []), ("vst3", [vst3]), ("clap", [clap])):
        done = subprocess.run([memory, subject, *args], stdout=subprocess.PIPE, text=True, check=True)
        lines.append("  " + done.stdout.strip())
    print()
    tee("Resident memory per instance, after a second of audio at 48 kHz (VST3: component and controller):\n"
        + "\n".join(lines), os.path.join(OUT, "formats-memory.txt"))


def calls(binary, name, title, width, counters=()):
    """A benchmark of whole calls: each median's wall time in ns, and after
    it those of the benchmark's counters `counters` (name, format) it has."""
    found = medians(os.path.join(NATIVE, binary), name, time="real_time")
    rows = median_rows(name)
    lines = [title]
    for bench, ns in found.items():
        shown = "".join(f"  {c} {f % rows[bench][c]}" for c, f in counters if c in rows[bench])
        lines.append(f"  %-{width}s %8.0f ns%s" % (bench, ns, shown))
    print()
    tee("\n".join(lines), os.path.join(OUT, f"{name}.txt"))


def x86_64_counts():
    counts, _ = instruction_counts("linux-x86_64")
    print()
    print("instructions per frame at 4096 frames, x86-64:")
    for (key, frames), v in sorted(counts.items()):
        if frames == 4096:
            gen, _, cls = key.partition("_")
            print(f"  {gen}_{cls:<20} {v:7.1f}")


def engine_counts():
    """Instructions per frame of the bare kernel and the steady engine, the
    loop the processor takes and (where that is four frames at a time) one
    frame at a time, counted with callgrind: air_engine_bench
    --count-instructions dumps once per subject and block size, described
    "ir <subject> <frames> <frames processed>"."""
    folder = os.path.join(OUT, "callgrind-engine")
    os.makedirs(folder, exist_ok=True)
    say(f"counting the kernel's and the engine's instructions with callgrind (log in {OUT}/callgrind-engine.log)")
    run(["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={folder}/callgrind.out",
         os.path.join(NATIVE, "air_engine_bench"), "--count-instructions"],
        os.path.join(OUT, "callgrind-engine.log"), "callgrind")
    counts = {(subject, int(frames)): total / int(processed)
              for _, (subject, frames, processed), total in callgrind_dumps(folder, 3)}
    subjects = (("kernel", "bare kernel"), ("kernel-one-frame", "bare kernel, one frame at a time"),
                ("engine", "engine, default preset"), ("engine-one-frame", "engine, one frame at a time"))
    lines = ["instructions per frame, gen3/GENERIC_MULTI_CORE, x86-64, 48 kHz (callgrind):",
             "  %-34s %12s %12s" % ("", "64 frames", "128 frames")]
    for key, label in subjects:
        if any((key, n) in counts for n in (64, 128)):
            lines.append("  %-34s %12s %12s" % (label, *(fmt(counts.get((key, n)), 0) for n in (64, 128))))
    print()
    tee("\n".join(lines), os.path.join(OUT, "engine_counts.txt"))


def peer_rows(report):
    """(name, ns per frame) of each row of air_peers's table."""
    return [(m.group(1).strip(), float(m.group(2)))
            for m in re.finditer(r"^(.+?)\s+([0-9.]+)\s+[0-9.]+x$", report, re.M)]


def peer_target_lines(report):
    """The kernel and the engine beside TARGET_PEER, against their targets."""
    rows = dict(peer_rows(report))
    kernel = next((ns for name, ns in rows.items() if name.startswith("kernel ")), None)
    engine = rows.get("engine, default preset (first kernel)")
    eco = rows.get("engine, default preset in eco (first kernel)")
    if TARGET_PEER not in rows or kernel is None or engine is None:
        return [f"  {TARGET_PEER} did not run: no ratio to it"]
    lines = []
    measured = [("bare kernel", kernel, KERNEL_PEER_TARGET), ("engine, default preset", engine, ENGINE_PEER_TARGET)]
    if eco is not None:
        measured.append(("engine, default preset in eco", eco, ENGINE_PEER_TARGET))
    for what, ns, target in measured:
        ratio = ns / rows[TARGET_PEER]
        verdict = "met" if ratio <= target else "missed"
        lines.append(f"  {what} over {TARGET_PEER}: {ratio:.2f}x (target {target}x: {verdict})")
    return lines


def peers():
    """Debian's LV2 reverbs through lilv, beside the kernel and the default
    preset's engine (both loops where the processor has two), at each block
    size of PEER_BLOCKS."""
    subprocess.run(["cmake", "--preset", "linux-x86_64"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", NATIVE, "--target", "air_peers"], check=True, stdout=subprocess.DEVNULL)
    reports = []
    for block in PEER_BLOCKS:
        say(f"timing the kernel beside the LV2 peers at {block}-frame blocks on core {CPU} ({ROUNDS} rounds; "
            f"log in {OUT}/peers-{block}.log)")
        with open(os.path.join(OUT, f"peers-{block}.log"), "w") as log:
            done = subprocess.run(["taskset", "-c", CPU, os.path.join(NATIVE, "air_peers"),
                                   f"--kernel={os.path.join(NATIVE, PEER_KERNEL)}", f"--rounds={ROUNDS}",
                                   f"--block={block}", *PEERS],
                                  stdout=subprocess.PIPE, stderr=log, text=True)
        report = done.stdout.rstrip("\n")
        # air_peers's engine row: its ratio to the kernel in the same rounds.
        found = re.search(r"^engine, default preset.* ([0-9.]+)x$", report, re.M)
        if found:
            report += "\n" + engine_ratio_line(float(found.group(1)), "fine", "in the same rounds").lstrip()
        report = "\n".join([report, *peer_target_lines(report)])
        reports.append(report)
        if done.returncode != 0:
            tee("\n\n".join(reports), os.path.join(OUT, "peers.txt"))
            say("the peer comparison failed")
            sys.exit(1)
    tee("\n\n".join(reports), os.path.join(OUT, "peers.txt"))


def main():
    os.chdir(ROOT)
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    library_table()
    plugin()
    engine()
    formats()
    sys.stdout.flush()
    subprocess.run(["/usr/bin/python3", "bench/airmix_speed.py"], check=True)
    # The Python package's render_files: one process, its threads, a local Dask cluster.
    print()
    batch = subprocess.run(["/usr/bin/python3", "bench/python_batch.py", NATIVE], stdout=subprocess.PIPE, text=True,
                           check=True)
    tee(batch.stdout.rstrip("\n"), os.path.join(OUT, "python_batch.txt"))
    calls("air_sample_write_bench", "sample_write",
          f"16- and 24-bit WAV samples handed to libsndfile, per 4096 stereo frames (median of {REPETITIONS}):", 36)
    # ring_loop_peak's counters: the loop's largest gain found on the grid,
    # the bound over frequency, and the grid's points.
    calls("air_design_bench", "design",
          f"designer, time per call of design_into(), validate() and ring_loop_peak() (median of {REPETITIONS}):", 36,
          counters=(("peak", "%.4f"), ("bound", "%.4f"), ("grid", "%.0f")))
    x86_64_counts()
    engine_counts()
    peers()


if __name__ == "__main__":
    main()
