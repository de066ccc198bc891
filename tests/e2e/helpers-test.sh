#!/bin/bash
# Tests of the end-to-end scripts' own helpers, quick and on small images of their own.
#
# Usage: tests/e2e/helpers-test.sh partitions|image-lock BUILD_DIR
#   partitions  an image's partitions are found from its own table, whatever partitions the loop
#               device brings from a former user, and the boot check leaves nothing attached
#   image-lock  scripts/run-installer refuses at once an image another run holds
# Exits 77 (skipped) without root or loop devices.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

case_name=${1:?usage: helpers-test.sh partitions|image-lock BUILD_DIR}
build_dir=${2:?usage: helpers-test.sh partitions|image-lock BUILD_DIR}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
losetup --find >/dev/null 2>&1 || { echo "skipped: needs loop devices"; exit 77; }

work=$(e2e_work_dir tevra-e2e-helpers)
# The one device attached at a time, empty once detached: its name may be another's then.
loop=
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  e2e_detach "$loop"
  e2e_umount_below "$work"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: got [$2], want [$3]"
}

# A GPT disk of 64 MiB: an EFI system partition (FAT), the root (ext4), a partition never formatted.
make_disk() {
  truncate -s 64M "$1"
  printf 'label: gpt\nstart=2048, size=32768, type=U\nstart=34816, size=65536, type=L\nstart=100352, size=20480, type=L\n' |
    sfdisk -q "$1"
  loop=$(e2e_attach_partition "$1" $((2048 * 512)) $((32768 * 512)))
  mkfs.fat "$loop" >/dev/null
  e2e_detach "$loop"
  loop=$(e2e_attach_partition "$1" $((34816 * 512)) $((65536 * 512)))
  mkfs.ext4 -q "$loop"
  e2e_detach "$loop"
  loop=
}

# The kernel's partitions of LOOP as "NUMBER START SIZE" lines, in 512-byte units.
kernel_partitions() {
  local part
  for part in /sys/class/block/"${1#/dev/}"p*; do
    [ -e "$part" ] || continue
    echo "$(cat "$part/partition") $(cat "$part/start") $(cat "$part/size")"
  done | sort -n
}

# Attached to LOOP with partitions at other places, as a device that held another image and was
# detached without them removed: the kernel keeps them, and nothing about the device tells.
leave_foreign_partitions() {
  addpart "$1" 1 2048 4096
  addpart "$1" 2 8192 50000
}

devices_over() { losetup -j "$1" | cut -d: -f1; }

test_partitions() {
  local disk=$work/disk.img blank=$work/blank.img device left
  make_disk "$disk"
  truncate -s 64M "$blank"

  expect_equal "partitions of the disk" "$(e2e_partitions "$disk")" "$(printf '%s\n' \
    "1 $((2048 * 512)) $((32768 * 512)) vfat" "2 $((34816 * 512)) $((65536 * 512)) ext4" \
    "3 $((100352 * 512)) $((20480 * 512)) -")"
  expect_equal "partitions of an image without a table" "$(e2e_partitions "$blank")" ""
  expect_equal "the ext4 partition" "$(e2e_partition_of_type "$disk" ext4)" \
    "2 $((34816 * 512)) $((65536 * 512))"

  # image: the kernel's partitions wanted after the announcement, over foreign ones
  local image want
  for image in "$disk" "$blank"; do
    want=
    [ "$image" = "$disk" ] && want=$(printf '%s\n' "1 2048 32768" "2 34816 65536" "3 100352 20480")
    loop=$(losetup --find --show "$image")
    leave_foreign_partitions "$loop"
    e2e_announce_partitions "$loop" "$image" || fail "announcing the partitions of $image failed"
    expect_equal "partitions of $(basename "$image") on a device with foreign ones" \
      "$(kernel_partitions "$loop")" "$want"
    device=$loop
    e2e_detach "$loop"
    loop=
    # Nothing of this image stays for the device's next user, unless one has come already.
    left=$(kernel_partitions "$device")
    [ -e "/sys/class/block/${device#/dev/}/loop/backing_file" ] ||
      expect_equal "partitions left on $device" "$left" ""
  done

  # The boot check mounts the root file system and leaves nothing attached, also when it finds none.
  local check
  check=$(python3 - "$here/boot-check.py" "$disk" "$blank" <<'PYTHON'
import importlib.util, os, sys
module_spec = importlib.util.spec_from_file_location("boot_check", sys.argv[1])
boot_check = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(boot_check)
with boot_check.AttachedImage(sys.argv[2]) as attached:
    print("root:", sorted(os.listdir(attached.mountpoint)))
try:
    with boot_check.AttachedImage(sys.argv[3]):
        print("a root found on a blank image")
except boot_check.CheckFailed as failure:
    print("blank:", failure)
PYTHON
  ) || fail "the boot check's attachment failed"
  expect_equal "the boot check on both images" "$check" \
    "$(printf '%s\n' "root: ['lost+found']" "blank: no ext4 root partition found on $blank")"
  expect_equal "devices left over the disk" "$(devices_over "$disk")" ""
  expect_equal "devices left over the blank image" "$(devices_over "$blank")" ""
}

test_image_lock() {
  local image=$work/disk.img out status=0
  truncate -s 1M "$image"
  # As a run in progress holds it.
  exec {held}<"$image"
  flock -n "$held"
  # In a terminal (script's), without which a console run is refused before it looks at the image.
  out=$(TEVRA_INSTALLER_IMAGE=$image TEVRA_INSTALLER_IMAGE_SIZE=2M BUILD_DIR=$build_dir \
    timeout 120 script -qec "$(printf '%q ' "$top/scripts/run-installer" en_US)" /dev/null \
    2>&1 </dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}") || status=$?
  expect_equal "status of a second run" "$status" 1
  expect_equal "what a second run says" "$out" "run-installer: $image is in use by another run-installer; wait until it ends, or name another image with TEVRA_INSTALLER_IMAGE."
  expect_equal "size of the image in use" "$(stat -c %s "$image")" $((1 << 20))
  expect_equal "devices over the image in use" "$(devices_over "$image")" ""
  exec {held}<&-
}

case $case_name in
  partitions) test_partitions ;;
  image-lock) test_image_lock ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
