#!/bin/bash
# The room the installer asks for is enough at its very edge: the system archive with Debian's
# default initramfs configuration (MODULES=most), installed by tevra-e2e-install onto a layout
# whose file systems have just the room the check before the disks asks for, finishes; with one
# MiB less on any of them the run is refused and the fresh image stays untouched (no block of it
# allocated). The sizes are found by asking: a layout of 1 MiB file systems is refused naming
# what the first one needs, and so on. The image is not booted.
#   separate  /boot and /var of their own at the edge (the initramfs's images on the one, its
#             scratch space in /var/tmp on the other), the root with room to spare
#   root      one root file system at the edge, holding both
#   firmware  the archive with a firmware folder as non-free firmware packages fill it (640 MiB
#             that no module names, and a file the r8169 driver names), onto the shipped layout
#             with a separate /boot of 1 GiB and /home, on a 20 GiB disk: it finishes, and the
#             initramfs holds the named file and none of the others
#   named-firmware  as separate, with 480 MiB of random firmware that r8169 names, partly
#             reached through links out of the firmware folder: it does not shrink in the image,
#             and the initramfs holds every file named
#   modules-file  as separate, with amdgpu, which MODULES=most does not take, named in
#             /etc/initramfs-tools/modules (a second member of that path, appended: tar keeps the
#             later) and 400 MiB of random firmware at ten of the names amdgpu gives: mkinitramfs
#             takes the modules file whatever MODULES says, and the initramfs holds those ten files
#   copies    as separate, with a hook of the archive's own that copies 300 MiB of random bytes
#             with copy_file, in three files that a loop reads from find, 20 MiB more in two that
#             a loop ending in ";done" names, a folder of 30 MiB with `cp -a` and one of 20 MiB
#             through `tar c | tar x` into $DESTDIR, 150 MiB more with `sh -c 'cp "$@" ...'`,
#             `gzip -c F >"$DESTDIR/..."`, a function named by a variable, `cd DIR` and
#             `cp *.bin`, and a helper it sources that lies after 16 MiB of texts and before the
#             hook, 180 MiB more staged in /var/tmp and moved in, into a folder mktemp makes in
#             $DESTDIR, by a script of the archive handed $DESTDIR, one file at two places and
#             through `find -print0 | xargs -0`, and amdgpu brought by modprobe.d's softdep of
#             ahci (which MODULES=most takes) to an alias of it, with 200 MiB of random firmware
#             at ten of the names amdgpu gives: the initramfs holds the copied files and those ten
# Exits 77 (skipped) when the machine cannot run it.
#
# Usage: tests/e2e/initramfs-room-e2e.sh INSTALLER separate|root|firmware|named-firmware|modules-file|copies
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

skip() {
  echo "initramfs-room-e2e: SKIPPED: $*"
  exit 77
}
fail() {
  echo "initramfs-room-e2e: FAILED: $*" >&2
  exit 1
}

[ $# -eq 2 ] || {
  echo "usage: $0 INSTALLER separate|root|firmware|named-firmware|modules-file|copies" >&2
  exit 2
}
installer=$1
case=$2
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mounts, chroot)"
losetup --find >/dev/null 2>&1 || skip "no free loop device"
for tool in debootstrap parted partx blkid mkfs.ext4 flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps)"
done

mirror=${TEVRA_INSTALLER_E2E_MIRROR:-$(e2e_default_mirror)}
work=$(e2e_work_dir "tevra-e2e-initramfs-$case")
image=$work/disk.img
target=$work/target
settings=$work/settings
loop=
variant_tree=

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local status=$?
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  # A run ended by a signal has no fault to show.
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && ! e2e_ended_by_signal "$status"; then
    e2e_show_log_ends initramfs-room-e2e 60 "$work"/installer.log "$work"/output
  fi
  e2e_umount_below "$target"
  e2e_detach "$loop"
  [ -z "$variant_tree" ] || rm -rf --one-file-system "$variant_tree"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cat >"$settings" <<SETTINGS
