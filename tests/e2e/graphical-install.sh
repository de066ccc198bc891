#!/bin/bash
# Installs a system from the cached system archive onto a loop image by driving the real graphical
# installer under Xvfb as a person would (xdotool: licence, host name, user and password, layout
# switch keys, Install, confirmation), takes a screenshot of each page, and checks the installed
# files (user, host name, zone, locale, keyboard). No boot: the setup's own e2e tests boot.
#
# Usage: tests/e2e/graphical-install.sh PROGRAM
#   PROGRAM  the built tevra-installer-qt
# Exit 77 (CTest's skip) when it cannot run here: not root or a tool missing.
# Environment:
#   TEVRA_INSTALLER_E2E_CACHE        cache of the system archive (see make-base.sh)
#   TEVRA_INSTALLER_E2E_SCREENSHOTS  folder for the screenshots (default: the work folder)
#   TEVRA_INSTALLER_E2E_KEEP=1       keep the work folder and its image
set -euo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

skip() {
  echo "graphical-install: skipped: $*"
  exit 77
}
die() {
  echo "graphical-install: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices)"
for tool in Xvfb xdotool xwd losetup partx debootstrap; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(e2e_work_dir tevra-graphical-e2e)
shots=${TEVRA_INSTALLER_E2E_SCREENSHOTS:-$work}
mkdir -p "$shots"
loop=""
xvfb_pid=""
installer_pid=""
cleanup() {
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  # The installer lets go of its mounts and the disk before they are undone here.
  if [ -n "$installer_pid" ]; then
    kill "$installer_pid" 2>/dev/null || true
    wait "$installer_pid" 2>/dev/null || true
  fi
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  e2e_umount_below "$work"
  e2e_detach "$loop"
  if [ "${TEVRA_INSTALLER_E2E_KEEP:-0}" = 1 ]; then
    echo "graphical-install: kept $work"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The system archive, made once and cached.
archive=$("$here/system-archive.sh") || die "cannot make the system archive"

# The shipped data with a configuration that installs from the archive.
cp -r "$top/data" "$work/data"
cat >>"$work/data/config/installer.yaml" <<YAML

archives:
  - name: TevraLinux
    path: $archive
    selected: true
YAML
sed -i "s|^  target_path: .*|  target_path: $work/target|" "$work/data/config/installer.yaml"
mkdir -p "$work/target"

# The standard layout's swap is as large as the memory (up to 32 GiB); the image is sparse.
truncate -s 40G "$work/disk.img"
loop=$(e2e_attach "$work/disk.img")

e2e_start_xvfb "$work" || die "no X server"
export DISPLAY=$e2e_display

log=$work/installer.log
PATH="$here/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop TEVRA_INSTALLER_DATA_DIR=$work/data \
  TEVRA_INSTALLER_LOG_FILE=$log QT_QPA_PLATFORM=xcb "$program" >"$work/stdout.log" 2>&1 &
installer_pid=$!

window=$(timeout 120 xdotool search --sync --onlyvisible --name TevraLinux | head -n1) ||
  die "no installer window within 120 s"
xdotool windowfocus "$window"
sleep 1

shot() {
  xwd -root -silent >"$shots/$1.xwd" || true
  # A converter that cannot read the dump leaves it as it is.
  if command -v convert >/dev/null && convert "$shots/$1.xwd" "$shots/$1.png" 2>/dev/null; then
    rm -f "$shots/$1.xwd"
  fi
  return 0
}
keys() {
  xdotool key --delay 80 "$@"
  sleep 0.5
}
type_text() {
  keys ctrl+a
  xdotool type --delay 50 "$1"
  sleep 0.3
}

# Licence page: the focus starts on the language list; agree, then Continue.
shot 1-licence
keys Tab Tab space Tab Tab space
shot 2-settings
# Settings page: the focus moves to the disk button; count along the tab order. The shipped
# configuration offers no security features, so their button is disabled and takes no focus.
keys Tab Tab Tab Tab
keys Down
keys Tab Tab Tab
type_text tevra-e2e
keys Tab
type_text anna
keys Tab
type_text secret
keys Tab
type_text secret
shot 3-settings-filled
keys Tab Tab Tab Tab space
sleep 2
shot 4-confirmation
keys Return
sleep 5
shot 5-installation

# The window logs the end of the run, whatever its outcome (grub-install's own "Installation
# finished" comes earlier); bounded by 25 minutes.
e2e_wait_for_log "$log" "Installation finished; Finish restarts the machine" "$installer_pid" 1500 ||
  die "the installation did not end"
sleep 2
shot 6-finished
if grep -q "Installation failed" "$log"; then
  tail -n 40 "$log" >&2
  die "the installation failed"
fi

# The installed system, read through the image's own table once the installer has let go of the
# disk.
kill "$installer_pid" 2>/dev/null || true
wait "$installer_pid" 2>/dev/null || true
installer_pid=""
e2e_detach "$loop"
loop=""
mkdir -p "$work/check"
root_part=""
while read -r number offset size type; do
  [ "$type" = ext4 ] || continue
  loop=$(e2e_attach_partition "$work/disk.img" "$offset" "$size" --read-only)
  if mount -o ro,noload "$loop" "$work/check" 2>/dev/null; then
    [ -e "$work/check/etc/os-release" ] && root_part=$number && break
    umount "$work/check"
  fi
  e2e_detach "$loop"
  loop=""
done < <(e2e_partitions "$work/disk.img")
[ -n "$root_part" ] || die "no installed root file system on $work/disk.img"
check() {
  if ! eval "$2"; then
    echo "graphical-install: check failed: $1" >&2
    failed=1
  fi
}
failed=0
root=$work/check
check "user anna" "grep -q '^anna:' $root/etc/passwd"
check "host name" "[ \"\$(cat $root/etc/hostname)\" = tevra-e2e ]"
check "zone" "grep -q Europe/Moscow $root/etc/timezone || readlink $root/etc/localtime | grep -q Europe/Moscow"
check "locale" "grep -q 'ru_RU.UTF-8' $root/etc/default/locale"
check "keyboard" "grep -q 'grp:' $root/etc/default/keyboard"
umount "$work/check"
e2e_detach "$loop"
loop=""
[ "$failed" = 0 ] || die "the installed system differs from the choices"
echo "graphical-install: passed"
