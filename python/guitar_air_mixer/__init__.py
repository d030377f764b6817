"""Stereo ambience ("air") for guitar, over the GuitarAirMixer libraries.

    import guitar_air_mixer as air
    y = air.render(x, 48000)                        # studio preset, tail included
    y = air.render(x, 48000, preset="hall-air", decay=1.2, wet=-9)
    hall = air.Ambience(48000, preset="hall-air")
    y = hall(x, 48000)                              # the same, as an effect object
    out = hall.process(block); ...; rest = hall.tail()   # block by block
    air.render_files(["a.wav", "takes/"], "out/")   # many files, on all cores or a Dask cluster

Audio is a numpy array of floating-point samples (full scale 1.0), mono
(frames,) or (frames, 1), or stereo (frames, 2) as soundfile returns it or
channels first (2, frames) as most audio libraries do. The output is stereo
in the input's layout, float64 for float64 input and float32 otherwise;
the ambience itself runs in float32. Input samples that are NaN or infinite
are replaced by silence, with an AirWarning that counts them. Settings are
the names `airmix --set` takes (predelay, size, decay, ...), as numbers in
their unit; wet and dry also take "off" (any case) or -inf. The sample rate
is a number of Hz. Everything runs through the designer's C interface and
the library chosen for this processor, so the output is the same, bit for
bit, as that of a C host or of `airmix render`.
"""
import ctypes as _ctypes
import math as _math
import numbers as _numbers
import os as _os
import weakref as _weakref
from collections import namedtuple as _namedtuple

import numpy as _np

from . import _audio, _capi, _errors, _files
from ._batch import BatchSummary, FileResult, render_files
from ._errors import AirError, AirWarning

__all__ = [
    "AirError", "AirWarning", "Ambience", "BatchSummary", "Design", "FileResult", "LibraryChoice", "Preset",
    "Setting", "design", "impulse_response", "library_choice", "presets", "read", "render", "render_file",
    "render_files", "settings", "validate", "write",
]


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


def _is_number(value):
    return isinstance(value, _numbers.Real) and not isinstance(value, bool)


def _setting_value(name, value):
    """A setting's value as the C interface takes it: a number, "off", for
    a switch (trails) also True, False and "on", and for a setting of named
    values (quality) its names."""
    lib = _capi.lib()
    index = lib.air_find_setting(str(name).encode())
    info = lib.air_setting_info(index).contents if index >= 0 else None
    if info is not None and info.choices and isinstance(value, str):
        names = [info.choices[k].decode() for k in range(int(info.max - info.min) + 1)]
        if value.strip().lower() in names:
            return info.min + names.index(value.strip().lower())
        raise ValueError(f"setting '{name}' is one of {', '.join(names)}, got {value!r}")
    is_switch = info is not None and bool(info.is_switch)
    if is_switch and (isinstance(value, bool) or (isinstance(value, str) and value.strip().lower() in ("on", "off"))):
        return 1.0 if value is True or (isinstance(value, str) and value.strip().lower() == "on") else 0.0
    if isinstance(value, str) and value.strip().lower() in ("off", "-inf"):
        return -_math.inf
    if not _is_number(value):
        raise TypeError(f"setting '{name}' wants a number in its unit (or \"off\" for wet and dry), got {value!r}")
    return float(value)


def _load_settings(preset, overrides):
    lib = _capi.lib()
    s = _Settings()
    status = lib.air_preset_settings(str(preset).encode(), s.buffer)
    if status != _capi.OK:
        known = ", ".join(p.name for p in presets())
        raise AirError(status, f"'{preset}' (known: {known})")
    for name, value in overrides.items():
        number = _setting_value(name, value)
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
    if not _is_number(rate):
        raise TypeError(f"the sample rate wants a number of Hz, got {rate!r}")
    return float(rate)


def design(rate, preset="studio", **overrides):
    """The coefficient block for a preset with settings changed by name: the
    raw kernel's, for one library call (one network, no input diffuser);
    Ambience runs the product's sound."""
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


def _float_pointer(a):
    return a.ctypes.data_as(_ctypes.POINTER(_ctypes.c_float))


