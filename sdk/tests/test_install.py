"""The installed tree on its own: a clean prefix made by `cmake --install`,
its layout, sonames and exports, its headers in C89, the example host built
from it three ways (CMake, pkg-config, mingw for the Windows tree under
wine, also through CMake; pkg-config for the 32-bit Linux tree too) and the Python package installed from it. Every rendering is compared
bit for bit with `airmix render` of the same input.

Environment: AIR_SOURCE_DIR, AIR_BUILD_DIR (the linux-x86_64 build),
AIR_LINUX_X86_BUILD_DIR (the 32-bit Linux build, build/linux-x86 unless
given) and AIR_WIN32_BUILD_DIR (the win32 build, for the mingw example).
./run test runs it (packaging/tests) once every platform is built."""
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest
import soundfile

SOURCE = os.environ["AIR_SOURCE_DIR"]
BUILD = os.environ["AIR_BUILD_DIR"]
WIN32_BUILD = os.environ.get("AIR_WIN32_BUILD_DIR", os.path.join(SOURCE, "build", "win32"))
EXAMPLE = os.path.join(SOURCE, "sdk", "examples", "c_host")
RATE = 48000


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{' '.join(command)} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def install(build, prefix):
    run("cmake", "--install", build, "--prefix", str(prefix))
    return str(prefix)


@pytest.fixture(scope="session")
def prefix(tmp_path_factory):
    return install(BUILD, tmp_path_factory.mktemp("prefix") / "GuitarAirMixer")


@pytest.fixture(scope="session")
def win32_tree(tmp_path_factory):
    assert os.path.isfile(os.path.join(WIN32_BUILD, "GuitarAirMixerDesigner.dll")), \
        f"no win32 build in {WIN32_BUILD}: build the win32 preset first (./run test does)"
    return install(WIN32_BUILD, tmp_path_factory.mktemp("win32") / "GuitarAirMixer")


@pytest.fixture(scope="session")
def example_source(tmp_path_factory):
    """The example's files alone, away from the source tree."""
    folder = tmp_path_factory.mktemp("example")
    for name in os.listdir(EXAMPLE):
        shutil.copy(os.path.join(EXAMPLE, name), folder)
    return str(folder)


@pytest.fixture(scope="session")
def fixture_audio(tmp_path_factory, prefix):
    """A stereo input (a click, a noise burst, a quiet stretch) as WAV and as
    raw floats, and what the installed airmix renders of it."""
    folder = tmp_path_factory.mktemp("audio")
    rng = np.random.default_rng(7)
    x = np.zeros((30000, 2), np.float32)
    x[10, 0] = 0.9
    x[9000:9600] = rng.uniform(-0.4, 0.4, (600, 2)).astype(np.float32)
    wav, raw, out = folder / "in.wav", folder / "in.raw", folder / "airmix.wav"
    soundfile.write(wav, x, RATE, subtype="FLOAT")
    x.tofile(raw)
    run(os.path.join(prefix, "bin", "airmix"), "render", str(wav), str(out), "--preset", "studio")
    want, rate = soundfile.read(out, dtype="float32")
    assert rate == RATE and want.shape[0] > x.shape[0]
    return {"raw": str(raw), "x": x, "want": want, "folder": folder}


def rendered(path):
    return np.fromfile(path, np.float32).reshape(-1, 2)


def assert_same_as_airmix(path, audio):
    got = rendered(path)
    assert got.shape == audio["want"].shape
    assert np.array_equal(got.view(np.uint32), audio["want"].view(np.uint32))


LIBRARIES = [(g, c) for g, c in re.findall(r"^air_library\((\d)\s+(\w+)", open(
    os.path.join(SOURCE, "builds", "libraries.cmake")).read(), re.M)]


