"""The ambience as a host's audio callback runs it: every setting changed
while a sine plays is click-free by the plugin's click measure, and with
settings fixed the output is `airmix render`'s bit for bit at any block
size."""
import os
import subprocess

import numpy as np
import pytest
import soundfile

import guitar_air_mixer as air

RATE = 48000
BLOCK = 64
STEP_AT = 72000  # 1.5 s: the start's tail has died away; a block boundary
WINDOW = 4800  # 100 ms


def sine():
    """A 220 Hz sine at its peak on the step's frame, faded in at the start
    (the plugin's click test signal)."""
    i = np.arange(STEP_AT + WINDOW + 2, dtype=np.float64)
    fade = np.minimum(1.0, i / 2400)
    phase = 2 * np.pi * 220.0 / RATE * (i - STEP_AT) + np.pi / 2
    return np.stack([0.5 * fade * np.sin(phase), 0.5 * fade * np.sin(phase + 0.3)], axis=1).astype(np.float32)


def largest_second_difference(y):
    """The largest second difference of either channel over the 100 ms after the step."""
    y = y.astype(np.float64)
    d = y[STEP_AT + 1:STEP_AT + WINDOW + 1] - 2 * y[STEP_AT:STEP_AT + WINDOW] + y[STEP_AT - 1:STEP_AT + WINDOW - 1]
    return float(np.max(np.abs(d)))


def steps():
    """Every setting to the far end of its range from the default preset's
    value, and each level that can be switched off, to off."""
    defaults = air.presets()[0].settings
    out = []
    for s in air.settings():
        start = defaults[s.name]
        out.append((s.name, s.max if start - s.min < s.max - start else s.min))
        if s.allows_off:
            out.append((s.name, "off"))
    return out


@pytest.mark.parametrize("base", [{}, {"dry": "off"}], ids=["with dry", "wet only"])
def test_no_setting_clicks_when_it_changes_while_audio_runs(base):
    x = sine()
    held_old = largest_second_difference(air.Ambience(RATE, **base).process(x))
    for name, to in steps():
        new = {**base, name: to}
        held_new = largest_second_difference(air.Ambience(RATE, **new).process(x))
        amb = air.Ambience(RATE, **base)
        parts = []
        for at in range(0, len(x), BLOCK):
            if at == STEP_AT:
                amb.set(**new)
            parts.append(amb.process(x[at:at + BLOCK]))
        m = largest_second_difference(np.concatenate(parts))
        bound = 2 * max(held_old, held_new)
        assert m <= bound, f"{name} to {to} from {base}: {m} against held {held_old} (old) and {held_new} (new)"


@pytest.fixture(scope="module")
def airmix_render(tmp_path_factory):
    """A stereo click, noise burst and pause, and `airmix render` of it."""
    folder = tmp_path_factory.mktemp("airmix")
    rng = np.random.default_rng(11)
    x = np.zeros((20000, 2), np.float32)
    x[3, 0] = 0.8
    x[4000:4700] = rng.uniform(-0.5, 0.5, (700, 2)).astype(np.float32)
    source, rendered = folder / "in.wav", folder / "out.wav"
    soundfile.write(source, x, RATE, subtype="FLOAT")
    # The tests run in the build tree, where airmix is tools/airmix.
    airmix = os.path.join(os.getcwd(), "tools", "airmix")
    subprocess.run([airmix, "render", str(source), str(rendered), "--preset", "hall-air", "--quiet"], check=True)
    want, rate = soundfile.read(rendered, dtype="float32")
    assert rate == RATE
    return x, want


@pytest.mark.parametrize("block", [1, 64, 333, 4096])
def test_fixed_settings_render_as_airmix_at_any_block_size(airmix_render, block):
    x, want = airmix_render
    amb = air.Ambience(RATE, "hall-air")
    got = np.concatenate([amb.process(x[i:i + block]) for i in range(0, len(x), block)] + [amb.tail()])
    assert got.shape == want.shape
    assert np.array_equal(got.view(np.uint32), want.view(np.uint32))


@pytest.mark.parametrize("quality, same_as", [("eco", 0), ("Fine", 1), (0, 0)])
def test_quality_takes_its_names_or_their_numbers(quality, same_as):
    """eco and fine, in any case, are the numbers 0 and 1: the same sound."""
    x = 0.3 * np.random.default_rng(5).standard_normal((4800, 2)).astype(np.float32)
    got = air.Ambience(RATE, quality=quality).process(x)
    want = air.Ambience(RATE, quality=same_as).process(x)
    assert np.array_equal(got.view(np.uint32), want.view(np.uint32))
    other = air.Ambience(RATE, quality=1 - same_as).process(x)
    assert not np.array_equal(got, other)
    with pytest.raises(ValueError, match="eco, fine"):
        air.Ambience(RATE, quality="best")


@pytest.mark.parametrize("trails", [True, "on", 1, False], ids=["True", "on", "1", "off"])
def test_trails_let_the_tail_ring_out_over_a_bypass(trails):
    """A note, then silence with the bypass: with trails the tail goes on as
    if the ambience were left on; without, the input (silence) alone."""
    note = np.zeros((RATE, 2), np.float32)
    note[:2400] = 0.3 * np.random.default_rng(3).standard_normal((2400, 2))
    left_on = air.Ambience(RATE, trails=trails)
    bypassed = air.Ambience(RATE, trails=trails)
    on, off = [], []
    for at in range(0, RATE, 480):
        if at == 4800:
            bypassed.bypass()
        on.append(left_on.process(note[at:at + 480]))
        off.append(bypassed.process(note[at:at + 480]))
    on, off = np.concatenate(on), np.concatenate(off)
    after = slice(4800 + 960, 4800 + 960 + 4800)
    if trails is not False:
        assert np.max(np.abs(off[after])) > 1e-3
        np.testing.assert_array_equal(off[after], on[after])
    else:
        assert np.max(np.abs(off[after])) == 0
