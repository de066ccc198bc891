#!/bin/bash
# The installation done by a plain script, the yardstick for an archive installation by the
# installer: partition table, file systems, "tar -xzf" of a system archive, fstab, boot loader,
# initramfs. Writes a fresh IMAGE file (attached to a loop device only while it runs) and prints
# how long each step took.
#
# Usage: bench/plain_install.sh bios|uefi IMAGE ARCHIVE.tar.gz
#   bios: msdos table, one ext4 root partition, GRUB for BIOS on the disk.
#   uefi: GPT, a 256 MiB EFI system partition (FAT32) and an ext4 root, GRUB for UEFI on the
#         EFI system partition, also at the removable fallback path \EFI\BOOT\BOOTX64.EFI.
# Environment:
#   PLAIN_INSTALL_SIZE  image size (default 8G)
#   PLAIN_INSTALL_HOOK  a program run as "HOOK TARGET_DIR" after fstab is written, with the
#                       chroot mounts in place (the end-to-end scripts configure the system there)
# The archive must hold a system with GRUB's grub-pc-bin/grub-efi-amd64-bin, grub2-common,
# initramfs-tools and a kernel (tests/e2e/make-base.sh makes one).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/../tests/e2e/common.sh"

die() {
  echo "plain_install: $*" >&2
  exit 1
}

[ $# -eq 3 ] || die "usage: $0 bios|uefi IMAGE ARCHIVE.tar.gz"
firmware=$1
image=$2
archive=$3
case $firmware in bios | uefi) ;; *) die "firmware must be bios or uefi, not '$firmware'" ;; esac
[ -f "$archive" ] || die "no archive $archive"
[ "$(id -u)" -eq 0 ] || die "must run as root (loop devices, mounts, chroot)"

loop=
target=
cleanup() {
  [ -n "$target" ] && e2e_umount_below "$target"
  [ -n "$target" ] && rmdir "$target" 2>/dev/null
  e2e_detach "$loop"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

total=$(e2e_now)
step_start=
step() {
  [ -n "$step_start" ] && printf 'plain_install: %-12s %6s s\n' "$step_name" "$(e2e_since "$step_start")"
  step_name=$1
  step_start=$(e2e_now)
}

step table
rm -f "$image"
truncate -s "${PLAIN_INSTALL_SIZE:-8G}" "$image"
loop=$(losetup --find --show "$image")
if [ "$firmware" = bios ]; then
  parted -s "$loop" mklabel msdos mkpart primary ext4 1MiB 100% set 1 boot on
  e2e_rescan "$loop" 1
  root=${loop}p1
  esp=
else
  parted -s "$loop" mklabel gpt mkpart EFI fat32 1MiB 257MiB set 1 esp on mkpart root ext4 257MiB 100%
  e2e_rescan "$loop" 2
  esp=${loop}p1
  root=${loop}p2
fi

step mkfs
mkfs.ext4 -q -F "$root"
[ -z "$esp" ] || mkfs.fat -F 32 "$esp" >/dev/null

step extract
target=$(mktemp -d "${TMPDIR:-/tmp}/plain-install-XXXXXX")
mount "$root" "$target"
tar --numeric-owner --xattrs --xattrs-include='*' --acls -xzpf "$archive" -C "$target"

step fstab
{
  echo "# <file system> <mount point> <type> <options> <dump> <pass>"
  echo "UUID=$(blkid -s UUID -o value "$root") / ext4 errors=remount-ro 0 1"
  [ -z "$esp" ] || echo "UUID=$(blkid -s UUID -o value "$esp") /boot/efi vfat umask=0077 0 1"
} >"$target/etc/fstab"
if [ -n "$esp" ]; then
  mkdir -p "$target/boot/efi"
  e2e_mount_esp "$esp" "$target/boot/efi"
fi
e2e_chroot_setup "$target" "$loop"

if [ -n "${PLAIN_INSTALL_HOOK:-}" ]; then
  step hook
  "$PLAIN_INSTALL_HOOK" "$target"
fi

step grub-install
# GRUB cannot tell on its own which BIOS drive a loop device would be.
mkdir -p "$target/boot/grub"
echo "(hd0) $loop" >"$target/boot/grub/device.map"
if [ "$firmware" = bios ]; then
  chroot "$target" grub-install --target=i386-pc "$loop"
else
  chroot "$target" grub-install --target=x86_64-efi --efi-directory=/boot/efi --bootloader-id=debian \
    --no-nvram --force-extra-removable
fi
rm "$target/boot/grub/device.map"

step initramfs
# An archive made without an initramfs (tests/e2e/system-archive.sh) gets one made.
if ls "$target"/boot/initrd.img-* >/dev/null 2>&1; then
  chroot "$target" update-initramfs -u -k all
else
  chroot "$target" update-initramfs -c -k all
fi

step grub-config
chroot "$target" grub-mkconfig -o /boot/grub/grub.cfg 2>/dev/null

step unmount
e2e_umount_below "$target"
[ -z "$esp" ] || fsck.fat -n "$esp" >/dev/null || die "the EFI system partition fails fsck.fat"
sync
step "done"
echo "plain_install: total        $(e2e_since "$total") s"
