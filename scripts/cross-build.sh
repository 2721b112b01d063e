#!/usr/bin/env bash
# Cross-builds Kestrano for arm64 (64-bit ARM boards) in a clean Debian 12
# system of its own, made with debootstrap and entered with systemd-nspawn,
# so that no arm64 -dev package meets this machine's own (Debian 12 cannot
# install some of them beside their amd64 twins). Run as root on Debian 12
# with debootstrap and systemd-container (scripts/install-deps.sh).
#
#   bash scripts/cross-build.sh            # the Qt-free layers, the simulator
#                                          # and their tests, run under
#                                          # qemu-user-static
#   bash scripts/cross-build.sh --package  # the whole program and the arm64
#                                          # packages, lintian-checked, in
#                                          # build/arm64/
#
# KESTRANO_ROOT_CACHE names a folder that keeps the system, with what it
# installed, between runs (default: made anew in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
package=0
[[ ${1:-} == --package ]] && package=1
src=$PWD
jobs=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${KESTRANO_ROOT_CACHE:-$work/cache}
root=$cache/bookworm-arm64
if [[ ! -x $root/usr/bin/apt-get || ! -f $root/etc/hosts ]]; then
  rm -rf "$root"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" || {
    tail -20 "$work/debootstrap.log"
    exit 1
  }
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
fi
in_root() {
  systemd-nspawn -q --pipe --register=no --keep-unit -D "$root" --bind-ro="$src:/src" "$@" </dev/null \
    2> >(grep -v 'Attempted to remove disk file system' >&2)
}

# The build tools for this machine; the libraries and -dev packages arm64's.
packages=(
  crossbuild-essential-arm64 cmake ninja-build pkg-config qemu-user-static
  nlohmann-json3-dev libjs-dygraphs
  libsodium-dev:arm64 libsecret-1-dev:arm64 libtelnet-dev:arm64 libmodbus-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)
if ((package)); then
  # Qt's own build tools (moc) and CMake files of this machine, beside
  # arm64's Qt; dpkg-shlibdeps, file and lintian for the packages.
  packages+=(
    qt6-base-dev qt6-base-dev:arm64 qt6-serialport-dev:arm64 qt6-httpserver-dev:arm64
    qt6-websockets-dev:arm64 libqcustomplot-dev:arm64 libgl-dev:arm64 libmosquitto-dev:arm64
    dpkg-dev file lintian
  )
fi
in_root sh -c "dpkg --add-architecture arm64 &&
  apt-get update -qq &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${packages[*]} >/dev/null"

if ((!package)); then
  in_root sh -c "set -e
    cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_TOOLCHAIN_FILE=/src/cmake/aarch64-linux-gnu.cmake \
      -DKESTRANO_BUILD_QT=OFF -DKESTRANO_BUILD_TESTS=ON -DKESTRANO_BUILD_BENCH=OFF >/dev/null
    cmake --build /build -j $jobs
    cd /build
    ctest -j $jobs --output-on-failure"
  exit
fi

mkdir -p build/arm64
in_root --bind="$src/build/arm64:/out" sh -c "set -e
  cmake -S /src -B /build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=/src/cmake/aarch64-linux-gnu.cmake -DQT_HOST_PATH=/usr \
    -DKESTRANO_BUILD_QT=ON -DKESTRANO_BUILD_TESTS=OFF -DKESTRANO_BUILD_BENCH=OFF >/dev/null
  cmake --build /build-package -j $jobs
  cd /build-package
  rm -f /out/*.deb /out/*.ddeb
  DEB_HOST_ARCH=arm64 cpack -G DEB -B /out >/dev/null
  rm -rf /out/_CPack_Packages
  lintian --fail-on error,warning /out/*.deb /out/*.ddeb"
# A build that lost its programs still packages the rest.
dpkg-deb -c build/arm64/kestrano_*_arm64.deb | grep 'usr/libexec/kestrano/kestrano-service$' >/dev/null
dpkg-deb -c build/arm64/kestrano-desktop_*_arm64.deb | grep 'usr/libexec/kestrano/kestrano-desktop$' >/dev/null
ls build/arm64/*.deb build/arm64/*.ddeb
