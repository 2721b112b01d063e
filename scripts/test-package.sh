#!/usr/bin/env bash
# Tries the Debian packages as an owner would, in a clean Debian 12 system
# booted under systemd-nspawn: what kestrano and kestrano-desktop pull in,
# then install, enable, reinstall, upgrade, remove, reinstall, purge and
# install again, checking the service after each step (a dynamic user, no
# process left in a replaced binary, no process after removal, nothing of it
# left after purge). Run as root on Debian 12 with debootstrap and
# systemd-container; takes a few minutes and Debian's package archive.
#
#   bash scripts/test-package.sh [FOLDER]
#
# FOLDER holds kestrano_*.deb and kestrano-desktop_*.deb of this machine's
# architecture (default build/release, after `cpack -G DEB` there).
# KESTRANO_ROOT_CACHE names a folder that keeps the debootstrapped system
# between runs (default: made anew in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
debs=$(realpath "${1:-build/release}")
arch=$(dpkg --print-architecture)
main_deb=$(ls "$debs"/kestrano_*_"$arch".deb | tail -n 1)
desktop_deb=$(ls "$debs"/kestrano-desktop_*_"$arch".deb | tail -n 1)
version=$(dpkg-deb -f "$main_deb" Version)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${KESTRANO_ROOT_CACHE:-$work/cache}
mkdir -p "$cache"
if [[ ! -x $cache/bookworm/usr/bin/systemctl ]]; then
  rm -rf "$cache/bookworm"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm \
    "$cache/bookworm" >"$work/debootstrap.log" || {
    tail -20 "$work/debootstrap.log"
    exit 1
  }
fi
root=$work/root
cp -a "$cache/bookworm" "$root"
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
echo kestrano-test >"$root/etc/hostname"
mkdir -p "$root/root/debs"
cp "$main_deb" "$desktop_deb" "$root/root/debs/"
cp tests/data/mate3/fx-flexmax-fndc.json "$root/root/mate3-map.json"

# The same package with a higher version, for the upgrade.
up=$work/up
dpkg-deb -R "$main_deb" "$up"
sed -i "s/^Version: .*/Version: $version+up1/" "$up/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz -b "$up" "$root/root/debs/kestrano_${version}+up1_$arch.deb" >/dev/null

in_root() {
  systemd-nspawn -q --pipe --register=no --keep-unit -D "$root" "$@" </dev/null \
    2> >(grep -v 'Attempted to remove disk file system' >&2)
}

in_root apt-get update -qq
# What each package pulls into a clean system, with and without the
# packages it recommends.
echo "== what the packages pull in"
for what in "kestrano" "kestrano-desktop (with kestrano)"; do
  files=/root/debs/$(basename "$main_deb")
  [[ $what == kestrano ]] || files="$files /root/debs/$(basename "$desktop_deb")"
  for rec in --no-install-recommends --install-recommends; do
    { in_root sh -c "apt-get install --assume-no $rec $files 2>&1" || true; } |
      sed -n "s/^\([0-9]* upgraded, [0-9]* newly installed\).*/$what $rec: \1/p;
              s/^After this operation, \(.*\) of additional disk space.*/  \1 more on disk/p"
  done
done

cat >"$root/root/package-test.sh" <<'EOF'
#!/bin/sh
# Runs inside the booted system; each check prints "ok:" or "FAIL:".
set -u
export DEBIAN_FRONTEND=noninteractive
cd /root/debs
v=$1
passed=0
failed=0
check() {
    what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAIL: $what"
        failed=$((failed + 1))
    fi
}
apt() { apt-get "$@" -y -q -o Dpkg::Use-Pty=0 >>/root/apt.log 2>&1; }
pid() { systemctl show -p MainPID --value kestrano.service; }
active() { systemctl --quiet is-active kestrano.service; }
enabled_is() { [ "$(systemctl is-enabled kestrano.service 2>/dev/null)" = "$1" ]; }
wait_active() {
    i=0
    while [ $i -lt 30 ]; do
        active && [ "$(pid)" -gt 0 ] && return 0
        sleep 1
        i=$((i + 1))
    done
    return 1
}
# The service process runs the installed binary, not a replaced one (the
# unit's kestrano becomes kestrano-service a moment after the start).
runs_installed() {
    i=0
    while [ $i -lt 10 ]; do
        p=$(pid)
        [ "$p" -gt 0 ] && [ "$(readlink /proc/"$p"/exe)" = /usr/libexec/kestrano/kestrano-service ] &&
            return 0
        sleep 1
        i=$((i + 1))
    done
    return 1
}
# A user that systemd made for it: DynamicUser's uid range.
dynamic_user() {
    u=$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' /proc/"$(pid)"/status)
    [ "$u" -ge 61184 ] && [ "$u" -le 65519 ]
}
# No process at all runs a program of the package.
no_process() {
    for e in /proc/[0-9]*/exe; do
        case $(readlink "$e" 2>/dev/null) in
        */kestrano*) return 1 ;;
        esac
    done
    return 0
}
restarted() { wait_active && [ "$(pid)" != "$1" ] && runs_installed; }
wants=/etc/systemd/system/multi-user.target.wants/kestrano.service

echo "== install"
apt install ./kestrano_"$v"_*.deb
check "installed disabled" enabled_is disabled
check "not started" sh -c '! systemctl --quiet is-active kestrano.service'
systemctl enable --now kestrano.service
check "enable --now starts it" wait_active
check "it runs the installed service program" runs_installed
check "as a dynamic user" dynamic_user
check "its folder is the dynamic user's" test -d /var/lib/private/kestrano/logs -a -L /var/lib/kestrano
journalctl -u kestrano.service -n 3 --no-pager -o cat
systemd-analyze security kestrano.service --no-pager | tail -n 1

