"""./run install and ./run uninstall, into a staging DESTDIR: where each part
lands, that the installed airmix, pkg-config, CMake and Python find
everything there, and that uninstall removes exactly what install put
there and nothing else.

Environment: AIR_SOURCE_DIR, AIR_BUILD_DIR (the linux-x86_64 build, built)."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest
import soundfile

SOURCE = os.environ["AIR_SOURCE_DIR"]
BUILD = os.environ["AIR_BUILD_DIR"]
RUN = os.path.join(SOURCE, "run")
VERSION = re.search(r"project\(GuitarAirMixer VERSION ([\d.]+)", open(os.path.join(SOURCE, "CMakeLists.txt")).read())[1]
MANIFEST = "share/GuitarAirMixer/install-manifest.txt"
PLUGIN = "urn:guitar-air-mixer:lv2:ambience"
PYTHON_SITE = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/dist-packages"


def run(*command, expect=0, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert result.returncode == expect, f"{' '.join(command)}: exit {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result


def with_destdir(destdir, **more):
    env = {k: v for k, v in os.environ.items() if k != "AIRMIX_LIBRARY_DIR"}
    return dict(env, DESTDIR=str(destdir), JOBS="2", **more)


def tree(folder):
    """Every file, link and folder below folder, relative to it."""
    found = set()
    for top, dirs, names in os.walk(folder):
        found |= {os.path.relpath(os.path.join(top, n), folder) + "/" for n in dirs}
        found |= {os.path.relpath(os.path.join(top, n), folder) for n in names}
    return found


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """./run install --python into DESTDIR for /usr/local, over a tree that
    already holds files of others (which uninstall must leave)."""
    destdir = tmp_path_factory.mktemp("destdir")
    others = ["usr/local/bin/other-tool", "usr/local/lib/pkgconfig/other.pc", "usr/local/share/man/man1/other.1"]
    for f in others:
        os.makedirs(os.path.dirname(destdir / f), exist_ok=True)
        (destdir / f).write_text("not ours\n")
    before = tree(destdir)
    run(RUN, "install", "--python", env=with_destdir(destdir))
    return {"destdir": destdir, "root": destdir / "usr" / "local", "before": before}


def test_each_part_lands_where_its_tools_look(installed):
    root = installed["root"]
    for f in ["bin/airmix", "lib/lv2/guitar-air-mixer.lv2/manifest.ttl",
              "lib/lv2/guitar-air-mixer.lv2/guitar_air_mixer.so", "lib/libGuitarAirMixerDesigner.so.1",
              "include/GuitarAirMixer/designer.h", "lib/pkgconfig/guitar-air-mixer.pc",
              "lib/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake", f"{PYTHON_SITE}/guitar_air_mixer/__init__.py",
              "share/man/man1/airmix.1", "share/bash-completion/completions/airmix",
              "share/zsh/site-functions/_airmix", MANIFEST]:
        assert (root / f).exists(), f
    for g in (1, 2, 3):
        assert len(list((root / "lib" / "GuitarAirMixer" / f"gen{g}").glob("*.so.1"))) == 5
        assert not (root / "lib" / f"gen{g}").exists()


def test_the_manifest_lists_every_file_installed_and_the_folders_created(installed):
    root = installed["root"]
    lines = (root / MANIFEST).read_text().splitlines()
    files = {line[2:] for line in lines if line.startswith("f ")}
    folders = {line[2:] for line in lines if line.startswith("d ")}
    on_disk = {p for p in tree(root) if not p.endswith("/")} - {"bin/other-tool", "lib/pkgconfig/other.pc",
                                                                 "share/man/man1/other.1"}
    # The CLAP goes to the one system folder CLAP hosts search, named by its absolute path.
    assert files == on_disk | {"/usr/lib/clap/guitar-air-mixer.clap"}
    assert "/usr/lib/clap" in folders
    # lib/pkgconfig and share/man held others' files before: not created by the install.
    assert "lib/GuitarAirMixer/gen1" in folders and "lib/lv2" in folders and "include/GuitarAirMixer" in folders
    assert "lib/pkgconfig" not in folders and "bin" not in folders and "share" not in folders


def test_the_installed_airmix_finds_the_installed_libraries_and_renders(installed, tmp_path):
    airmix = str(installed["root"] / "bin" / "airmix")
    env = with_destdir(installed["destdir"])
    listing = run(airmix, "libraries", env=env).stdout
    assert f"libraries in {installed['root']}/lib/GuitarAirMixer " in listing
    assert "cannot be loaded" not in listing
    x = np.zeros((8000, 2), np.float32)
    x[3] = 0.5
    soundfile.write(tmp_path / "in.wav", x, 44100, subtype="FLOAT")
    run(airmix, "render", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "--quiet", env=env)
    run(os.path.join(BUILD, "tools", "airmix"), "render", str(tmp_path / "in.wav"), str(tmp_path / "want.wav"),
        "--quiet", env=env)
    assert (tmp_path / "out.wav").read_bytes() == (tmp_path / "want.wav").read_bytes()


def test_pkg_config_cmake_and_python_find_the_installed_sdk(installed, tmp_path):
    root = installed["root"]
    env = with_destdir(installed["destdir"], PKG_CONFIG_PATH=str(root / "lib" / "pkgconfig"))
    assert run("pkg-config", "--modversion", "guitar-air-mixer", env=env).stdout.strip() == VERSION
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(probe NONE)\nfind_package(GuitarAirMixer 1 REQUIRED)\n"
        "get_target_property(where GuitarAirMixer::gen1_K6 IMPORTED_LOCATION)\nmessage(STATUS \"K6 at ${where}\")\n")
    configured = run("cmake", "-S", str(project), "-B", str(tmp_path / "build"), f"-DCMAKE_PREFIX_PATH={root}",
                     env=env).stdout
    assert f"K6 at {root}/lib/GuitarAirMixer/gen1/libGuitarAirMixer_QX_K6.so.{VERSION}" in configured
    script = ("import guitar_air_mixer as air, numpy as np\n"
              "x = np.zeros(100, np.float32); x[0] = 1\n"
              "print(air.__file__); print(len(air.render(x, 48000)))\n")
    where, frames = run("/usr/bin/python3", "-c", script, cwd=str(tmp_path),
                        env=dict(env, PYTHONPATH=str(root / PYTHON_SITE))).stdout.split()
    assert where == str(root / PYTHON_SITE / "guitar_air_mixer" / "__init__.py")
    assert int(frames) > 4800


def test_install_again_replaces_the_earlier_install_and_removes_what_it_no_longer_has(installed):
    root = installed["root"]
    env = with_destdir(installed["destdir"])
    # An earlier install that put one file more, in a folder of its own.
    os.makedirs(root / "share" / "GuitarAirMixer" / "old")
    (root / "share" / "GuitarAirMixer" / "old" / "gone.txt").write_text("earlier\n")
    with open(root / MANIFEST, "a") as m:
        m.write("f share/GuitarAirMixer/old/gone.txt\nd share/GuitarAirMixer/old\n")
    run(RUN, "install", "--python", env=env)
    assert not (root / "share" / "GuitarAirMixer" / "old").exists()
    assert "share/GuitarAirMixer/old" not in (root / MANIFEST).read_text()
    assert (root / "bin" / "airmix").is_file()


def test_uninstall_leaves_exactly_what_was_there_before(installed):
    run(RUN, "uninstall", env=with_destdir(installed["destdir"]))
    assert tree(installed["destdir"]) == installed["before"]


HOME = "/home/player"
# Where each plugin format goes, by prefix, below DESTDIR: the user's own
# folders below the home folder, else those hosts search for the system.
PLUGIN_PLACES = [
    (None, {"lv2": "usr/local/lib/lv2", "vst3": "usr/local/lib/vst3", "clap": "usr/lib/clap"}),
    ("/usr", {"lv2": "usr/lib/lv2", "vst3": "usr/lib/vst3", "clap": "usr/lib/clap"}),
    (f"{HOME}/.local", {"lv2": "home/player/.lv2", "vst3": "home/player/.vst3", "clap": "home/player/.clap"}),
    ("/opt/air", {"lv2": "opt/air/lib/lv2", "vst3": "opt/air/lib/vst3", "clap": "usr/lib/clap"}),
]


@pytest.mark.parametrize("prefix, places", PLUGIN_PLACES, ids=["default", "usr", "home", "opt"])
def test_the_plugins_land_where_hosts_search_and_uninstall_leaves_no_folder(prefix, places, tmp_path):
    destdir = tmp_path / "destdir"
    destdir.mkdir()
    env = with_destdir(destdir, HOME=HOME)
    said = run(RUN, "install", *([prefix] if prefix else []), env=env).stdout
    # Below a prefix that hosts do not search, the install says so.
    unsearched = [k for k in ("lv2", "vst3") if places[k].startswith("opt/")]
    assert [k for k in ("lv2", "vst3") if f"hosts do not search {destdir}/{places[k]}" in said] == unsearched
    bundles = {"lv2": "guitar-air-mixer.lv2/guitar_air_mixer.so",
               "vst3": "guitar-air-mixer.vst3/Contents/x86_64-linux/guitar-air-mixer.so",
               "clap": "guitar-air-mixer.clap"}
    for kind, folder in places.items():
        assert (destdir / folder / bundles[kind]).is_file(), (kind, folder)
    installed_prefix = destdir / (prefix or "/usr/local").lstrip("/")
    assert [k for k in bundles if not places[k].startswith(str(installed_prefix.relative_to(destdir)))
            and (installed_prefix / "lib" / k).exists()] == []
    if prefix and prefix.startswith(HOME):
        # LV2 hosts find it through their default path alone.
        lv2_env = {k: v for k, v in os.environ.items() if k != "LV2_PATH"}
        lv2_env["HOME"] = str(destdir / HOME.lstrip("/"))
        assert PLUGIN in run("lv2ls", env=lv2_env).stdout.split()
        assert f"{lv2_env['HOME']}/.lv2/guitar-air-mixer.lv2/" in run("lv2info", PLUGIN, env=lv2_env).stdout
    run(RUN, "uninstall", *([prefix] if prefix else []), env=env)
    # Nothing left, not even an empty usr/ or home/ that the install made.
    assert tree(destdir) == set()


def test_a_manifest_naming_a_file_outside_the_plugin_folders_is_refused(tmp_path):
    destdir = tmp_path / "destdir"
    env = with_destdir(destdir, HOME=HOME)
    run(RUN, "install", env=env)
    manifest = destdir / "usr" / "local" / MANIFEST
    text = manifest.read_text()
    (destdir / "etc").mkdir()
    (destdir / "etc" / "victim").write_text("keep\n")
    for line in ("f /etc/victim", "d /etc", "f /usr/lib/clap/../../../etc/victim"):
        manifest.write_text(text + line + "\n")
        refused = run(RUN, "uninstall", env=env, expect=1)
        assert "not a path the install writes" in refused.stderr, line
        assert (destdir / "etc" / "victim").is_file() and (destdir / "usr" / "lib" / "clap").is_dir()
    manifest.write_text(text)
    run(RUN, "uninstall", env=env)
    assert tree(destdir) == {"etc/", "etc/victim"}


def test_a_relative_prefix_is_below_the_callers_folder_and_a_manifest_leaving_the_prefix_is_refused(tmp_path):
    # Below the home folder, so that the plugins go to its own ~/.lv2 and the like.
    env = with_destdir("", HOME=str(tmp_path))
    del env["DESTDIR"]
    run(RUN, "install", "rel/prefix", cwd=str(tmp_path), env=env)
    root = tmp_path / "rel" / "prefix"
    assert (root / "bin" / "airmix").is_file()
    victim = tmp_path / "victim.txt"
    victim.write_text("keep\n")
    manifest = (root / MANIFEST).read_text()
    (root / MANIFEST).write_text(manifest + "f ../../victim.txt\n")
    refused = run(RUN, "uninstall", "rel/prefix", cwd=str(tmp_path), env=env, expect=1)
    assert "not a path the install writes" in refused.stderr
    assert victim.is_file() and (root / "bin" / "airmix").is_file()
    (root / MANIFEST).write_text(manifest)
    run(RUN, "uninstall", str(root), env=env)
    # The prefix and its parent were made by the install and go with it, as do the plugin folders.
    assert not (tmp_path / "rel").exists() and not (tmp_path / ".lv2").exists() and not (tmp_path / ".clap").exists()
