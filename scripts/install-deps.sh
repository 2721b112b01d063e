#!/usr/bin/env bash
# Debian 12 packages that Kestrano builds, runs and tests with. Run as root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev libgl-dev
  libtelnet-dev libsecret-1-dev libsodium-dev
  libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-bin python3 tzdata locales
  clang clang-format clang-tidy libclang-rt-14-dev
  libjs-dygraphs nginx wrk
  chromium chromium-driver python3-selenium prometheus
  debootstrap systemd-container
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
# A locale with a decimal comma, for the test that numbers are written and
# read the same whatever the locale; Debian's images generate none.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias de_DE.UTF-8
fi