firmware=bios
user=tevra
password=e2e-Secret 1
hostname=tevra-e2e-initramfs
zone=Europe/Samara
locale=en_US.UTF-8
keyboard=us
SETTINGS
if [ "$case" = firmware ]; then
  echo "template=separate_home.conf" >>"$settings"
else
  echo "layout=$work/layout" >>"$settings"
fi

start=$(e2e_now)
case $case in
  firmware | named-firmware) variant=--$case ;;
  *) variant=--default-initramfs ;;
esac
archive=$("$here/system-archive.sh" "$variant")

# The default archive with amdgpu named in its modules file and 400 MiB of random firmware at ten
# of the names amdgpu gives, made once beside it (under a name that changes with this recipe), in
# place of it in $archive; the names are kept in $archive.names.
modules_file_archive() {
  local default=$archive ko name
  archive=${default%.tar.gz}-modules-file-$(declare -f modules_file_archive | sha256sum | cut -c1-8).tar.gz
  exec 6>"$archive.lock"
  flock 6
  if [ ! -s "$archive" ]; then
    variant_tree=$(mktemp -d "${archive%/*}/modules-file-XXXXXX")
    gzip -dc "$default" >"$variant_tree/archive.tar"
    tar -C "$variant_tree" -xf "$variant_tree/archive.tar" --wildcards \
      ./etc/initramfs-tools/modules './usr/lib/modules/*/amdgpu.ko'
    ko=$(find "$variant_tree/usr/lib/modules" -name amdgpu.ko | head -n1)
    [ -n "$ko" ] || fail "the system archive holds no amdgpu module"
    # The module's .modinfo entries, each ended by a zero byte, as modinfo reads them.
    tr '\0' '\n' <"$ko" | sed -n 's/^firmware=//p' >"$variant_tree/all-names"
    head -n 10 "$variant_tree/all-names" >"$variant_tree/names"
    [ "$(wc -l <"$variant_tree/names")" -eq 10 ] || fail "amdgpu names fewer than ten firmware files"
    while read -r name; do
      mkdir -p "$variant_tree/usr/lib/firmware/${name%/*}"
      head -c 40M /dev/urandom >"$variant_tree/usr/lib/firmware/$name"
    done <"$variant_tree/names"
    echo amdgpu >>"$variant_tree/etc/initramfs-tools/modules"
    tar --numeric-owner --owner=0 --group=0 -C "$variant_tree" -rf "$variant_tree/archive.tar" \
      ./etc/initramfs-tools/modules ./usr/lib/firmware
    gzip -1 <"$variant_tree/archive.tar" >"$archive.part"
    mv "$variant_tree/names" "$archive.names"
    mv "$archive.part" "$archive"
    rm -rf --one-file-system "$variant_tree"
    variant_tree=
  fi
  exec 6>&-
}
[ "$case" != modules-file ] || modules_file_archive

