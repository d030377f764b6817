"""The Python package as a user calls it: rendering with the tail, block
processing, presets and settings, errors, and the file helpers."""
import math

import numpy as np
import pytest
import soundfile

import guitar_air_mixer as air

RATE = 48000


@pytest.fixture(scope="module")
def guitar():
    """A stereo input: a click, a noise burst and a pause, 12000 frames."""
    rng = np.random.default_rng(3)
    x = np.zeros((12000, 2), np.float32)
    x[5, 1] = 0.7
    x[3000:3500] = rng.uniform(-0.5, 0.5, (500, 2)).astype(np.float32)
    return x


def bits(a):
    return np.ascontiguousarray(a).view(np.uint32)


def test_render_adds_the_tail_and_keeps_the_input_length_in_front(guitar):
    y = air.render(guitar, RATE)
    assert y.dtype == np.float32 and y.ndim == 2 and y.shape[1] == 2
    assert len(y) > len(guitar)
    tail = y[len(guitar):]
    assert np.max(np.abs(tail[-1])) >= 10 ** (-90 / 20)  # the tail ends on an audible frame
    assert air.render(np.zeros((0, 2), np.float32), RATE).shape == (0, 2)


def test_a_long_decay_keeps_its_whole_tail():
    x = np.zeros(480, np.float32)
    x[0] = 1
    amb = air.Ambience(RATE, "hall-air")
    y = air.render(x, RATE, "hall-air")
    tail = y[len(x):]
    # The tail's level starts some 45 dB above the floor, which a decay of
    # 60 dB in 2.4 s takes well over a second to cover; the floor ends the
    # tail, not the limit.
    assert amb.design.report.decay_s * RATE / 2 < len(tail) < amb.tail_max_frames() - RATE // 10
    assert np.max(np.abs(tail[-1])) >= 10 ** (-90 / 20)


@pytest.mark.parametrize("block", [1, 64, 4096])
def test_blocks_of_any_size_equal_one_call(guitar, block):
    whole = air.render(guitar, RATE, preset="hall-air")
    amb = air.Ambience(RATE, preset="hall-air")
    parts = [amb.process(guitar[i:i + block]) for i in range(0, len(guitar), block)]
    got = np.concatenate(parts + [amb.tail()])
    assert np.array_equal(bits(got), bits(whole))


def test_a_mono_input_feeds_both_channels(guitar):
    mono = guitar[:, 0].copy()
    assert np.array_equal(bits(air.render(mono, RATE)), bits(air.render(np.stack([mono, mono], 1), RATE)))


def test_non_contiguous_input_is_read_through_its_strides(guitar):
    wide = np.zeros((len(guitar), 4), np.float32)
    wide[:, 0:2] = guitar
    assert np.array_equal(bits(air.render(wide[:, 0:2], RATE)), bits(air.render(guitar, RATE)))


def test_reset_starts_from_silence(guitar):
    amb = air.Ambience(RATE)
    first = amb.process(guitar)
    amb.reset()
    assert np.array_equal(bits(amb.process(guitar)), bits(first))


def test_settings_change_between_blocks_without_losing_the_ambience(guitar):
    steady = air.Ambience(RATE, "hall-air")
    first = steady.process(guitar[:6000])
    want_rest = steady.process(guitar[6000:])

    same = air.Ambience(RATE, "hall-air")
    same.process(guitar[:6000])
    same.set(decay=air.presets()[2].settings["decay"])  # hall-air's own value: nothing changes
    assert np.array_equal(bits(same.process(guitar[6000:])), bits(want_rest))

    # After silence the ambience holds nothing but its ring position: from
    # the change on, it runs as one designed with the new settings from the start.
    silence = np.zeros((6000, 2), np.float32)
    changed = air.Ambience(RATE, "hall-air")
    changed.process(silence)
    changed.set(decay=1.5, wet=-3)
    fresh = air.Ambience(RATE, "hall-air", decay=1.5, wet=-3)
    fresh.process(silence)
    got = changed.process(guitar)
    assert np.array_equal(bits(got), bits(fresh.process(guitar)))
    assert not np.array_equal(bits(got[:6000]), bits(first))

    with pytest.raises(air.AirError):
        changed.set(decay=99)
    assert changed.overrides == {"decay": 1.5, "wet": -3}
    changed.set("small-room")
    assert changed.preset == "small-room" and changed.overrides == {}


