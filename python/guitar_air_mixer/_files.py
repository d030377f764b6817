"""Audio files through soundfile (libsndfile), written as airmix writes
them: FLAC as 24-bit, WAV and AIFF as float, fixed-point samples clipped
as libsndfile's clipping conversion does, through a temporary file beside
the destination that is renamed onto it only when the file is complete."""
import errno
import os
import stat
import tempfile

import numpy as np

from ._errors import AirError, warn

FIXED_POINT_BITS = {"PCM_16": 16, "PCM_24": 24}
# Frames per call to libsndfile when writing: a file is written a block at
# a time, never as one more copy of the whole.
WRITE_FRAMES = 65536


def _soundfile():
    try:
        import soundfile
    except ImportError:
        raise ImportError("reading and writing audio files needs soundfile (Debian: python3-soundfile)") from None
    return soundfile


def _file_errors(soundfile):
    return (getattr(soundfile, "SoundFileError", RuntimeError), RuntimeError, OSError)


def _reason(error):
    return getattr(error, "error_string", None) or getattr(error, "strerror", None) or str(error)


def _system_reason(error):
    """What an OSError of the system says, in airmix's words where it has its own."""
    if error.errno == errno.ENOSPC:
        return "the disk is full"
    return error.strerror or str(error)


def shown(name):
    """A file name as a message prints it: bytes that are not UTF-8 as \\xNN,
    a NUL as \\0."""
    return os.fsencode(name).decode("utf-8", "backslashreplace").replace("\0", "\\0")


def file_name(path, verb):
    """`path` (str, bytes or path-like) as a str, bytes that are not UTF-8
    kept as the file system's names keep them. A name holding a NUL is
    refused: no file has one, and the C library would read the name only
    up to it."""
    name = os.fsdecode(os.fspath(path))
    if "\0" in name:
        raise AirError(None, f"cannot {verb} {shown(name)}: a file name cannot hold a NUL character", path=name)
    return name


def read(path):
    """(float32 samples, rate): mono (frames,) or stereo (frames, 2). The
    file is opened here, so that its name reaches the system as it is and
    a failure to open or read it says why."""
    soundfile = _soundfile()
    name = file_name(path, "read")
    try:
        descriptor = os.open(name, os.O_RDONLY | getattr(os, "O_BINARY", 0))
    except OSError as e:
        raise AirError(None, f"cannot read {shown(name)}: {_system_reason(e)}", path=name) from e
    source = _Descriptor(descriptor)
    try:
        with soundfile.SoundFile(source) as f:
            x, rate = f.read(dtype="float32", always_2d=True), f.samplerate
        if source.error:
            raise source.error
    except _file_errors(soundfile) as e:
        reason = _system_reason(source.error) if source.error else _reason(e)
        raise AirError(None, f"cannot read {shown(name)}: {reason}", path=name) from e
    finally:
        os.close(descriptor)
    if x.shape[1] not in (1, 2):
        raise ValueError(f"{shown(name)} has {x.shape[1]} channels; mono or stereo files only")
    return np.ascontiguousarray(x[:, 0] if x.shape[1] == 1 else x), rate


class _Descriptor:
    """An open file as libsndfile's virtual file: every write, read and seek
    goes straight to the descriptor, which stays this module's to close (a
    descriptor handed to libsndfile itself is closed by it when the file is
    not audio), and the first error of the system is kept, so that a failed
    write or read says what happened (libsndfile says only "System error.")."""

    # Bytes per read of the system: a large read lands in libsndfile's
    # buffer a piece at a time.
    READ_BYTES = 1 << 20

    def __init__(self, descriptor):
        self.descriptor = descriptor
        self.error = None

    def _failed(self, error):
        self.error = self.error or error

    def write(self, data):
        rest = memoryview(data)
        try:
            while rest:
                rest = rest[os.write(self.descriptor, rest):]
        except OSError as e:
            self._failed(e)
        return len(data) - len(rest)

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        got = 0
        try:
            while got < len(view):
                piece = os.read(self.descriptor, min(len(view) - got, self.READ_BYTES))
                if not piece:
                    break
                view[got:got + len(piece)] = piece
                got += len(piece)
        except OSError as e:
            self._failed(e)
        return got

    def seek(self, offset, whence=os.SEEK_SET):
        return os.lseek(self.descriptor, offset, whence)

    def tell(self):
        return os.lseek(self.descriptor, 0, os.SEEK_CUR)


def _umask():
    # Read once, from /proc where it can be read without changing it
    # (os.umask sets it process-wide, a race with other threads).
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


_UMASK = _umask()


def destination_of(path):
    """Where a write to `path` lands: a symbolic link is written through to
    its target, as cp does; a link to nothing is refused."""
    if os.path.islink(path):
        target = os.path.realpath(path)
        if not os.path.exists(target):
            raise AirError(None, f"cannot write {shown(path)}: it is a symbolic link to nothing ({shown(target)})", path=path)
        return target
    return path