def test_the_tree_holds_headers_libraries_designer_and_packages(prefix):
    assert len(LIBRARIES) == 15
    expected = ["include/GuitarAirMixer/" + h
                for h in ("mixer_records.h", "fixed_string.h", "designer.h", "engine.h", "engine.hpp")]
    for g, c in LIBRARIES:
        base = f"lib/GuitarAirMixer/gen{g}/libGuitarAirMixer_QX_{c}.so"
        expected += [base, base + ".1", base + ".1.0.0", f"lib/pkgconfig/guitar-air-mixer-gen{g}-"
                     + c.lower().replace("_", "-") + ".pc"]
    expected += ["lib/libGuitarAirMixerDesigner.so", "lib/libGuitarAirMixerDesigner.so.1",
                 "lib/libGuitarAirMixerDesigner.a", "lib/pkgconfig/guitar-air-mixer.pc",
                 "lib/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake",
                 "lib/cmake/GuitarAirMixer/GuitarAirMixerConfigVersion.cmake", "bin/airmix",
                 "share/doc/guitar-air-mixer/examples/c_host/air_render.c",
                 "share/doc/guitar-air-mixer/examples/c_host/CMakeLists.txt"]
    expected += ["lib/lv2/guitar-air-mixer.lv2/" + f
                 for f in ("manifest.ttl", "guitar_air_mixer.ttl", "presets.ttl", "guitar_air_mixer.so")]
    missing = [f for f in expected if not os.path.exists(os.path.join(prefix, f))]
    assert not missing
    # lib/ holds the designer and the folders where linkers, pkg-config, CMake and
    # plugin hosts look; the fifteen libraries are in a folder of their own.
    assert sorted(os.listdir(os.path.join(prefix, "lib"))) == [
        "GuitarAirMixer", "clap", "cmake", "libGuitarAirMixerDesigner.a", "libGuitarAirMixerDesigner.so",
        "libGuitarAirMixerDesigner.so.1", "libGuitarAirMixerDesigner.so.1.0.0", "lv2", "pkgconfig", "vst3"]
    # Nothing beside the prefix (the Windows x64 plugins install only as their own component).
    assert not os.path.exists(os.path.join(os.path.dirname(prefix), "win64"))
    for g, c in LIBRARIES:
        base = os.path.join(prefix, f"lib/GuitarAirMixer/gen{g}/libGuitarAirMixer_QX_{c}.so")
        assert os.readlink(base) == os.path.basename(base) + ".1"
        assert os.readlink(base + ".1") == os.path.basename(base) + ".1.0.0"


def dynamic_section(path):
    return run("readelf", "-d", path)


@pytest.mark.parametrize("generation,processor_class", LIBRARIES)
def test_every_library_has_its_versioned_soname(prefix, generation, processor_class):
    path = os.path.join(prefix, f"lib/GuitarAirMixer/gen{generation}/libGuitarAirMixer_QX_{processor_class}.so")
    assert f"Library soname: [libGuitarAirMixer_QX_{processor_class}.so.1]" in dynamic_section(path)


def declared_functions():
    names = set()
    for header in ("designer.h", "engine.h"):
        text = open(os.path.join(SOURCE, "sdk", "include", "GuitarAirMixer", header)).read()
        names |= set(re.findall(r"AIR_DESIGNER_API[^;(]*?\b(air_\w+)\s*\(", text))
    return names


def test_the_designer_has_its_soname_needs_only_libc_and_exports_only_its_c_interface(prefix):
    path = os.path.join(prefix, "lib", "libGuitarAirMixerDesigner.so")
    section = dynamic_section(path)
    assert "Library soname: [libGuitarAirMixerDesigner.so.1]" in section
    needed = set(re.findall(r"Shared library: \[([^\]]+)\]", section))
    assert needed <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}, needed
    exported = set(run("nm", "-D", "--defined-only", "--format=just-symbols", path).split())
    declared = declared_functions()
    assert len(declared) > 20
    assert exported == declared


