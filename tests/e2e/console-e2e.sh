#!/bin/bash
# The main job end to end: scripts/run-installer itself runs in an 80 x 24 tmux pane on an 8 GiB
# image, for a machine whose memory (64 GiB, given through TEVRA_INSTALLER_TEST_MEMORY) would
# once have asked for more swap than the image holds. The console installer is driven by keys
# from the licence to the end of the installation and closed with Finish; run-installer must
# then show how to boot the image. The image must hold the chosen switch key and the installer's
# logs, and boot-check.py boots it, logs in and checks user, host name, zone, locale and keyboard.
#
# Usage: tests/e2e/console-e2e.sh BUILD_DIR [bios|uefi]     (default uefi)
# Exits 77 (skipped) without root, tmux, loop devices or the virtual machine's tools. The system
# archive is the one tests/e2e/system-archive.sh keeps in the end-to-end cache, which
# run-installer offers as its base system.
set -euo pipefail

build_dir=$(cd "${1:?usage: console-e2e.sh BUILD_DIR [bios|uefi]}" && pwd)
firmware=${2:-uefi}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v tmux >/dev/null || skip "needs tmux"
losetup -f >/dev/null 2>&1 || skip "needs loop devices"
for tool in qemu-system-x86_64 python3 fusefat; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps)"
done
[ "$firmware" = bios ] || [ -f /usr/share/OVMF/OVMF_CODE_4M.fd ] || skip "ovmf is missing"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tevra-console-e2e-XXXXXX")
# Each run gets a server of its own: a server just told to end still answers on its socket for
# a moment, and a session started on it then fails with "server exited unexpectedly".
runs=0
socket=tevra-console-e2e-$$-$runs
# The session of the pane's shell, which holds run-installer and the installer.
pane_session() { tmux -L "$socket" display -p -t e2e '#{pane_pid}' 2>/dev/null; }
# Ends the pane's server; run-installer, told by the hangup, ends once its installer has and then
# undoes its mounts and loop device, which is waited for (bounded) before its image goes.
stop_server() {
  local session
  session=$(pane_session) || session=
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "$session" ] || return 0
  for _ in $(seq 240); do
    pgrep -s "$session" >/dev/null || return 0
    sleep 0.5
  done
  echo "console-e2e: run-installer still runs 120 s after its pane was closed" >&2
}
cleanup() {
  # Once begun, the clean-up ends: a second signal (Ctrl-C pressed twice) would cut it short.
  trap '' INT TERM HUP
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "FAILED: $*" >&2
  echo "--- screen ---" >&2
  tmux -L "$socket" capture-pane -p -t e2e >&2 2>/dev/null || true
  for log in "$work/installer.log" "$work"/logs/*; do
    [ -f "$log" ] || continue
    echo "--- the end of $log ---" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# Made before the pane starts, so that waiting for the first page stays short; run-installer
# then finds it in the cache.
"$here/system-archive.sh" >/dev/null

# The keyboard file the console screens rewrite, and setupcon, stand in for the machine's own.
printf 'XKBMODEL="pc105"\nXKBLAYOUT="us"\nXKBVARIANT=""\nXKBOPTIONS=""\n' >"$work/keyboard"
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/setupcon"
chmod +x "$work/bin/setupcon"

cat >"$work/settings" <<SETTINGS
firmware=$firmware
user=tester
password=Tester-pass-7
hostname=e2e-host
zone=Europe/London
locale=en_US.UTF-8
keyboard=us
SETTINGS

start_run_installer() {
  rm -f "$work/exit"
  stop_server
  runs=$((runs + 1))
  socket=tevra-console-e2e-$$-$runs
  tmux -L "$socket" new-session -d -s e2e -x 80 -y 24 \
  "env BUILD_DIR=$build_dir TEVRA_INSTALLER_IMAGE=$work/disk.img TEVRA_INSTALLER_IMAGE_SIZE=8G \
   TEVRA_INSTALLER_TEST_MEMORY=$((64 << 30)) TEVRA_INSTALLER_TEST_FIRMWARE=$firmware \
   TEVRA_INSTALLER_KEYBOARD_FILE=$work/keyboard TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
   PATH=$work/bin:\$PATH LANG=C.UTF-8 $top/scripts/run-installer en_US; \
   echo \$? > $work/exit; sleep 600"
}

screen() { tmux -L "$socket" capture-pane -p -t e2e; }
# The pane with what scrolled out of it, wrapped lines joined.
history() { tmux -L "$socket" capture-pane -p -J -S -100 -t e2e; }
keys() { tmux -L "$socket" send-keys -t e2e "$@"; sleep 0.2; }
typed() { tmux -L "$socket" send-keys -t e2e -l "$1"; sleep 0.2; }
# Waits up to $2 seconds for a text on the screen.
wait_for() {
  local give_up=$((SECONDS + $2))
  while [ $SECONDS -lt $give_up ]; do
    screen | grep -qF -- "$1" && return 0
    [ -e "$work/exit" ] && fail "run-installer ended early (status $(cat "$work/exit"))"
    sleep 0.5
  done
  fail "\"$1\" did not show within $2 s"
}
# Empties the focused text field and types a new value.
replace_text() {
  keys End
  for _ in $(seq 1 40); do tmux -L "$socket" send-keys -t e2e BSpace; done
  typed "$1"
}

# Left through F10 before anything is installed: run-installer says so, fails and shows no
# way to boot an image that holds nothing.
start_run_installer
# run-installer checks the packages and the build first.
wait_for "I agree with license" 600
# It runs the build tree's programs, whose library path has an empty entry, from the root
# folder: a library put in the folder run-installer was started from is never loaded.
# Looked for in this pane's session only: another run's installer may be running beside this one.
session=$(pane_session) || fail "no pane"
installer=$(pgrep -n -s "$session" -f "$build_dir/console/tevra-installer-console") ||
  fail "no installer process"
[ "$(readlink "/proc/$installer/cwd")" = / ] || fail "the installer runs from $(readlink "/proc/$installer/cwd")"
keys F10
wait_for "Shutdown computer" 30
keys Enter
for _ in $(seq 1 120); do [ -e "$work/exit" ] && break; sleep 0.5; done
[ -e "$work/exit" ] || fail "run-installer did not end after the power menu"
[ "$(cat "$work/exit")" != 0 ] || fail "run-installer ended with status 0 though nothing was installed"
history | grep -qF "nothing was installed" || fail "run-installer does not say that nothing was installed"
! history | grep -qF "qemu-system-x86_64" || fail "run-installer shows how to boot an image that holds nothing"

start_run_installer
wait_for "I agree with license" 600
keys Tab Space Tab Enter
wait_for "Regional settings" 30
# English has the one layout "us": the switch keys are not needed and take no focus, which
# starts on the system language.
wait_for "Not needed with one layout" 30
# On through time zone, date and time to the host name.
keys Tab Tab Tab Tab
replace_text "e2e-host"
keys Tab
replace_text "tester"
keys Tab
typed "Tester-pass-7"
keys Tab
typed "Tester-pass-7"
# Back to the first line; one more step back wraps round to Install.
keys BTab BTab BTab BTab BTab BTab BTab BTab
keys Enter
wait_for "Install confirmation" 30
keys Tab Enter
wait_for "Installation completed" 1500
screen | grep -qF "Installation completed successfully." || fail "the installation failed"
# Finish has the focus once the installation has ended.
keys Enter
for _ in $(seq 1 120); do [ -e "$work/exit" ] && break; sleep 0.5; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "run-installer did not end cleanly"
history | grep -qF "qemu-system-x86_64" || fail "run-installer shows no way to boot the image"
# A way that works in a terminal too: the installed kernel on a serial console.
history | grep -qF -- "-nographic -kernel $work/disk.img.vmlinuz -initrd $work/disk.img.initrd" &&
  [ -s "$work/disk.img.vmlinuz" ] && [ -s "$work/disk.img.initrd" ] ||
  fail "run-installer shows no way to boot the image in a terminal"
grep -qF "Tester-pass-7" "$work/installer.log" && fail "the password is in the installer's log"

"$here/with-image.sh" "$work/disk.img" bash -c '
  set -e
  # English: the one layout "us", which has no group to switch to.
  kb=$TARGET/etc/default/keyboard
  { grep -qx "XKBLAYOUT=\"us\"" "$kb" && grep -qx "XKBVARIANT=\"\"" "$kb" && ! grep -q "grp:" "$kb"; } || { echo "keyboard: $(cat "$kb")"; exit 1; }
  logs=$TARGET/var/log/installer
  [ -s "$logs/installer.log" ] && [ -s "$logs/tevra-installer-untar.log" ] || { echo "logs kept: $(ls "$logs")"; exit 1; }
  ! grep -rqF "Tester-pass-7" "$logs" || { echo "the password is in $logs"; exit 1; }
' || fail "the installed image does not hold the chosen settings"

e2e_boot_check --log-dir "$work/logs" "$work/disk.img" "$work/settings" ||
  fail "the installed image does not boot as configured"
echo "console installation through run-installer checked"
