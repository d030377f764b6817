"""Audio arrays as the kernel takes them (float32 frames by channels, every
sample finite) and back in the caller's layout and dtype.

A 1-D array is mono. A 2-D array with one or two columns is frames by
channels, as soundfile returns it; one with one or two rows and more
columns is channels by frames, as most other audio libraries return it.
The four shapes that fit both, (1, 1), (1, 2), (2, 1) and (2, 2), keep the
layout an Ambience saw last, else frames by channels. Any floating dtype is
converted to float32; the output is float64 for float64 input, else float32.
"""
from collections import namedtuple

import numpy as np

from ._errors import warn

# The kernel's frame count is a signed 32-bit integer.
MAX_BLOCK_FRAMES = 2**31 - 1

Layout = namedtuple("Layout", "channels_first dtype")
FRAMES_BY_CHANNELS = Layout(False, np.dtype(np.float32))

# samples: C-contiguous float32 (frames, channels); non_finite: how many
# samples were replaced by silence.
Input = namedtuple("Input", "samples channels layout non_finite")


def _channels_first(shape, previous):
    rows, columns = shape
    fits_rows, fits_columns = rows in (1, 2), columns in (1, 2)
    if fits_rows and fits_columns:
        return previous.channels_first if previous is not None else False
    if fits_columns:
        return False
    if fits_rows:
        return True
    raise ValueError(f"audio must be mono or stereo: shape (frames,), (frames, 1 or 2) or (1 or 2, frames), "
                     f"got {shape}")


def as_input(x, previous=None):
    """x as the kernel takes it; `previous` is the layout of the block before."""
    if not isinstance(x, np.ndarray):
        raise TypeError(f"audio must be a numpy array of floating-point samples, got {type(x).__name__}")
    if not np.issubdtype(x.dtype, np.floating):
        raise TypeError(f"audio must be floating point (float32 or float64, full scale 1.0), got {x.dtype}")
    if x.ndim == 1:
        frames = x[:, None]
        layout = Layout(previous.channels_first if previous is not None else False, x.dtype)
    elif x.ndim == 2:
        first = _channels_first(x.shape, previous)
        frames = x.T if first else x
        layout = Layout(first, x.dtype)
    else:
        raise ValueError(f"audio must be mono or stereo: shape (frames,), (frames, 1 or 2) or (1 or 2, frames), "
                         f"got {x.shape}")
    if len(frames) > MAX_BLOCK_FRAMES:
        raise ValueError(f"a block holds at most {MAX_BLOCK_FRAMES} frames")
    # A contiguous float32 array is read in place; anything else is copied
    # (float64 beyond float32's range becomes infinite).
    samples = np.ascontiguousarray(frames, dtype=np.float32)
    finite = np.isfinite(samples)
    non_finite = samples.size - int(np.count_nonzero(finite))
    if non_finite:
        # NaN or infinity in the network's rings would stay there: silence instead.
        samples = np.where(finite, samples, np.float32(0))
        warn(f"{non_finite} input samples were not finite (NaN or infinite) and were replaced by silence",
             stacklevel=3)
    return Input(samples, samples.shape[1], layout, non_finite)


def as_output(out, layout):
    """The kernel's stereo (frames, 2) float32 in the caller's layout and dtype."""
    layout = layout or FRAMES_BY_CHANNELS
    dtype = np.float64 if layout.dtype == np.float64 else np.float32
    if layout.channels_first:
        return np.ascontiguousarray(out.T, dtype=dtype)
    return out if dtype == np.float32 else out.astype(dtype)


def concatenate(parts, layout):
    """Output blocks of one layout joined along time."""
    layout = layout or FRAMES_BY_CHANNELS
    return np.concatenate(parts, axis=1 if layout.channels_first else 0)