class Ambience:
    """One running ambience: an engine instance of the C interface, processing
    block after block as a host's audio callback does. set() while it runs
    glides levels and tone and crossfades the room, as the plugin does."""

    def __init__(self, rate, preset="studio", **overrides):
        self.design = design(rate, preset, **overrides)
        self.rate = self.design.rate
        self.preset = preset
        self.overrides = dict(overrides)
        proc, self.library = _Library.get()
        lib = _capi.lib()
        if getattr(self, "_close", None):
            self._close()
        engine = _ctypes.c_void_p()
        error = _ctypes.create_string_buffer(1024)
        status = lib.air_engine_create(self.rate, _load_settings(preset, overrides).buffer,
                                       _ctypes.cast(proc, _ctypes.c_void_p), _ctypes.byref(engine), error, len(error))
        if status != _capi.OK:
            raise AirError(status, error.value.decode())
        self._engine = engine
        self._close = _weakref.finalize(self, lib.air_engine_destroy, engine)
        self.frames_in = 0
        self.non_finite_samples = 0
        self.huge_samples = 0
        self._layout = None

    def set(self, preset=None, **overrides):
        """Changes settings while the audio runs, keeping what the ambience
        holds: a level or tone change glides over 10 ms, a change of the room
        (size, pre-delay, decay, width, diffusion) crossfades to a second
        network over 40 ms, as the plugin does. `preset` starts again from
        that preset's settings; otherwise the changes add to the current ones.
        On an error nothing changes."""
        merged = dict(overrides) if preset is not None else {**self.overrides, **overrides}
        chosen = self.preset if preset is None else preset
        new_design = design(self.rate, chosen, **merged)
        report = _capi.AirDesignReport()
        status = _capi.lib().air_engine_set(self._engine, _load_settings(chosen, merged).buffer,
                                            _ctypes.byref(report))
        if status != _capi.OK:
            raise AirError(status)
        self.design, self.preset, self.overrides = new_design, chosen, merged

    def bypass(self, on=True):
        """Bypassed, the output crossfades to the input over 20 ms; back on,
        the ambience starts again from silence with the latest settings. With
        trails=True, the input stops feeding the ambience instead and its
        tail rings out over the input; back on before it ends, the same
        ambience goes on."""
        _capi.lib().air_engine_set_bypass(self._engine, 1 if on else 0)

    def reset(self):
        """Back to silence, with the current settings."""
        _capi.lib().air_engine_reset(self._engine)
        self.frames_in = 0

    def _run(self, samples, channels, frames):
        """`frames` frames of `channels` interleaved float32 (None: silence)
        through the engine: (frames, 2) float32."""
        out = _np.zeros((frames, 2), _np.float32)
        if frames == 0:
            return out
        source = out if samples is None else samples
        status = _capi.lib().air_engine_process_interleaved(self._engine, _float_pointer(source),
                                                            2 if samples is None else channels,
                                                            _float_pointer(out), frames)
        if status != _capi.OK:
            raise AirError(status)
        return out

    def _replaced(self):
        replaced = _ctypes.c_int64(0)
        _capi.lib().air_engine_counts(self._engine, _ctypes.byref(replaced), None)
        return replaced.value

    def process(self, block):
        """One block in, the same number of stereo frames out, in the block's
        layout (see the package's description). A mono block feeds both
        inputs; non-finite samples are counted in non_finite_samples, and
        samples beyond +-65536 (96 dB above full scale), which the engine
        replaces by silence, in huge_samples, each with an AirWarning."""
        block = self._take(block)
        x, channels = block.samples, block.channels
        before = self._replaced()
        out = self._run(x, channels, len(x))
        # A mono sample feeds both of the engine's inputs.
        huge = (self._replaced() - before) // (2 if channels == 1 else 1)
        if huge:
            self.huge_samples += huge
            _errors.warn(f"{huge} input samples were beyond +-65536 and were replaced by silence", stacklevel=2)
        self.frames_in += len(x)
        return _audio.as_output(out, block.layout)

    def _take(self, block):
        taken = _audio.as_input(block, self._layout)
        self._layout = taken.layout
        self.non_finite_samples += taken.non_finite
        return taken

    def __call__(self, x, rate, reset=True):
        """The whole of x through the ambience, tail included, in x's layout:
        an effect object's call. With reset (the default) it starts from
        silence, at `rate` (designed anew if the rate differs); without, it
        goes on from what the ambience holds, at its own rate."""
        rate = _check_rate(rate)
        if rate != self.rate:
            if not reset:
                raise ValueError(f"this ambience runs at {self.rate:g} Hz, got {rate:g} Hz; call it with reset=True")
            Ambience.__init__(self, rate, self.preset, **self.overrides)
        elif reset:
            self.reset()
        return _audio.concatenate([self.process(x), self.tail()], self._layout)

    def tail_max_frames(self):
        """The longest tail the current design rings for: the time its decay
        takes to fall from full scale well past -90 dBFS, after the reflections."""
        return _capi.lib().air_engine_tail_max_frames(self._engine)

    def tail(self):
        """What the ambience still sounds after the input ended, as airmix
        renders it: silence in until the output stays below -90 dBFS (at most
        tail_max_frames(), whose last 10 ms are faded). Empty before any input."""
        if self.frames_in == 0:
            return _audio.as_output(_np.empty((0, 2), _np.float32), self._layout)
        out = self._run(None, 2, self.tail_max_frames())
        kept = _capi.lib().air_tail_length(_float_pointer(out), len(out), _ctypes.byref(self.design.report), self.rate)
        return _audio.as_output(out[:kept].copy(), self._layout)


