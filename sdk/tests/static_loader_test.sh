#!/usr/bin/env bash
# The static designer's loader started as users start a program: by a
# relative path, through PATH from another folder, from a copy far from the
# libraries, and with a folder of the caller's. The libraries are in the
# build tree's gen<N>/ folders, beside the probe's folder sdk/.
#   static_loader_test.sh PROBE BUILD_DIR
set -euo pipefail
probe=$1
build=$(cd "$2" && pwd)
name=$(basename "$probe")
folder=$(cd "$(dirname "$probe")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Loads, and the library comes from the build tree's gen3/.
expect_loaded() {
    local what=$1 out
    shift
    if ! out=$("$@" 2>&1); then
        fail "$what: $out"
    elif [[ $out != "$build"/gen3/* ]]; then
        fail "$what: loaded $out, not from $build/gen3/"
    fi
}

# Fails, and the sentence holds each of the given words.
expect_refused() {
    local what=$1 out
    shift
    local words=()
    while [ "$1" != "--" ]; do
        words+=("$1")
        shift
    done
    shift
    if out=$("$@" 2>&1); then
        fail "$what: loaded $out"
        return
    fi
    for w in "${words[@]}"; do
        [[ $out == *"$w"* ]] || fail "$what: '$out' does not say '$w'"
    done
}

expect_loaded "started as ./$name from its folder" bash -c 'cd "$1" && "./$2"' _ "$folder" "$name"
expect_loaded "started through PATH from /" env PATH="$folder:$PATH" bash -c 'cd / && "$1"' _ "$name"
expect_loaded "a folder given, started from /" bash -c 'cd / && "$1" "$2"' _ "$probe" "$build"
expect_loaded "a relative folder given" bash -c 'cd "$1" && "$2" .' _ "$build" "$probe"

cp "$probe" "$scratch/$name"
expect_refused "a copy far from the libraries" "the folder $scratch" "beside the designer $scratch/$name" \
    -- "$scratch/$name"
expect_loaded "the copy with the folder given" "$scratch/$name" "$build"
expect_refused "a folder without libraries" "$scratch/gen" "the folder $scratch" "given by the caller" \
    -- "$probe" "$scratch"

[ "$failures" -eq 0 ] && echo "static loader: every start found its library"
exit "$failures"
