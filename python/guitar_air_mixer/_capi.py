"""The designer's C interface (GuitarAirMixer/designer.h) through ctypes.

The designer library is looked for in GUITAR_AIR_MIXER_DESIGNER (a path to
the library file) when set, else in this package's _libs/ folder, where
`pip install` put it with the fifteen libraries. The designer opens the
library for this processor from gen<N>/ beside itself.
"""
import ctypes
import os
import sys

DESIGNER_ENV = "GUITAR_AIR_MIXER_DESIGNER"
HERE = os.path.dirname(os.path.abspath(__file__))
# The designer's file as the build names it, for each system; setup.py
# copies the Linux one into _libs/ under this name.
DESIGNER_FILES = {"linux": "libGuitarAirMixerDesigner.so.1", "win32": "GuitarAirMixerDesigner.dll"}

# Status codes of designer.h.
OK = 0
SETTING_OUT_OF_RANGE = 1
RATE_OUT_OF_RANGE = 2
UNKNOWN_PRESET = 3
NULL_POINTER = 4
BUFFER_TOO_SMALL = 5
INVALID_BLOCK = 6
LIBRARY_NOT_LOADED = 7
UNKNOWN_SETTING = 8
OUT_OF_MEMORY = 9
INVALID_ARGUMENT = 10

MAIN_RING_FLOATS = 65536
SECONDARY_RING_FLOATS = 4096
COEFFICIENTS_BYTES = 288


def _designer_path():
    if os.environ.get(DESIGNER_ENV):
        return os.environ[DESIGNER_ENV]
    name = DESIGNER_FILES["win32" if sys.platform == "win32" else "linux"]
    bundled = os.path.join(HERE, "_libs", name)
    # A wheel carries the libraries in _libs/; the system's package (Debian's
    # python3-guitar-air-mixer) none, so the loader finds the system's
    # designer by its soname.
    return bundled if os.path.isfile(bundled) else name


class MixerCoefficients(ctypes.Structure):
    """The 288-byte coefficient block, kept as bytes: the kernel's record."""

    _fields_ = [("raw", ctypes.c_ubyte * COEFFICIENTS_BYTES)]


class MixerState(ctypes.Structure):
    _fields_ = [("raw", ctypes.c_ubyte * 72)]


class MixerChannelBuffer(ctypes.Structure):
    _fields_ = [
        ("samples", ctypes.POINTER(ctypes.c_float)),
        ("stride", ctypes.c_int32),
        ("reserved_8", ctypes.c_uint32),
        ("reserved_12", ctypes.c_uint32),
        ("reserved_16", ctypes.c_uint32),
    ]


class MixerDelayMemory(ctypes.Structure):
    _fields_ = [
        ("main_ring", ctypes.POINTER(ctypes.c_float)),
        ("reserved_4", ctypes.c_uint32),
        ("reserved_8", ctypes.c_uint32),
        ("reserved_12", ctypes.c_uint32),
        ("secondary_ring", ctypes.POINTER(ctypes.c_float)),
    ]


class AirSettingInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("unit", ctypes.c_char_p),
        ("min", ctypes.c_double),
        ("max", ctypes.c_double),
        ("allows_off", ctypes.c_int),
        ("offset", ctypes.c_size_t),
        ("help", ctypes.c_char_p),
        ("is_switch", ctypes.c_int),
        ("choices", ctypes.POINTER(ctypes.c_char_p)),
    ]


class AirDesignReport(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("bad_setting", ctypes.c_int32),
        ("notes", ctypes.c_uint32),
        ("pre_delay_frames", ctypes.c_int32),
        ("first_tap_frames", ctypes.c_int32),
        ("last_tap_frames", ctypes.c_int32),
        ("coupled_ap_delay", ctypes.c_int32),
        ("output_ap_delay", ctypes.c_int32),
        ("decay_s", ctypes.c_double),
        ("room_m", ctypes.c_double),
    ]


class AirLibraryChoice(ctypes.Structure):
    _fields_ = [
        ("generation", ctypes.c_int32),
        ("processor_class", ctypes.c_char * 32),
        ("name", ctypes.c_char * 40),
        ("reason", ctypes.c_char * 256),
    ]