def test_presets_and_settings_come_from_the_designer():
    presets = air.presets()
    assert presets[0].name == "studio"
    names = [p.name for p in presets]
    assert {"studio", "small-room", "hall-air", "wide-slap"} <= set(names)
    settings = {s.name: s for s in air.settings()}
    assert set(presets[0].settings) == set(settings)
    assert settings["decay"].unit == "s" and settings["wet"].allows_off
    # A setting changed by name changes the block; the same one twice gives the same bytes.
    assert air.design(RATE, decay=1.5).to_bytes() != air.design(RATE).to_bytes()
    assert air.design(RATE, decay=1.5).to_bytes() == air.design(RATE, "studio", decay=1.5).to_bytes()


def test_wet_off_leaves_only_the_dry_signal(guitar):
    y = air.render(guitar, RATE, wet="off", width=100)
    assert np.array_equal(bits(y[:len(guitar)]), bits(guitar))


def test_impulse_response_is_the_response_of_a_fresh_instance():
    h = air.impulse_response(RATE, "studio", frames=8192)
    assert h.shape == (8192, 2)
    x = np.zeros(8192, np.float32)
    x[0] = 1
    assert np.array_equal(bits(h), bits(air.Ambience(RATE).process(x)))
    assert len(air.impulse_response(RATE)) == air.Ambience(RATE).tail_max_frames()


def test_validate_names_what_a_broken_block_breaks():
    d = air.design(RATE)
    assert air.validate(d) == []
    raw = bytearray(d.to_bytes())
    raw[80] |= 1  # an odd tap offset
    problems = air.validate(bytes(raw))
    assert problems and all(isinstance(p, str) and p for p in problems)
    with pytest.raises(ValueError, match="288 bytes"):
        air.validate(b"short")


ERRORS = [
    ("unknown preset", dict(preset="cathedral"), air.AirError, "no preset has this name: 'cathedral'"),
    ("unknown setting", dict(reverb=1), air.AirError, "no setting has this name: 'reverb'"),
    ("setting out of range", dict(decay=9), air.AirError, "a setting is outside its range: decay = 9"),
    ("setting not a number", dict(decay="long"), TypeError, "setting 'decay' wants a number"),
    ("rate out of range", dict(rate=4000), air.AirError, "the sample rate is outside 8000 to 384000 Hz"),
]


@pytest.mark.parametrize("name,arguments,error,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise_with_the_c_interfaces_message(guitar, name, arguments, error, message):
    arguments = dict(arguments)
    rate = arguments.pop("rate", RATE)
    with pytest.raises(error) as caught:
        air.render(guitar, rate, **arguments)
    assert str(caught.value).startswith(message)


def test_air_errors_carry_the_status():
    with pytest.raises(air.AirError) as caught:
        air.design(RATE, "cathedral")
    assert caught.value.status == 3


BAD_ARRAYS = [
    ("float64", np.zeros((10, 2)), TypeError, "float32"),
    ("int16", np.zeros((10, 2), np.int16), TypeError, "float32"),
    ("three channels", np.zeros((10, 3), np.float32), ValueError, r"\(frames,\) or \(frames, 2\)"),
    ("channels first", np.zeros((2, 10), np.float32), ValueError, r"\(frames,\) or \(frames, 2\)"),
    ("three dimensions", np.zeros((10, 2, 1), np.float32), ValueError, r"\(frames,\) or \(frames, 2\)"),
    ("a list", [0.0, 0.1], TypeError, "numpy array"),
]


@pytest.mark.parametrize("name,x,error,message", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_wrong_shapes_and_dtypes_are_refused(name, x, error, message):
    with pytest.raises(error, match=message):
        air.render(x, RATE)
    with pytest.raises(error, match=message):
        air.Ambience(RATE).process(x)


def test_files_render_through_soundfile(guitar, tmp_path):
    source, destination = tmp_path / "in.wav", tmp_path / "out.wav"
    soundfile.write(source, guitar, RATE, subtype="FLOAT")
    assert air.render_file(str(source), str(destination), preset="small-room") == RATE
    y, rate = soundfile.read(destination, dtype="float32")
    assert rate == RATE
    assert np.array_equal(bits(y), bits(air.render(guitar, RATE, preset="small-room")))
    x, rate = air.read(str(source))
    assert rate == RATE and np.array_equal(bits(x), bits(guitar))


def test_the_version_is_the_libraries_version():
    assert air.__version__.count(".") == 2
    assert air.library_choice().name.startswith("gen")
    assert not math.isnan(air.design(RATE).report.decay_s)


def test_the_public_namespace_is_the_documented_one():
    public = {name for name in dir(air) if not name.startswith("_")}
    assert public == set(air.__all__)
    assert all(hasattr(air, name) for name in air.__all__)
