"""The settings, each once: its field and default, its name on the command
line, unit, range, one line of help and the group a plugin's host shows it
in. From this table the script writes the fields of the C++ Settings
(airhost/settings.h), the rows of its setting table (settings.cpp) and the
fields of the C interface's AirSettings (GuitarAirMixer/designer.h), each
between its two marker lines; the CLI, the plugins, the C API and Python
all read that one table.

    setting_table.py           rewrite the three places from the table
    setting_table.py --check   exit 1, naming the files, where one differs

Both pass the files through clang-format, as ./run format leaves them.
"""
import os
import subprocess
import sys

# field, default, name, unit, min, max, help, group; and where they apply:
# allows_off ("off" or -inf means silence), switch (0 or 1 only, which
# presets leave as it is), choices (the names of min, min + 1, ... max).
SETTINGS = [
    dict(field="pre_delay_ms", default=8.0, name="predelay", unit="ms", min=0, max=100,
         help="gap between the dry note and the first reflection", group="room"),
    dict(field="size_m", default=7.0, name="size", unit="m", min=1, max=30,
         help="room size: span and spacing of the early reflections (the decay sets the ambience's loop)",
         group="room"),
    dict(field="decay_s", default=0.6, name="decay", unit="s", min=0.2, max=5.0,
         help="time for the ambience to fall by 60 dB", group="room"),
    dict(field="diffusion_pct", default=60.0, name="diffusion", unit="%", min=0, max=100,
         help="0 = distinct echoes, 100 = smooth wash", group="room"),
    dict(field="damping_hz", default=7000.0, name="damping", unit="Hz", min=1000, max=20000,
         help="above it the ambience dies at least twice as fast", group="tone"),
    dict(field="low_cut_hz", default=120.0, name="lowcut", unit="Hz", min=20, max=1000,
         help="input tone: low cut of what is sent into the ambience", group="tone"),
    dict(field="high_cut_hz", default=9000.0, name="highcut", unit="Hz", min=1000, max=20000,
         help="input tone: high cut of what is sent into the ambience", group="tone"),
    dict(field="width_pct", default=100.0, name="width", unit="%", min=0, max=100,
         help="stereo width of ambience and dry: 0 = mono, 100 = full", group="mix"),
    dict(field="wet_db", default=-12.0, name="wet", unit="dB", min=-60, max=6, allows_off=True,
         help="level of the ambience", group="mix"),
    dict(field="dry_db", default=0.0, name="dry", unit="dB", min=-60, max=6, allows_off=True,
         help="level of the dry signal", group="mix"),
    dict(field="trails", default=0.0, name="trails", unit="", min=0, max=1, switch=True,
         help="on bypass the input stops feeding the ambience and its tail rings out: 0 = off, 1 = on", group="mix"),
    dict(field="quality", default=1.0, name="quality", unit="", min=0, max=1, choices=("eco", "fine"),
         help="0 = eco: one network; 1 = fine: two beside each other, a tail that repeats less, at twice the cost",
         group="mix"),
]

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BEGIN = "Written by host/design/setting_table.py: edit the table there, then run it."
END = "End of what host/design/setting_table.py writes."


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def choices_name(s):
    return f"k_{s['name']}_choices"


def cpp_fields():
    return [f"double {s['field']} = {s['default']!r};" for s in SETTINGS]


def cpp_rows():
    lines = [f"constexpr const char* {choices_name(s)}[] = {{{', '.join(map(c_string, s['choices']))}}};"
             for s in SETTINGS if "choices" in s]
    lines.append("")
    lines.append("constexpr SettingInfo k_setting_table[] = {")
    for s in SETTINGS:
        row = [c_string(s["name"]), c_string(s["unit"]), repr(s["min"]), repr(s["max"]),
               "true" if s.get("allows_off") else "false", f"&Settings::{s['field']}", c_string(s["help"]),
               c_string(s["group"])]
        if s.get("switch") or "choices" in s:
            row.append("true" if s.get("switch") else "false")
        if "choices" in s:
            row.append(choices_name(s))
        lines.append("{" + ", ".join(row) + "},")
    lines.append("};")
    return lines


def c_field(s):
    """The C field with its comment: the name, the range of a continuous
    setting (a switch's and a choice's help say their values), the help."""
    about = s["name"]
    if not s.get("switch") and "choices" not in s:
        about += f", {s['min']:g} to {s['max']:g} {s['unit']}" + (", or off" if s.get("allows_off") else "")
    return [f"/* {about}: {s['help']} */", f"double {s['field']};"]


def c_fields():
    return [line for s in SETTINGS for line in c_field(s)]


# Each place: the file, how its comments are written, and its lines.
PLACES = [
    ("host/design/include/airhost/settings.h", "//", cpp_fields),
    ("host/design/src/settings.cpp", "//", cpp_rows),
    ("sdk/include/GuitarAirMixer/designer.h", "/*", c_fields),
]


def comment(style, text):
    return f"// {text}" if style == "//" else f"/* {text} */"


def written(path, style, lines):
    """The file with the lines between its markers made anew, as clang-format leaves it."""
    if not os.path.isfile(os.path.join(ROOT, path)):
        sys.exit(f"{path}: no such file; a place that moved is named anew in PLACES (host/setting_table.py)")
    with open(os.path.join(ROOT, path)) as f:
        old = f.read().split("\n")
    begin = [i for i, line in enumerate(old) if line.strip() == comment(style, BEGIN)]
    end = [i for i, line in enumerate(old) if line.strip() == comment(style, END)]
    if len(begin) != 1 or len(end) != 1 or end[0] < begin[0]:
        sys.exit(f"{path}: wants one '{comment(style, BEGIN)}' line and one '{comment(style, END)}' after it")
    indent = old[begin[0]][: len(old[begin[0]]) - len(old[begin[0]].lstrip())]
    new = old[: begin[0] + 1] + [indent + line if line else "" for line in lines] + old[end[0]:]
    formatted = subprocess.run(["clang-format", f"--assume-filename={path}", f"--style=file:{ROOT}/.clang-format"],
                               input="\n".join(new), capture_output=True, text=True, check=True)
    return formatted.stdout


def main(argv):
    check = argv == ["--check"]
    if argv and not check:
        sys.exit(__doc__)
    stale = []
    for path, style, lines in PLACES:
        text = written(path, style, lines())
        with open(os.path.join(ROOT, path)) as f:
            same = f.read() == text
        if same:
            continue
        if check:
            stale.append(path)
        else:
            with open(os.path.join(ROOT, path), "w") as f:
                f.write(text)
            print(f"wrote {path}")
    if stale:
        print("not what host/design/setting_table.py writes from its table (run it): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