ProcFn = ctypes.CFUNCTYPE(
    None,
    ctypes.POINTER(MixerChannelBuffer),
    ctypes.c_uint32,
    ctypes.c_int32,
    ctypes.POINTER(MixerChannelBuffer),
    ctypes.c_int32,
    ctypes.POINTER(ctypes.c_int32),
    ctypes.POINTER(MixerCoefficients),
    ctypes.POINTER(MixerState),
    ctypes.POINTER(MixerDelayMemory),
)


def _bind(lib):
    c = ctypes
    table = [
        ("air_version", c.c_char_p, []),
        ("air_status_text", c.c_char_p, [c.c_int]),
        ("air_setting_count", c.c_int32, []),
        ("air_setting_info", c.POINTER(AirSettingInfo), [c.c_int32]),
        ("air_find_setting", c.c_int32, [c.c_char_p]),
        ("air_set", c.c_int, [c.c_void_p, c.c_char_p, c.c_double]),
        ("air_preset_count", c.c_int32, []),
        ("air_preset_name", c.c_char_p, [c.c_int32]),
        ("air_preset_description", c.c_char_p, [c.c_int32]),
        ("air_default_settings", c.c_int, [c.c_void_p]),
        ("air_preset_settings", c.c_int, [c.c_char_p, c.c_void_p]),
        ("air_note_text", c.c_char_p, [c.c_uint32]),
        ("air_design", c.c_int, [c.c_void_p, c.c_double, c.POINTER(MixerCoefficients), c.POINTER(AirDesignReport)]),
        ("air_validate", c.c_int, [c.POINTER(MixerCoefficients), c.c_char_p, c.c_size_t, c.POINTER(c.c_size_t)]),
        ("air_choose_library", c.c_int, [c.POINTER(AirLibraryChoice)]),
        ("air_load_library", c.c_int,
         [c.c_int32, c.c_char_p, c.c_char_p, c.POINTER(c.c_void_p), c.c_char_p, c.c_size_t]),
        ("air_load_auto", c.c_int, [c.POINTER(c.c_void_p), c.POINTER(AirLibraryChoice), c.c_char_p, c.c_size_t]),
        ("air_library_proc", c.c_void_p, [c.c_void_p]),
        ("air_library_path", c.c_char_p, [c.c_void_p]),
        ("air_library_close", None, [c.c_void_p]),
        ("air_tail_max_frames", c.c_int32, [c.POINTER(AirDesignReport), c.c_double]),
        ("air_tail_length", c.c_int32, [c.POINTER(c.c_float), c.c_int32, c.POINTER(AirDesignReport), c.c_double]),
        # The real-time instance (GuitarAirMixer/engine.h).
        ("air_engine_create", c.c_int,
         [c.c_double, c.c_void_p, c.c_void_p, c.POINTER(c.c_void_p), c.c_char_p, c.c_size_t]),
        ("air_engine_destroy", None, [c.c_void_p]),
        ("air_engine_set", c.c_int, [c.c_void_p, c.c_void_p, c.POINTER(AirDesignReport)]),
        ("air_engine_process_interleaved", c.c_int,
         [c.c_void_p, c.POINTER(c.c_float), c.c_int32, c.POINTER(c.c_float), c.c_int32]),
        ("air_engine_reset", c.c_int, [c.c_void_p]),
        ("air_engine_set_bypass", c.c_int, [c.c_void_p, c.c_int]),
        ("air_engine_tail_max_frames", c.c_int32, [c.c_void_p]),
        ("air_engine_counts", c.c_int, [c.c_void_p, c.POINTER(c.c_int64), c.POINTER(c.c_int64)]),
    ]
    for name, restype, argtypes in table:
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = argtypes
    return lib


_lib = None


def lib():
    """The designer library, opened on first use."""
    global _lib
    if _lib is None:
        path = _designer_path()
        try:
            _lib = _bind(ctypes.CDLL(path))
        except OSError as e:
            raise ImportError(
                f"cannot open the GuitarAirMixer designer {path}: {e}; "
                f"install the package from a built tree or set {DESIGNER_ENV}"
            ) from None
    return _lib
