#!/bin/bash
# OEM mode on a buyer's path. A maker's system is installed from the cached system archive onto a
# BIOS loop image (tevra-e2e-install, as installer-e2e.sh does) and the built installer is
# installed into it. The OEM integration tool, started as through sudo from the maker's account,
# switches OEM mode on in that system (xdotool presses its button under Xvfb). Then the graphical
# installer runs as the tool's boot unit starts it (the unit's program and environment, on the
# installed system's root through TEVRA_INSTALLER_SYSTEM_ROOT, under Xvfb) and the buyer chooses a
# user, host name, zone and system language other than the maker's. boot-check.py then boots the
# image and logs in as the new user; the image's journal must show that the boot never met the
# OEM unit.
#
# Usage: tests/e2e/oem-e2e.sh BUILD_DIR
# Exit 77 (CTest's skip) when it cannot run here. Environment:
#   TEVRA_INSTALLER_E2E_CACHE        cache of the system archive (see make-base.sh)
#   TEVRA_INSTALLER_E2E_MIRROR       Debian mirror (default: this machine's first)
#   TEVRA_INSTALLER_E2E_SCREENSHOTS  folder for the screenshots (default: the work folder)
#   TEVRA_INSTALLER_E2E_KEEP=1       keep the work folder and its image
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

skip() {
  echo "oem-e2e: SKIPPED: $*"
  exit 77
}
die() {
  echo "oem-e2e: FAILED: $*" >&2
  exit 1
}
say() { echo "oem-e2e: $*"; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath "$1")
installer=$build/tests/e2e/tevra-e2e-install
gui=$build/graphical/tevra-installer-qt
tool=$build/oem_tool/tevra-installer-qt-oem-integration
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mounts, chroot)"
losetup --find >/dev/null 2>&1 || skip "no free loop device"
for tool_name in qemu-system-x86_64 Xvfb xdotool xwd partx blkid mkfs.ext4 mkswap python3 cmake \
  journalctl debootstrap flock; do
  command -v "$tool_name" >/dev/null || skip "$tool_name is missing (scripts/install-deps)"
done
for program in "$installer" "$gui" "$tool"; do
  [ -x "$program" ] || skip "$program is not built"
done

