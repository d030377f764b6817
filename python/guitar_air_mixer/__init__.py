"""Stereo ambience ("air") for guitar, over the GuitarAirMixer libraries.

    import guitar_air_mixer as air
    y = air.render(x, 48000)                        # studio preset, tail included
    y = air.render(x, 48000, preset="hall-air", decay=1.2, wet=-9)
    amb = air.Ambience(48000, preset="small-room")  # block by block
    out = amb.process(block); ...; rest = amb.tail()

Audio is numpy float32: mono of shape (frames,) or stereo of shape
(frames, 2); the output is always stereo (frames, 2). Settings are the
names `airmix --set` takes (predelay, size, decay, ...); wet and dry also
take "off". Everything runs through the designer's C interface and the
library chosen for this processor, so the output is the same, bit for bit,
as that of a C host or of `airmix render`.
"""
import ctypes as _ctypes
import math as _math
from collections import namedtuple as _namedtuple

import numpy as _np

from . import _capi

__all__ = [
    "AirError", "Ambience", "Design", "LibraryChoice", "Preset", "Setting", "design", "impulse_response",
    "library_choice", "presets", "read", "render", "render_file", "settings", "validate", "write",
]


class AirError(Exception):
    """A failure reported by the C interface; `status` is its code and the
    message begins with the interface's own sentence for it."""

    def __init__(self, status, detail=""):
        self.status = status
        text = _capi.lib().air_status_text(status).decode()
        super().__init__(f"{text}: {detail}" if detail else text)


Setting = _namedtuple("Setting", "name unit min max allows_off help")
Preset = _namedtuple("Preset", "name description settings")
LibraryChoice = _namedtuple("LibraryChoice", "name generation processor_class reason")


def _text(b):
    return b.decode() if b is not None else None


def settings():
    """The settings, in the designer's order, with units and ranges."""
    lib = _capi.lib()
    out = []
    for i in range(lib.air_setting_count()):
        info = lib.air_setting_info(i).contents
        out.append(Setting(_text(info.name), _text(info.unit), info.min, info.max, bool(info.allows_off),
                           _text(info.help)))
    return out