def test_the_windows_designer_exports_only_its_c_interface_and_needs_no_runtime_dll(win32_tree):
    tree = win32_tree
    for f in ("bin/GuitarAirMixerDesigner.dll", "lib/libGuitarAirMixerDesigner.dll.a", "lib/GuitarAirMixerDesigner.lib",
              "lib/libGuitarAirMixerDesigner.a", "lib/cmake/GuitarAirMixer/GuitarAirMixerConfig.cmake"):
        assert os.path.isfile(os.path.join(tree, f)), f
    for g, c in LIBRARIES:
        for f in (f"bin/gen{g}/GuitarAirMixer_QX_{c}.dll", f"lib/gen{g}/GuitarAirMixer_QX_{c}.lib",
                  f"lib/gen{g}/libGuitarAirMixer_QX_{c}.dll.a"):
            assert os.path.isfile(os.path.join(tree, f)), f
    table = run("i686-w64-mingw32-objdump", "-p", os.path.join(tree, "bin", "GuitarAirMixerDesigner.dll"))
    exports = table[table.index("[Ordinal/Name Pointer] Table"):].split("\n\n")[0]
    assert set(re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", exports, re.M)) == declared_functions()
    assert {n.lower() for n in re.findall(r"DLL Name: (\S+)", table)} == {"kernel32.dll", "msvcrt.dll"}


def test_the_static_designer_is_position_independent(prefix, tmp_path):
    # A shared object made from the archive links only if every object is PIC.
    out = tmp_path / "libtake.so"
    run("g++", "-shared", "-o", str(out), "-Wl,--whole-archive",
        os.path.join(prefix, "lib", "libGuitarAirMixerDesigner.a"), "-Wl,--no-whole-archive", "-ldl")
    assert "air_design" in run("nm", "-D", "--defined-only", str(out))


@pytest.mark.parametrize("compiler,standard", [("gcc", "-std=c89"), ("gcc", "-std=c99"), ("g++", "-std=c++11"),
                                               ("g++", "-std=c++20")])
def test_the_installed_headers_compile_alone(prefix, tmp_path, compiler, standard):
    source = tmp_path / ("use.c" if compiler == "gcc" else "use.cpp")
    cpp = "#include <GuitarAirMixer/engine.hpp>\n" if compiler == "g++" else ""
    source.write_text("#include <GuitarAirMixer/designer.h>\n#include <GuitarAirMixer/engine.h>\n"
                      "#include <GuitarAirMixer/mixer_records.h>\n" + cpp +
                      "int main(void) { MixerCoefficients c; return (int)sizeof c - 288; }\n")
    run(compiler, standard, "-pedantic-errors", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(prefix, "include"),
        "-c", str(source), "-o", str(tmp_path / "use.o"))


def test_cmake_find_package_example_renders_as_airmix(prefix, example_source, fixture_audio, tmp_path):
    build = tmp_path / "build"
    run("cmake", "-S", example_source, "-B", str(build), f"-DCMAKE_PREFIX_PATH={prefix}")
    run("cmake", "--build", str(build))
    out = tmp_path / "out.raw"
    run(str(build / "air_render"), fixture_audio["raw"], str(out), str(RATE))
    assert_same_as_airmix(out, fixture_audio)


@pytest.mark.parametrize("block", [1, 64, 333, 4096])
def test_a_cpp_host_builds_without_warnings_and_renders_as_airmix_at_any_block(prefix, fixture_audio, tmp_path,
                                                                                 block):
    exe = tmp_path / "cpp_host"
    run("g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-O2",
        os.path.join(SOURCE, "sdk", "tests", "cpp_host", "cpp_host.cpp"), "-o", str(exe),
        *run("pkg-config", "--cflags", "--libs", "guitar-air-mixer",
             env={**os.environ, "PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")}).split(),
        f"-Wl,-rpath,{os.path.join(prefix, 'lib')}")
    out = tmp_path / "out.raw"
    run(str(exe), fixture_audio["raw"], str(out), str(RATE), str(block))
    assert_same_as_airmix(out, fixture_audio)


LINUX_X86_BUILD = os.environ.get("AIR_LINUX_X86_BUILD_DIR", os.path.join(SOURCE, "build", "linux-x86"))


PER_LIBRARY_PROJECT = """cmake_minimum_required(VERSION 3.16)
project(per_library LANGUAGES C)
find_package(GuitarAirMixer 1 REQUIRED)
foreach(name IN LISTS LIBRARIES)
  add_executable(call_${name} call.c)
  target_link_libraries(call_${name} PRIVATE GuitarAirMixer::${name})
endforeach()
"""

# Linked directly, a library's entry reports the frame count even with no
# channels to process.
CALL_SOURCE = """#include <GuitarAirMixer/mixer_records.h>
int main(void) {
    int32_t done = -1;
    GuitarAirMixerProc(0, 0, 123, 0, 0, &done, 0, 0, 0);
    return done == 123 ? 0 : 1;
}
"""


