#!/bin/bash
# The console installer end to end: the real program runs in an 80 x 24 tmux pane in the test
# environment, is driven by keys from the licence to the result of an archive installation onto a
# loop image, and the installed image must then hold the chosen user, host name, zone, locale and
# switch key. No virtual machine boots the image.
#
# Usage: tests/e2e/console-e2e.sh PROGRAM
# Exits 77 (skipped) without root, tmux or loop devices. The system archive is
# TEVRA_INSTALLER_E2E_ARCHIVE, or the one tests/e2e/system-archive.sh keeps (or make-base.sh
# makes) in the end-to-end cache.
set -euo pipefail

program=${1:?usage: console-e2e.sh PROGRAM}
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

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-console-e2e-XXXXXX")
socket=tevra-console-e2e-$$
loop=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ -n "$loop" ]; then
    for mount in $(lsblk -rn -o MOUNTPOINT "$loop" 2>/dev/null | sort -r); do
      umount -R "$mount" 2>/dev/null || true
    done
    find /dev/disk/by-uuid -lname "${loop}p*" -delete 2>/dev/null || true
    e2e_detach "$loop"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- screen ---" >&2
  tmux -L "$socket" capture-pane -p -t e2e >&2 2>/dev/null || true
  echo "--- log ---" >&2
  tail -n 40 "$work/installer.log" >&2 2>/dev/null || true
  exit 1
}

# The system archive, built once and kept: TEVRA_INSTALLER_E2E_ARCHIVE names one, else the
# end-to-end tests' shared one, else one of this test's own from make-base.sh.
archive=${TEVRA_INSTALLER_E2E_ARCHIVE:-}
if [ -z "$archive" ] && [ -x "$here/system-archive.sh" ]; then
  archive=$("$here/system-archive.sh")
fi
if [ -z "$archive" ]; then
  archive=$(e2e_cache_dir)/console-e2e-base.tar.gz
  if [ ! -s "$archive" ]; then
    mkdir -p "$(dirname "$archive")"
    "$here/make-base.sh" "$work/base" "$archive.part"
    mv "$archive.part" "$archive"
    rm -rf "$work/base"
  fi
fi

# The shipped data with the archive as the only OS component.
cp -r "$top/data" "$work/data"
cat >>"$work/data/config/installer.yaml" <<YAML

archives:
  - name: Base system
    path: $archive
YAML

# The keyboard file the console screens rewrite, and setupcon, stand in for the machine's own.
printf 'XKBMODEL="pc105"\nXKBLAYOUT="us"\nXKBVARIANT=""\nXKBOPTIONS=""\n' >"$work/keyboard"
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/setupcon"
chmod +x "$work/bin/setupcon"

# Sparse: the standard layout gives swap as much room as the memory.
truncate -s 40G "$work/disk.img"
loop=$(losetup --find --show "$work/disk.img")

tmux -L "$socket" new-session -d -s e2e -x 80 -y 24 \
  "env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop TEVRA_INSTALLER_DATA_DIR=$work/data \
   TEVRA_INSTALLER_KEYBOARD_FILE=$work/keyboard TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
   TEVRA_INSTALLER_TEST_FIRMWARE=bios PATH=$here/bin:$work/bin:\$PATH LANG=C.UTF-8 \
   $program en_US; echo \$? > $work/exit; sleep 600"

screen() { tmux -L "$socket" capture-pane -p -t e2e; }
keys() { tmux -L "$socket" send-keys -t e2e "$@"; sleep 0.2; }
typed() { tmux -L "$socket" send-keys -t e2e -l "$1"; sleep 0.2; }
# Waits up to $2 seconds for a text on the screen.
wait_for() {
  local give_up=$((SECONDS + $2))
  while [ $SECONDS -lt $give_up ]; do
    screen | grep -qF -- "$1" && return 0
    [ -e "$work/exit" ] && fail "the installer ended early (status $(cat "$work/exit"))"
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

wait_for "I agree with license" 60
keys Tab Space Tab Enter
wait_for "Regional settings" 30
# Focus: the switch keys. Choose the second key ("CapsLock" is second in the sorted list).
keys Enter
keys Down Enter
# On through system language, time zone, date and time to the host name.
keys Tab Tab Tab Tab Tab
replace_text "e2e-host"
keys Tab
replace_text "tester"
keys Tab
typed "Tester-pass-7"
keys Tab
typed "Tester-pass-7"
# Back to the first line; one more step back wraps round to Install.
keys BTab BTab BTab BTab BTab BTab BTab BTab BTab
keys Enter
wait_for "Install confirmation" 30
keys Tab Enter
wait_for "Installation completed" 1500
screen | grep -qF "Installation completed successfully." || fail "the installation failed"
keys F10
keys Enter
for _ in $(seq 1 60); do [ -e "$work/exit" ] && break; sleep 0.5; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "the installer did not end cleanly"

grep -qF "Tester-pass-7" "$work/installer.log" && fail "the password is in the installer's log"

# The installed files.
find /dev/disk/by-uuid -lname "${loop}p*" -delete 2>/dev/null || true
e2e_detach "$loop"
loop=
"$here/with-image.sh" "$work/disk.img" bash -c '
  set -e
  grep -q "^tester:" "$TARGET/etc/passwd" || { echo "no user tester"; exit 1; }
  grep -qx "e2e-host" "$TARGET/etc/hostname" || { echo "host name: $(cat "$TARGET/etc/hostname")"; exit 1; }
  zone=$(readlink "$TARGET/etc/localtime")
  case "$zone" in */Europe/London) ;; *) echo "zone: $zone"; exit 1 ;; esac
  grep -q "en_US.UTF-8" "$TARGET/etc/default/locale" || { echo "locale: $(cat "$TARGET/etc/default/locale")"; exit 1; }
  grep -q "caps_toggle" "$TARGET/etc/default/keyboard" || { echo "keyboard: $(cat "$TARGET/etc/default/keyboard")"; exit 1; }
' || fail "the installed image does not hold the chosen settings"
echo "console installation checked"
