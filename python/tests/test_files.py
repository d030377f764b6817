"""Files through read, write and render_file as airmix writes them: the
same samples as `airmix render` in every format it writes, through a
temporary file, never over the input, errors naming the file."""
import os
import stat
import subprocess

import numpy as np
import pytest
import soundfile

import guitar_air_mixer as air

RATE = 48000
AIRMIX = os.path.join(os.environ.get("AIR_TREE", "."), "tools", "airmix")


@pytest.fixture(scope="module")
def loud(tmp_path_factory):
    """A float WAV whose noise burst goes past full scale in the ambience, so
    that fixed-point files clip."""
    rng = np.random.default_rng(5)
    x = np.zeros((9000, 2), np.float32)
    x[7, 0] = 0.9
    x[2000:2600] = rng.uniform(-1.6, 1.6, (600, 2)).astype(np.float32)
    path = tmp_path_factory.mktemp("loud") / "loud.wav"
    soundfile.write(path, x, RATE, subtype="FLOAT")
    return path


FORMATS = [
    # name, subtype for render_file, airmix options, subtype in the file
    ("out.flac", None, [], "PCM_24"),
    ("out.wav", None, [], "FLOAT"),
    ("out.aiff", "PCM_24", ["--format", "pcm24"], "PCM_24"),
    ("out.wav", "PCM_16", ["--format", "pcm16"], "PCM_16"),
]


@pytest.mark.parametrize("name,subtype,options,written", FORMATS, ids=[f"{f[0]} {f[2]}" for f in FORMATS])
def test_render_file_writes_the_samples_airmix_writes(loud, tmp_path, name, subtype, options, written):
    ours, theirs = tmp_path / ("ours-" + name), tmp_path / ("airmix-" + name)
    assert os.access(AIRMIX, os.X_OK), f"no airmix at {AIRMIX}"
    subprocess.run([AIRMIX, "render", str(loud), str(theirs), "--preset", "small-room", "--quiet", *options],
                   check=True, capture_output=True)
    if written == "FLOAT":
        assert air.render_file(loud, ours, "small-room", subtype) == RATE
    else:
        with pytest.warns(air.AirWarning, match=f"clipped in the {written[4:]}-bit file"):
            air.render_file(loud, ours, "small-room", subtype)
    assert soundfile.info(ours).subtype == written
    dtype = "float32" if written == "FLOAT" else "int32"
    a, rate = soundfile.read(ours, dtype=dtype)
    b, _ = soundfile.read(theirs, dtype=dtype)
    assert rate == RATE and a.shape == b.shape
    assert np.array_equal(a, b)


def test_clipped_integers_round_and_clip_as_libsndfile():
    # Full scale, just inside it, the halfway points (ties to even) and beyond.
    q = 2.0**-23
    y = np.array([1.0, -1.0, 1.5, -1.5, 1 - q, 0.5 * q, 1.5 * q, 2.5 * q, -2.5 * q, 3.4e38, -3.4e38], np.float32)
    flac = air._files.clipped_integers(y, 24, flac=True) >> 8
    assert flac.tolist() == [2**23 - 1, -2**23, 2**23 - 1, -2**23, 2**23 - 1, 0, 2, 2, -2, 2**23 - 1, -2**23]
    wav = air._files.clipped_integers(y, 16, flac=False) >> 16
    assert wav.tolist() == [2**15 - 1, -2**15, 2**15 - 1, -2**15, 2**15 - 1, 0, 0, 0, -1, 2**15 - 1, -2**15]


def test_render_file_refuses_to_write_over_its_input(loud, tmp_path):
    source = tmp_path / "take.wav"
    source.write_bytes(loud.read_bytes())
    before = source.read_bytes()
    link, hard = tmp_path / "link.wav", tmp_path / "hard.wav"
    link.symlink_to(source)
    os.link(source, hard)
    for destination in (source, link, hard):
        with pytest.raises(air.AirError, match="is the input file") as caught:
            air.render_file(source, destination)
        assert caught.value.path == str(destination)
    assert source.read_bytes() == before


