"""The Python package as a user calls it: rendering with the tail, block
processing, the arrays of audio libraries, presets and settings, bad
samples, errors."""
import math
import warnings

import numpy as np
import pytest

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

    # After silence the ambience holds nothing but its ring position: once
    # the change has glided or crossfaded (100 ms at most), it runs as one
    # designed with the new settings from the start.
    silence = np.zeros((6000, 2), np.float32)
    for change in ({"wet": -3}, {"decay": 1.5, "wet": -3}):
        changed = air.Ambience(RATE, "hall-air")
        changed.process(silence)
        changed.set(**change)
        changed.process(silence)
        fresh = air.Ambience(RATE, "hall-air", **change)
        fresh.process(silence)
        fresh.process(silence)
        got = changed.process(guitar)
        assert np.array_equal(bits(got), bits(fresh.process(guitar))), change
        assert not np.array_equal(bits(got[:6000]), bits(first)), change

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


def test_impulse_response_is_the_wet_response_of_a_fresh_instance():
    h = air.impulse_response(RATE, "studio", frames=8192)
    assert h.shape == (8192, 2)
    x = np.zeros(8192, np.float32)
    x[0] = 1
    wet_only = air.Ambience(RATE, dry="off")
    assert np.array_equal(bits(h), bits(wet_only.process(x)))
    # Nothing before the first reflection: the dry impulse is not in it.
    assert not h[:wet_only.design.report.pre_delay_frames].any() and h.any()
    assert len(air.impulse_response(RATE)) == air.Ambience(RATE).tail_max_frames()
    # A dry level given is kept.
    with_dry = air.impulse_response(RATE, "studio", frames=8192, dry=0)
    assert np.array_equal(bits(with_dry), bits(air.Ambience(RATE, dry=0).process(x)))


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
    ("setting as text", dict(decay="1.2"), TypeError, "setting 'decay' wants a number"),
    ("setting as a bool", dict(width=True), TypeError, "setting 'width' wants a number"),
    ("off where there is no off", dict(decay="off"), air.AirError, "a setting is outside its range: decay"),
    ("rate out of range", dict(rate=4000), air.AirError, "the sample rate is outside 8000 to 384000 Hz"),
    ("rate not a number", dict(rate=math.nan), air.AirError, "the sample rate is outside 8000 to 384000 Hz"),
    ("rate as text", dict(rate="48000"), TypeError, "the sample rate wants a number of Hz"),
    ("rate missing", dict(rate=None), TypeError, "the sample rate wants a number of Hz"),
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


SHAPES = r"\(frames,\), \(frames, 1 or 2\) or \(1 or 2, frames\)"
BAD_ARRAYS = [
    ("int16", np.zeros((10, 2), np.int16), TypeError, "floating point"),
    ("complex", np.zeros((10, 2), np.complex64), TypeError, "floating point"),
    ("three channels", np.zeros((10, 3), np.float32), ValueError, SHAPES),
    ("three channels first", np.zeros((3, 10), np.float32), ValueError, SHAPES),
    ("three dimensions", np.zeros((10, 2, 1), np.float32), ValueError, SHAPES),
    ("a list", [0.0, 0.1], TypeError, "numpy array"),
]


