#!/bin/bash
# Builds a minimal bootable Debian tree (kernel, both GRUB flavours' files, systemd with D-Bus and
# logind, locales, keyboard configuration, sudo) into a folder, with debootstrap's own download cache: the first run
# keeps the downloaded packages in a tarball (--make-tarball), later runs unpack from it without
# the network (--unpack-tarball).
#
# Usage: tests/e2e/make-base.sh TARGET_DIR [ARCHIVE.tar.gz]
#   TARGET_DIR must not exist or be empty; with ARCHIVE, the finished tree is also packed into a
#   gzip'd tar archive (the kind of system archive an archive installation extracts).
# Environment:
#   TEVRA_INSTALLER_E2E_CACHE   cache folder (default /var/cache/tevra-installer-e2e)
#   TEVRA_INSTALLER_E2E_MIRROR  Debian mirror (default: the first URI of this machine's apt sources)
#   TEVRA_INSTALLER_E2E_SUITE   suite (default bookworm)
set -euo pipefail

die() {
  echo "make-base: $*" >&2
  exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  die "usage: $0 TARGET_DIR [ARCHIVE.tar.gz]"
fi
[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap)"
# A signal ends the script through its exit trap, which undoes debootstrap's mounts.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
target=$1
archive=${2:-}

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

suite=${TEVRA_INSTALLER_E2E_SUITE:-bookworm}
mirror=${TEVRA_INSTALLER_E2E_MIRROR:-$(e2e_default_mirror)}
cache=$(e2e_cache_dir)
# The boot loaders are installed as their -bin packages so one tree serves BIOS and UEFI images;
# grub-install picks the platform by --target.
include=linux-image-amd64,initramfs-tools,systemd-sysv,dbus,libpam-systemd,grub-pc-bin,grub-efi-amd64-bin,grub2-common,locales,keyboard-configuration,console-setup,sudo,tzdata
key=$(printf '%s %s %s' "$suite" "$mirror" "$include" | sha256sum | cut -c1-12)
tarball=$cache/debootstrap-$suite-$key.tgz

if [ -e "$target" ] && [ -n "$(ls -A "$target")" ]; then
  die "$target exists and is not empty"
fi
mkdir -p "$cache" "$target"

if [ ! -s "$tarball" ]; then
  echo "make-base: downloading the packages into $tarball (once)"
  scratch=$(mktemp -d "$cache/download-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  debootstrap --arch=amd64 --include="$include" --make-tarball="$scratch/packages.tgz" \
    "$suite" "$scratch/tree" "$mirror"
  mv "$scratch/packages.tgz" "$tarball"
  rm -rf "$scratch"
  trap - EXIT
fi

echo "make-base: installing $suite into $target from $tarball"
trap 'e2e_umount_below "$target"' EXIT
debootstrap --arch=amd64 --include="$include" --unpack-tarball="$tarball" \
  "$suite" "$target" "$mirror" || die "debootstrap failed (see $target/debootstrap/debootstrap.log)"
# The tarball's package lists are not meant for a running system's apt.
rm -rf "$target"/var/cache/apt/archives/*.deb
e2e_umount_below "$target"
trap - EXIT

if [ -n "$archive" ]; then
  echo "make-base: packing $target into $archive"
  tar --numeric-owner --xattrs --acls -C "$target" -czf "$archive.part" . && mv "$archive.part" "$archive"
fi
echo "make-base: done"