def test_a_failed_write_leaves_the_old_file_and_no_temporary_one(loud, tmp_path, monkeypatch):
    destination = tmp_path / "out.wav"
    destination.write_bytes(b"the old render")

    whole_write = soundfile.SoundFile.write

    def broken_write(self, data):
        whole_write(self, data[: len(data) // 2])
        raise soundfile.LibsndfileError(9, "Error writing: ")

    monkeypatch.setattr(soundfile.SoundFile, "write", broken_write)
    with pytest.raises(air.AirError, match=f"cannot write {destination}") as caught:
        air.render_file(loud, destination)
    assert caught.value.path == str(destination) and caught.value.status is None
    assert destination.read_bytes() == b"the old render"
    assert sorted(os.listdir(tmp_path)) == ["out.wav"]


def test_a_replaced_file_keeps_its_mode_and_a_link_is_written_through(loud, tmp_path):
    target = tmp_path / "kept.wav"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.wav"
    link.symlink_to(target)
    air.render_file(loud, link)
    assert link.is_symlink() and stat.S_IMODE(target.stat().st_mode) == 0o640
    assert soundfile.info(target).frames > 9000
    fresh = tmp_path / "fresh.wav"
    air.render_file(loud, fresh)
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(fresh.stat().st_mode) == 0o666 & ~umask
    dangling = tmp_path / "dangling.wav"
    dangling.symlink_to(tmp_path / "nowhere" / "x.wav")
    with pytest.raises(air.AirError, match="symbolic link to nothing"):
        air.render_file(loud, dangling)


def test_file_errors_are_air_errors_naming_the_file(loud, tmp_path):
    not_audio = tmp_path / "notes.wav"
    not_audio.write_text("not a sound")
    cases = [
        (lambda: air.read(not_audio), str(not_audio)),
        (lambda: air.read(tmp_path / "missing.wav"), str(tmp_path / "missing.wav")),
        (lambda: air.render_file(loud, tmp_path / "no" / "folder.wav"), str(tmp_path / "no" / "folder.wav")),
        (lambda: air.render_file(loud, tmp_path / "out.xyz"), str(tmp_path / "out.xyz")),
        (lambda: air.render_file(loud, tmp_path / "out.flac", subtype="FLOAT"), str(tmp_path / "out.flac")),
    ]
    for call, name in cases:
        with pytest.raises(air.AirError) as caught:
            call()
        assert name in str(caught.value) and caught.value.path == name
    for rate in ("48000", 44100.5, 0):
        with pytest.raises(TypeError, match="whole number of Hz"):
            air.write(tmp_path / "rate.wav", np.zeros((4, 2), np.float32), rate)
    assert sorted(os.listdir(tmp_path)) == ["notes.wav"]


# The names no file has and the names that are not UTF-8, and where a read
# or a write stops: each refused or reported as an AirError naming the file
# and saying what happened, in a message that prints as UTF-8.
NOT_UTF8 = os.fsdecode(b"take \xff\xfe.wav")


def expect_air_error(call, path, said):
    with pytest.raises(air.AirError) as caught:
        call()
    assert caught.value.path == path and caught.value.status is None
    assert str(caught.value) == said
    str(caught.value).encode("utf-8")


def test_a_name_holding_a_nul_is_refused_by_read_and_write(tmp_path):
    heard = tmp_path / "heard.wav"
    soundfile.write(heard, np.zeros((10, 2), np.float32), RATE)
    named = str(heard) + "\0x"
    shown = str(heard) + "\\0x"
    expect_air_error(lambda: air.read(named), named,
                     f"cannot read {shown}: a file name cannot hold a NUL character")
    expect_air_error(lambda: air.write(named, np.zeros((10, 2), np.float32), RATE), named,
                     f"cannot write {shown}: a file name cannot hold a NUL character")
    expect_air_error(lambda: air.render_file(named, tmp_path / "out.wav"), named,
                     f"cannot read {shown}: a file name cannot hold a NUL character")
    assert sorted(os.listdir(tmp_path)) == ["heard.wav"]


@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_names_that_are_not_utf8_are_read_written_and_named(loud, tmp_path, as_bytes):
    def name(text):
        path = os.path.join(tmp_path, text)
        return os.fsencode(path) if as_bytes else path

    x = np.linspace(-0.5, 0.5, 600, dtype=np.float32).reshape(300, 2)
    air.write(name(NOT_UTF8), x, RATE)
    y, rate = air.read(name(NOT_UTF8))
    assert rate == RATE and np.array_equal(y, x)
    air.render_file(name(NOT_UTF8), name("out " + NOT_UTF8))
    assert len(air.read(name("out " + NOT_UTF8))[0]) > 300
    missing = os.path.join(tmp_path, "missing " + NOT_UTF8)
    shown = os.path.join(tmp_path, "missing take \\xff\\xfe.wav")
    expect_air_error(lambda: air.read(name("missing " + NOT_UTF8)), missing,
                     f"cannot read {shown}: No such file or directory")
    expect_air_error(lambda: air.write(name("missing " + NOT_UTF8 + ".xyz"), x, RATE), missing + ".xyz",
                     f"cannot write {shown}.xyz: no audio file type has the extension '.xyz'; "
                     "use .wav, .aiff or .flac")


def test_a_missing_input_says_so(tmp_path):
    for missing in (tmp_path / "missing.wav", tmp_path / "no" / "folder.wav"):
        expect_air_error(lambda: air.read(missing), str(missing), f"cannot read {missing}: No such file or directory")
        expect_air_error(lambda: air.render_file(missing, tmp_path / "out.wav"), str(missing),
                         f"cannot read {missing}: No such file or directory")
    assert os.listdir(tmp_path) == []


@pytest.fixture
def full_disk(tmp_path):
    """A folder on a file system of 64 KiB (a tmpfs, mounted as root)."""
    folder = tmp_path / "small"
    folder.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root (CI runs as root)")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=True)


@pytest.mark.parametrize("name,subtype", [("out.wav", None), ("out.flac", None), ("out.aiff", "PCM_16")])
def test_a_full_disk_says_so_and_leaves_the_old_file(tmp_path, full_disk, name, subtype):
    destination = full_disk / name
    destination.write_bytes(b"the old render")
    x = np.random.default_rng(3).uniform(-0.5, 0.5, (48000, 2)).astype(np.float32)
    source = tmp_path / "source.wav"
    soundfile.write(source, x * 0.1, RATE, subtype="FLOAT")
    expect_air_error(lambda: air.write(destination, x, RATE, subtype), str(destination),
                     f"cannot write {destination}: the disk is full")
    expect_air_error(lambda: air.render_file(source, destination, subtype=subtype), str(destination),
                     f"cannot write {destination}: the disk is full")
    assert destination.read_bytes() == b"the old render"
    assert os.listdir(full_disk) == [name]


def test_read_gives_mono_or_stereo(tmp_path):
    x = np.linspace(-0.5, 0.5, 300, dtype=np.float32)
    soundfile.write(tmp_path / "mono.wav", x, 44100, subtype="FLOAT")
    y, rate = air.read(tmp_path / "mono.wav")
    assert rate == 44100 and y.shape == (300,) and np.array_equal(y, x)
    soundfile.write(tmp_path / "four.wav", np.zeros((10, 4), np.float32), 44100)
    with pytest.raises(ValueError, match="4 channels"):
        air.read(tmp_path / "four.wav")
