#!/bin/bash
# Prints the path of the end-to-end tests' system archive, making it once: a minimal bootable
# tree from make-base.sh with the test's lean initramfs configuration and no initramfs yet (the
# installation builds it), packed as a gzip'd tar archive under $TEVRA_INSTALLER_E2E_CACHE
# (default /var/cache/tevra-installer-e2e). Its name holds a hash of the scripts that make it,
# so a change to them makes a new one. Tests running side by side wait for one another.
# With --default-initramfs the archive is the same but for the lean configuration: it keeps
# Debian's default (MODULES=most), as a real system archive does. --firmware adds to that one a
# firmware folder as a distribution's non-free firmware packages fill it: 640 MiB of files that no
# module names (tevra-e2e-nonfree/), and rtl_nic/rtl8168h-2.fw, which the r8169 driver names.
# --named-firmware adds to the default one 480 MiB of random bytes (which no compressor shrinks)
# at ten of the paths r8169 names, three of them reached as a distribution's packages may reach
# them: a symbolic link to /usr/share/tevra-e2e-blobs, one through /etc/alternatives, and a hard
# link whose file the archive stores under /usr/share first.
#
# Usage: tests/e2e/system-archive.sh [--default-initramfs|--firmware|--named-firmware]
#   (as root; progress on standard error)
# Environment: those of make-base.sh (cache, mirror, suite).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "system-archive: must run as root" >&2; exit 1; }
# A signal ends the script through its exit trap, which removes a tree or an archive half made.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cache=$(e2e_cache_dir)
mkdir -p "$cache"
suite=${TEVRA_INSTALLER_E2E_SUITE:-bookworm}
mirror=${TEVRA_INSTALLER_E2E_MIRROR:-$(e2e_default_mirror)}
key=$( (cat "$here/make-base.sh" "$0"; declare -f e2e_lean_initramfs; echo "$suite $mirror") |
  sha256sum | cut -c1-12)
archive=$cache/system-$suite-$key.tar.gz

exec 9>"$archive.lock"
flock 9
if [ ! -s "$archive" ]; then
  tree=$(mktemp -d "$cache/tree-XXXXXX")
  trap 'e2e_umount_below "$tree"; rm -rf "$tree" "$archive.part"' EXIT
  # The kernel's package scripts build no initramfs: the installation builds it once.
  INITRD=No "$here/make-base.sh" "$tree/root" >&2
  rm -f "$tree"/root/boot/initrd.img-*
  e2e_lean_initramfs "$tree/root"
  tar --numeric-owner --xattrs --acls -C "$tree/root" -czf "$archive.part" . && mv "$archive.part" "$archive"
  e2e_umount_below "$tree"
  rm -rf "$tree"
  trap - EXIT
fi
if [ "${1:-}" = --default-initramfs ] || [ "${1:-}" = --firmware ] ||
  [ "${1:-}" = --named-firmware ]; then
  lean=$archive
  archive=${lean%.tar.gz}-default-initramfs.tar.gz
  exec 8>"$archive.lock"
  flock 8
  if [ ! -s "$archive" ]; then
    trap 'rm -f "$archive.part"' EXIT
    gzip -dc "$lean" | tar --delete -f - ./etc/initramfs-tools/conf.d/tevra-e2e-lean |
      gzip -1 >"$archive.part"
    mv "$archive.part" "$archive"
    trap - EXIT
  fi
fi
if [ "${1:-}" = --firmware ]; then
  default=$archive
  archive=${default%-default-initramfs.tar.gz}-firmware.tar.gz
  exec 7>"$archive.lock"
  flock 7
  if [ ! -s "$archive" ]; then
    tree=$(mktemp -d "$cache/firmware-XXXXXX")
    trap 'rm -rf "$tree" "$archive.part"' EXIT
    firmware=$tree/usr/lib/firmware
    mkdir -p "$firmware/tevra-e2e-nonfree" "$firmware/rtl_nic"
    for n in $(seq -w 1 20); do
      truncate -s 32M "$firmware/tevra-e2e-nonfree/blob-$n.bin"
    done
    head -c 1048576 /dev/urandom >"$firmware/rtl_nic/rtl8168h-2.fw"
    # Appended after the default archive's members, where its end blocks stood.
    gzip -dc "$default" >"$tree/archive.tar"
    tar --numeric-owner --owner=0 --group=0 -C "$tree" -rf "$tree/archive.tar" ./usr/lib/firmware
    gzip -1 <"$tree/archive.tar" >"$archive.part"
    mv "$archive.part" "$archive"
    rm -rf "$tree"
    trap - EXIT
  fi
fi
if [ "${1:-}" = --named-firmware ]; then
  default=$archive
  archive=${default%-default-initramfs.tar.gz}-named-firmware.tar.gz
  exec 7>"$archive.lock"
  flock 7
  if [ ! -s "$archive" ]; then
    tree=$(mktemp -d "$cache/firmware-XXXXXX")
    trap 'rm -rf "$tree" "$archive.part"' EXIT
    firmware=$tree/usr/lib/firmware/rtl_nic
    blobs=$tree/usr/share/tevra-e2e-blobs
    mkdir -p "$firmware" "$blobs" "$tree/etc/alternatives"
    for name in rtl8125b-2 rtl8125a-3 rtl8107e-2 rtl8168fp-3 rtl8168h-2 rtl8168g-3 rtl8168g-2 \
      rtl8106e-2 rtl8106e-1 rtl8411-2; do
      head -c 48M /dev/urandom >"$blobs/$name.bin"
    done
    ln -s /usr/share/tevra-e2e-blobs/rtl8125b-2.bin "$firmware/rtl8125b-2.fw"
    ln -s /usr/share/tevra-e2e-blobs/rtl8125a-3.bin "$tree/etc/alternatives/rtl8125a-3.fw"
    ln -s /etc/alternatives/rtl8125a-3.fw "$firmware/rtl8125a-3.fw"
    ln "$blobs/rtl8107e-2.bin" "$firmware/rtl8107e-2.fw"
    for name in rtl8168fp-3 rtl8168h-2 rtl8168g-3 rtl8168g-2 rtl8106e-2 rtl8106e-1 rtl8411-2; do
      mv "$blobs/$name.bin" "$firmware/$name.fw"
    done
    gzip -dc "$default" >"$tree/archive.tar"
    # The blobs first: the firmware's hard link is stored as a link to the file there.
    tar --numeric-owner --owner=0 --group=0 -C "$tree" -rf "$tree/archive.tar" \
      ./usr/share/tevra-e2e-blobs ./etc/alternatives/rtl8125a-3.fw ./usr/lib/firmware
    gzip -1 <"$tree/archive.tar" >"$archive.part"
    mv "$archive.part" "$archive"
    rm -rf "$tree"
    trap - EXIT
  fi
fi
echo "$archive"
