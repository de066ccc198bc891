#!/bin/bash
# One end-to-end test of the installer: a fresh 8 GiB image on a loop device of its own, the
# installation by tevra-e2e-install (the shipped configuration, settings as a front end fills
# them, the setup SetupCreator chooses), then boot-check.py boots the image in QEMU and logs in.
# Exits 77 (skipped) when the machine cannot run it. Each run works in a folder of its own, so
# CTest may run several side by side.
#
# Usage: tests/e2e/installer-e2e.sh INSTALLER debootstrap|archive bios|uefi [LOCALE [TABLE]]
#   LOCALE  the system language (default en_US.UTF-8)
#   TABLE   msdos or gpt: the disk page's GPT box (default: gpt for uefi, msdos for bios)
# Environment:
#   TEVRA_INSTALLER_E2E_KEEP   a folder: the installed image and its settings file stay there
#   TEVRA_INSTALLER_E2E_CACHE  download cache and system archive (default /var/cache/tevra-installer-e2e)
#   TEVRA_INSTALLER_E2E_MIRROR Debian mirror (default: the first URI of this machine's apt sources)
#   TEVRA_INSTALLER_E2E_PROXY  non-empty: the mirror (http) is reached only through a proxy of the
#                              test's own (proxy.py), given to the installer as http_proxy, under a
#                              host name no look-up knows; the installed system names no proxy
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

skip() {
  echo "installer-e2e: SKIPPED: $*"
  exit 77
}

[ $# -ge 3 ] && [ $# -le 5 ] ||
  { echo "usage: $0 INSTALLER debootstrap|archive bios|uefi [LOCALE [TABLE]]" >&2; exit 2; }
installer=$1
mode=$2
firmware=$3
locale=${4:-en_US.UTF-8}
table=${5:-}
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mounts, chroot)"
losetup --find >/dev/null 2>&1 || skip "no free loop device"
for tool in qemu-system-x86_64 debootstrap parted partx blkid mkfs.ext4 mkfs.fat mkswap python3 flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps)"
done
if ! grep -qw vfat /proc/filesystems; then
  command -v fusefat >/dev/null || skip "no vfat driver and no fusefat (scripts/install-deps)"
  [ -e /dev/fuse ] || skip "no vfat driver and no /dev/fuse"
fi
[ "$firmware" = bios ] || [ -f /usr/share/OVMF/OVMF_CODE_4M.fd ] || skip "ovmf is missing"

mirror=${TEVRA_INSTALLER_E2E_MIRROR:-$(e2e_default_mirror)}
work=$(e2e_work_dir "tevra-e2e-$mode-$firmware")
image=$work/disk.img
target=$work/target
settings=$work/settings
loop=
proxy_pid=

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local status=$?
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  # A run ended by a signal has no fault to show.
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && ! e2e_ended_by_signal "$status"; then
    # The end of what the installer and the virtual machines said.
    e2e_show_log_ends installer-e2e 60 "$work"/installer.log "$work"/logs/*
  fi
  e2e_umount_below "$target"
  e2e_detach "$loop"
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cat >"$settings" <<SETTINGS
firmware=$firmware
user=tevra
password=e2e-Secret 1
hostname=tevra-e2e-$mode
zone=Europe/Samara
locale=$locale
keyboard=us,ru
${table:+table=$table}
SETTINGS

start=$(e2e_now)
archive=
if [ "$mode" = archive ]; then
  archive=$("$here/system-archive.sh")
  echo "installer-e2e: system archive $archive ready after $(e2e_since "$start") s"
fi

proxy_env=()
if [ -n "${TEVRA_INSTALLER_E2E_PROXY:-}" ]; then
  case $mirror in http://*) ;; *) skip "the proxy of the test forwards http only, not $mirror" ;; esac
  /usr/bin/python3 "$here/proxy.py" "$work/proxied" >"$work/proxy-port" 2>"$work/proxy.log" &
  proxy_pid=$!
  for _ in $(seq 600); do
    [ -s "$work/proxy-port" ] && break
    sleep 0.1
  done
  [ -s "$work/proxy-port" ] || { echo "installer-e2e: FAILED: the proxy did not start" >&2; exit 1; }
  proxy=127.0.0.1:$(cat "$work/proxy-port")
  proxy_env=("http_proxy=http://$proxy/")
  # A host name no look-up knows: only the proxy reaches it.
  mirror=$(sed -E 's#^http://([^/:]+)#http://\1.invalid#' <<<"$mirror")
  echo "installer-e2e: the mirror $mirror is reached through the proxy on $proxy alone"
fi

step=$(e2e_now)
truncate -s 8G "$image"
loop=$(e2e_attach "$image")
mkdir -p "$target"
status=0
env "${proxy_env[@]}" PATH="$here/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop \
  TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
  timeout 1500 "$installer" "$settings" "$loop" "$target" "$mirror" ${archive:+"$archive"} || status=$?
echo "installer-e2e: installation ended with $status after $(e2e_since "$step") s"
# Nothing of the installation may stay mounted.
if findmnt -rn -o TARGET | grep -q "^$target"; then
  echo "installer-e2e: FAILED: the installer left mounts under $target" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "installer-e2e: FAILED: the installation failed" >&2; exit 1; }
if grep -F -q "e2e-Secret" "$work/installer.log"; then
  echo "installer-e2e: FAILED: the password is in the installer's log" >&2
  exit 1
fi
if [ -n "$proxy_pid" ] && ! [ -s "$work/proxied" ]; then
  echo "installer-e2e: FAILED: nothing was fetched through the proxy" >&2
  exit 1
fi
e2e_detach "$loop"
loop=
# Nothing of the installed system names the installer's proxy: no setting, no log.
if [ -n "$proxy_pid" ]; then
  echo "installer-e2e: $(cat "$work/proxied") requests went through the proxy"
  "$here/with-image.sh" "$image" bash -c '
    found=$(grep -rlsF --exclude-dir=proc --exclude-dir=sys --exclude-dir=dev -- "$1" "$TARGET" | head -5)
    if [ -n "$found" ]; then
      echo "installer-e2e: FAILED: the installed system names the proxy $1: $found" >&2
      exit 1
    fi
  ' proxy "$proxy"
fi
# The installed system keeps the installer's logs, without the password.
"$here/with-image.sh" "$image" bash -c '
  logs=$TARGET/var/log/installer
  [ -s "$logs/installer.log" ] || { echo "installer-e2e: FAILED: no installer log in $logs" >&2; exit 1; }
  [ "$1" != archive ] || [ -s "$logs/tevra-installer-untar.log" ] ||
    { echo "installer-e2e: FAILED: no extraction log in $logs" >&2; exit 1; }
  if grep -rqF "e2e-Secret" "$logs"; then
    echo "installer-e2e: FAILED: the password is in $logs" >&2
    exit 1
  fi
' logs "$mode"

step=$(e2e_now)
e2e_boot_check --log-dir "$work/logs" "$image" "$settings"
echo "installer-e2e: boot checks passed after $(e2e_since "$step") s"

if [ -n "${TEVRA_INSTALLER_E2E_KEEP:-}" ]; then
  mkdir -p "$TEVRA_INSTALLER_E2E_KEEP"
  mv "$image" "$TEVRA_INSTALLER_E2E_KEEP/$mode-$firmware.img"
  cp "$settings" "$TEVRA_INSTALLER_E2E_KEEP/$mode-$firmware.settings"
fi
echo "installer-e2e: $mode $firmware passed in $(e2e_since "$start") s"
