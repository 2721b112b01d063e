#!/bin/bash
# Runs the Secret Service tests of test_settings against a keyring daemon on
# a private session bus, in a throw-away home: no desktop, display or real
# keyring needed or touched.
set -eu
binary=${1:?usage: run-secret-service-test.sh <test_settings binary>}
binary=$(readlink -f "$binary")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

export KESTRANO_TEST_BINARY="$binary"
dbus-run-session -- bash -c '
    # Unlocking with a password creates the "login" keyring, which becomes
    # the default collection; no prompt is ever needed.
    echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    KESTRANO_SECRET_SERVICE_TEST=1 "$KESTRANO_TEST_BINARY" --gtest_filter="SecretService*"
'

# Again with a keyring that is never unlocked: the bus starts the daemon on
# demand, its prompt finds no display, and the password must still be kept.
rm -rf "$HOME" && mkdir -m 0700 "$HOME"
dbus-run-session -- bash -c '
    KESTRANO_SECRET_SERVICE_TEST=locked "$KESTRANO_TEST_BINARY" --gtest_filter="SecretServiceFallback*"
' 2> >(grep -v -e "cannot open display" -e "SystemPrompter" -e "couldn.t initialize prompt" >&2)
