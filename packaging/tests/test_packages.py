"""The packages ./run package makes, as a user gets them: the Debian
packages checked by lintian, their contents and Depends, apt's plan on a
Debian with nothing installed, and the packages unpacked into a scratch root
(what dpkg would put under /) with the tool, the plugins, the standalone
under a JACK server of its own, pkg-config, CMake and the example host
built from the -dev package; the Windows zip unpacked and its example host
run under wine. Renders are compared bit for bit with the build tree's
airmix.

Environment: AIR_SOURCE_DIR, AIR_BUILD_DIR (the linux-x86_64 build) and
AIR_PACKAGE_DIR (dist/packages)."""
import glob
import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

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


MULTIARCH = "usr/lib/x86_64-linux-gnu"
# Each package, and what it must hold (beside its copyright and changelog).
PACKAGE_PARTS = {
    "guitar-air-mixer": ["usr/bin/airmix", "usr/share/man/man1/airmix.1.gz",
                         "usr/share/bash-completion/completions/airmix", "usr/share/zsh/vendor-completions/_airmix"],
    "guitar-air-mixer-plugins": ["usr/lib/lv2/guitar-air-mixer.lv2/manifest.ttl",
                                 "usr/lib/lv2/guitar-air-mixer.lv2/guitar_air_mixer.so",
                                 "usr/lib/vst3/guitar-air-mixer.vst3/Contents/x86_64-linux/guitar-air-mixer.so",
                                 "usr/lib/clap/guitar-air-mixer.clap"],
    "guitar-air-mixer-jack": ["usr/bin/guitar-air-mixer", "usr/share/man/man1/guitar-air-mixer.1.gz"],
    "libguitarairmixerdesigner1": [f"{MULTIARCH}/libGuitarAirMixerDesigner.so.1",
                                   "usr/lib/GuitarAirMixer/gen1/libGuitarAirMixer_QX_K6.so.1",
                                   "usr/lib/GuitarAirMixer/gen3/libGuitarAirMixer_QX_GENERIC_MULTI_CORE.so.1"],
    "guitar-air-mixer-dev": ["usr/include/GuitarAirMixer/designer.h", "usr/include/GuitarAirMixer/engine.hpp",
                             f"{MULTIARCH}/libGuitarAirMixerDesigner.so", f"{MULTIARCH}/libGuitarAirMixerDesigner.a",
                             f"{MULTIARCH}/pkgconfig/guitar-air-mixer.pc",
                             f"{MULTIARCH}/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake",
                             "usr/lib/GuitarAirMixer/gen2/libGuitarAirMixer_QX_ATHLON.so",
                             "usr/share/doc/guitar-air-mixer-dev/examples/c_host/air_render.c"],
    "python3-guitar-air-mixer": ["usr/lib/python3/dist-packages/guitar_air_mixer/__init__.py",
                                 "usr/lib/python3/dist-packages/guitar_air_mixer/_capi.py"],
}
PACKAGE_ARCHITECTURES = {"python3-guitar-air-mixer": "all"}
# What each package's Depends must name, and what no package may: the
# standalone plays through JACK's library, which it opens at run time, and
# no binary may pick up an optional back-end of the build machine (D-Bus).
DEPENDS_NAMED = {
    "guitar-air-mixer": {"libguitarairmixerdesigner1", "libsndfile1", "libstdc++6"},
    "guitar-air-mixer-plugins": {"libc6", "libgl1", "libx11-6"},
    "guitar-air-mixer-jack": {"libjack-jackd2-0", "libgl1"},
    "libguitarairmixerdesigner1": {"libc6"},
    "guitar-air-mixer-dev": {"libguitarairmixerdesigner1"},
    "python3-guitar-air-mixer": {"libguitarairmixerdesigner1", "python3-numpy", "python3"},
}
NEVER_DEPENDED_ON = {"libdbus-1-3", "libasound2", "libpulse0"}


@pytest.fixture(scope="module")
def debs():
    return {name: one_package(f"{name}_{VERSION}_{PACKAGE_ARCHITECTURES.get(name, 'amd64')}.deb")
            for name in PACKAGE_PARTS}


def contents(deb):
    """The files and links a .deb holds, as paths without the leading ./"""
    listed = set()
    for line in run("dpkg-deb", "-c", deb).splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        if not path.endswith("/"):
            listed.add(os.path.normpath(path))
    return listed


@pytest.fixture(scope="module")
def root(debs, tmp_path_factory):
    """Every package's files under one scratch root, as dpkg would put them under /."""
    folder = tmp_path_factory.mktemp("root")
    for deb in debs.values():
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