@pytest.mark.parametrize("name,x,error,message", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_wrong_shapes_and_dtypes_are_refused(name, x, error, message):
    with pytest.raises(error, match=message):
        air.render(x, RATE)
    with pytest.raises(error, match=message):
        air.Ambience(RATE).process(x)


def test_the_version_is_the_libraries_version():
    assert air.__version__.count(".") == 2
    assert air.library_choice().name.startswith("gen")
    assert not math.isnan(air.design(RATE).report.decay_s)


def test_the_public_namespace_is_the_documented_one():
    public = {name for name in dir(air) if not name.startswith("_")}
    assert public == set(air.__all__)
    assert all(hasattr(air, name) for name in air.__all__)


# The layouts and dtypes other audio libraries hand over, each against the
# float32 (frames, 2) render: (convert the input, convert the output back).
LAYOUTS = [
    ("float64", lambda x: x.astype(np.float64), lambda y: y.astype(np.float32), np.float64),
    ("channels first", lambda x: np.ascontiguousarray(x.T), lambda y: y.T, np.float32),
    ("channels first float64", lambda x: x.T.astype(np.float64), lambda y: y.T.astype(np.float32), np.float64),
    ("channels first, a view", lambda x: x.T, lambda y: y.T, np.float32),
    ("float16", lambda x: x.astype(np.float16), lambda y: y, np.float32),
]


@pytest.mark.parametrize("name,convert,back,dtype", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_arrays_in_the_layouts_and_dtypes_of_audio_libraries(guitar, name, convert, back, dtype):
    x = convert(guitar)
    want = air.render(back(x).astype(np.float32) if name == "float16" else guitar, RATE)
    y = air.render(x, RATE)
    assert y.dtype == dtype and y.shape == convert(want).shape
    assert np.array_equal(bits(back(y)), bits(want))
    # The caller's array is left as it was.
    assert np.array_equal(x, convert(guitar))


def test_mono_as_one_column_or_one_row_feeds_both_inputs(guitar):
    mono = guitar[:, 0].copy()
    want = air.render(mono, RATE)
    assert np.array_equal(bits(air.render(mono[:, None], RATE)), bits(want))
    assert np.array_equal(bits(air.render(mono[None, :], RATE)), bits(want.T))


def test_blocks_of_channels_first_audio_keep_their_layout(guitar):
    # A block of 1 or 2 frames fits both layouts: it takes the one before it.
    x = np.ascontiguousarray(guitar.T)
    want = air.render(guitar, RATE, "hall-air")
    amb = air.Ambience(RATE, "hall-air")
    parts, at = [], 0
    for size in [64, 2, 1, 2, 333, 1]:
        parts.append(amb.process(x[:, at:at + size]))
        at += size
    parts.append(amb.process(x[:, at:]))
    parts.append(amb.tail())
    assert all(p.shape[0] == 2 for p in parts)
    assert np.array_equal(bits(np.concatenate(parts, axis=1).T), bits(want))
    # Alone, such a block is frames by channels.
    assert air.Ambience(RATE).process(np.zeros((2, 2), np.float32)).shape == (2, 2)
    assert air.Ambience(RATE).process(np.zeros((2, 1), np.float32)).shape == (2, 2)


def test_an_ambience_is_called_like_an_effect(guitar):
    hall = air.Ambience(RATE, "hall-air", decay=1.5)
    want = air.render(guitar, RATE, "hall-air", decay=1.5)
    assert np.array_equal(bits(hall(guitar, RATE)), bits(want))
    assert np.array_equal(bits(hall(guitar, RATE)), bits(want))  # starts from silence each time
    # Another rate designs it anew, with its settings.
    assert np.array_equal(bits(hall(guitar, 44100)), bits(air.render(guitar, 44100, "hall-air", decay=1.5)))
    assert hall.rate == 44100
    with pytest.raises(ValueError, match="44100 Hz"):
        hall(guitar, RATE, reset=False)
    # Without reset it goes on from what the ambience holds.
    going_on = air.Ambience(RATE, "hall-air")
    going_on.process(guitar)
    assert not np.array_equal(bits(going_on(guitar, RATE, reset=False)), bits(air.render(guitar, RATE, "hall-air")))
    with pytest.raises(TypeError, match="number of Hz"):
        hall(guitar, "48000")


@pytest.mark.parametrize("off", ["off", "OFF", " Off ", "-inf", -math.inf, np.float64(-np.inf)])
def test_off_is_accepted_as_text_in_any_case_or_as_minus_infinity(guitar, off):
    want = air.render(guitar, RATE, wet=-math.inf)
    assert np.array_equal(bits(air.render(guitar, RATE, wet=off)), bits(want))


@pytest.mark.parametrize("rate", [48000, 48000.0, np.int64(48000), np.float32(48000)])
def test_rates_are_numbers_of_any_numeric_type(guitar, rate):
    assert np.array_equal(bits(air.render(guitar, rate)), bits(air.render(guitar, RATE)))


BAD_SAMPLES = [
    ("NaN", np.float32(np.nan), 1),
    ("infinity", np.float32(np.inf), 1),
    ("minus infinity", np.float32(-np.inf), 1),
    ("float64 beyond float32", 1e300, 1),
]


@pytest.mark.parametrize("name,bad,count", BAD_SAMPLES, ids=[b[0] for b in BAD_SAMPLES])
def test_non_finite_input_is_silence_and_counted(guitar, name, bad, count):
    x = guitar.astype(np.float64 if isinstance(bad, float) else np.float32)
    x[3100, 0] = bad
    clean = x.copy()
    clean[3100, 0] = 0
    with pytest.warns(air.AirWarning, match=f"{count} input samples were not finite"):
        y = air.render(x, RATE)
    assert np.isfinite(y).all()
    assert np.array_equal(y, air.render(clean, RATE))


def test_an_ambience_fed_a_bad_block_carries_on(guitar):
    block = 512
    bad = guitar.copy()
    bad[3000:3000 + block] = np.nan
    bad[3000 + block + 7, 1] = np.inf
    clean = np.where(np.isfinite(bad), bad, 0).astype(np.float32)
    amb, fresh = air.Ambience(RATE, "hall-air"), air.Ambience(RATE, "hall-air")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", air.AirWarning)
        got = np.concatenate([amb.process(bad[i:i + block]) for i in range(0, len(bad), block)])
    assert amb.non_finite_samples == 2 * block + 1
    assert np.array_equal(bits(got), bits(fresh.process(clean)))


def test_samples_beyond_the_engines_limit_become_silence_with_a_warning(guitar):
    loud = guitar.copy()
    loud[3100, 0] = 3.4e38
    loud[3200, 1] = -1e30
    clean = guitar.copy()
    clean[3100, 0] = clean[3200, 1] = 0
    amb = air.Ambience(RATE)
    with pytest.warns(air.AirWarning, match="2 input samples were beyond"):
        y = amb(loud, RATE)
    assert amb.huge_samples == 2
    assert np.array_equal(bits(y), bits(air.render(clean, RATE)))
