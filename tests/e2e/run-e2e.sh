#!/usr/bin/env bash
# End-to-end tests: the built program under Xvfb with openbox and a private session bus,
# against a private mosquitto broker, the reference service and the stand-in trading program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# Debian keeps some of the programs used here (mosquitto) in /usr/sbin, off a user's PATH.
case ":$PATH:" in *:/usr/sbin:*) ;; *) export PATH="$PATH:/usr/sbin:/sbin" ;; esac
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export ARTIFACTS_DIR="${ARTIFACTS_DIR:-$ROOT/artifacts}/e2e"
mkdir -p "$ARTIFACTS_DIR"
for exe in otide otide-service q7t-standin; do
  [ -x "$BUILD_DIR/bin/$exe" ] || { echo "missing $BUILD_DIR/bin/$exe"; exit 1; }
done

# Xvfb picks a free display number itself, so runs side by side never share a display.
DISPLAY_FILE="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$DISPLAY_FILE" >"$ARTIFACTS_DIR/xvfb.log" 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null || true; rm -f "$DISPLAY_FILE"' EXIT
for _ in $(seq 100); do [ -s "$DISPLAY_FILE" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$DISPLAY_FILE")"
[ "$DISPLAY" != ":" ] || { echo "Xvfb did not start"; exit 1; }
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

unset QT_QPA_PLATFORM
export BUILD_DIR
dbus-run-session -- sh -c 'openbox >"$ARTIFACTS_DIR/openbox.log" 2>&1 & sleep 0.5; exec python3 "$0" "$@"' \
  "$ROOT/tests/e2e/e2e.py" "$@"