@pytest.mark.parametrize("name", PACKAGE_PARTS)
def test_each_package_names_itself_and_holds_its_part(debs, name):
    deb = debs[name]
    assert (control(deb, "Package"), control(deb, "Version"), control(deb, "Architecture")) == \
        (name, VERSION, PACKAGE_ARCHITECTURES.get(name, "amd64"))
    listed = contents(deb)
    assert [f for f in PACKAGE_PARTS[name] if f not in listed] == []
    # Debian's documentation files, the machine-readable copyright among them.
    assert {f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.gz"} <= listed
    copyright_text = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True).stdout
    assert b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" in copyright_text


def test_every_installed_file_is_in_exactly_one_package(debs, tmp_path):
    """The union of the packages is the install under /usr, no file lost or twice."""
    run("cmake", "--install", BUILD, "--prefix", "/usr", env=dict(os.environ, DESTDIR=str(tmp_path)))
    installed = {os.path.relpath(os.path.join(top, name), tmp_path)
                 for top, _, names in os.walk(tmp_path) for name in names}
    # Debian's places: manual pages compressed, the examples with the development files.
    installed = {re.sub(r"^(usr/share/man/.*\.\d)$", r"\1.gz", f) for f in installed}
    installed = {f.replace("usr/share/doc/guitar-air-mixer/examples/", "usr/share/doc/guitar-air-mixer-dev/examples/")
                 for f in installed}
    # And the Python module's sources, beside Debian's python3.
    installed |= {f"usr/lib/python3/dist-packages/guitar_air_mixer/{os.path.basename(f)}"
                  for f in glob.glob(os.path.join(SOURCE, "python", "guitar_air_mixer", "*.py"))}
    owners = {}
    for name, deb in debs.items():
        for f in contents(deb):
            # Beside Debian's files of each package (its documentation and lintian's overrides).
            if not (f.startswith(f"usr/share/doc/{name}/") and "/examples/" not in f
                    or f == f"usr/share/lintian/overrides/{name}"):
                owners.setdefault(f, []).append(name)
    assert {f: o for f, o in owners.items() if len(o) > 1} == {}
    assert set(owners) == installed


def test_lintian_finds_no_error_and_no_warning(debs):
    result = subprocess.run(["lintian", "--fail-on", "none", *debs.values()], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    faults = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert faults == [], "\n".join(faults)


def depended_on(deb):
    return {re.match(r"[\w.+-]+", d.strip())[0] for d in re.split(r"[,|]", control(deb, "Depends"))}


@pytest.mark.parametrize("name", PACKAGE_PARTS)
def test_depends_names_what_the_package_needs_and_no_optional_back_end(debs, name):
    depends = depended_on(debs[name])
    assert DEPENDS_NAMED[name] <= depends, depends
    assert depends & NEVER_DEPENDED_ON == set()


def owning_package(path):
    """The Debian package that holds a library file, by any of its names."""
    candidates = {path, os.path.realpath(path)}
    candidates |= {p.replace("/usr/lib/", "/lib/", 1) for p in set(candidates) if p.startswith("/usr/lib/")}
    for candidate in candidates:
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


@pytest.mark.parametrize("name", PACKAGE_PARTS)
def test_depends_names_the_package_of_every_library_a_binary_needs(debs, name, tmp_path):
    run("dpkg-deb", "-x", debs[name], str(tmp_path))
    depends = depended_on(debs[name])
    for top, _, names in os.walk(tmp_path):
        for file_name in names:
            path = os.path.join(top, file_name)
            if os.path.islink(path) or open(path, "rb").read(4) != b"\x7fELF":
                continue
            # Each library it names itself, where the loader finds it.
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", path), re.M))
            for library in needed:
                if "ld-linux" in library:
                    continue
                assert library in found, f"{path} needs {library}, which is not found"
                package = owning_package(found[library]).split(":")[0]
                assert package in depends, f"{path} needs {library} from {package}, not in Depends"


# What a user installs alone, and what apt must fetch from the archive for it.
APT_PLANS = [
    (["guitar-air-mixer-plugins"], ["libgl1", "libx11-6"]),
    (["guitar-air-mixer", "libguitarairmixerdesigner1"], ["libsndfile1"]),
    (["guitar-air-mixer-jack"], ["libjack-jackd2-0"]),
    (["guitar-air-mixer-dev", "libguitarairmixerdesigner1"], []),
    (["python3-guitar-air-mixer", "libguitarairmixerdesigner1"], ["python3-numpy"]),
]


@pytest.mark.parametrize("names, fetched", APT_PLANS, ids=[p[0][0] for p in APT_PLANS])
def test_apt_can_install_each_package_on_a_debian_without_any_package(debs, names, fetched, tmp_path):
    # An empty package database: apt resolves every Depends from the archive
    # alone, as on a clean Debian 12 (simulated, nothing is installed).
    status = tmp_path / "status"
    status.write_text("")
    plan = run("apt-get", "-s", "-o", f"Dir::State::status={status}", "install", *[debs[n] for n in names])
    for package in names + fetched:
        assert re.search(rf"^Inst {re.escape(package)} ", plan, re.M), (package, plan)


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


def test_man_bash_and_zsh_find_the_packaged_pages_and_completions(root):
    for page in ("airmix", "guitar-air-mixer"):
        found = run("man", "--manpath", os.path.join(root, "usr", "share", "man"), "-w", page).strip()
        assert found == os.path.join(root, "usr", "share", "man", "man1", f"{page}.1.gz")
    assert os.path.isfile(os.path.join(root, "usr", "share", "bash-completion", "completions", "airmix"))
    # Below /usr, Debian's zsh reads vendor-completions (site-functions only below /usr/local).
    assert "/usr/share/zsh/vendor-completions" in run("zsh", "-fc", "print -l $fpath").split()
    assert os.path.isfile(os.path.join(root, "usr", "share", "zsh", "vendor-completions", "_airmix"))


def test_pkg_config_answers_from_the_multiarch_folder(root):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(root, MULTIARCH, "pkgconfig"))
    assert run("pkg-config", "--modversion", "guitar-air-mixer", env=env).strip() == VERSION
    assert run("pkg-config", "--modversion", "guitar-air-mixer-gen3-generic-multi-core", env=env).strip() == VERSION
    for module, want in [("guitar-air-mixer-gen2-athlon",
                          [f"-I{root}/usr/include", f"-L{root}/usr/lib/GuitarAirMixer/gen2", "-lGuitarAirMixer_QX_ATHLON"]),
                         ("guitar-air-mixer",
                          [f"-I{root}/usr/include", f"-L{root}/{MULTIARCH}", "-lGuitarAirMixerDesigner"])]:
        flags = run("pkg-config", "--cflags", "--libs", module, env=env).split()
        flags = [f[:2] + os.path.normpath(f[2:]) if f[:2] in ("-I", "-L") else f for f in flags]
        assert flags == want, module