mirror=${TEVRA_INSTALLER_E2E_MIRROR:-$(e2e_default_mirror)}
work=$(e2e_work_dir tevra-oem-e2e)
shots=${TEVRA_INSTALLER_E2E_SCREENSHOTS:-$work}
mkdir -p "$shots"
image=$work/disk.img
target=$work/target
loop=
xvfb_pid=
app_pid=

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local status=$?
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  # The program lets go of its mounts before they are undone here.
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  # A run ended by a signal has no fault to show.
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && ! e2e_ended_by_signal "$status"; then
    e2e_show_log_ends oem-e2e 40 "$work"/*.log "$work"/logs/*
  fi
  e2e_umount_below "$work"
  e2e_detach "$loop"
  if [ "${TEVRA_INSTALLER_E2E_KEEP:-0}" = 1 ]; then
    echo "oem-e2e: kept $work"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start=$(e2e_now)

# --- The maker's installation.
cat >"$work/maker.settings" <<SETTINGS
firmware=bios
user=tevra
password=maker-Secret 1
hostname=tevra-e2e-maker
zone=Europe/Samara
locale=en_US.UTF-8
keyboard=us,ru
SETTINGS
archive=$("$here/system-archive.sh")
truncate -s 8G "$image"
loop=$(e2e_attach "$image")
mkdir -p "$target"
PATH="$here/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop \
  TEVRA_INSTALLER_LOG_FILE=$work/maker-installation.log \
  timeout 1500 "$installer" "$work/maker.settings" "$loop" "$target" "$mirror" "$archive" \
  >"$work/maker-installation.out" 2>&1 || die "the maker's installation failed"
e2e_detach "$loop"
loop=
say "maker's system installed after $(e2e_since "$start") s"

# --- The installed system, mounted as the running system of the OEM steps.
loop=$(e2e_attach "$image")
root_part=$(e2e_partition_of_type "$image" ext4) || die "no ext4 root partition on $image"
root_part=${loop}p${root_part%% *}
mkdir -p "$target"
mount "$root_part" "$target"
DESTDIR=$target cmake --install "$build" >"$work/cmake-install.out" 2>&1 ||
  die "cmake --install into the image failed"
e2e_chroot_setup "$target" "$loop"

e2e_start_xvfb "$work" || die "no X server"
display=$e2e_display

shot() {
  DISPLAY=$display xwd -root -silent >"$shots/$1.xwd" || true
}
keys() {
  DISPLAY=$display xdotool key --delay 80 "$@"
  sleep 0.5
}
type_text() {
  keys ctrl+a
  DISPLAY=$display xdotool type --delay 50 "$1"
  sleep 0.3
}
window_of() {
  DISPLAY=$display timeout 120 xdotool search --sync --onlyvisible --name "$1" | head -n1
}

# --- OEM mode switched on by the tool, started through sudo from the maker's account. The test's
# system has no X: Xvfb takes the place of the server the unit's xinit starts, so the display
# programs the tool asks for are stand-ins, removed again once the configuration is done.
display_stand_ins=()
for program in usr/bin/xinit usr/bin/Xorg; do
  [ -e "$target/$program" ] && continue
  printf '#!/bin/sh\nexit 1\n' >"$target/$program"
  chmod 755 "$target/$program"
  display_stand_ins+=("$target/$program")
done
state=$target/var/lib/tevra-installer/oem-mode
unit=$target/etc/systemd/system/tevra-installer-oem.service
maker_uid=$(awk -F: '$1 == "tevra" { print $3 }' "$target/etc/passwd")
[ -n "$maker_uid" ] || die "the maker's account is missing"
env -i PATH="$PATH" DISPLAY="$display" QT_QPA_PLATFORM=xcb SUDO_UID="$maker_uid" \
  TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_SYSTEM_ROOT="$target" \
  TEVRA_INSTALLER_LOG_FILE="$work/oem-tool.log" "$tool" >"$work/oem-tool.out" 2>&1 &
app_pid=$!
window=$(window_of "OEM integration mode") || die "no OEM tool window within 120 s"
DISPLAY=$display xdotool windowfocus "$window"
sleep 1
shot 1-oem-tool
keys space
for _ in $(seq 100); do
  [ -f "$state" ] && break
  sleep 0.2
done
shot 2-oem-tool-on
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=
[ "$(cat "$state" 2>/dev/null)" = "$(printf '1\naccount=tevra')" ] ||
  die "the tool wrote no OEM state naming the maker: $(cat "$state" 2>/dev/null)"
[ -L "$target/etc/systemd/system/multi-user.target.wants/tevra-installer-oem.service" ] ||
  die "the OEM unit is not enabled"
say "OEM mode switched on"

# --- The OEM configuration as the unit starts it: its command line with xinit and the X server's
# arguments replaced by the display of Xvfb, the installed program (its libraries from the
# image), its environment, the system's language, on the installed system's root.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a exec_words <<<"$exec_start"
[ "${exec_words[0]}" = /usr/bin/xinit ] || die "the unit does not start the display: $exec_start"
client=()
server=()
separator=0
for word in "${exec_words[@]:1}"; do
  if [ "$separator" = 0 ] && [ "$word" = -- ]; then
    separator=1
  elif [ "$separator" = 0 ]; then
    client+=("$word")
  else
    server+=("$word")
  fi
done
[ "${#client[@]}" -ge 1 ] || die "the unit starts no program: $exec_start"
[ "${server[0]:-}" = :0 ] || die "the unit's X server gets no display: $exec_start"
program=${client[0]}
[ -x "$target$program" ] || die "the unit's program $program is not installed"
[ "$(basename "$program")" = tevra-installer-qt ] || die "the unit starts $program"
prefix=$(dirname "$(dirname "$program")")
unit_env=()
while IFS= read -r assignment; do
  unit_env+=("$assignment")
done < <(sed -n 's/^Environment=//p' "$unit")
system_lang=$(sed -n 's/^LANG=//p' "$target/etc/default/locale")
# timedatectl would set this machine's zone: the extended options apply the zone when opened.
mkdir -p "$work/stubs"
printf '#!/bin/sh\necho "timedatectl $*" >>"%s/timedatectl.calls"\n' "$work" >"$work/stubs/timedatectl"
chmod +x "$work/stubs/timedatectl"
data=$target$(dirname "$(dirname "$program")")/share/tevra-installer
env -i PATH="$work/stubs:$PATH" DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG="$system_lang" \
  "${unit_env[@]}" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_SYSTEM_ROOT="$target" \
  TEVRA_INSTALLER_DATA_DIR="$data" TEVRA_INSTALLER_LOG_FILE="$work/oem-installer.log" \
  LD_LIBRARY_PATH="$target$prefix/lib" "$target$program" "${client[@]:1}" \
  >"$work/oem-installer.out" 2>&1 &
app_pid=$!
window=$(window_of TevraLinux) || die "no installer window within 120 s"
DISPLAY=$display xdotool windowfocus "$window"
sleep 2
shot 3-licence

# The buyer: licence (the focus starts on the language list), then the settings page of OEM
# mode, which has no disk row. The zone one down from the maker's Samara in the list, which runs
# by offset and name, is Saratov; the system language, in the extended options, becomes Russian.
keys Tab Tab space Tab Tab space
shot 4-settings
# In OEM mode the shipped configuration leaves no component and no security feature to choose:
# both buttons are disabled and take no focus, so the page starts on the zone list.
keys Down
keys Tab space
sleep 2
window_of "Extended options" >/dev/null || die "no extended options dialog"
keys Up
shot 5-extended-options
keys Return
DISPLAY=$display xdotool search --onlyvisible --name "Extended options" >/dev/null &&
  die "the extended options dialog did not close"
keys Tab Tab Tab Tab
type_text buyer-pc
keys Tab
type_text anna
keys Tab
type_text "buyer-Secret 2"
keys Tab
type_text "buyer-Secret 2"
shot 6-settings-filled
keys Tab Tab Tab Tab space
window_of "Install confirmation" >/dev/null || die "no confirmation question"
shot 7-confirmation
keys Return

log=$work/oem-installer.log
e2e_wait_for_log "$log" "Installation finished; Finish restarts the machine" "$app_pid" 600 ||
  die "the OEM configuration did not end"
sleep 1
shot 8-finished
grep -q "^[0-9: -]*Installation failed" "$log" && die "the OEM configuration failed"
# Finish restarts the machine: in the test environment the restart is logged.
keys Tab Tab space
for _ in $(seq 50); do
  grep -qF "test environment: reboot skipped" "$log" && break
  sleep 0.2
done
grep -qF "test environment: reboot skipped" "$log" || die "Finish did not restart the machine"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=
say "OEM configuration done after $(e2e_since "$start") s"

# --- OEM mode is off on disk, the maker's account locked, no password in a log.
[ ! -e "$state" ] || die "the OEM state is still there"
for gone in "$unit" "$target/etc/systemd/system/multi-user.target.wants/tevra-installer-oem.service"; do
  if [ -e "$gone" ] || [ -L "$gone" ]; then
    die "$gone is still there"
  fi
done
grep -q '^tevra:!' "$target/etc/shadow" || die "the maker's account is not locked"
grep -q "^127\.0\.1\.1[[:space:]]buyer-pc$" "$target/etc/hosts" ||
  die "/etc/hosts does not name the buyer's host: $(cat "$target/etc/hosts")"
if grep -q tevra-e2e-maker "$target/etc/hosts"; then
  die "/etc/hosts still names the maker's host: $(cat "$target/etc/hosts")"
fi
rm -f "${display_stand_ins[@]}"
if grep -F -q -e "buyer-Secret" -e "maker-Secret" "$work"/*.log; then
  die "a password is in a log"
fi
cat >"$work/buyer.settings" <<SETTINGS
firmware=bios
user=anna
password=buyer-Secret 2
hostname=buyer-pc
zone=Europe/Saratov
locale=ru_RU.UTF-8
keyboard=us,ru
SETTINGS
e2e_umount_below "$target"
e2e_detach "$loop"
loop=

# --- The buyer's first boot through the image's boot loader, then a login as the new user that
# compares the values.
step=$(e2e_now)
e2e_boot_check --log-dir "$work/logs" "$image" "$work/buyer.settings"
say "boot check passed after $(e2e_since "$step") s"

# The booted system never met the OEM unit: neither started nor skipped for its condition.
read -r _ offset size < <(e2e_partition_of_type "$image" ext4) || die "no ext4 root partition on $image"
loop=$(e2e_attach_partition "$image" "$offset" "$size" --read-only)
mkdir -p "$work/check"
mount -o ro,noload "$loop" "$work/check" || die "cannot mount the image's root file system"
journal=$(journalctl -D "$work/check/var/log/journal" --no-pager -o cat 2>/dev/null)
umount "$work/check"
grep -q "Reached target multi-user.target" <<<"$journal" || die "the image's journal holds no boot"
if grep -F "OEM configuration" <<<"$journal"; then
  die "the booted system met the OEM unit"
fi
e2e_detach "$loop"
loop=
say "passed in $(e2e_since "$start") s"
