"""Installs a built tree under a prefix with a manifest, and removes exactly
what the manifest lists: what ./run install and ./run uninstall do.

    install.py install BUILD_DIR PREFIX [--wheel WHEEL]
    install.py uninstall PREFIX

DESTDIR, when set, is put before PREFIX for every file written or removed,
as `cmake --install` and `make install` do; the manifest holds paths
relative to PREFIX, so a staged tree uninstalls from the same DESTDIR.

Install first lets `cmake --install` (and, with --wheel, the Python package's
wheel) fill a staging folder, then copies each file to its place through a
temporary name and a rename, so that a program or library in use is
replaced, never overwritten while mapped. The manifest,
PREFIX/share/GuitarAirMixer/install-manifest.txt, names every file and
link installed (itself too) and every folder the install created, the
prefix's own included (as "."). An
install over an earlier one removes what the earlier one installed and this
one does not, and keeps the folders it created on the list. Uninstall
removes the listed files and links, then the listed folders that are left
empty; a path in the manifest that is absolute or climbs out of the prefix
is refused."""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

MANIFEST = os.path.join("share", "GuitarAirMixer", "install-manifest.txt")
HEADER = "# GuitarAirMixer install manifest: f FILE for each file or link, d FOLDER for each folder it created\n"


def destination_root(prefix):
    """DESTDIR + PREFIX, as cmake --install writes."""
    destdir = os.environ.get("DESTDIR", "")
    return os.path.normpath(destdir + prefix) if destdir else prefix


def python_site(prefix):
    """Where the Python package goes for PREFIX: Debian's own folder for /usr,
    the version's dist-packages below any other prefix (the folder Debian's
    Python reads for /usr/local)."""
    if prefix == "/usr":
        return "lib/python3/dist-packages"
    return os.path.join("lib", f"python{sysconfig.get_python_version()}", "dist-packages")


def stage_wheel(wheel, stage, prefix):
    from installer import install
    from installer.destinations import SchemeDictionaryDestination
    from installer.sources import WheelFile

    site = os.path.join(prefix, python_site(prefix))
    destination = SchemeDictionaryDestination(
        {"purelib": site, "platlib": site, "headers": os.path.join(prefix, "include"),
         "scripts": os.path.join(prefix, "bin"), "data": prefix},
        interpreter="/usr/bin/python3", script_kind="posix", destdir=stage,
        bytecode_optimization_levels=[0])
    with WheelFile.open(wheel) as source:
        install(source, destination, {"INSTALLER": b"GuitarAirMixer ./run install\n"})
    return site


