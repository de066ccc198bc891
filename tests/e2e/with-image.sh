#!/bin/bash
# Attaches an installed image, mounts its root file system (and its EFI system partition, through
# FUSE where the kernel has no vfat driver) and runs a command on it; everything is unmounted and
# detached again afterwards, also after a failure.
#
# Usage: tests/e2e/with-image.sh [--chroot] IMAGE COMMAND [ARG...]
#   The mounted tree's path is in $TARGET for the command (and its last argument is not added).
#   --chroot also mounts /proc, /sys, a private /dev and /run, for "chroot $TARGET ...".
# Example: tests/e2e/with-image.sh uefi.img sh -c 'ls -R "$TARGET/boot/efi"'
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

chroot_env=
if [ "${1:-}" = --chroot ]; then
  chroot_env=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--chroot] IMAGE COMMAND [ARG...]" >&2
  exit 1
fi
image=$1
shift
[ "$(id -u)" -eq 0 ] || { echo "with-image: must run as root" >&2; exit 1; }

loop=
target=
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  if [ -n "$target" ]; then
    e2e_umount_below "$target"
    rmdir "$target" 2>/dev/null || true
  fi
  e2e_detach "$loop"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The whole disk, for a boot loader installed from the chroot; the partitions are found in the
# image's own table (e2e_partitions).
loop=$(e2e_attach "$image")
root=$(e2e_partition_of_type "$image" ext4) || { echo "with-image: no ext4 root partition on $image" >&2; exit 1; }
root=${loop}p${root%% *}
esp=$(e2e_partition_of_type "$image" vfat) && esp=${loop}p${esp%% *} || esp=

target=$(e2e_work_dir with-image)
mount "$root" "$target"
if [ -n "$esp" ]; then
  mkdir -p "$target/boot/efi"
  e2e_mount_esp "$esp" "$target/boot/efi"
fi
[ -z "$chroot_env" ] || e2e_chroot_setup "$target" "$loop"

status=0
TARGET=$target "$@" || status=$?
e2e_umount_below "$target"
[ -z "$esp" ] || fsck.fat -n "$esp" >/dev/null || { echo "with-image: $esp fails fsck.fat" >&2; status=1; }
exit "$status"
