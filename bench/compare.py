#!/usr/bin/python3
"""./run compare, after the native build: one unit impulse through every
airmix preset and through reverbs from Debian's packages (sox's reverb
effect, and LV2 plugins run offline with lv2apply), every response
measured by `airmix analyze`, the same code as `airmix ir`. Each peer runs
at its defaults, and, for each preset, with its decay control set to the
candidate value whose measured T30 comes nearest the preset's decay.
Prints the tables and writes them to build/compare.md; the responses stay
in build/compare/.

Environment:
  AIR_COMPARE_SECONDS  length of each peer's response (default 10)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

import numpy as np
import soundfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join("build", "compare")
REPORT = os.path.join("build", "compare.md")
AIRMIX = os.path.join("build", "linux-x86_64", "tools", "airmix")
SECONDS_LONG = float(os.environ.get("AIR_COMPARE_SECONDS", "10"))
RATE = 48000
OTHER_RATES = (44100, 96000)
IMPULSE = os.path.join(OUT, "impulse.wav")
IMPULSE_MONO = os.path.join(OUT, "impulse-mono.wav")


def say(text):
    print(f"\033[1m{text}\033[0m", file=sys.stderr, flush=True)


def write_impulse(path, channels):
    """A unit impulse in the first frame, then silence, as 32-bit float WAV
    (stereo feeds both inputs, as airmix ir does)."""
    frames = int(RATE * SECONDS_LONG)
    signal = np.zeros((frames, channels), dtype=np.float32)
    signal[0] = 1.0
    soundfile.write(path, signal, RATE, subtype="FLOAT")


def version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 and result.stdout else "?"


# Each peer's command for an output file and its decay controls (None: the
# peer's own default), the controls' names, and the candidates they are
# tried at: the candidate whose measured T30 is nearest a preset's decay
# stands for the peer at that preset.
def sox_reverb(out, reverberance=None, room=None):
    # sox's path is 32-bit integer: the impulse goes in at half scale (a full
    # one clips its input stage) and the response is brought back up.
    return ["sox", "-v", "0.5", IMPULSE, "-e", "floating-point", "-b", "32", out, "reverb", "-w",
            reverberance or "50", "50", room or "100", "vol", "2"]


def lv2apply(impulse, out, uri, fixed, named):
    controls = [a for name, value in fixed + named if value is not None for a in ("-c", name, value)]
    return ["lv2apply", "-i", impulse, "-o", out] + controls + [uri]


def calf_reverb(out, decay=None, room=None):
    return lv2apply(IMPULSE, out, "http://calf.sourceforge.net/plugins/Reverb", [("dry", "0"), ("amount", "1")],
                    [("decay_time", decay), ("room_size", room)])


def guitarix_reverb(out, room=None):
    return lv2apply(IMPULSE, out, "http://guitarix.sourceforge.net/plugins/gx_reverb_stereo#_reverb_stereo",
                    [("dry_wet", "100")], [("roomsize", room)])


def gverb(out, time=None):
    return lv2apply(IMPULSE_MONO, out, "http://plugin.org.uk/swh-plugins/gverb", [], [("revtime", time)])


def grid(*axes):
    rows = [[]]
    for axis in axes:
        rows = [row + [value] for row in rows for value in axis.split()]
    return rows


PEERS = [
    ("sox-reverb", "sox", sox_reverb, "reverberance % and room scale %",
     grid("0 10 20 30 40 50 60 70 80 90 100", "10 40 100")),
    ("calf-reverb", "calf-plugins", calf_reverb, "decay time s and room size",
     grid("0.4 0.5 0.6 0.7 0.8 1 1.25 1.5 2 2.5 3", "0 2")),
    ("guitarix-reverb", "guitarix-lv2", guitarix_reverb, "roomsize", grid("0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1")),
    ("gverb", "swh-lv2", gverb, "reverb time s", grid("0.1 0.2 0.3 0.4 0.5 0.6 0.8 1 1.5 2 3 4 5 6 8 10")),
]


def run_logged(command, log, mode):
    with open(log, mode) as f:
        return subprocess.run(command, stdout=f, stderr=subprocess.STDOUT).returncode == 0


def airmix(*args):
    return subprocess.run([AIRMIX, *args], capture_output=True, text=True, check=True).stdout


def t30_of(path):
    """The response's T30 as airmix analyze writes it ("n/m" where it is not
    measurable), or None where airmix could not read it."""
    result = subprocess.run([AIRMIX, "analyze", path], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields[:2] == ["decay", "T30"] and len(fields) > 2:
            return fields[2]
    return None


def first_value(path, key, count=1):
    """The first `count` words after `key` on the first line of an airmix ir
    report that starts with it."""
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == key:
                return " ".join(fields[1:1 + count])
    return ""


def airmix_presets():
    """The preset names, as airmix presets lists them before its first blank line."""
    names = []
    for number, line in enumerate(airmix("presets").splitlines()):
        if number > 0 and re.match(r"  [a-z]", line):
            names.append(line.split()[0])
        if line == "":
            break
    return names


def main():
    os.chdir(ROOT)
    if not os.access(AIRMIX, os.X_OK):
        say(f"{AIRMIX} is missing: build first")
        sys.exit(1)
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    write_impulse(IMPULSE_MONO, 1)
    write_impulse(IMPULSE, 2)

    peers, peer_lines = [], []
    for name, package, command, controls, candidates in PEERS:
        say(f"peer {name} ({package} {version(package)})")
        default = command(os.path.join(OUT, f"{name}.wav"))
        if run_logged(default, os.path.join(OUT, f"{name}.log"), "w"):
            peers.append((name, command, controls, candidates))
            peer_lines.append(f"- `{name}`: {package} {version(package)}: `{shlex.join(default)}`")
        else:
            say(f"  {name} failed, left out (log in {OUT}/{name}.log)")
    if len(peers) < 2:
        say("fewer than two peers ran")
        sys.exit(1)

    # Every candidate of every peer, rendered and its T30 measured once:
    # (index, T30, controls) of those whose T30 is a number.
    measured = {}
    for name, command, controls, candidates in peers:
        say(f"peer {name}: {controls} tried for matched decays")
        measured[name] = []
        with open(os.path.join(OUT, f"{name}-candidates.txt"), "w") as listing:
            for i, values in enumerate(candidates):
                path = os.path.join(OUT, f"{name}-try{i}.wav")
                if not run_logged(command(path, *values), os.path.join(OUT, f"{name}.log"), "a"):
                    continue
                t30 = t30_of(path)
                listing.write(" ".join([str(i), t30 or "", *values]) + "\n")
                if t30 and re.fullmatch(r"[0-9.]+", t30):
                    measured[name].append((i, t30, values))

    presets = airmix_presets()
    say(f"airmix presets: {' '.join(presets)}")
    asked = []
    for p in presets:
        for rate in (RATE, *OTHER_RATES):
            stem = p if rate == RATE else f"{p}-{rate}"
            with open(os.path.join(OUT, f"{stem}.txt"), "w") as report:
                subprocess.run([AIRMIX, "ir", "--preset", p, "--rate", str(rate), "--wav",
                                os.path.join(OUT, f"{stem}.wav")], stdout=report, check=True)
        asked.append(f"{p} {first_value(os.path.join(OUT, f'{p}.txt'), 'decay', 2)}")

    def table(files):
        return airmix("analyze", "--table", *files)

    library = "\n".join(line[len("auto picks:"):].lstrip() for line in airmix("libraries").splitlines()
                        if line.startswith("auto picks:"))
    text = ["# Impulse responses side by side", "",
            f"One unit impulse at {RATE} Hz on both inputs (gverb takes one), measured by `airmix analyze`.",
            f"airmix: each preset, wet only, {library}.",
            "Peers, run with the wet/dry mix set on the command line",
            "(sox works in 32-bit integers: the impulse enters at half scale and the response is doubled):", "",
            *peer_lines, "", "## The peers at their defaults", "",
            table([os.path.join(OUT, f"{name}.wav") for name, *_ in peers]),
            f"Decay each preset asks for: {', '.join(asked)}.", ""]
    for p in presets:
        want = first_value(os.path.join(OUT, f"{p}.txt"), "decay")
        text += [f"## {p} ({want} s) beside the peers set to the nearest decay they reach", ""]
        files = [os.path.join(OUT, f"{p}.wav")]
        for name, _, controls, _ in peers:
            if not measured[name]:
                continue
            i, t30, values = min(measured[name], key=lambda c: abs(float(c[1]) - float(want)))
            files.append(os.path.join(OUT, f"{name}-at-{p}.wav"))
            shutil.copyfile(os.path.join(OUT, f"{name}-try{i}.wav"), files[-1])
            text.append(f"- `{name}-at-{p}`: {controls} {' '.join(values)} (T30 {t30} s)")
        text += ["", table(files)]
    rates = ", ".join(f"{r} Hz" for r in OTHER_RATES)
    text += [f"## The presets at {rates}", "",
             table([os.path.join(OUT, f"{p}-{r}.wav") for p in presets for r in OTHER_RATES]).rstrip("\n")]
    with open(REPORT, "w") as f:
        f.write("\n".join(text) + "\n")
    with open(REPORT) as f:
        sys.stdout.write(f.read())
    say(f"written to {REPORT}")


if __name__ == "__main__":
    main()
