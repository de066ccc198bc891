# shellcheck shell=bash
# Shared helpers of the end-to-end scripts; sourced, not run.

# The first "URIs:" of this machine's Debian apt sources: the one mirror the network here reaches.
e2e_default_mirror() {
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  echo "${uri:-http://deb.debian.org/debian}"
}

e2e_cache_dir() {
  echo "${TEVRA_INSTALLER_E2E_CACHE:-/var/cache/tevra-installer-e2e}"
}

# Makes a work folder (printed) whose name starts with PREFIX, for a test that installs into a
# folder inside it: under /var/tmp whatever TMPDIR says, since the installer refuses a target
# folder under /tmp, /mnt, /media or a folder of the running system.
e2e_work_dir() {
  mktemp -d "/var/tmp/$1-XXXXXX"
}

# Unmounts everything mounted at or below $1, deepest first.
e2e_umount_below() {
  local root
  root=$(realpath -m "$1")
  findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1' | sort -r |
    while read -r m; do
      umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
}

e2e_now() { date +%s.%N; }

# e2e_boot_check ARG...: boot-check.py with the ARGs, given the time the test has left of its
# CTest timeout (TEVRA_INSTALLER_E2E_TIMEOUT, set beside TIMEOUT in tests/e2e/CMakeLists.txt,
# counted from the start of the script) less a minute for what the script does after it: the
# check's waits end on the virtual machine's lack of progress, and within that time, so that a
# check on a slow machine fails saying where the boot stood rather than being killed. A test run
# by hand has no timeout: the check's own limit holds.
e2e_boot_check() {
  local limit=()
  [ -z "${TEVRA_INSTALLER_E2E_TIMEOUT:-}" ] ||
    limit=(--time-limit $((TEVRA_INSTALLER_E2E_TIMEOUT - SECONDS - 60)))
  "$(dirname "${BASH_SOURCE[0]}")/boot-check.py" "${limit[@]}" "$@"
}
e2e_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }

# Waits up to 10 s for a block device node: without a udev daemon the nodes come from devtmpfs
# a moment after the kernel learns of the device.
e2e_wait_node() {

  for _ in $(seq 100); do
    [ -b "$1" ] && return 0
    sleep 0.1
  done
  echo "e2e: $1 did not appear" >&2
  return 1
}

# The partitions of IMAGE as its own table holds them, one line each: NUMBER OFFSET SIZE TYPE, in
# bytes, TYPE the file system a low-level probe finds there ("-" for none). It reads the image
# file, never a loop device's partitions, which may still be another image's (e2e_attach), nor
# blkid's cache, which may answer for what a device node held before. An image without a table
# has no lines.
e2e_partitions() {
  local image=$1 number start sectors type
  # partx and libblkid count a partition's place in 512-byte units whatever the sector size.
  partx -g -o NR,START,SECTORS "$image" 2>/dev/null | while read -r number start sectors; do
    type=$(blkid -p -O $((start * 512)) -S $((sectors * 512)) -o value -s TYPE "$image" 2>/dev/null) ||
      true
    echo "$number $((start * 512)) $((sectors * 512)) ${type:--}"
  done
}

# The first partition of IMAGE that holds a file system of TYPE: "NUMBER OFFSET SIZE", or a
# failure.
e2e_partition_of_type() {
  e2e_partitions "$1" | awk -v type="$2" '$4 == type { print $1, $2, $3; found = 1; exit }
    END { exit !found }'
}

# Attaches SIZE bytes of IMAGE from OFFSET, one partition alone, to a free loop device (printed);
# further arguments go to losetup (--read-only). No partition node is involved, so nothing
# another user of loop devices does or left behind can stand in its way; partitions a former
# user left on the device (e2e_announce_partitions) are removed all the same.
e2e_attach_partition() {
  local image=$1 offset=$2 size=$3 loop
  shift 3
  loop=$(losetup --find --show --offset "$offset" --sizelimit "$size" "$@" "$image") || return 1
  partx -d "$loop" >/dev/null 2>&1 || true
  echo "$loop"
}

# Attaches IMAGE as a whole disk to a free loop device (printed), with the partitions of its
# table announced (e2e_announce_partitions). Further arguments go to losetup. On a failure
# nothing stays attached.
e2e_attach() {
  local image=$1 loop
  shift
  loop=$(losetup --find --show "$@" "$image") || return 1
  e2e_announce_partitions "$loop" "$image" || { e2e_detach "$loop"; return 1; }
  echo "$loop"
}

# Makes the kernel's partitions of LOOP, just attached to IMAGE, those of the image's table: this
# kernel reads no tables. A device detached without its partitions removed (partx -d) keeps
# them, with the places of the image it held; the next image attached there would show them,
# and partx -a cannot add its own over them. The device is ours once attached, so what
# partitions it has are such leftovers: they go first. Each node's place is then checked.
e2e_announce_partitions() {
  local loop=$1 image=$2 number offset size _ part sys
  partx -d "$loop" >/dev/null 2>&1 || true
  while read -r number offset size _; do
    part=${loop}p$number
    sys=/sys/class/block/${part#/dev/}
    partx -a --nr "$number" "$loop" 2>/dev/null || true
    # sysfs counts in 512-byte units too.
    if ! e2e_wait_node "$part" || [ "$(cat "$sys/start" 2>/dev/null)" != $((offset / 512)) ] ||
      [ "$(cat "$sys/size" 2>/dev/null)" != $((size / 512)) ]; then
      echo "e2e: $part does not show partition $number of $image" >&2
      return 1
    fi
  done < <(e2e_partitions "$image")
}

# Makes the kernel learn the partition table just written onto LOOP and waits for the N nodes.
e2e_rescan() {
  local loop=$1 count=$2 n
  partx -u "$loop" 2>/dev/null || true
  partx -a "$loop" 2>/dev/null || true
  for n in $(seq "$count"); do
    e2e_wait_node "${loop}p$n" || return 1
  done
}

# Detaches LOOP, which the caller attached, after removing its partitions from the kernel (see
# e2e_attach). Only ever for a device of our own: the name may be another's the moment it is free.
e2e_detach() {
  [ -n "${1:-}" ] || return 0
  partx -d "$1" 2>/dev/null || true
  losetup -d "$1" 2>/dev/null || true
}

# Whether STATUS is that of a script that its traps ended on SIGHUP, SIGINT or SIGTERM.
e2e_ended_by_signal() {
  case $1 in 129 | 130 | 143) return 0 ;; *) return 1 ;; esac
}