class _Settings:
    """One AirSettings: as many doubles as the C interface has settings."""

    def __init__(self):
        lib = _capi.lib()
        self.names = [s.name for s in settings()]
        self._offsets = [lib.air_setting_info(i).contents.offset for i in range(len(self.names))]
        self.buffer = (_ctypes.c_double * len(self.names))()

    def value(self, name):
        i = self.names.index(name)
        return self.buffer[self._offsets[i] // _ctypes.sizeof(_ctypes.c_double)]

    def as_dict(self):
        return {n: self.value(n) for n in self.names}


def _load_settings(preset, overrides):
    lib = _capi.lib()
    s = _Settings()
    status = lib.air_preset_settings(str(preset).encode(), s.buffer)
    if status != _capi.OK:
        known = ", ".join(p.name for p in presets())
        raise AirError(status, f"'{preset}' (known: {known})")
    for name, value in overrides.items():
        if isinstance(value, str) and value in ("off", "-inf"):
            value = -_math.inf
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise TypeError(f"setting '{name}' wants a number, got {value!r}") from None
        status = lib.air_set(s.buffer, name.encode(), number)
        if status == _capi.UNKNOWN_SETTING:
            raise AirError(status, f"'{name}' (known: {', '.join(s.names)})")
        if status != _capi.OK:
            info = lib.air_setting_info(lib.air_find_setting(name.encode())).contents
            off = ", or off" if info.allows_off else ""
            raise AirError(status, f"{name} = {value} (range {info.min:g} to {info.max:g} {_text(info.unit)}{off})")
    return s


def presets():
    """The presets, the default first, each with its settings."""
    lib = _capi.lib()
    out = []
    for i in range(lib.air_preset_count()):
        name = _text(lib.air_preset_name(i))
        out.append(Preset(name, _text(lib.air_preset_description(i)), _load_settings(name, {}).as_dict()))
    return out


class Design:
    """A designed coefficient block and what the designer said of it."""

    def __init__(self, coefficients, report, rate):
        self.coefficients = coefficients
        self.report = report
        self.rate = rate

    @property
    def notes(self):
        lib = _capi.lib()
        return [_text(lib.air_note_text(1 << bit)) for bit in range(32) if self.report.notes & (1 << bit)]

    def to_bytes(self):
        """The block exactly as the kernel reads it (288 bytes)."""
        return bytes(self.coefficients.raw)


def _check_rate(rate):
    try:
        return float(rate)
    except (TypeError, ValueError):
        raise TypeError(f"the sample rate wants a number, got {rate!r}") from None


def design(rate, preset="studio", **overrides):
    """The coefficient block for a preset with settings changed by name."""
    rate = _check_rate(rate)
    s = _load_settings(preset, overrides)
    c = _capi.MixerCoefficients()
    r = _capi.AirDesignReport()
    status = _capi.lib().air_design(s.buffer, rate, _ctypes.byref(c), _ctypes.byref(r))
    if status == _capi.RATE_OUT_OF_RANGE:
        raise AirError(status, f"{rate:g} Hz")
    if status == _capi.SETTING_OUT_OF_RANGE:
        raise AirError(status, s.names[r.bad_setting])
    if status != _capi.OK:
        raise AirError(status)
    return Design(c, r, rate)


def validate(block):
    """The rules a coefficient block (a Design or 288 bytes) breaks, one
    sentence each; empty when it keeps them all."""
    if isinstance(block, Design):
        c = block.coefficients
    else:
        raw = bytes(block)
        if len(raw) != _capi.COEFFICIENTS_BYTES:
            raise ValueError(f"a coefficient block is {_capi.COEFFICIENTS_BYTES} bytes, got {len(raw)}")
        c = _capi.MixerCoefficients.from_buffer_copy(raw)
    lib = _capi.lib()
    needed = _ctypes.c_size_t(0)
    lib.air_validate(_ctypes.byref(c), None, 0, _ctypes.byref(needed))
    text = _ctypes.create_string_buffer(needed.value)
    status = lib.air_validate(_ctypes.byref(c), text, needed.value, None)
    if status not in (_capi.OK, _capi.INVALID_BLOCK):
        raise AirError(status)
    return [line for line in text.value.decode().split("\n") if line]


class _Library:
    """The library for this processor, opened once per process."""

    _proc = None
    _choice = None
    _handle = None

    @classmethod
    def get(cls):
        if cls._proc is None:
            lib = _capi.lib()
            handle = _ctypes.c_void_p()
            choice = _capi.AirLibraryChoice()
            error = _ctypes.create_string_buffer(1024)
            status = lib.air_load_auto(_ctypes.byref(handle), _ctypes.byref(choice), error, len(error))
            if status != _capi.OK:
                raise AirError(status, error.value.decode())
            cls._handle = handle
            cls._choice = LibraryChoice(_text(choice.name), choice.generation, _text(choice.processor_class),
                                        _text(choice.reason))
            cls._proc = _capi.ProcFn(lib.air_library_proc(handle))
        return cls._proc, cls._choice


def library_choice():
    """Which library runs here and why."""
    return _Library.get()[1]


def _as_input(x):
    if not isinstance(x, _np.ndarray):
        raise TypeError(f"audio must be a numpy array of float32, got {type(x).__name__}")
    if x.dtype != _np.float32:
        raise TypeError(f"audio must be float32, got {x.dtype}; convert with x.astype(_np.float32)")
    if x.ndim == 1:
        return _np.ascontiguousarray(x), 1
    if x.ndim == 2 and x.shape[1] == 2:
        return _np.ascontiguousarray(x), 2
    raise ValueError(f"audio must have shape (frames,) or (frames, 2), got {x.shape}")


def _float_pointer(a):
    return a.ctypes.data_as(_ctypes.POINTER(_ctypes.c_float))


class Ambience:
    """One running ambience: a designed block and an instance (state and
    rings), processing block after block as a host's audio callback does."""

    def __init__(self, rate, preset="studio", **overrides):
        self.design = design(rate, preset, **overrides)
        self.rate = self.design.rate
        self.preset = preset
        self.overrides = dict(overrides)
        self._proc, self.library = _Library.get()
        self._state = _capi.MixerState()
        self._main = _np.zeros(_capi.MAIN_RING_FLOATS, _np.float32)
        self._secondary = _np.zeros(_capi.SECONDARY_RING_FLOATS, _np.float32)
        self._delay = _capi.MixerDelayMemory(_float_pointer(self._main), 0, 0, 0, _float_pointer(self._secondary))
        self._silence = _np.zeros(1, _np.float32)
        self.frames_in = 0

    def set(self, preset=None, **overrides):
        """Changes settings between blocks, keeping what the ambience holds:
        the next block runs with the new design. `preset` starts again from
        that preset's settings; otherwise the changes add to the current ones.
        On an error nothing changes."""
        merged = dict(overrides) if preset is not None else {**self.overrides, **overrides}
        chosen = self.preset if preset is None else preset
        self.design = design(self.rate, chosen, **merged)
        self.preset, self.overrides = chosen, merged

    def reset(self):
        """Back to silence."""
        _ctypes.memset(_ctypes.byref(self._state), 0, _ctypes.sizeof(self._state))
        self._main[:] = 0
        self._secondary[:] = 0
        self.frames_in = 0

    def _run(self, source, stride, in1_offset, frames):
        out = _np.empty((frames, 2), _np.float32)
        if frames == 0:
            return out
        base = source.ctypes.data
        inputs = (_capi.MixerChannelBuffer * 2)()
        inputs[0] = _capi.MixerChannelBuffer(_ctypes.cast(base, _ctypes.POINTER(_ctypes.c_float)), stride, 0, 0, 0)
        inputs[1] = _capi.MixerChannelBuffer(_ctypes.cast(base + 4 * in1_offset, _ctypes.POINTER(_ctypes.c_float)),
                                             stride, 0, 0, 0)
        outputs = (_capi.MixerChannelBuffer * 2)()
        outputs[0] = _capi.MixerChannelBuffer(_ctypes.cast(out.ctypes.data, _ctypes.POINTER(_ctypes.c_float)), 2, 0, 0, 0)
        outputs[1] = _capi.MixerChannelBuffer(_ctypes.cast(out.ctypes.data + 4, _ctypes.POINTER(_ctypes.c_float)), 2, 0,
                                              0, 0)
        done = _ctypes.c_int32(0)
        self._proc(inputs, 0, frames, outputs, 2, _ctypes.byref(done), _ctypes.byref(self.design.coefficients),
                   _ctypes.byref(self._state), _ctypes.byref(self._delay))
        return out

    def process(self, block):
        """One block in (mono (frames,) or stereo (frames, 2) float32), the
        same number of stereo frames out. A mono block feeds both inputs."""
        x, channels = _as_input(block)
        if len(x) > 2**31 - 1:
            raise ValueError("a block holds at most 2**31 - 1 frames")
        out = self._run(x, channels, 1 if channels == 2 else 0, len(x))
        self.frames_in += len(x)
        return out

    def tail_max_frames(self):
        """The longest tail the current design rings for: the time its decay
        takes to fall from full scale well past -90 dBFS, after the reflections."""
        return _capi.lib().air_tail_max_frames(_ctypes.byref(self.design.report), self.rate)

    def tail(self):
        """What the ambience still sounds after the input ended, as airmix
        renders it: silence in until the output stays below -90 dBFS (at most
        tail_max_frames(), whose last 10 ms are faded). Empty before any input."""
        if self.frames_in == 0:
            return _np.empty((0, 2), _np.float32)
        out = self._run(self._silence, 0, 0, self.tail_max_frames())
        kept = _capi.lib().air_tail_length(_float_pointer(out), len(out), _ctypes.byref(self.design.report), self.rate)
        return out[:kept].copy()


def render(x, rate, preset="studio", **overrides):
    """x through the ambience, tail included: (len(x) + tail, 2) float32."""
    amb = Ambience(rate, preset, **overrides)
    head = amb.process(x)
    return _np.concatenate([head, amb.tail()])


def impulse_response(rate=48000, preset="studio", frames=None, **overrides):
    """The response of a fresh ambience to a unit impulse on both inputs (a
    centred source), `frames` long (the longest tail of the design unless
    given)."""
    amb = Ambience(rate, preset, **overrides)
    n = amb.tail_max_frames() if frames is None else int(frames)
    if n < 1:
        raise ValueError(f"an impulse response needs at least one frame, got {frames}")
    x = _np.zeros(n, _np.float32)
    x[0] = 1.0
    return amb.process(x)


def read(path):
    """An audio file as (float32 array, rate), mono (frames,) or stereo (frames, 2)."""
    import soundfile

    x, rate = soundfile.read(path, dtype="float32", always_2d=False)
    if x.ndim == 2 and x.shape[1] not in (1, 2):
        raise ValueError(f"{path} has {x.shape[1]} channels; mono or stereo files only")
    if x.ndim == 2 and x.shape[1] == 1:
        x = x[:, 0]
    return _np.ascontiguousarray(x), rate


def write(path, y, rate, subtype="FLOAT"):
    """Writes stereo float32 frames to an audio file (32-bit float by default)."""
    import soundfile

    soundfile.write(path, y, int(rate), subtype=subtype)


def render_file(source, destination, preset="studio", subtype="FLOAT", **overrides):
    """Renders one audio file into another, tail included; returns the rate."""
    x, rate = read(source)
    write(destination, render(x, rate, preset, **overrides), rate, subtype)
    return rate


def _version():
    return _capi.lib().air_version().decode()


__version__ = _version()
