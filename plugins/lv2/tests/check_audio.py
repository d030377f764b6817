"""Checks on rendered audio for the host tests.

  check_audio.py same REFERENCE INPUT RENDER...
      every RENDER has INPUT's length and equals the first frames of
      REFERENCE sample for sample (REFERENCE may be longer: airmix renders
      the tail after the input)
  check_audio.py live RECORDING
      a jalv recording of 4 channels (source left and right, plugin left and
      right): the plugin passes the source untouched while the ambience is
      off, and adds ambience once it was switched on while running
"""
import sys

import numpy as np
import soundfile as sf


def read(path):
    data, rate = sf.read(path, dtype="float32", always_2d=True)
    return data, rate


def same(reference, source, renders):
    ref, _ = read(reference)
    src, _ = read(source)
    failed = False
    for path in renders:
        out, _ = read(path)
        if out.shape != src.shape:
            print(f"{path}: {out.shape} frames x channels, the input has {src.shape}")
            failed = True
            continue
        expected = ref[: len(out)]
        differs = np.flatnonzero(np.any(out != expected, axis=1))
        if differs.size:
            i = differs[0]
            print(f"{path}: differs from {reference} at frame {i} ({out[i]} against {expected[i]}), "
                  f"{differs.size} frames in all")
            failed = True
        else:
            print(f"{path}: identical to {reference} over {len(out)} frames")
    return 1 if failed else 0


def live(recording):
    data, rate = read(recording)
    if data.shape[1] != 4:
        print(f"{recording}: {data.shape[1]} channels, expected 4")
        return 1
    source, plugin = data[:, :2], data[:, 2:]
    if not np.all(np.isfinite(plugin)):
        print("the plugin's output holds non-finite samples")
        return 1
    playing = np.flatnonzero(np.any(source != 0, axis=1))
    if playing.size < rate:
        print(f"only {playing.size} frames of source signal were recorded")
        return 1
    source, plugin = source[playing[0]:], plugin[playing[0]:]
    same_frames = np.all(source == plugin, axis=1)
    # The run of frames at the start where the output is the source itself.
    first_change = int(np.argmin(same_frames)) if not np.all(same_frames) else len(same_frames)
    print(f"output equals the source for the first {first_change} frames of {len(source)}")
    if first_change < rate // 4:
        print("the ambience was heard before it was switched on")
        return 1
    tail = slice(len(source) - rate // 2, len(source))
    added = np.sqrt(np.mean((plugin[tail] - source[tail]) ** 2))
    level = np.sqrt(np.mean(source[tail] ** 2))
    print(f"ambience in the last 0.5 s: {20 * np.log10(max(added, 1e-12) / level):.1f} dB against the source")
    if added < 0.01 * level:
        print("no ambience after it was switched on")
        return 1
    if np.max(np.abs(plugin)) > 4 * np.max(np.abs(source)):
        print("the output is far louder than the source")
        return 1
    return 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "same":
        return same(argv[2], argv[3], argv[4:])
    if len(argv) == 3 and argv[1] == "live":
        return live(argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
