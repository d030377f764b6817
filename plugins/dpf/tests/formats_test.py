"""One plugin format through its test host, against airmix render.

  formats_test.py --airmix AIRMIX --work DIR [--wine | --realtime] HOST FORMAT PLUGIN

Writes a stereo input, runs HOST for FORMAT (vst3 or clap; under wine with
--wine; with its real-time interposer required with --realtime) on PLUGIN,
which checks the plugin and writes its renders (format_checks.h), and compares
each render with airmix render of the same input and settings, bit for bit.
"""
import argparse
import glob
import os
import subprocess
import sys

import numpy as np
import soundfile as sf

RATE = 48000
# Settings away from every default, with values a float cannot hold exactly.
SETTINGS = ["size=12.3", "decay=0.9", "predelay=17", "diffusion=35", "damping=5100", "lowcut=90",
            "highcut=11000", "width=70", "wet=-9.5", "dry=-1"]


def make_input(path_wav, path_raw):
    """Plucked notes and a quiet tone, different left and right."""
    rng = np.random.default_rng(7)
    t = np.arange(int(0.8 * RATE)) / RATE
    signal = np.zeros((len(t), 2))
    for start, freq in [(0.0, 196.0), (0.25, 247.0), (0.5, 330.0)]:
        on = t >= start
        env = np.where(on, np.exp(-(t - start) * 6.0), 0.0)
        signal[:, 0] += 0.3 * env * np.sin(2 * np.pi * freq * t)
        signal[:, 1] += 0.3 * env * np.sin(2 * np.pi * freq * 1.01 * t + 0.5)
    signal += 0.01 * rng.standard_normal(signal.shape) * np.exp(-t * 3.0)[:, None]
    data = signal.astype(np.float32)
    sf.write(path_wav, data, RATE, subtype="FLOAT")
    data.tofile(path_raw)
    return data


def airmix(args, inp, out, *options):
    subprocess.run([args.airmix, "render", inp, out, "--library", "gen3/GENERIC_MULTI_CORE", "--quiet", *options],
                   check=True)
    data, _ = sf.read(out, dtype="float32", always_2d=True)
    return data


def compare(name, render, reference):
    expected = reference[: len(render)]
    if render.shape != expected.shape:
        print(f"{name}: {render.shape} against airmix's {expected.shape}")
        return False
    differs = np.flatnonzero(np.any(render.view(np.uint32) != expected.view(np.uint32), axis=1))
    if differs.size:
        i = differs[0]
        print(f"{name}: differs from airmix render at frame {i} ({render[i]} against {expected[i]}), "
              f"{differs.size} frames in all")
        return False
    print(f"{name}: identical to airmix render over {len(render)} frames")
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--airmix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--realtime", action="store_true")
    parser.add_argument("host")
    parser.add_argument("format", choices=["vst3", "clap"])
    parser.add_argument("plugin")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    for old in glob.glob(os.path.join(args.work, "*")):
        os.remove(old)
    inp = os.path.join(args.work, "in.wav")
    source = make_input(inp, os.path.join(args.work, "in.raw"))

    command = (["wine"] if args.wine else []) + [args.host, args.format, args.plugin, os.path.join(args.work, "in.raw"),
                                                 args.work, *SETTINGS]
    env = dict(os.environ)
    if args.realtime:
        env["AIR_RT_REQUIRED"] = "1"
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True, env=env)
    print(result.stdout, end="")
    ok = result.returncode == 0
    if not ok:
        print(f"the host exited with {result.returncode}")

    def rendered(name):
        path = os.path.join(args.work, name + ".raw")
        if not os.path.exists(path):
            print(f"the host wrote no {name}.raw")
            return None
        return np.fromfile(path, dtype=np.float32).reshape(-1, 2)

    cases = [("default", [])]
    cases.append(("settings", [o for s in SETTINGS for o in ("--set", s)]))
    presets = sorted(os.path.basename(p)[len("preset-"):-len(".raw")]
                     for p in glob.glob(os.path.join(args.work, "preset-*.raw")))
    if not presets:
        print("the host wrote no preset renders")
        ok = False
    cases += [("preset-" + p, ["--preset", p]) for p in presets]
    for name, options in cases:
        render = rendered(name)
        if render is None:
            ok = False
            continue
        if render.shape != source.shape:
            print(f"{name}: {render.shape} frames x channels, the input has {source.shape}")
            ok = False
            continue
        reference = airmix(args, inp, os.path.join(args.work, f"airmix-{name}.wav"), *options)
        ok = compare(name, render, reference) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