def read_manifest(path):
    files, folders = [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, _, relative = line.partition(" ")
            normal = os.path.normpath(relative)
            if kind not in ("f", "d") or not relative or os.path.isabs(relative) or normal.split(os.sep)[0] == ".." \
                    or (normal == "." and kind == "f"):
                raise SystemExit(f"{path}:{number}: not a path inside the prefix: {line!r}; nothing removed")
            (files if kind == "f" else folders).append(normal)
    return files, folders


def listing(stage_prefix):
    """The files and links, and the folders, below the staged prefix, relative to it."""
    files, folders = [], []
    for top, dirs, names in os.walk(stage_prefix):
        for d in list(dirs):
            path = os.path.join(top, d)
            if os.path.islink(path):
                files.append(os.path.relpath(path, stage_prefix))
                dirs.remove(d)
            else:
                folders.append(os.path.relpath(path, stage_prefix))
        files += [os.path.relpath(os.path.join(top, n), stage_prefix) for n in names]
    return sorted(files), sorted(folders)


def put(source, target):
    """Copies a file or link onto target through a temporary name beside it."""
    temporary = os.path.join(os.path.dirname(target), f".{os.path.basename(target)}.installing")
    if os.path.lexists(temporary):
        os.remove(temporary)
    if os.path.islink(source):
        os.symlink(os.readlink(source), temporary)
    else:
        shutil.copy2(source, temporary)
    os.replace(temporary, target)


def remove_folders(root, folders):
    """Removes the folders that are empty, deepest first; says which are not."""
    kept = []
    for folder in sorted(set(folders), key=lambda d: -1 if d == "." else d.count(os.sep), reverse=True):
        path = os.path.normpath(os.path.join(root, folder))
        if not os.path.isdir(path) or os.path.islink(path):
            continue
        try:
            os.rmdir(path)
        except OSError:
            kept.append(path)
    return kept


def install(build, prefix, wheel):
    if not os.path.isabs(prefix):
        raise SystemExit(f"the prefix must be an absolute path, not {prefix}")
    root = destination_root(prefix)
    with tempfile.TemporaryDirectory(prefix="air-install-") as stage:
        env = dict(os.environ, DESTDIR=stage)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        site = stage_wheel(wheel, stage, prefix) if wheel else None
        staged = os.path.normpath(stage + prefix)
        files, folders = listing(staged)
        manifest_path = os.path.join(root, MANIFEST)
        old_files, old_folders = read_manifest(manifest_path) if os.path.isfile(manifest_path) else ([], [])
        # The prefix, the staged folders and the manifest's own folders that are not there yet.
        manifest_folders = [os.path.dirname(os.path.dirname(MANIFEST)), os.path.dirname(MANIFEST)]
        created = [d for d in dict.fromkeys(["."] + folders + manifest_folders)
                   if not os.path.isdir(os.path.join(root, d))]
        created += [d for d in old_folders if d not in created]
        for d in [""] + folders:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        for f in files:
            target = os.path.join(root, f)
            if os.path.isdir(target) and not os.path.islink(target):
                raise SystemExit(f"{target} is a folder where a file would go; nothing more installed")
            put(os.path.join(staged, f), target)
    # What the earlier install put there and this one does not.
    stale = [f for f in old_files if f not in files and f != MANIFEST]
    for f in stale:
        path = os.path.join(root, f)
        if os.path.lexists(path) and not (os.path.isdir(path) and not os.path.islink(path)):
            os.remove(path)
    remove_folders(root, [d for d in old_folders if d not in folders])
    os.makedirs(os.path.dirname(manifest_path), exist_ok=True)
    created = [d for d in created if os.path.isdir(os.path.join(root, d))]
    with open(manifest_path, "w") as m:
        m.write(HEADER)
        for f in sorted(set(files) | {MANIFEST}):
            m.write(f"f {f}\n")
        for d in sorted(set(created)):
            m.write(f"d {d}\n")
    print(f"installed {len(files)} files under {root}; the list is in {manifest_path}")
    if site:
        print(f"Python package in {os.path.join(root, os.path.relpath(site, prefix))}")
    # A new library under /usr/local/lib is found through the loader's cache.
    if not os.environ.get("DESTDIR") and os.geteuid() == 0 and shutil.which("ldconfig"):
        subprocess.run(["ldconfig"], check=False)


def uninstall(prefix):
    if not os.path.isabs(prefix):
        raise SystemExit(f"the prefix must be an absolute path, not {prefix}")
    root = destination_root(prefix)
    manifest_path = os.path.join(root, MANIFEST)
    if not os.path.isfile(manifest_path):
        raise SystemExit(f"nothing to uninstall: there is no {manifest_path} (./run install writes it)")
    files, folders = read_manifest(manifest_path)
    removed = 0
    for f in files:
        path = os.path.join(root, f)
        if os.path.islink(path) or os.path.isfile(path):
            os.remove(path)
            removed += 1
    kept = remove_folders(root, folders)
    print(f"removed {removed} files from {root}")
    for path in kept:
        print(f"kept {path}: it holds files the install did not put there")


def main(argv):
    if len(argv) >= 3 and argv[0] == "install":
        wheel = None
        rest = argv[3:]
        if rest[:1] == ["--wheel"] and len(rest) == 2:
            wheel = rest[1]
        elif rest:
            raise SystemExit(__doc__)
        install(argv[1], argv[2], wheel)
    elif len(argv) == 2 and argv[0] == "uninstall":
        uninstall(argv[1])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