# The default archive with a hook of its own that copies 300 MiB of random bytes with copy_file
# in three files a loop reads from find, 20 MiB in two a loop ending in ";done" names, a folder of
# 30 MiB with `cp -a` and one of 20 MiB through `tar c | tar x`, 150 MiB through sh -c, gzip -c, a
# function named by a variable, cd and a helper lying after 16 MiB of texts, 180 MiB staged and
# moved in, into a folder of mktemp's, by a script of the archive, at two places and through find
# -print0, and amdgpu brought by
# a softdep of ahci to an alias of modprobe.d, with 200 MiB of random firmware at ten of the names
# amdgpu gives; made once beside it (under a name that changes with this recipe), in place of it
# in $archive; the names are kept in $archive.names.
copies_archive() {
  local default=$archive ko hook
  archive=${default%.tar.gz}-copies-$(declare -f copies_archive | sha256sum | cut -c1-8).tar.gz
  exec 6>"$archive.lock"
  flock 6
  if [ ! -s "$archive" ]; then
    variant_tree=$(mktemp -d "${archive%/*}/copies-XXXXXX")
    gzip -dc "$default" >"$variant_tree/archive.tar"
    tar -C "$variant_tree" -xf "$variant_tree/archive.tar" --wildcards './usr/lib/modules/*/amdgpu.ko'
    ko=$(find "$variant_tree/usr/lib/modules" -name amdgpu.ko | head -n1)
    [ -n "$ko" ] || fail "the system archive holds no amdgpu module"
    tr '\0' '\n' <"$ko" | sed -n 's/^firmware=//p' >"$variant_tree/all-names"
    head -n 10 "$variant_tree/all-names" >"$variant_tree/names"
    [ "$(wc -l <"$variant_tree/names")" -eq 10 ] || fail "amdgpu names fewer than ten firmware files"
    while read -r name; do
      mkdir -p "$variant_tree/usr/lib/firmware/${name%/*}"
      head -c 20M /dev/urandom >"$variant_tree/usr/lib/firmware/$name"
    done <"$variant_tree/names"
    mkdir -p "$variant_tree/etc/modprobe.d" "$variant_tree/etc/initramfs-tools/hooks" \
      "$variant_tree/opt/tevra-e2e" "$variant_tree/opt/tevra-e2e-more" \
      "$variant_tree/opt/tevra-e2e-tree/sub" "$variant_tree/opt/tevra-e2e-tar"
    printf 'alias tevra_e2e_gpu amdgpu\nsoftdep ahci post: tevra_e2e_gpu\n' \
      >"$variant_tree/etc/modprobe.d/tevra-e2e.conf"
    for part in 1 2 3; do
      head -c 100M /dev/urandom >"$variant_tree/opt/tevra-e2e/part$part.bin"
    done
    for part in 1 2; do
      head -c 10M /dev/urandom >"$variant_tree/opt/tevra-e2e-more/part$part.bin"
      head -c 10M /dev/urandom >"$variant_tree/opt/tevra-e2e-tar/part$part.bin"
    done
    head -c 10M /dev/urandom >"$variant_tree/opt/tevra-e2e-tree/part1.bin"
    head -c 20M /dev/urandom >"$variant_tree/opt/tevra-e2e-tree/sub/part2.bin"
    # 150 MiB more that the hook copies in ways no command it names says plainly: more than the
    # room's other bounds leave to spare at the edge, so that counting them short fails the run.
    mkdir -p "$variant_tree/opt/tevra-e2e-sh" "$variant_tree/opt/tevra-e2e-gz" \
      "$variant_tree/opt/tevra-e2e-fn" "$variant_tree/opt/tevra-e2e-cd" \
      "$variant_tree/opt/tevra-e2e-helper" "$variant_tree/usr/share/tevra-e2e" \
      "$variant_tree/usr/share/doc/tevra-e2e-filler"
    for part in a b; do
      head -c 15M /dev/urandom >"$variant_tree/opt/tevra-e2e-sh/$part.bin"
      head -c 15M /dev/urandom >"$variant_tree/opt/tevra-e2e-cd/$part.bin"
    done
    head -c 30M /dev/urandom >"$variant_tree/opt/tevra-e2e-gz/data.bin"
    head -c 30M /dev/urandom >"$variant_tree/opt/tevra-e2e-fn/part.bin"
    head -c 30M /dev/urandom >"$variant_tree/opt/tevra-e2e-helper/part.bin"
    # 180 MiB that the hook puts into the image through other places: staged in /var/tmp and moved
    # in, into a folder mktemp makes there, by a script of the archive handed $DESTDIR, one file
    # at two places, and through find -print0 | xargs -0.
    for place in stage mktemp script twice null; do
      mkdir -p "$variant_tree/opt/tevra-e2e-$place"
    done
    head -c 15M /dev/urandom >"$variant_tree/opt/tevra-e2e-stage/a.bin"
    head -c 15M /dev/urandom >"$variant_tree/opt/tevra-e2e-stage/b.bin"
    for place in mktemp script twice null; do
      head -c 30M /dev/urandom >"$variant_tree/opt/tevra-e2e-$place/part.bin"
    done
    # shellcheck disable=SC2016 # the script's own words, expanded where it runs
    printf '%s\n' '#!/bin/sh' 'set -e' 'cp /opt/tevra-e2e-script/part.bin "$1/opt/script.bin"' \
      >"$variant_tree/usr/share/tevra-e2e/add-files"
    chmod 755 "$variant_tree/usr/share/tevra-e2e/add-files"
    # The helper the hook sources lies after 16 MiB of texts, as many as the first pass over an
    # archive keeps, and before the hook, which names it: only a later pass reads it.
    for part in $(seq 16); do
      head -c 1M /dev/zero | tr '\0' t >"$variant_tree/usr/share/doc/tevra-e2e-filler/$part"
    done
    for part in $(seq 8200); do
      echo x >"$variant_tree/usr/share/doc/tevra-e2e-filler/s$part"
    done
    # shellcheck disable=SC2016 # the helper's own words, expanded where it runs
    printf '%s\n' 'cp -a /opt/tevra-e2e-helper "$DESTDIR/opt/"' \
      >"$variant_tree/usr/share/tevra-e2e/copy-helper"
    hook=$variant_tree/etc/initramfs-tools/hooks/tevra-e2e-blob
    # shellcheck disable=SC2016 # the hook's own words, expanded where it runs
    printf '%s\n' '#!/bin/sh' '[ "$1" = prereqs ] && exit 0' \
      '. /usr/share/initramfs-tools/hook-functions' \
      'find /opt/tevra-e2e -type f | while read -r f; do copy_file blob "$f"; done' \
      'for f in 1 2; do copy_file blob "/opt/tevra-e2e-more/part$f.bin";done' \
      'mkdir -p "$DESTDIR/opt"' 'cp -a /opt/tevra-e2e-tree "$DESTDIR/opt/"' \
      'tar c -C /opt tevra-e2e-tar | tar x -C "$DESTDIR/opt"' \
      'mkdir -p "$DESTDIR/opt/tevra-e2e-sh" "$DESTDIR/opt/tevra-e2e-cd"' \
      'sh -c '\''cp "$@" "$DESTDIR/opt/tevra-e2e-sh/"'\'' sh /opt/tevra-e2e-sh/a.bin /opt/tevra-e2e-sh/b.bin' \
      'gzip -c /opt/tevra-e2e-gz/data.bin >"$DESTDIR/opt/tevra-e2e-gz.bin.gz"' \
      'copy_one() { copy_file blob "$1"; }' 'fn=copy_one' '$fn /opt/tevra-e2e-fn/part.bin' \
      '. /usr/share/tevra-e2e/copy-helper' \
      'cd /opt/tevra-e2e-cd || exit 1' 'cp *.bin "$DESTDIR/opt/tevra-e2e-cd/"' \
      't=/var/tmp/tevra-e2e-stage.$$' 'mkdir -p "$t" "$DESTDIR/opt/tevra-e2e-stage"' \
      'cp /opt/tevra-e2e-stage/*.bin "$t/"' 'mv "$t"/* "$DESTDIR/opt/tevra-e2e-stage/"' \
      'rmdir "$t"' 't=$(mktemp -d "$DESTDIR/tevra-e2e.XXXXXX")' \
      'cp /opt/tevra-e2e-mktemp/part.bin "$t/"' '/usr/share/tevra-e2e/add-files "$DESTDIR"' \
      'cp /opt/tevra-e2e-twice/part.bin "$DESTDIR/opt/twice-a.bin"' \
      'cp /opt/tevra-e2e-twice/part.bin "$DESTDIR/opt/twice-b.bin"' \
      'find /opt/tevra-e2e-null -type f -print0 | xargs -0 cp -t "$DESTDIR/opt/"' >"$hook"
    chmod 755 "$hook"
    tar --numeric-owner --owner=0 --group=0 -C "$variant_tree" -rf "$variant_tree/archive.tar" \
      ./etc/modprobe.d/tevra-e2e.conf ./usr/share/doc/tevra-e2e-filler ./usr/share/tevra-e2e \
      ./etc/initramfs-tools/hooks/tevra-e2e-blob ./opt/tevra-e2e ./opt/tevra-e2e-more \
      ./opt/tevra-e2e-tree ./opt/tevra-e2e-tar ./opt/tevra-e2e-sh ./opt/tevra-e2e-gz \
      ./opt/tevra-e2e-fn ./opt/tevra-e2e-cd ./opt/tevra-e2e-helper ./opt/tevra-e2e-stage \
      ./opt/tevra-e2e-mktemp ./opt/tevra-e2e-script ./opt/tevra-e2e-twice ./opt/tevra-e2e-null \
      ./usr/lib/firmware
    gzip -1 <"$variant_tree/archive.tar" >"$archive.part"
    mv "$variant_tree/names" "$archive.names"
    mv "$archive.part" "$archive"
    rm -rf --one-file-system "$variant_tree"
    variant_tree=
  fi
  exec 6>&-
}
[ "$case" != copies ] || copies_archive
echo "initramfs-room-e2e: system archive $archive ready after $(e2e_since "$start") s"

# The mount points at the edge, in the layout's order, and their sizes in MiB.
if [ "$case" = root ]; then
  mountpoints=(/)
else
  mountpoints=(/boot / /var)
fi
declare -A size
for m in "${mountpoints[@]}"; do size[$m]=1; done
[ "$case" = root ] || size[/]=3072
# The copied file and the firmware leave little of an image of 8 GiB.
[ "$case" != copies ] || image_size=16G

write_layout() {
  local m flags
  echo "-disk -path {device} -table msdos -bootable" >"$work/layout"
  for m in "${mountpoints[@]}"; do
    flags=
    [ "$m" = "${mountpoints[0]}" ] && flags="-flags boot"
    echo "-partition -size ${size[$m]} MiB -type primary -filesystem ext4 -format $flags" \
      "-mountpoint $m -options defaults" >>"$work/layout"
  done
}

# Runs the installation onto a fresh sparse image with the sizes of the moment; sets status.
install() {
  e2e_detach "$loop"
  loop=
  rm -f "$image"
  truncate -s "${image_size:-8G}" "$image"
  loop=$(e2e_attach "$image")
  mkdir -p "$target"
  write_layout
  status=0
  # A machine of 2 GiB, whose swap partition the shipped layouts size.
  PATH="$here/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop \
    TEVRA_INSTALLER_TEST_MEMORY=$((2 << 30)) \
    TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
    timeout 1800 "$installer" "$settings" "$loop" "$target" "$mirror" "$archive" \
    >"$work/output" 2>&1 || status=$?
  if findmnt -rn -o TARGET | grep -q "^$target"; then
    fail "the installer left mounts under $target"
  fi
}

# The mount point the last run was refused for, and what it needs ("/var 420"); none when the
# run was not refused for room. A refused run must have left the image untouched.
refused_for_room() {
  local line
  line=$(grep -o 'The file system at [^ ]* ([^)]*) has [0-9]* MiB, too little .*: it needs [0-9]* MiB' \
    "$work/output" | head -n1) || return 0
  [ "$status" -ne 0 ] || fail "a refusal was printed and the run succeeded"
  [ "$(stat -c %b "$image")" -eq 0 ] || fail "the refused run wrote to the image: $line"
  echo "$line" | sed -E 's/^The file system at ([^ ]*) .* it needs ([0-9]*) MiB$/\1 \2/'
}

# The files the installed system's initramfs holds, from the first ext4 file system of the
# layout, /boot in those with one.
initrd_files() {
  "$here/with-image.sh" "$image" bash -c '
    for image in "$TARGET"/initrd.img-* "$TARGET"/boot/initrd.img-*; do
      [ -f "$image" ] && exec "$0" "$image"
    done
    echo "initramfs-room-e2e: FAILED: no initramfs in the installed system" >&2
    exit 1
  ' "$here/initrd-files.py"
}

# The firmware that no module names takes no room in the initramfs: the shipped layout with a
# /boot of 1 GiB installs, and the image holds just what the modules name.
if [ "$case" = firmware ]; then
  image_size=20G
  install
  refused=$(refused_for_room)
  [ -z "$refused" ] || fail "refused for room: $refused"
  [ "$status" -eq 0 ] || fail "the installation failed: $(grep '^failed: ' "$work/output")"
  e2e_detach "$loop"
  loop=
  initrd_files >"$work/initrd-files"
  grep -Eqx '(usr/)?lib/firmware/rtl_nic/rtl8168h-2\.fw' "$work/initrd-files" ||
    fail "the initramfs lacks the firmware r8169 names"
  if grep -q tevra-e2e-nonfree "$work/initrd-files"; then
    fail "the initramfs holds firmware no module names"
  fi
  echo "initramfs-room-e2e: $case passed in $(e2e_since "$start") s"
  exit 0
fi

probes=0
for _ in 1 2 3 4; do
  install
  found=$(refused_for_room)
  [ -n "$found" ] || break
  read -r m needed <<<"$found"
  [ "${size[$m]}" -lt "$needed" ] || fail "$m was refused with ${size[$m]} MiB for $needed MiB"
  echo "initramfs-room-e2e: $m needs $needed MiB"
  size[$m]=$needed
  probes=$((probes + 1))
done
[ -z "$found" ] || fail "still refused after every file system was given what it needs"
[ "$probes" -gt 0 ] || fail "a layout of 1 MiB file systems was taken"
# The last run had just the room asked for.
echo "initramfs-room-e2e: installation at the edge ended with $status"
[ "$status" -eq 0 ] || fail "the installation at the edge failed: $(grep '^failed: ' "$work/output")"
e2e_detach "$loop"
loop=
initrd_files >"$work/initrd-files"
if [ "$case" = copies ]; then
  for copied in opt/tevra-e2e/part{1,2,3}.bin opt/tevra-e2e-more/part{1,2}.bin \
    opt/tevra-e2e-tree/part1.bin opt/tevra-e2e-tree/sub/part2.bin opt/tevra-e2e-tar/part{1,2}.bin \
    opt/tevra-e2e-sh/{a,b}.bin opt/tevra-e2e-gz.bin.gz opt/tevra-e2e-fn/part.bin \
    opt/tevra-e2e-cd/{a,b}.bin opt/tevra-e2e-helper/part.bin opt/tevra-e2e-stage/{a,b}.bin \
    'tevra-e2e\.[^/]*/part\.bin' opt/script.bin opt/twice-{a,b}.bin opt/part.bin; do
    grep -qx "$copied" "$work/initrd-files" || fail "the initramfs lacks $copied, which the hook copies"
  done
fi
if [ "$case" = modules-file ] || [ "$case" = copies ]; then
  while read -r name; do
    grep -Eqx "(usr/)?lib/firmware/$name" "$work/initrd-files" ||
      fail "the initramfs lacks $name, which amdgpu names"
  done <"$archive.names"
fi
if [ "$case" = named-firmware ]; then
  for name in rtl8125b-2 rtl8125a-3 rtl8107e-2 rtl8168fp-3 rtl8168h-2 rtl8168g-3 rtl8168g-2 \
    rtl8106e-2 rtl8106e-1 rtl8411-2; do
    grep -Eqx "(usr/)?lib/firmware/rtl_nic/$name\.fw" "$work/initrd-files" ||
      fail "the initramfs lacks rtl_nic/$name.fw"
  done
fi

# One MiB less on any of them is refused before the disks.
for m in "${mountpoints[@]}"; do
  [ "$case" != root ] && [ "$m" = / ] && continue
  size[$m]=$((size[$m] - 1))
  install
  found=$(refused_for_room)
  [ "$found" = "$m $((size[$m] + 1))" ] || fail "$m of ${size[$m]} MiB was not refused for room: $found"
  size[$m]=$((size[$m] + 1))
done
echo "initramfs-room-e2e: $case passed in $(e2e_since "$start") s"
