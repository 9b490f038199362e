#!/usr/bin/env bash
# Installs the Debian packages the project needs; both quick-start commands call it.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev
  libgl-dev libmosquitto-dev zlib1g-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mosquitto mosquitto-clients openssl ca-certificates
  xvfb openbox xcompmgr xdotool x11-utils xauth dbus dbus-x11 dbus-user-session
  fonts-nanum python3 imagemagick trayer systemd libglib2.0-bin procps iproute2
  clang libclang-rt-14-dev
  lintian appstream desktop-file-utils weston xwayland
  # End-to-end peers: another program's text field (Tk) and a screen reader's view (AT-SPI).
  python3-tk at-spi2-core python3-pyatspi python3-gi
  rabbitmq-server
  qt6-translations-l10n
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# apt and dpkg write thousands of lines: they go to a log; errors and warnings are shown.
LOG="$(mktemp "${TMPDIR:-/tmp}/otide-deps.XXXXXX.log")"
echo "Installing ${#missing[@]} packages: ${missing[*]}"
echo "  (apt's output: $LOG)"
if ! { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; } >"$LOG" 2>&1; then
  grep -E '^(E|W|dpkg): ' "$LOG" >&2 || tail -n 20 "$LOG" >&2
  echo "deps.sh: installing failed; apt's whole output is in $LOG" >&2
  exit 1
fi
grep -E '^(E|W): ' "$LOG" >&2 || true
echo "Installed ${#missing[@]} packages."
# The cluster test starts RabbitMQ nodes of its own; the system's broker service is not wanted
# (it would hold the AMQP and MQTT ports and run for nothing).
if printf '%s\n' "${missing[@]}" | grep -qx rabbitmq-server; then
  $SUDO systemctl disable --now rabbitmq-server >/dev/null 2>&1 || true
fi
