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
prefix's own and those above it included. An
install over an earlier one removes what the earlier one installed and this
one does not, and keeps the folders it created on the list. Uninstall
removes the listed files and links, then the listed folders that are left
empty.

The plugins go where hosts search them: below a prefix in the home folder
into the user's ~/.lv2, ~/.vst3 and ~/.clap; below any other prefix the
LV2 and VST3 bundles into PREFIX/lib/lv2 and PREFIX/lib/vst3 (searched for
/usr and /usr/local) and the CLAP into /usr/lib/clap, the one system folder
CLAP hosts search. The manifest names these, and the folders above the
prefix, by absolute path (without DESTDIR); every other path is relative to
the prefix. A manifest path that climbs out of the prefix, or an absolute
one outside those folders, is refused."""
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


# The folders LV2 and VST3 hosts search on Linux besides the user's own.
SEARCHED_SYSTEM_PREFIXES = ("/usr", "/usr/local")


def home_folder():
    home = os.path.realpath(os.path.expanduser("~"))
    return None if home == "/" else home


def is_below(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def plugin_folders(prefix):
    """Where each plugin folder of the staged tree (relative to the prefix)
    goes for PREFIX, as an absolute path."""
    home = home_folder()
    if home and is_below(prefix, home):
        return {"lib/lv2": os.path.join(home, ".lv2"), "lib/vst3": os.path.join(home, ".vst3"),
                "lib/clap": os.path.join(home, ".clap")}
    return {"lib/lv2": os.path.join(prefix, "lib", "lv2"), "lib/vst3": os.path.join(prefix, "lib", "vst3"),
            "lib/clap": "/usr/lib/clap"}


def placed(relative, prefix, folders):
    """The absolute path (without DESTDIR) a staged path relative to PREFIX goes to."""
    for staged, target in folders.items():
        if is_below(relative, staged):
            return os.path.normpath(os.path.join(target, os.path.relpath(relative, staged)))
    return os.path.normpath(os.path.join(prefix, relative))


def entry(path, prefix):
    """A manifest path: relative to PREFIX when inside it, else absolute."""
    return os.path.relpath(path, prefix) if is_below(path, prefix) else path


def allowed_outside(path, kind, prefix):
    """Whether an absolute manifest path is one the install itself writes
    outside PREFIX: in a plugin folder, or a folder above one of them or
    above the prefix (which uninstall removes only when empty)."""
    folders = list(plugin_folders(prefix).values())
    if any(is_below(path, f) for f in folders):
        return True
    return kind == "d" and any(is_below(top, path) for top in folders + [prefix])


def missing_above(path):
    """The folders from PATH (absolute, without DESTDIR) up that do not exist yet."""
    missing = []
    while path != "/" and not os.path.isdir(destination_root(path)):
        missing.append(path)
        path = os.path.dirname(path)
    return missing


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


def read_manifest(path, prefix):
    """The manifest's files and folders as absolute paths (without DESTDIR)."""
    files, folders = [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, _, name = line.partition(" ")
            normal = os.path.normpath(name)
            if os.path.isabs(name):
                valid = allowed_outside(normal, kind, prefix)
            else:
                valid = normal.split(os.sep)[0] != ".." and not (normal == "." and kind == "f")
            if kind not in ("f", "d") or not name or not valid:
                raise SystemExit(f"{path}:{number}: not a path the install writes: {line!r}; nothing removed")
            (files if kind == "f" else folders).append(os.path.normpath(os.path.join(prefix, normal)))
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


def remove_folders(folders):
    """Removes the folders (absolute, without DESTDIR) that are empty, deepest
    first; says which are not."""
    kept = []
    for folder in sorted(set(folders), key=lambda d: d.count(os.sep), reverse=True):
        path = destination_root(folder)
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
    folders_of_plugins = plugin_folders(prefix)
    manifest_path = destination_root(os.path.join(prefix, MANIFEST))
    old_files, old_folders = read_manifest(manifest_path, prefix) if os.path.isfile(manifest_path) else ([], [])
    with tempfile.TemporaryDirectory(prefix="air-install-") as stage:
        env = dict(os.environ, DESTDIR=stage)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        site = stage_wheel(wheel, stage, prefix) if wheel else None
        staged = os.path.normpath(stage + prefix)
        staged_files, staged_folders = listing(staged)
        files = {placed(f, prefix, folders_of_plugins): f for f in staged_files}
        folders = [placed(d, prefix, folders_of_plugins) for d in staged_folders]
        folders += [prefix, os.path.dirname(os.path.join(prefix, MANIFEST))]
        # Every folder the install makes, those above the prefix and the plugin folders included.
        created = [m for d in folders for m in missing_above(d)]
        created += [d for d in old_folders if d not in created]
        for d in sorted(set(folders), key=len):
            os.makedirs(destination_root(d), exist_ok=True)
        for path, f in sorted(files.items()):
            target = destination_root(path)
            if os.path.isdir(target) and not os.path.islink(target):
                raise SystemExit(f"{target} is a folder where a file would go; nothing more installed")
            put(os.path.join(staged, f), target)
    manifest = os.path.normpath(os.path.join(prefix, MANIFEST))
    # What the earlier install put there and this one does not.
    for path in old_files:
        if path in files or path == manifest:
            continue
        target = destination_root(path)
        if os.path.lexists(target) and not (os.path.isdir(target) and not os.path.islink(target)):
            os.remove(target)
    remove_folders([d for d in old_folders if d not in folders])
    created = [d for d in created if os.path.isdir(destination_root(d))]
    with open(manifest_path, "w") as m:
        m.write(HEADER)
        for path in sorted(set(files) | {manifest}):
            m.write(f"f {entry(path, prefix)}\n")
        for d in sorted(set(created)):
            m.write(f"d {entry(d, prefix)}\n")
    root = destination_root(prefix)
    print(f"installed {len(files)} files under {root}; the list is in {manifest_path}")
    for staged, target in folders_of_plugins.items():
        if not is_below(target, prefix):
            print(f"{os.path.basename(staged).upper()} plugin in {destination_root(target)}")
        elif staged != "lib/clap" and prefix not in SEARCHED_SYSTEM_PREFIXES:
            print(f"note: hosts do not search {destination_root(target)}: "
                  + ("set LV2_PATH to it" if staged == "lib/lv2" else "link the bundle into ~/.vst3"))
    if site:
        print(f"Python package in {os.path.join(root, os.path.relpath(site, prefix))}")
    # A new library under /usr/local/lib is found through the loader's cache.
    if not os.environ.get("DESTDIR") and os.geteuid() == 0 and shutil.which("ldconfig"):
        subprocess.run(["ldconfig"], check=False)


def uninstall(prefix):
    if not os.path.isabs(prefix):
        raise SystemExit(f"the prefix must be an absolute path, not {prefix}")
    manifest_path = destination_root(os.path.join(prefix, MANIFEST))
    if not os.path.isfile(manifest_path):
        raise SystemExit(f"nothing to uninstall: there is no {manifest_path} (./run install writes it)")
    files, folders = read_manifest(manifest_path, prefix)
    removed = 0
    for f in files:
        path = destination_root(f)
        if os.path.islink(path) or os.path.isfile(path):
            os.remove(path)
            removed += 1
    kept = remove_folders(folders)
    print(f"removed {removed} files from {destination_root(prefix)}")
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
