"""Many files rendered into one folder: over a Dask cluster when given a
distributed.Client, else on this machine's cores."""
import os
import socket
import time
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

from ._audio_types import READ_EXTENSIONS, WRITTEN_EXTENSIONS as _WRITTEN
from ._errors import AirError, collected_warnings

# The types libsndfile reads that a folder's audio files are picked by, as airmix picks them.
AUDIO_EXTENSIONS = {"." + e for e in READ_EXTENSIONS}
# The types written under their own extension; the others become .wav.
WRITTEN_EXTENSIONS = {"." + e for e in _WRITTEN}


class FileResult(namedtuple("FileResult", "source destination error frames rate seconds worker warnings")):
    """One file of a batch: `error` is None when it was rendered, else the
    message; `frames` and `rate` are the input's, `seconds` the time the
    render took on `worker` (host:process); `warnings` the messages of the
    AirWarnings its render gave (non-finite input, clipping)."""

    @property
    def ok(self):
        return self.error is None


class BatchSummary(namedtuple("BatchSummary", "results seconds workers")):
    """What render_files() did: a FileResult per file, in the order given,
    the wall time and how many workers ran them."""

    @property
    def rendered(self):
        return [r for r in self.results if r.ok]

    @property
    def failed(self):
        return [r for r in self.results if not r.ok]

    @property
    def audio_seconds(self):
        return sum(r.frames / r.rate for r in self.rendered)

    def __str__(self):
        speed = f", {self.audio_seconds / self.seconds:.0f}x real time" if self.seconds > 0 and self.rendered else ""
        failed = f", {len(self.failed)} failed" if self.failed else ""
        warned = sum(1 for r in self.results if r.warnings)
        failed += f", {warned} with warnings" if warned else ""
        return (f"{len(self.rendered)} of {len(self.results)} files rendered{failed}: "
                f"{self.audio_seconds:.1f} s of audio in {self.seconds:.2f} s on {self.workers} workers{speed}")


def expand(sources):
    """Files as given, and each folder's audio files (directly inside, sorted)."""
    files = []
    for source in sources:
        name = os.fspath(source)
        if os.path.isdir(name):
            inside = sorted(os.path.join(name, entry) for entry in os.listdir(name)
                            if not entry.startswith(".") and os.path.splitext(entry)[1].lower() in AUDIO_EXTENSIONS
                            and os.path.isfile(os.path.join(name, entry)))
            if not inside:
                raise AirError(None, f"folder {name} holds no audio files", path=name)
            files.extend(inside)
        else:
            files.append(name)
    return files


def destinations(files, out_dir):
    """Each file's output in out_dir under its own name (.wav for a type
    not written). Refused before anything is written: two inputs on one
    output, and an output that is one of the inputs (a link in out_dir)."""
    outputs, seen = [], {}
    for source in files:
        stem, extension = os.path.splitext(os.path.basename(source))
        name = stem + extension if extension.lower() in WRITTEN_EXTENSIONS else stem + ".wav"
        output = os.path.join(out_dir, name)
        if output in seen:
            raise AirError(None, f"two inputs would both be written to {output} ({seen[output]} and {source}); "
                           "render them separately", path=output)
        seen[output] = source
        outputs.append(output)
    present = [f for f in files if os.path.exists(f)]
    for output in outputs:
        if not os.path.exists(output):
            continue
        for source in present:
            if os.path.samefile(source, output):
                raise AirError(None, f"cannot write {output}: it is the input file {source}", path=output)
    return outputs


def render_one(source, destination, preset, subtype, overrides):
    """One file of a batch, its failure caught and reported as a result."""
    from . import read, render, write

    start = time.perf_counter()
    worker = f"{socket.gethostname()}:{os.getpid()}"
    frames = rate = 0
    with collected_warnings() as notes:
        try:
            x, rate = read(source)
            frames = len(x)
            write(destination, render(x, rate, preset, **overrides), rate, subtype)
            error = None
        except Exception as e:  # every failure is this file's, reported in its result
            error = str(e) or type(e).__name__
    return FileResult(source, destination, error, frames, rate, time.perf_counter() - start, worker, notes)


def render_files(sources, out_dir, preset="studio", *, client=None, jobs=None, subtype=None, **overrides):
    """Renders every file of `sources` (files, and the audio files directly
    in each folder) into `out_dir` under its own name, as render_file() does
    (tail included, written through a temporary file and renamed), with the
    preset and settings given. With `client`, a distributed.Client, the
    files are rendered on its cluster's workers (which must see the same
    paths and have this package); else on `jobs` threads (default: every
    core). A file that fails does not stop the others: it is reported in
    the summary, a BatchSummary. Settings are checked before anything runs;
    an empty folder, two inputs with one output, or an output that is an
    input raise AirError before anything is written."""
    from . import design, library_choice

    design(48000, preset, **overrides)
    library_choice()  # the library opened once here, not by the first threads at the same time
    files = expand(sources)
    out_dir = os.fspath(out_dir)
    outputs = destinations(files, out_dir)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise AirError(None, f"cannot create folder {out_dir}: {e.strerror}", path=out_dir) from e
    start = time.perf_counter()
    if client is not None:
        results, workers = _on_cluster(client, files, outputs, preset, subtype, overrides)
    else:
        workers = max(1, min(int(jobs) if jobs else (os.cpu_count() or 1), len(files) or 1))
        arguments = [(s, d, preset, subtype, overrides) for s, d in zip(files, outputs)]
        if workers == 1:
            results = [render_one(*a) for a in arguments]
        else:
            # The kernel and libsndfile run outside the interpreter's lock, so threads use every core.
            with ThreadPoolExecutor(workers) as pool:
                results = list(pool.map(lambda a: render_one(*a), arguments))
    return BatchSummary(results, time.perf_counter() - start, workers)


def _on_cluster(client, files, outputs, preset, subtype, overrides):
    from distributed import as_completed

    futures = client.map(render_one, files, outputs, preset=preset, subtype=subtype, overrides=overrides, pure=False)
    index = {future.key: i for i, future in enumerate(futures)}
    results = [None] * len(files)
    for future in as_completed(futures):
        i = index[future.key]
        try:
            results[i] = future.result()
        except Exception as e:  # a worker lost, or the task not run: the file is reported as failed
            results[i] = FileResult(files[i], outputs[i], f"not rendered on the cluster: {e}", 0, 0, 0.0, "", [])
    return results, len(client.scheduler_info().get("workers", {})) or 1
