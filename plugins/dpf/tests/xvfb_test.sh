#!/usr/bin/env bash
# The X server of with_xvfb.sh keeps its state when its last client leaves
# (run under it): a property set on the root window by one client is still
# there for the next. A server that reset between the two would have lost
# it, and with it any client caught in its connection handshake.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run under with_xvfb.sh)" >&2; exit 1; }
xprop -root -f AIR_MARK 8s -set AIR_MARK kept
value=$(xprop -root AIR_MARK)
[ "$value" = 'AIR_MARK(STRING) = "kept"' ] || { echo "FAILED: the server reset after its last client left: $value" >&2; exit 1; }
echo "the X server kept its root window's property across clients"
