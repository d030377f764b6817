"""render_files: many files into one folder, on this machine's threads or
on a Dask cluster of worker processes, each file as render_file writes it,
failures reported per file, nothing written when the batch is refused."""
import os
import warnings

import distributed
import numpy as np
import pytest
import soundfile

import guitar_air_mixer as air


@pytest.fixture(scope="module")
def takes(tmp_path_factory):
    """Six short takes (mono and stereo, three rates, three types; one with
    a NaN sample), a file that is not audio and one that is not picked."""
    folder = tmp_path_factory.mktemp("takes")
    rng = np.random.default_rng(11)
    made = {}
    for i, (name, rate, channels) in enumerate([("a.wav", 48000, 2), ("b.flac", 44100, 1), ("c.ogg", 48000, 2),
                                                ("d.aiff", 96000, 2), ("e.wav", 44100, 1), ("f.wav", 48000, 2)]):
        x = np.zeros((rate // 10, channels), np.float32)
        x[100 + i] = 0.5
        x[1000:1300] = rng.uniform(-0.3, 0.3, (300, channels)).astype(np.float32)
        if name == "f.wav":
            x[2000, 1] = np.nan
        soundfile.write(folder / name, x, rate, subtype="FLOAT" if name == "f.wav" else None)
        made[name] = folder / name
    (folder / "broken.wav").write_bytes(b"RIFF but not a WAV file at all")
    (folder / "notes.txt").write_text("not audio, not picked")
    return folder, made


def expected(source, tmp_path, preset, **settings):
    out = tmp_path / ("want-" + os.path.basename(source).replace(".ogg", ".wav"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", air.AirWarning)
        air.render_file(source, out, preset, **settings)
    return soundfile.read(out, dtype="int32" if out.suffix == ".flac" else "float32")[0]


def check_batch(summary, folder, made, out, tmp_path):
    names = {"a.wav", "b.flac", "c.wav", "d.aiff", "e.wav", "f.wav"}
    assert sorted(os.listdir(out)) == sorted(names)  # nothing else, no temporary file
    assert [os.path.basename(r.source) for r in summary.results] == ["a.wav", "b.flac", "broken.wav", "c.ogg",
                                                                      "d.aiff", "e.wav", "f.wav"]
    assert len(summary.rendered) == 6
    [failed] = summary.failed
    assert failed.source == str(folder / "broken.wav") and str(folder / "broken.wav") in failed.error
    assert "6 of 7 files rendered, 1 failed, 1 with warnings" in str(summary)
    # The NaN of f.wav is reported with its file, wherever it was rendered.
    assert {os.path.basename(r.source): r.warnings for r in summary.results if r.warnings} == \
        {"f.wav": ["1 input samples were not finite (NaN or infinite) and were replaced by silence"]}
    for source in made.values():
        name = source.name.replace(".ogg", ".wav")
        got = soundfile.read(out / name, dtype="int32" if name.endswith(".flac") else "float32")[0]
        assert np.array_equal(got, expected(source, tmp_path, "hall-air", decay=0.8))
    assert summary.audio_seconds == pytest.approx(0.6, abs=0.01)


def test_render_files_on_local_threads(takes, tmp_path):
    folder, made = takes
    out = tmp_path / "out"
    summary = air.render_files([folder], out, "hall-air", jobs=3, decay=0.8)
    assert summary.workers == 3
    check_batch(summary, folder, made, out, tmp_path)


def test_render_files_on_a_cluster_of_worker_processes(takes, tmp_path):
    folder, made = takes
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        summary = air.render_files([folder], out, "hall-air", client=client, decay=0.8)
        worker_processes = set(client.run(os.getpid).values())
    assert summary.workers == 3
    # Every file ran in one of the cluster's processes, none here.
    ran = {int(r.worker.rsplit(":", 1)[1]) for r in summary.results}
    assert ran <= worker_processes and os.getpid() not in ran
    check_batch(summary, folder, made, out, tmp_path)


def test_a_batch_that_would_write_over_an_input_or_twice_on_one_output_writes_nothing(takes, tmp_path):
    folder, made = takes
    other = tmp_path / "other"
    other.mkdir()
    (other / "a.wav").write_bytes(made["a.wav"].read_bytes())
    with pytest.raises(air.AirError, match="two inputs would both be written to"):
        air.render_files([made["a.wav"], other / "a.wav"], tmp_path / "out")
    assert not (tmp_path / "out").exists()
    # A link in the output folder onto another input of the same batch.
    out = tmp_path / "links"
    out.mkdir()
    (out / "b.flac").symlink_to(made["e.wav"])
    before = made["e.wav"].read_bytes()
    with pytest.raises(air.AirError, match="is the input file"):
        air.render_files([made["b.flac"], made["e.wav"]], out)
    assert made["e.wav"].read_bytes() == before and os.listdir(out) == ["b.flac"]
    with pytest.raises(air.AirError, match="no setting has this name"):
        air.render_files([folder], tmp_path / "never", reverb=3)
    (other / "empty").mkdir()
    with pytest.raises(air.AirError, match="holds no audio files"):
        air.render_files([other / "empty"], tmp_path / "never")
    assert not (tmp_path / "never").exists()