def test_every_library_has_an_imported_target_that_links_and_runs(prefix, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(PER_LIBRARY_PROJECT)
    (source / "call.c").write_text(CALL_SOURCE)
    names = [f"gen{g}_{c}" for g, c in LIBRARIES]
    build = tmp_path / "build"
    run("cmake", "-S", str(source), "-B", str(build), f"-DCMAKE_PREFIX_PATH={prefix}", f"-DLIBRARIES={';'.join(names)}")
    run("cmake", "--build", str(build))
    for name, (g, c) in zip(names, LIBRARIES):
        exe = str(build / f"call_{name}")
        run(exe)
        # The program names the library by its soname and finds it in its generation's folder.
        assert f"libGuitarAirMixer_QX_{c}.so.1 => {prefix}/lib/GuitarAirMixer/gen{g}/" in run("ldd", exe), name


@pytest.mark.parametrize("tree,machine", [("native", "-m64"), ("linux-x86", "-m32")])
def test_pkg_config_example_renders_as_airmix(prefix, example_source, fixture_audio, tmp_path, tree, machine):
    if tree == "linux-x86":
        assert os.path.isfile(os.path.join(LINUX_X86_BUILD, "libGuitarAirMixerDesigner.so")), \
            f"no linux-x86 build in {LINUX_X86_BUILD}: build that preset first (./run test does)"
        prefix = install(LINUX_X86_BUILD, tmp_path / "linux-x86")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    flags = run("pkg-config", "--cflags", "--libs", "guitar-air-mixer", env=env).split()
    libdir = run("pkg-config", "--variable=libdir", "guitar-air-mixer", env=env).strip()
    exe = tmp_path / "air_render"
    run("cc", machine, "-std=c89", "-pedantic-errors", "-Wall", "-Werror", os.path.join(example_source, "air_render.c"),
        "-o", str(exe), *flags, f"-Wl,-rpath,{libdir}")
    out = tmp_path / "out.raw"
    run(str(exe), fixture_audio["raw"], str(out), str(RATE))
    assert_same_as_airmix(out, fixture_audio)


MINGW_TOOLCHAIN = """set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
"""


@pytest.mark.parametrize("how", ["mingw", "cmake"])
def test_mingw_example_against_the_windows_tree_renders_as_airmix(win32_tree, example_source, fixture_audio, tmp_path,
                                                                  how):
    tree = win32_tree
    # The program goes beside the designer DLL, where Windows looks for it.
    exe = os.path.join(tree, "bin", f"air_render_{how}.exe")
    if how == "mingw":
        run("i686-w64-mingw32-gcc", "-std=c89", "-pedantic-errors", "-Wall", "-Werror", "-O2",
            "-I", os.path.join(tree, "include"), os.path.join(example_source, "air_render.c"),
            "-L", os.path.join(tree, "lib"), "-lGuitarAirMixerDesigner", "-o", exe)
    else:
        toolchain = tmp_path / "mingw.cmake"
        toolchain.write_text(MINGW_TOOLCHAIN)
        build = tmp_path / "build"
        run("cmake", "-S", example_source, "-B", str(build), f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
            f"-DCMAKE_PREFIX_PATH={tree}")
        run("cmake", "--build", str(build))
        shutil.copy(build / "air_render.exe", exe)
    out = tmp_path / "out.raw"
    windows_path = lambda p: run("winepath", "-w", str(p)).strip()  # noqa: E731
    run("wine", exe, windows_path(fixture_audio["raw"]), windows_path(out), str(RATE))
    assert_same_as_airmix(out, fixture_audio)


def test_python_package_installed_from_the_tree_renders_as_airmix(prefix, fixture_audio, tmp_path):
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv))
    python = str(venv / "bin" / "python")
    env = dict(os.environ, GUITAR_AIR_MIXER_TREE=prefix)
    # A copy, so that this build does not meet the package tests' in the source tree.
    package = tmp_path / "python"
    shutil.copytree(os.path.join(SOURCE, "python"), package, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(package), env=env)
    out = tmp_path / "out.raw"
    script = ("import sys, numpy as np, guitar_air_mixer as air\n"
              "x = np.fromfile(sys.argv[1], np.float32).reshape(-1, 2)\n"
              f"air.render(x, {RATE}).tofile(sys.argv[2])\n"
              "print(air.__version__)\n")
    version = run(python, "-c", script, fixture_audio["raw"], str(out), cwd=str(tmp_path)).strip()
    assert_same_as_airmix(out, fixture_audio)
    assert version == re.search(r"project\(GuitarAirMixer VERSION ([\d.]+)",
                                open(os.path.join(SOURCE, "CMakeLists.txt")).read()).group(1)


def test_the_installed_airmix_finds_the_installed_libraries(prefix):
    listing = run(os.path.join(prefix, "bin", "airmix"), "libraries")
    assert f"libraries in {prefix}/lib/GuitarAirMixer " in listing
    assert "cannot be loaded" not in listing