echo "== reload"
# `kestrano config set` as root, and `systemctl reload`, make the running
# service read its settings again, without a restart.
same_pid() { active && [ "$(pid)" = "$1" ]; }
reloads() { journalctl -u kestrano.service --no-pager -o cat | grep -c "Settings read again"; }
wait_reloads() {
    i=0
    while [ $i -lt 10 ]; do
        [ "$(reloads)" -ge "$1" ] && return 0
        sleep 1
        i=$((i + 1))
    done
    return 1
}
old=$(pid)
check "config set takes a value" kestrano config set Logging/Interval 30 --app-dir /var/lib/kestrano
check "the file holds it" grep -q "^Interval=30" /var/lib/private/kestrano/solvik.ini
check "and the service reads it again" wait_reloads 1
systemctl reload kestrano.service
check "systemctl reload reads it again" wait_reloads 2
check "without a restart" same_pid "$old"

echo "== a MATE3"
# The installed simulator plays a MATE3 on loopback; the service reads it
# through the libmodbus the package pulled in, under its own sandbox.
journal_has() { journalctl -u kestrano.service --no-pager -o cat | grep -qF "$1"; }
wait_journal() {
    i=0
    while [ $i -lt 15 ]; do
        journal_has "$1" && return 0
        sleep 1
        i=$((i + 1))
    done
    return 1
}
kestrano-mate-sim --modbus 1502 --map /root/mate3-map.json >/root/mate3-sim.log 2>&1 &
sim=$!
old=$(pid)
for kv in Mate3/host=127.0.0.1 Mate3/port=1502 Mate3/Enabled=1; do
    kestrano config set "${kv%%=*}" "${kv#*=}" --app-dir /var/lib/kestrano >/dev/null
done
check "the service reads the MATE3" wait_journal "MATE3 127.0.0.1:1502: reading 3 devices"
check "and makes its devices" wait_journal 'FLEXnet DC with address "c"'
kestrano config set Mate3/Enabled 0 --app-dir /var/lib/kestrano >/dev/null
kill "$sim"
check "without a restart" same_pid "$old"

echo "== reinstall"
old=$(pid)
apt install --reinstall ./kestrano_"$v"_*.deb
check "reinstall restarts it on the new binary" restarted "$old"

echo "== the desktop package beside it"
old=$(pid)
apt install ./kestrano-desktop_"$v"_*.deb
check "kestrano-desktop installs" test -x /usr/libexec/kestrano/kestrano-desktop -a -f /usr/share/applications/kestrano.desktop
apt remove kestrano-desktop
check "removing it leaves the service alone" sh -c "[ \"\$(systemctl show -p MainPID --value kestrano.service)\" = $old ]"

echo "== upgrade"
old=$(pid)
apt install ./kestrano_"$v"+up1_*.deb
check "upgrade restarts it on the new binary" restarted "$old"
check "and keeps it enabled" enabled_is enabled

echo "== upgrade of a service started but not enabled"
systemctl disable kestrano.service 2>/dev/null
old=$(pid)
apt install --reinstall ./kestrano_"$v"+up1_*.deb
check "restarts it too" restarted "$old"
check "and leaves it disabled" enabled_is disabled
systemctl enable kestrano.service 2>/dev/null

echo "== remove"
apt remove kestrano
check "remove stops it" sh -c '! systemctl --quiet is-active kestrano.service'
check "no process of it is left" no_process
check "the unit is masked while the package is removed" enabled_is masked
check "its folder stays" test -f /var/lib/private/kestrano/solvik.ini -a -L /var/lib/kestrano

echo "== install after remove"
apt install ./kestrano_"$v"+up1_*.deb
check "comes back enabled and running, as the owner left it" wait_active
check "unmasked" enabled_is enabled

echo "== purge"
apt purge kestrano
check "purge stops it" no_process
check "no enable link" test ! -e "$wants" -a ! -L "$wants"
check "no mask" test ! -e /etc/systemd/system/kestrano.service -a ! -L /etc/systemd/system/kestrano.service
check "no remembered enable state" sh -c '! ls /var/lib/systemd/deb-systemd-helper-enabled/ 2>/dev/null | grep -q kestrano'
check "no state folder" test ! -e /var/lib/kestrano -a ! -L /var/lib/kestrano -a ! -e /var/lib/private/kestrano

echo "== install after purge"
apt install ./kestrano_"$v"_*.deb
check "installed disabled again" enabled_is disabled
check "not started" sh -c '! systemctl --quiet is-active kestrano.service'

echo "$passed passed, $failed failed"
EOF
chmod +x "$root/root/package-test.sh"
cat >"$root/etc/systemd/system/package-test.service" <<EOF
[Unit]
Description=Package test
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c '/root/package-test.sh $version >/root/package-test.log 2>&1'
ExecStopPost=/bin/systemctl poweroff --no-block
EOF
ln -s /etc/systemd/system/package-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/package-test.service"

echo "== booted under systemd-nspawn"
timeout 900 systemd-nspawn -q -b --register=no --keep-unit -D "$root" \
  >"$work/console.log" 2>&1 </dev/null || true
if [[ ! -f $root/root/package-test.log ]]; then
  echo "the test did not run; console:"
  tail -30 "$work/console.log"
  exit 1
fi
cat "$root/root/package-test.log"
if ! grep -q '^[0-9]* passed, 0 failed$' "$root/root/package-test.log"; then
  echo "== apt's output"
  tail -40 "$root/root/apt.log"
  exit 1
fi
