"""The packages ./run package makes, as a user gets them: the .deb unpacked
into a scratch root (what dpkg would put under /) with its tool, plugin,
pkg-config files and Depends checked, and the Windows zip unpacked and its
example host run under wine. Renders are compared bit for bit with the
build tree's airmix.

Environment: AIR_SOURCE_DIR, AIR_BUILD_DIR (the linux-x86_64 build) and
AIR_PACKAGE_DIR (dist/packages)."""
import glob
import os
import re
import subprocess
import zipfile

import numpy as np
import pytest
import soundfile

SOURCE = os.environ["AIR_SOURCE_DIR"]
BUILD = os.environ["AIR_BUILD_DIR"]
PACKAGES = os.environ["AIR_PACKAGE_DIR"]
VERSION = re.search(r"project\(GuitarAirMixer VERSION ([\d.]+)", open(os.path.join(SOURCE, "CMakeLists.txt")).read())[1]
PLUGIN = "urn:guitar-air-mixer:lv2:ambience"
RATE = 48000


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{' '.join(command)} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def one_package(pattern):
    found = glob.glob(os.path.join(PACKAGES, pattern))
    assert len(found) == 1, f"{pattern} in {PACKAGES}: {found} (./run package makes it)"
    return found[0]


@pytest.fixture(scope="module")
def deb():
    return one_package(f"guitar-air-mixer_{VERSION}_amd64.deb")


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    """The .deb's files under a scratch root, as dpkg would put them under /."""
    folder = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", deb, str(folder))
    return str(folder)


@pytest.fixture(scope="module")
def audio(tmp_path_factory):
    """A stereo input as WAV and raw floats, and the build tree airmix's render of it."""
    folder = tmp_path_factory.mktemp("audio")
    x = np.zeros((20000, 2), np.float32)
    x[5, 0] = 0.8
    x[4000:4400] = np.random.default_rng(3).uniform(-0.3, 0.3, (400, 2))
    soundfile.write(folder / "in.wav", x, RATE, subtype="FLOAT")
    x.tofile(folder / "in.raw")
    run(os.path.join(BUILD, "tools", "airmix"), "render", str(folder / "in.wav"), str(folder / "want.wav"), "--quiet")
    want, _ = soundfile.read(folder / "want.wav", dtype="float32")
    return {"folder": folder, "want": want}


def same_bits(got, want):
    return got.shape == want.shape and np.array_equal(got.view(np.uint32), want.view(np.uint32))


def control(deb, field):
    return run("dpkg-deb", "-f", deb, field).strip()


def test_the_deb_names_itself_and_holds_the_installed_tree_under_usr(deb, tmp_path):
    assert control(deb, "Package") == "guitar-air-mixer"
    assert control(deb, "Version") == VERSION
    assert control(deb, "Architecture") == "amd64"
    listed = set()
    for line in run("dpkg-deb", "-c", deb).splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        if not path.endswith("/"):
            listed.add(os.path.normpath(path.lstrip(".")))
    # Exactly what cmake --install puts under /usr, nothing beside it.
    run("cmake", "--install", BUILD, "--prefix", "/usr", env=dict(os.environ, DESTDIR=str(tmp_path)))
    installed = {"/" + os.path.relpath(os.path.join(top, name), tmp_path)
                 for top, _, names in os.walk(tmp_path) for name in names}
    assert listed == installed
    for path in ("/usr/bin/airmix", "/usr/lib/lv2/guitar-air-mixer.lv2/manifest.ttl",
                 "/usr/lib/GuitarAirMixer/gen1/libGuitarAirMixer_QX_K6.so.1", "/usr/include/GuitarAirMixer/designer.h",
                 "/usr/lib/pkgconfig/guitar-air-mixer.pc", "/usr/lib/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake"):
        assert path in listed, path


def depended_on(deb):
    return {re.match(r"[\w.+-]+", d.strip())[0] for d in control(deb, "Depends").split(",")}


def owning_package(path):
    """The Debian package that holds a library file, by any of its names."""
    candidates = {path, os.path.realpath(path)}
    candidates |= {p.replace("/usr/lib/", "/lib/", 1) for p in set(candidates) if p.startswith("/usr/lib/")}
    for candidate in candidates:
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


def test_depends_names_the_package_of_every_library_a_binary_needs(deb, root):
    depends = depended_on(deb)
    assert "libsndfile1" in depends
    checked = 0
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            if os.path.islink(path) or open(path, "rb").read(4) != b"\x7fELF":
                continue
            # Each library it names itself, where the loader finds it.
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", path), re.M))
            for library in needed:
                if "ld-linux" in library:
                    continue
                assert library in found, f"{path} needs {library}, which is not found"
                package = owning_package(found[library])
                assert package in depends, f"{path} needs {library} from {package}, not in Depends"
                checked += 1
    assert checked > 0


