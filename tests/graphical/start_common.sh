# Sourced by the tests that start the real graphical installer under an Xvfb
# of their own, with `top` set to the source tree: skips the test where Xvfb or
# xdotool is missing, makes the test's folder `work` with the installer's
# runtime folder `work/run`, and on exit stops the installer (`installer_pid`)
# and Xvfb and removes the folder.
# shellcheck shell=bash
# shellcheck source=tests/e2e/common.sh
. "${top:?}/tests/e2e/common.sh"
skip() {
  echo "skipped: $*"
  exit 77
}
# fail TEXT: counts a failure, saying TEXT; the test ends with "[ $failures -eq 0 ]".
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d)
xvfb_pid=""
installer_pid=""
stop_installer() {
  [ -z "$installer_pid" ] || { kill -KILL "$installer_pid"; wait "$installer_pid"; } 2>/dev/null
  installer_pid=""
}
cleanup() {
  stop_installer
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  wait
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
# handed_over LOG: whether the installer that wrote LOG found another one running on this machine,
# handed over to it and ended, as a second one does.
handed_over() {
  grep -qF "The installer did not start: another graphical installer" "$1" 2>/dev/null
}
# start_xvfb: starts the test's Xvfb and sets test_environment to the words for env(1) that run the
# installer on it with the runtime folder work/run, in the test environment where no disk is
# offered, its log work/installer.log (a TEVRA_INSTALLER_LOG_FILE word after them names another).
# Through env the installer is the process that the shell starts.
start_xvfb() {
  e2e_start_xvfb "$work" || return 1
  # shellcheck disable=SC2034 # read by the scripts that source this one
  test_environment=(DISPLAY="$e2e_display" HOME="$work/run" XDG_RUNTIME_DIR="$work/run"
    TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES= TEVRA_INSTALLER_LOG_FILE="$work/installer.log"
    QT_QPA_PLATFORM=xcb)
}