def _format_of(soundfile, path):
    extension = os.path.splitext(path)[1].lstrip(".").upper()
    formats = soundfile.available_formats()
    kind = {"AIF": "AIFF", "OGA": "OGG"}.get(extension, extension)
    if kind not in formats:
        raise AirError(None, f"cannot write {shown(path)}: no audio file type has the extension "
                       f"'{shown(os.path.splitext(path)[1]) or '(none)'}'; use .wav, .aiff or .flac", path=path)
    return kind


def _subtype_for(soundfile, path, kind, subtype):
    if subtype is None:
        # FLAC holds no float: 24-bit, as airmix writes it.
        if kind == "FLAC":
            return "PCM_24"
        return "FLOAT" if soundfile.check_format(kind, "FLOAT") else soundfile.default_subtype(kind)
    subtype = str(subtype).upper()
    if not soundfile.check_format(kind, subtype):
        known = ", ".join(sorted(soundfile.available_subtypes(kind)))
        raise AirError(None, f"cannot write {shown(path)}: a {kind} file holds no {subtype} samples (it holds {known})",
                       path=path)
    return subtype


def clipped_integers(y, bits, flac):
    """float32 samples as the left-aligned 32-bit integers that libsndfile's
    clipping conversion gives a `bits`-bit file. WAV, AIFF and the like scale
    by 2^31 and keep the top bits; its FLAC writer scales by 2^(bits-1) and
    rounds to that width. Both round to nearest, ties to even."""
    y = np.asarray(y, np.float32)
    # The products are float32, as libsndfile computes them (exact: the
    # scales are powers of two); rounding and clipping then in float64.
    top = 2 ** (bits - 1) if flac else 2**31
    with np.errstate(over="ignore"):
        scaled = np.rint((y * np.float32(top)).astype(np.float64))
    integers = np.clip(scaled, -top, top - 1).astype(np.int64)
    shift = 32 - bits
    return (integers << shift if flac else (integers >> shift) << shift).astype(np.int32)




def write(path, y, rate, subtype=None):
    """Writes frames by channels (or mono) to an audio file, its type from the
    extension; see the module's description. Returns the path written."""
    soundfile = _soundfile()
    name = file_name(path, "write")
    if isinstance(rate, (str, bytes, bool)) or int(rate) != rate or rate <= 0:
        raise TypeError(f"the sample rate of a file is a whole number of Hz, got {rate!r}")
    target = destination_of(name)
    kind = _format_of(soundfile, target)
    subtype = _subtype_for(soundfile, name, kind, subtype)
    data = np.asarray(y)
    bits = FIXED_POINT_BITS.get(subtype)
    if bits:
        data = np.asarray(data, np.float32)
        if not np.isfinite(data).all():
            raise ValueError(f"cannot write {shown(name)}: a {bits}-bit file holds no NaN or infinite sample")
        clipped = int(np.count_nonzero(np.abs(data) > 1))
        if clipped:
            peak = 20 * np.log10(float(np.max(np.abs(data))))
            warn(f"{shown(name)}: {clipped} samples beyond full scale were clipped in the {bits}-bit file "
                 f"(peak {peak:+.1f} dBFS); lower the level by {peak + 0.1:.1f} dB", stacklevel=3)
        data = clipped_integers(data, bits, kind == "FLAC")
    if os.path.exists(target) and not os.access(target, os.W_OK) and os.geteuid() != 0:
        raise AirError(None, f"cannot write {shown(name)}: permission denied (the file is read-only)", path=name)
    folder = os.path.dirname(os.path.abspath(target))
    try:
        descriptor, pending = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".",
                                               suffix=".part")
    except OSError as e:
        raise AirError(None, f"cannot write {shown(name)}: {_system_reason(e)}", path=name) from e
    sink = _Descriptor(descriptor)
    try:
        # A replaced file keeps its mode; a new one gets the usual one.
        mode = stat.S_IMODE(os.stat(target).st_mode) if os.path.exists(target) else 0o666 & ~_UMASK
        channels = 1 if data.ndim == 1 else data.shape[1]
        try:
            with soundfile.SoundFile(sink, "w", int(rate), channels, subtype, format=kind) as f:
                for start in range(0, len(data), WRITE_FRAMES):
                    try:
                        f.write(data[start:start + WRITE_FRAMES])
                    except AssertionError:
                        # soundfile's check of a short write: the system's
                        # error, kept by the sink, says why.
                        if sink.error is None:
                            raise
                    if sink.error:
                        break
        finally:
            os.close(descriptor)
        if sink.error:
            raise sink.error
        os.chmod(pending, mode)
        os.replace(pending, target)
    except _file_errors(soundfile) as e:
        reason = _system_reason(sink.error) if sink.error else _reason(e)
        raise AirError(None, f"cannot write {shown(name)}: {reason}", path=name) from e
    finally:
        if os.path.exists(pending):
            os.unlink(pending)
    return name
