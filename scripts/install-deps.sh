#!/usr/bin/env bash
# Debian 12 packages that Kestrano builds, runs and tests with. Run as root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev libgl-dev
  libtelnet-dev libsecret-1-dev libsodium-dev
  libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-bin python3 tzdata
  clang clang-format libclang-rt-14-dev
  qt6-httpserver-dev qt6-websockets-dev libjs-dygraphs
  chromium chromium-driver python3-selenium prometheus
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
