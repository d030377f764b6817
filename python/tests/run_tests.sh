#!/usr/bin/env bash
# Installs the package into a fresh virtual environment (Debian's numpy,
# soundfile and distributed seen through --system-site-packages; no index,
# no network) from the built tree $1, and runs its tests there. The tests
# find the tree (its airmix) in AIR_TREE and the sources in AIR_SOURCE_DIR.
#   python/tests/run_tests.sh BUILD_DIR PYTHON
set -euo pipefail
tree=$1
python=${2:-python3}
here=$(cd "$(dirname "$0")/.." && pwd)
venv=$tree/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
GUITAR_AIR_MIXER_TREE=$tree "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index "$here"
export AIR_TREE=$tree AIR_SOURCE_DIR=$here/..
cd "$tree"
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests"