def render(x, rate, preset="studio", **overrides):
    """x through a fresh ambience, tail included: (len(x) + tail) stereo
    frames in x's layout (see the package's description)."""
    return Ambience(rate, preset, **overrides)(x, rate)


def impulse_response(rate=48000, preset="studio", frames=None, **overrides):
    """The wet response of a fresh ambience to a unit impulse on both inputs
    (a centred source), as `airmix ir` renders it: dry is off unless given.
    `frames` long (the longest tail of the design unless given)."""
    overrides.setdefault("dry", "off")
    amb = Ambience(rate, preset, **overrides)
    n = amb.tail_max_frames() if frames is None else int(frames)
    if n < 1:
        raise ValueError(f"an impulse response needs at least one frame, got {frames}")
    x = _np.zeros(n, _np.float32)
    x[0] = 1.0
    return amb.process(x)


def read(path):
    """An audio file as (float32 array, rate), mono (frames,) or stereo
    (frames, 2). A file that cannot be opened or read raises AirError naming
    it and saying why; a name may be str or bytes, UTF-8 or not."""
    return _files.read(path)


def write(path, y, rate, subtype=None):
    """Writes stereo (or mono) frames to an audio file, its type from the
    extension, as airmix writes: WAV and AIFF as 32-bit float and FLAC as
    24-bit unless `subtype` (a soundfile subtype, "PCM_16", ...) says
    otherwise; fixed-point samples beyond full scale are clipped, with an
    AirWarning. The file is written beside `path` under a temporary name and
    renamed onto it when complete, so a failure leaves an existing file as
    it was; a replaced file keeps its mode and a symbolic link is written
    through. Errors raise AirError naming the file."""
    _files.write(path, y, rate, subtype)


def render_file(source, destination, preset="studio", subtype=None, **overrides):
    """Renders one audio file into another, tail included, written as write()
    writes; refuses to write over its input. Returns the rate."""
    source, destination = _files.file_name(source, "read"), _files.file_name(destination, "write")
    target = _files.destination_of(destination)
    if _os.path.exists(target) and _os.path.exists(source) and _os.path.samefile(source, target):
        raise AirError(None, f"cannot write {_files.shown(destination)}: it is the input file {_files.shown(source)}",
                       path=destination)
    x, rate = read(source)
    write(destination, render(x, rate, preset, **overrides), rate, subtype)
    return rate


def _version():
    return _capi.lib().air_version().decode()


__version__ = _version()
