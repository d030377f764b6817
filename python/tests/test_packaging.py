"""The package as the README installs it: with Debian's Python whatever
`python3` is first on the PATH, and as a wheel tagged for its libraries'
platform into another Python that has numpy and nothing else."""
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import guitar_air_mixer as air

SOURCE = os.environ.get("AIR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TREE = os.environ.get("AIR_TREE", ".")
DEBIAN_PYTHON = "/usr/bin/python3"
CHECK = ("import numpy as np, guitar_air_mixer as air; x = np.zeros(480, np.float32); x[0] = 1; "
         "print(air.__version__, air.render(x, 48000).shape[1])")


def readme_block(word):
    """The README's indented command block in its Python part that holds `word`."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    start = text.index("Python (`python/`")
    part = text[start:text.index("\n## ", start)]
    blocks = re.findall(r"\n\n((?:    \S.*\n)+)", part)
    [block] = [b for b in blocks if word in b]
    return [line.strip() for line in block.splitlines()]


def run(command, cwd, path_first=None):
    env = dict(os.environ, GUITAR_AIR_MIXER_TREE=os.path.abspath(TREE))
    env.pop("PYTHONPATH", None)
    if path_first:
        env["PATH"] = path_first + os.pathsep + env["PATH"]
    done = subprocess.run(["bash", "-euc", command], cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture
def scratch(tmp_path):
    """A folder laid out as the top of the tree for the README's commands."""
    os.symlink(os.path.abspath(os.path.join(SOURCE, "python")), tmp_path / "python")
    return tmp_path


@pytest.fixture
def foreign_python(tmp_path):
    """A Python 3 of its own prefix, as pyenv or conda install one: the
    same interpreter and standard library, none of Debian's packages."""
    home = tmp_path / "foreign"
    (home / "bin").mkdir(parents=True)
    (home / "lib").mkdir()
    shutil.copy(os.path.realpath(DEBIAN_PYTHON), home / "bin" / "python3")
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    os.symlink(f"/usr/lib/{version}", home / "lib" / version)
    missing = subprocess.run([home / "bin" / "python3", "-c", "from numpy import zeros"], capture_output=True)
    assert missing.returncode != 0, "the stand-in Python sees Debian's numpy"
    return home / "bin"


def test_the_readme_venv_commands_work_when_python3_is_not_debians(scratch, foreign_python):
    for command in readme_block("-m venv"):
        run(command, scratch, path_first=str(foreign_python))
    out = run(f"venv/bin/python -c '{CHECK}'", scratch)
    assert out.split() == [air.__version__, "2"]


def test_the_readme_pipe_into_python_works_when_python3_is_not_debians(tmp_path, foreign_python):
    import numpy as np
    import soundfile

    with open(os.path.join(SOURCE, "README.md")) as f:
        [command] = [line.strip() for line in f if line.strip().startswith("airmix render take.wav - | ")]
    x = np.zeros((4800, 2), np.float32)
    x[10] = 0.5
    soundfile.write(tmp_path / "take.wav", x, 48000)
    airmix = os.path.join(os.path.abspath(TREE), "tools")
    run(f"set -o pipefail; {command}", tmp_path, path_first=f"{foreign_python}{os.pathsep}{airmix}")


def test_the_wheel_is_tagged_for_its_libraries_and_installs_into_a_python_with_only_numpy(scratch, tmp_path):
    # A Python that has numpy and nothing else of Debian's (no soundfile, no wheel).
    other = tmp_path / "other"
    subprocess.run([DEBIAN_PYTHON, "-m", "venv", other], check=True)
    numpy_only = tmp_path / "numpy-only"
    numpy_only.mkdir()
    for entry in os.listdir("/usr/lib/python3/dist-packages"):
        if entry == "numpy" or re.match(r"numpy-[\d.]+\.(egg|dist)-info$", entry):
            os.symlink(f"/usr/lib/python3/dist-packages/{entry}", numpy_only / entry)
    [site] = (other / "lib").glob("python3*/site-packages")
    (site / "numpy-only.pth").write_text(f"{numpy_only}\n")

    build, install = readme_block("pip wheel")
    run(build, scratch)
    run(install.replace("OTHER", str(other)), scratch)

    [wheel] = os.listdir(scratch / "dist" / "python")
    assert wheel == f"guitar_air_mixer-{air.__version__}-py3-none-linux_x86_64.whl"
    with zipfile.ZipFile(scratch / "dist" / "python" / wheel) as z:
        names = z.namelist()
        info = f"guitar_air_mixer-{air.__version__}.dist-info"
        metadata = z.read(f"{info}/METADATA").decode()
        tags = z.read(f"{info}/WHEEL").decode()
    assert "guitar_air_mixer/_libs/libGuitarAirMixerDesigner.so.1" in names
    assert len([n for n in names if re.match(r"guitar_air_mixer/_libs/gen\d/libGuitarAirMixer_QX_\w+\.so$", n)]) == 15
    assert "Root-Is-Purelib: false" in tags and "Tag: py3-none-linux_x86_64" in tags
    head = metadata.split("\n\n")[0].splitlines()
    fields = dict(line.split(": ", 1) for line in head if ": " in line)
    assert fields["Version"] == air.__version__
    assert fields["Summary"].startswith("Stereo ambience for guitar")
    # Maker and addresses as every plugin format gives them.
    with open(os.path.join(SOURCE, "plugins", "front", "include", "airplugin", "identity.h")) as f:
        identity = dict(re.findall(r'k_(\w+) = "([^"]*)"', f.read()))
    assert f"Project-URL: Homepage, {identity['homepage']}" in head
    assert f"Project-URL: Licence, {identity['licence_uri']}" in head
    assert identity["licence_uri"] in fields["License"]
    assert fields["Author-email"] == f"{identity['maker']} <{identity['email']}>"
    assert [line for line in metadata.splitlines() if line.startswith("Requires-Dist") and "extra" not in line] == \
        ["Requires-Dist: numpy"]

    out = subprocess.run([other / "bin" / "python", "-c", CHECK + "; air.write('x.wav', x, 48000)"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert out.stdout.split() == [air.__version__, "2"]
    assert "reading and writing audio files needs soundfile" in out.stderr


def test_the_readme_python_example_runs(tmp_path, monkeypatch):
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    start = text.index("Python (`python/`")
    part = text[start:text.index("\n## ", start)]
    [example] = [b for b in re.findall(r"\n\n((?:    \S.*\n)+)", part) if "import numpy as np, guitar_air_mixer" in b]
    import numpy as np
    import soundfile

    x = np.zeros((4800, 2), np.float32)
    x[10] = 0.5
    monkeypatch.chdir(tmp_path)
    (tmp_path / "takes").mkdir()
    for name in ("in.wav", "a.wav", "takes/b.wav"):
        soundfile.write(name, x, 48000)
    namespace = {"x": x, "block": x[:256]}
    exec(compile("\n".join(line[4:] for line in example.splitlines()), "README.md", "exec"), namespace)
    assert sorted(os.listdir(tmp_path / "out")) == ["a.wav", "b.wav"]
    assert not namespace["summary"].failed and os.path.isfile("out.flac")
