"""Installs the package with the designer and the fifteen libraries of a
built tree copied into guitar_air_mixer/_libs/ (the designer finds the
libraries in gen<N>/ beside itself). The tree is GUITAR_AIR_MIXER_TREE when
set, else ../dist/linux-x86_64 or ../build/linux-x86_64, the first that
holds the designer; the version is the one the designer reports. The wheel
is tagged for the platform of those libraries (py3-none-linux_x86_64 for
the x86-64 tree): pure Python over ctypes, it runs on any Python 3 there."""
import ctypes
import glob
import os
import runpy
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 builds wheels through the wheel package
    from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))


def designer_name():
    """The file name the package's ctypes layer opens in _libs/, read from
    that module alone (it needs only the standard library)."""
    capi = runpy.run_path(os.path.join(HERE, "guitar_air_mixer", "_capi.py"))
    return capi["DESIGNER_FILES"]["linux"]


DESIGNER = designer_name()


def library_folder():
    trees = [os.environ["GUITAR_AIR_MIXER_TREE"]] if os.environ.get("GUITAR_AIR_MIXER_TREE") else [
        os.path.join(HERE, "..", "dist", "linux-x86_64"),
        os.path.join(HERE, "..", "build", "linux-x86_64"),
    ]
    for tree in trees:
        # An installed tree keeps the designer in lib/, the build tree at its top.
        for folder in (os.path.join(tree, "lib"), tree):
            if os.path.isfile(os.path.join(folder, DESIGNER)):
                return os.path.abspath(folder)
    raise SystemExit(f"no built GuitarAirMixer tree with {DESIGNER} in {', '.join(trees)}: "
                     "run ./run build, or set GUITAR_AIR_MIXER_TREE")


FOLDER = library_folder()


# The machine field of an ELF header (offset 18) and the wheel platform it means.
ELF_PLATFORMS = {0x3E: "linux_x86_64", 0x03: "linux_i686"}


def platform_tag():
    with open(os.path.join(FOLDER, DESIGNER), "rb") as f:
        header = f.read(20)
    machine = int.from_bytes(header[18:20], "little")
    if header[:4] != b"\x7fELF" or machine not in ELF_PLATFORMS:
        raise SystemExit(f"{DESIGNER} in {FOLDER} is not an x86 Linux library")
    return ELF_PLATFORMS[machine]


class WithLibraries(Distribution):
    """Holds a platform's libraries: built and installed as platform files."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Tagged for the libraries' platform; no extension module, so any Python 3 and ABI."""

    def get_tag(self):
        return "py3", "none", platform_tag()


def version():
    designer = ctypes.CDLL(os.path.join(FOLDER, DESIGNER))
    designer.air_version.restype = ctypes.c_char_p
    return designer.air_version().decode()


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "guitar_air_mixer", "_libs")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        shutil.copyfile(os.path.join(FOLDER, DESIGNER), os.path.join(target, DESIGNER))
        # An installed tree keeps the libraries in lib/GuitarAirMixer/gen<N>/, the build tree in gen<N>/.
        libraries = os.path.join(FOLDER, "GuitarAirMixer")
        if not os.path.isdir(libraries):
            libraries = FOLDER
        for path in sorted(glob.glob(os.path.join(libraries, "gen[0-9]", "libGuitarAirMixer_QX_*.so"))):
            generation = os.path.basename(os.path.dirname(path))
            os.makedirs(os.path.join(target, generation), exist_ok=True)
            shutil.copyfile(path, os.path.join(target, generation, os.path.basename(path)))


setup(version=version(), distclass=WithLibraries,
      cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel})
