"""Throughput of the Python package's render_files: one process rendering
file after file, the same on one thread per core, and a Dask cluster of
worker processes on this machine (the cluster's start-up timed apart).
Run by bench/run_bench.py after the build:

    python3 bench/python_batch.py BUILD_DIR [FILES] [SECONDS] [ROUNDS]

The package is imported from python/ with the designer of BUILD_DIR; the
inputs are FILES stereo float WAV files of SECONDS each at 48 kHz, made in
BUILD_DIR/../bench/python-batch/ (default 64 files of 10 s, 3 rounds, the
median round reported)."""
import logging
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    build = os.path.abspath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    # The workers of the cluster are new processes: they find the package the same way.
    os.environ["GUITAR_AIR_MIXER_DESIGNER"] = os.path.join(build, "libGuitarAirMixerDesigner.so.1")
    os.environ["PYTHONPATH"] = os.path.join(HERE, "..", "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    sys.path.insert(0, os.path.join(HERE, "..", "python"))
    import numpy as np
    import soundfile
    from distributed import Client, LocalCluster

    import guitar_air_mixer as air

    work = os.path.join(build, "..", "bench", "python-batch")
    shutil.rmtree(work, ignore_errors=True)
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    rng = np.random.default_rng(7)
    rate = 48000
    for i in range(files):
        x = (rng.standard_normal((int(seconds * rate), 2)) * 0.05).astype(np.float32)
        soundfile.write(os.path.join(inputs, f"take{i:03d}.wav"), x, rate, subtype="FLOAT")
    cores = os.cpu_count() or 1

    def timed(label, **where):
        times = []
        for r in range(rounds):
            out = os.path.join(work, f"out-{label}-{r}")
            summary = air.render_files([inputs], out, "studio", **where)
            assert not summary.failed, summary.failed
            times.append(summary.seconds)
            shutil.rmtree(out)
        return statistics.median(times), summary

    print(f"Python render_files, {files} stereo files of {seconds:g} s at 48 kHz, studio preset "
          f"(median of {rounds} rounds, {cores} logical processors):")
    print(f"  {'':34} {'wall s':>8} {'files/s':>8} {'x real time':>12} {'vs one':>7}")
    one, summary = timed("one", jobs=1)
    audio = summary.audio_seconds

    def line(label, wall):
        print(f"  {label:34} {wall:8.2f} {files / wall:8.1f} {audio / wall:12.0f} {one / wall:6.1f}x")

    line("one process, one thread", one)
    threads, _ = timed("threads")
    line(f"one process, {cores} threads", threads)
    started = time.perf_counter()
    with LocalCluster(n_workers=cores, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
        client.wait_for_workers(cores)
        startup = time.perf_counter() - started
        dask, _ = timed("dask", client=client)
    line(f"Dask, {cores} worker processes", dask)
    print(f"  (the local cluster took {startup:.1f} s to start, not counted)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
