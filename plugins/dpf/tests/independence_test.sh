#!/usr/bin/env bash
# The plugins do not depend on what else the machine has installed: built
# once more with ALSA's and D-Bus's development files visible to pkg-config
# (a private copy of Debian's packages, extracted into WORK, so that the
# machine itself stays as it was), every binary is the same, byte for byte,
# as the build's own.
#   independence_test.sh BUILD_SCRIPT BUILT_BIN_DIR WORK
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
script=$1 built=$2 work=$3
packages=(libasound2-dev libdbus-1-dev)

mkdir -p "$work/debs"
for p in "${packages[@]}"; do
    if ! compgen -G "$work/debs/${p}_*.deb" >/dev/null; then
        (cd "$work/debs" && apt-get download -q "$p" 2>&1) || fail "cannot fetch $p from the Debian archive"
    fi
done
rm -rf "$work/root" "$work/build"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
# Their .pc files name /usr; they point at the copy instead.
find "$work/root" -name '*.pc' -exec sed -i "s|^prefix=/usr|prefix=$work/root/usr|" {} +
export PKG_CONFIG_PATH=$work/root/usr/lib/x86_64-linux-gnu/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
pkg-config --exists alsa dbus-1 || fail "pkg-config does not see the copied alsa and dbus-1"
echo "pkg-config sees alsa $(pkg-config --modversion alsa) and dbus-1 $(pkg-config --modversion dbus-1)"

sh "$script" "$work/build" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; fail "the build with them visible failed"; }
count=0
while IFS= read -r -d '' f; do
    rel=${f#"$built"/}
    [ -f "$work/build/bin/$rel" ] || fail "$rel is missing from the build with them visible"
    cmp -s "$f" "$work/build/bin/$rel" || fail "$rel differs when ALSA's and D-Bus's headers are visible"
    echo "$rel: the same"
    count=$((count + 1))
done < <(find "$built" -type f -print0)
[ "$count" -gt 0 ] || fail "no binaries found in $built"
extra=$(cd "$work/build/bin" && find . -type f | wc -l)
[ "$extra" -eq "$count" ] || fail "the build with them visible made $extra files, the build's own $count"
echo "all $count files the same"
