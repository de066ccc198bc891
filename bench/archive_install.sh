#!/bin/bash
# Times an archive installation by the installer (tevra-e2e-install, the end-to-end tests' front
# end, SetupArchive onto a BIOS loop image) against the same work done by bench/plain_install.sh
# (table, mkfs, tar -xzf, fstab, grub-install, update-initramfs, grub.cfg) with the same system
# archive, one after the other, and prints both times and their ratio. Goal: at most 1.1.
# Usage: bench/archive_install.sh [BUILD_DIR]   (as root; default build)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
installer=$build/tests/e2e/tevra-e2e-install
# shellcheck source=tests/e2e/common.sh
. "$repo/tests/e2e/common.sh"
[ -x "$installer" ] || { echo "missing $installer: build it first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "must run as root" >&2; exit 1; }

archive=$("$repo/tests/e2e/system-archive.sh")
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tevra-bench-install-XXXXXX")
loop=
cleanup() {
  e2e_umount_below "$work/target"
  [ -z "$loop" ] || { find /dev/disk/by-uuid -lname "${loop}p*" -delete 2>/dev/null || true; e2e_detach "$loop"; }
  rm -rf "$work"
}
trap cleanup EXIT

start=$(e2e_now)
"$repo/bench/plain_install.sh" bios "$work/plain.img" "$archive" >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log"; exit 1; }
plain=$(e2e_since "$start")
rm -f "$work/plain.img"

printf 'firmware=bios\nuser=tevra\npassword=bench-Secret 1\nhostname=tevra-bench\nzone=Europe/Samara\nlocale=en_US.UTF-8\nkeyboard=us,ru\n' >"$work/settings"
start=$(e2e_now)
truncate -s 8G "$work/installer.img"
loop=$(losetup --find --show "$work/installer.img")
mkdir -p "$work/target"
PATH="$repo/tests/e2e/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop \
  TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
  "$installer" "$work/settings" "$loop" "$work/target" "$(e2e_default_mirror)" "$archive" \
  >"$work/installer.out" 2>&1 || { cat "$work/installer.out"; exit 1; }
installer_time=$(e2e_since "$start")

echo "plain script:  $plain s"
echo "installer:     $installer_time s"
awk -v a="$installer_time" -v b="$plain" 'BEGIN { printf "ratio:         %.2f (goal: at most 1.1)\n", a / b }'
