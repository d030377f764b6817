#!/usr/bin/python3
"""./run bench, after the build: the real-time factor of `airmix render` on
a long 24-bit file, on one core, written as airmix writes it by default
(float), as 24-bit and as 16-bit; and its peak memory on a short and a long
file (a streaming render needs the same memory for both).

Environment:
  AIR_BENCH_AIRMIX_ROUNDS    renders of the long file per output format
                             (default 5; the median counts)
  AIR_BENCH_AIRMIX_BASELINE  another airmix binary (say, one built from an
                             earlier commit) rendered in turn with this one,
                             round by round, so that both meet the same load
"""
import glob
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AIRMIX = os.path.join("build", "linux-x86_64", "tools", "airmix")
OUT = os.path.join("build", "bench", "airmix")
ROUNDS = int(os.environ.get("AIR_BENCH_AIRMIX_ROUNDS", "5"))
BASELINE = os.environ.get("AIR_BENCH_AIRMIX_BASELINE", "")
LONG_S = 600
SHORT_S = 60
TARGET = 550
FORMATS = ("float", "pcm24", "pcm16")


def say(text):
    print(f"\033[1m{text}\033[0m", file=sys.stderr, flush=True)


def render(binary, source, output_format, core):
    """One render by `binary` pinned to `core`: (wall seconds, peak resident
    KiB, CPU seconds). CPU time (user and system) is kept beside the wall
    time: on a shared machine the wall time also counts other programs' turns."""
    usage = os.path.join(OUT, "rss")
    target = os.path.join(OUT, "out.wav")
    start = time.monotonic_ns()
    subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", usage, "taskset", "-c", str(core), binary, "render",
                    source, target, "--format", output_format, "--quiet"], check=True)
    wall = (time.monotonic_ns() - start) / 1e9
    os.remove(target)
    with open(usage) as f:
        rss, user, system = f.read().split()[-3:]
    return wall, int(rss), float(user) + float(system)


def summary(output_format, renders, who=""):
    """One report line: the medians of wall and CPU time as real-time factors."""
    wall = statistics.median_low(r[0] for r in renders)
    cpu = statistics.median_low(r[2] for r in renders)
    rss = max(r[1] for r in renders)
    factor = LONG_S / wall
    return (f"  to {output_format:<6} wall {wall:.2f} s: {factor:4.0f}x real time (target {TARGET}x: "
            f"{'met' if factor >= TARGET else 'missed'}); CPU {cpu:.2f} s: {LONG_S / cpu:4.0f}x; "
            f"peak memory {rss / 1024:.1f} MiB{who}")


def main():
    os.chdir(ROOT)
    if not os.access(AIRMIX, os.X_OK):
        say(f"{AIRMIX} is missing: build first (./run build)")
        sys.exit(1)
    if BASELINE and not os.access(BASELINE, os.X_OK):
        say(f"baseline {BASELINE} is not an executable")
        sys.exit(1)
    os.makedirs(OUT, exist_ok=True)
    # The last core: the least likely to be taken by the system.
    core = os.cpu_count() - 1
    inputs = {}
    try:
        # Pink noise at -10 dBFS, 24-bit stereo at 48 kHz, the same every time.
        for seconds in (SHORT_S, LONG_S):
            inputs[seconds] = os.path.join(OUT, f"in-{seconds}.wav")
            subprocess.run(["sox", "-R", "-q", "-n", "-r", "48000", "-c", "2", "-b", "24", inputs[seconds], "synth",
                            str(seconds), "pinknoise", "vol", "0.3"], check=True)

        say(f"airmix render of a {LONG_S} s file on core {core}, {ROUNDS} rounds per format")
        renders = {f: [] for f in FORMATS}
        baseline = {f: [] for f in FORMATS}
        for output_format in FORMATS:
            for _ in range(ROUNDS):
                if BASELINE:
                    baseline[output_format].append(render(BASELINE, inputs[LONG_S], output_format, core))
                renders[output_format].append(render(AIRMIX, inputs[LONG_S], output_format, core))
        short = render(AIRMIX, inputs[SHORT_S], "float", core)
    finally:
        for path in glob.glob(os.path.join(OUT, "*.wav")):
            os.remove(path)

    # The rounds as measured: wall microseconds, peak resident KiB, CPU seconds.
    for output_format in FORMATS:
        for name, rows in ((f"long-{output_format}", renders), (f"long-{output_format}-baseline", baseline)):
            with open(os.path.join(OUT, f"{name}.tsv"), "w") as f:
                f.writelines(f"{round(w * 1e6)} {rss} {cpu:.2f}\n" for w, rss, cpu in rows[output_format])

    print()
    print(f"airmix render, {LONG_S} s of 24-bit stereo at 48 kHz, one core, medians of {ROUNDS} rounds:")
    for output_format in FORMATS:
        print(summary(output_format, renders[output_format]))
        if BASELINE:
            print(summary(output_format, baseline[output_format], f" (baseline {BASELINE})"))
    print(f"  peak memory for {SHORT_S} s of audio: {short[1] / 1024:.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
