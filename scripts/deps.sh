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
  rabbitmq-server python3-pyatspi at-spi2-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The cluster test starts RabbitMQ nodes of its own; the system's broker service is not wanted
# (it would hold the AMQP and MQTT ports and run for nothing).
if printf '%s\n' "${missing[@]}" | grep -qx rabbitmq-server; then
  $SUDO systemctl disable --now rabbitmq-server >/dev/null 2>&1 || true
fi