def test_apt_can_install_the_deb_on_a_debian_without_any_package(deb, tmp_path):
    # An empty package database: apt resolves every Depends from the archive
    # alone, as on a clean Debian 12 (simulated, nothing is installed).
    status = tmp_path / "status"
    status.write_text("")
    plan = run("apt-get", "-s", "-o", f"Dir::State::status={status}", "install", deb)
    assert re.search(r"^Inst guitar-air-mixer ", plan, re.M), plan
    assert re.search(r"^Inst libsndfile1 ", plan, re.M), plan


def test_the_packaged_airmix_finds_its_libraries_and_renders_as_the_build(root, audio):
    airmix = os.path.join(root, "usr", "bin", "airmix")
    assert VERSION in run(airmix, "--version").split()
    environment = {k: v for k, v in os.environ.items() if k != "AIRMIX_LIBRARY_DIR"}
    listing = run(airmix, "libraries", env=environment)
    assert f"libraries in {root}/usr/lib/GuitarAirMixer " in listing
    assert "cannot be loaded" not in listing
    out = audio["folder"] / "deb.wav"
    run(airmix, "render", str(audio["folder"] / "in.wav"), str(out), "--quiet", env=environment)
    got, rate = soundfile.read(out, dtype="float32")
    assert rate == RATE and same_bits(got, audio["want"])


def test_lv2_hosts_find_the_packaged_plugin(root):
    env = dict(os.environ, LV2_PATH=os.path.join(root, "usr", "lib", "lv2"))
    assert run("lv2ls", env=env).split() == [PLUGIN]
    assert "guitar_air_mixer.so" in run("lv2info", PLUGIN, env=env)


def test_man_bash_and_zsh_find_the_packaged_page_and_completions(root):
    page = run("man", "--manpath", os.path.join(root, "usr", "share", "man"), "-w", "airmix").strip()
    assert page == os.path.join(root, "usr", "share", "man", "man1", "airmix.1")
    assert os.path.isfile(os.path.join(root, "usr", "share", "bash-completion", "completions", "airmix"))
    # Below /usr, Debian's zsh reads vendor-completions (site-functions only below /usr/local).
    assert "/usr/share/zsh/vendor-completions" in run("zsh", "-fc", "print -l $fpath").split()
    assert os.path.isfile(os.path.join(root, "usr", "share", "zsh", "vendor-completions", "_airmix"))


def test_pkg_config_answers_from_the_packaged_files(root):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(root, "usr", "lib", "pkgconfig"))
    assert run("pkg-config", "--modversion", "guitar-air-mixer", env=env).strip() == VERSION
    assert run("pkg-config", "--modversion", "guitar-air-mixer-gen3-generic-multi-core", env=env).strip() == VERSION
    flags = run("pkg-config", "--cflags", "--libs", "guitar-air-mixer-gen2-athlon", env=env).split()
    flags = [f[:2] + os.path.normpath(f[2:]) if f[:2] in ("-I", "-L") else f for f in flags]
    assert flags == [f"-I{root}/usr/include", f"-L{root}/usr/lib/GuitarAirMixer/gen2", "-lGuitarAirMixer_QX_ATHLON"]


LIBRARIES = re.findall(r"^air_library\((\d)\s+(\w+)", open(os.path.join(SOURCE, "builds", "libraries.cmake")).read(),
                       re.M)


@pytest.fixture(scope="module")
def windows_tree(tmp_path_factory):
    archive = one_package(f"GuitarAirMixer-{VERSION}-win32.zip")
    folder = tmp_path_factory.mktemp("windows")
    with zipfile.ZipFile(archive) as z:
        top = {name.split("/")[0] for name in z.namelist()}
        assert top == {f"GuitarAirMixer-{VERSION}-win32"}
        z.extractall(folder)
    return folder / f"GuitarAirMixer-{VERSION}-win32"


def test_the_windows_zip_holds_dlls_import_libraries_headers_designer_and_example(windows_tree):
    expected = ["bin/GuitarAirMixerDesigner.dll", "bin/air_render.exe", "lib/GuitarAirMixerDesigner.lib",
                "lib/libGuitarAirMixerDesigner.dll.a", "examples/c_host/air_render.c",
                "examples/c_host/CMakeLists.txt", "lib/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake"]
    expected += [f"include/GuitarAirMixer/{h}" for h in ("designer.h", "mixer_records.h", "fixed_string.h")]
    assert len(LIBRARIES) == 15
    for g, c in LIBRARIES:
        expected += [f"bin/gen{g}/GuitarAirMixer_QX_{c}.dll", f"lib/gen{g}/GuitarAirMixer_QX_{c}.lib",
                     f"lib/gen{g}/libGuitarAirMixer_QX_{c}.dll.a"]
    assert [f for f in expected if not (windows_tree / f).is_file()] == []


def test_the_zipped_example_renders_under_wine_as_airmix(windows_tree, audio):
    out = audio["folder"] / "windows.raw"
    path = lambda p: run("winepath", "-w", str(p)).strip()  # noqa: E731
    run("wine", str(windows_tree / "bin" / "air_render.exe"), path(audio["folder"] / "in.raw"), path(out), str(RATE))
    assert same_bits(np.fromfile(out, np.float32).reshape(-1, 2), audio["want"])