# For CTest's output, which keeps only what the test printed: the last LINES lines of each FILE
# that exists, headed by its name and the test's NAME.
e2e_show_log_ends() {
  local name=$1 lines=$2 log
  shift 2
  for log in "$@"; do
    [ -f "$log" ] || continue
    echo "$name: --- the end of $log"
    tail -n "$lines" "$log"
  done
}

# Waits until the file LOG holds the line TEXT, at most SECONDS and only while process PID runs;
# says which of the two ended the wait otherwise.
e2e_wait_for_log() {
  local log=$1 text=$2 pid=$3 seconds=$4
  local deadline=$((SECONDS + seconds))
  until grep -qF "$text" "$log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "e2e: the program ended before \"$text\"" >&2; return 1; }
    [ $SECONDS -lt "$deadline" ] || { echo "e2e: no \"$text\" within $seconds s" >&2; return 1; }
    sleep 2
  done
}

# Mounts the FAT file system DEVICE at DIR. The kernel here has no vfat driver, so the FUSE driver
# of the fusefat package stands in. Its writing is marked experimental (check with fsck.fat
# after), and it shows the volume label as a file in the root folder: a label "EFI" would stop
# grub-install from making the EFI folder. fsname makes the mount table name the device, which
# grub-install needs to find the partition.
e2e_mount_esp() {
  if grep -qw vfat /proc/filesystems; then
    mount -t vfat "$1" "$2"
  else
    fusefat -o "rw+,fsname=$1" "$1" "$2" >/dev/null
  fi
}

# Prepares TARGET for chroot work on the disk LOOP. /dev is a private tmpfs holding copies of the
# few nodes needed plus the /dev/disk/by-uuid links that udev would make: grub-mkconfig writes
# root=UUID=... only when that link exists, and the host's /dev stays untouched.
e2e_chroot_setup() {
  local t=$1 loop=$2 dev uuid
  mount -t proc proc "$t/proc"
  mount -t sysfs sysfs "$t/sys"
  mount -t tmpfs -o mode=0755,size=16m devtmpfs-copy "$t/dev"
  cp -a /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty "$t/dev/"
  cp -a "$loop" "$loop"p* "$t/dev/" 2>/dev/null || cp -a "$loop" "$t/dev/"
  mkdir -p "$t/dev/pts" "$t/dev/shm" "$t/dev/disk/by-uuid"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$t/dev/pts"
  ln -s pts/ptmx "$t/dev/ptmx"
  ln -s /proc/self/fd "$t/dev/fd"
  for dev in "$loop" "$loop"p*; do
    [ -b "$dev" ] || continue
    uuid=$(blkid -p -s UUID -o value "$dev" 2>/dev/null) || continue
    [ -n "$uuid" ] && ln -sf "../../$(basename "$dev")" "$t/dev/disk/by-uuid/$uuid"
  done
  mount -t tmpfs tmpfs "$t/run"
  if [ -d /sys/firmware/efi/efivars ] && [ -d "$t/sys/firmware/efi/efivars" ]; then
    mount -t efivarfs efivarfs "$t/sys/firmware/efi/efivars" 2>/dev/null || true
  fi
}

# Reads KEY from a settings file of KEY=VALUE lines (the file is never sourced).
e2e_setting() {
  local file=$1 key=$2 k v
  while IFS='=' read -r k v; do
    [ "$k" = "$key" ] && { printf '%s\n' "$v"; return 0; }
  done <"$file"
  echo "e2e: $file has no '$key'" >&2
  return 1
}

# Gives the tree under $1 an initramfs configuration for the test's virtual machine only: the
# modules of its virtio disk and ext4 instead of most of the kernel's, which makes
# update-initramfs several times faster here. Test data; a real system keeps the default.
e2e_lean_initramfs() {
  mkdir -p "$1/etc/initramfs-tools/conf.d"
  printf 'MODULES=list\n' >"$1/etc/initramfs-tools/conf.d/tevra-e2e-lean"
  printf '%s\n' virtio_pci virtio_blk virtio_scsi sd_mod ahci ext4 crc32c_generic crc32c_intel \
    >>"$1/etc/initramfs-tools/modules"
}

# Starts Xvfb for a test whose files live in DIR and waits until it takes connections: sets
# xvfb_pid and e2e_display. Xvfb picks a free display itself: a number chosen here could be taken
# by another test's server starting at the same moment.
e2e_start_xvfb() {
  local dir=$1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "e2e: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "e2e: Xvfb did not start within 30 s" >&2; return 1; }
  e2e_display=:$(head -n1 "$dir/display")
  for _ in $(seq 50); do
    DISPLAY=$e2e_display xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.2
  done
}