def test_the_example_host_builds_from_the_dev_package_and_renders_as_airmix(root, audio, tmp_path):
    # CMake finds the package in the multiarch folder; the designer there
    # finds the libraries in usr/lib/GuitarAirMixer/ above it.
    example = os.path.join(root, "usr", "share", "doc", "guitar-air-mixer-dev", "examples", "c_host")
    build = tmp_path / "build"
    run("cmake", "-S", example, "-B", str(build), "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={root}/usr")
    run("cmake", "--build", str(build))
    out = audio["folder"] / "example.raw"
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, MULTIARCH))
    env.pop("AIRMIX_LIBRARY_DIR", None)
    run(str(build / "air_render"), str(audio["folder"] / "in.raw"), str(out), str(RATE), env=env)
    assert same_bits(np.fromfile(out, np.float32).reshape(-1, 2), audio["want"])


def test_the_packaged_python_module_opens_the_system_designer_and_renders_as_airmix(root, audio):
    site = os.path.join(root, "usr", "lib", "python3", "dist-packages")
    # No copy of the libraries of its own: the designer of the library package, by its soname.
    assert not os.path.exists(os.path.join(site, "guitar_air_mixer", "_libs"))
    script = ("import sys, numpy as np, guitar_air_mixer as air\n"
              "x = np.fromfile(sys.argv[1], np.float32).reshape(-1, 2)\n"
              "air.render(x, 48000).astype(np.float32).tofile(sys.argv[2])\n"
              "print(air.__file__)\n")
    out = audio["folder"] / "python.raw"
    env = {k: v for k, v in os.environ.items() if k not in ("AIRMIX_LIBRARY_DIR", "GUITAR_AIR_MIXER_DESIGNER")}
    env.update(PYTHONPATH=site, LD_LIBRARY_PATH=os.path.join(root, MULTIARCH))
    where = run("/usr/bin/python3", "-c", script, str(audio["folder"] / "in.raw"), str(out), env=env,
                cwd=str(audio["folder"])).strip()
    assert where == os.path.join(site, "guitar_air_mixer", "__init__.py")
    assert same_bits(np.fromfile(out, np.float32).reshape(-1, 2), audio["want"])


def test_the_packaged_standalone_runs_under_a_jack_server_of_its_own(root, tmp_path):
    script = os.path.join(SOURCE, "plugins", "dpf", "tests", "standalone_test.sh")
    run("bash", script, os.path.join(root, "usr", "bin", "guitar-air-mixer"), str(tmp_path / "jack"), timeout=120)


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


