#!/bin/bash
# The graphical installer starts in the language given on its command line, as
# the boot menu and scripts/run-installer give it: the real program under Xvfb,
# whose window title is read back. Without one it starts in the configuration's
# default language; a language the configuration does not offer is refused
# before a window is shown, naming those it offers; the help needs no display.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
program=$1
# shellcheck source=tests/graphical/start_common.sh
. "$here/start_common.sh"

start_xvfb || exit 1
start() {
  env "${test_environment[@]}" "$program" "$@" >"$work/out" 2>&1 &
  installer_pid=$!
}

# title_with ARGUMENTS -- TITLE: the window started with ARGUMENTS shows TITLE.
title_with() {
  local args=() title
  while [ "$1" != -- ]; do
    args+=("$1")
    shift
  done
  title=$2
  start "${args[@]}"
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if DISPLAY=$e2e_display xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
      stop_installer
      return
    fi
    kill -0 "$installer_pid" 2>/dev/null || break
    sleep 0.2
  done
  # The installer allows one instance per machine: a second one hands over to
  # the first and ends at once, having shown nothing.
  if ! kill -0 "$installer_pid" 2>/dev/null && wait "$installer_pid" &&
    handed_over "$work/installer.log"; then
    installer_pid=""
    skip "another graphical installer runs on this machine"
  fi
  fail "started with [${args[*]}], no window \"$title\" was shown; windows: $(window_names)"
  stop_installer
}
window_names() {
  local window
  for window in $(DISPLAY=$e2e_display xdotool search --onlyvisible --name . 2>/dev/null); do
    printf '[%s] ' "$(DISPLAY=$e2e_display xdotool getwindowname "$window")"
  done
}

title_with --locale en_US -- "TevraLinux Installer"
title_with --locale=ru_RU -- "Программа установки TevraLinux"
title_with -- "Программа установки TevraLinux"

status=0
env "${test_environment[@]}" timeout 60 "$program" --locale xx_XX >"$work/out" 2>&1 ||
  status=$?
[ "$status" -eq 2 ] || fail "a language not offered ended with status $status"
grep -qxF "tevra-installer-qt: the installer has no language xx_XX; its languages are ru_RU, en_US" \
  "$work/out" || fail "a language not offered was told as: $(cat "$work/out")"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" --help >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -qF -- "--locale LOCALE" "$work/out"; then
  fail "--help without a display ended with $status: $(cat "$work/out")"
fi

[ "$failures" -eq 0 ] || exit 1
echo passed