# The Windows x64 installer, in a wine prefix of its own made afresh.
WINDOWS_BUNDLE = "guitar-air-mixer"
COMMON_FILES = "Program Files/Common Files"
INSTALL_DIR = "Program Files/GuitarAirMixer"
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GuitarAirMixer]"
# Where the installer puts each file, below drive_c.
WINDOWS_FILES = [f"{COMMON_FILES}/VST3/{WINDOWS_BUNDLE}.vst3/Contents/x86_64-win/{WINDOWS_BUNDLE}.vst3",
                 f"{COMMON_FILES}/CLAP/{WINDOWS_BUNDLE}.clap",
                 f"{INSTALL_DIR}/README.md", f"{INSTALL_DIR}/LICENCE.txt", f"{INSTALL_DIR}/uninstall.exe"]


def wine_environment(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def uninstall_entry(prefix):
    """The uninstall key's values in the 64-bit registry, as wine keeps it on disk."""
    text = (prefix / "system.reg").read_text(errors="replace")
    at = text.find("\n" + UNINSTALL_KEY)
    if at < 0:
        return None
    block = text[at + 1:].split("\n\n", 1)[0]
    return dict(re.findall(r'^"(\w+)"=(.*)$', block, re.M))


@pytest.fixture(scope="module")
def windows_installed():
    """The installer run silently in a wine prefix of its own."""
    installer = one_package(f"GuitarAirMixer-{VERSION}-win64.exe")
    prefix = Path(os.environ["AIR_WINE_INSTALLER_PREFIX"])
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_environment(prefix)
    run("wineboot", "--init", env=env, timeout=300)
    run("wine", installer, "/S", env=env, timeout=300)
    run("wineserver", "-w", env=env, timeout=300)
    return {"prefix": prefix, "env": env, "drive": prefix / "drive_c"}


def test_the_installer_puts_the_plugins_where_windows_hosts_look_and_registers_its_uninstaller(windows_installed):
    drive = windows_installed["drive"]
    assert [f for f in WINDOWS_FILES if not (drive / f).is_file()] == []
    # The 64-bit folders and registry, not the 32-bit installer's own.
    assert not (drive / "Program Files (x86)" / "GuitarAirMixer").exists()
    assert not (drive / "Program Files (x86)" / "Common Files" / "VST3").exists()
    entry = uninstall_entry(windows_installed["prefix"])
    assert entry is not None, "no uninstall entry in the 64-bit registry"
    assert entry["DisplayName"] == '"Guitar Air Mixer"' and entry["DisplayVersion"] == f'"{VERSION}"'
    assert "uninstall.exe" in entry["UninstallString"] and "/S" in entry["QuietUninstallString"]
    with open(os.path.join(SOURCE, "LICENCE"), "rb") as f:
        assert (drive / INSTALL_DIR / "LICENCE.txt").read_bytes() == f.read()


@pytest.mark.parametrize("kind, plugin", [
    ("vst3", rf"C:\{COMMON_FILES}\VST3\{WINDOWS_BUNDLE}.vst3\Contents\x86_64-win\{WINDOWS_BUNDLE}.vst3"),
    ("clap", rf"C:\{COMMON_FILES}\CLAP\{WINDOWS_BUNDLE}.clap"),
])
def test_the_test_host_loads_the_installed_plugins_and_they_render_as_airmix(windows_installed, kind, plugin,
                                                                              tmp_path):
    host = os.path.join(BUILD, "plugins", "dpf", "tests", "win64", "dpf_format_host.exe")
    check = os.path.join(SOURCE, "plugins", "dpf", "tests", "formats_test.py")
    run("/usr/bin/python3", check, "--airmix", os.path.join(BUILD, "tools", "airmix"), "--work", str(tmp_path),
        "--wine", host, kind, plugin.replace("/", "\\"), env=windows_installed["env"], timeout=300)


def test_the_silent_uninstall_removes_every_file_and_the_entry(windows_installed):
    env, drive = windows_installed["env"], windows_installed["drive"]
    run("wine", str(drive / INSTALL_DIR / "uninstall.exe"), "/S", env=env, timeout=300)
    # The uninstaller goes on from a copy of itself: wait for every process.
    run("wineserver", "-w", env=env, timeout=300)
    assert [f for f in WINDOWS_FILES if (drive / f).exists()] == []
    assert not (drive / INSTALL_DIR).exists()
    assert not (drive / COMMON_FILES / "VST3" / f"{WINDOWS_BUNDLE}.vst3").exists()
    assert uninstall_entry(windows_installed["prefix"]) is None
