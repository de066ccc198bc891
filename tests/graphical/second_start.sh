#!/bin/bash
# A second graphical installer started beside one that runs hands over to it
# and ends at once, saying so: the real program twice under Xvfb. The second
# ends with status 0, having shown no window, and names the first by its
# process and command line on standard error and in its own log, which
# scripts/run-installer reads.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
program=$1
# shellcheck source=tests/graphical/start_common.sh
. "$here/start_common.sh"

start_xvfb || exit 1
# start NAME: an installer whose output and log are NAME.out and NAME.log.
start() {
  env "${test_environment[@]}" TEVRA_INSTALLER_LOG_FILE="$work/$1.log" "$program" --locale en_US \
    >"$work/$1.out" 2>&1 &
}

start first
installer_pid=$!
deadline=$((SECONDS + 60))
until DISPLAY=$e2e_display xdotool search --onlyvisible --name "^TevraLinux Installer\$" \
  >/dev/null 2>&1; do
  if ! kill -0 "$installer_pid" 2>/dev/null; then
    installer_pid=""
    handed_over "$work/first.log" && skip "another graphical installer runs on this machine"
    fail "the first installer ended: $(cat "$work/first.out")"
    exit 1
  fi
  [ "$SECONDS" -lt "$deadline" ] || { fail "the first installer showed no window"; exit 1; }
  sleep 0.2
done

start second
second=$!
status=0
for _ in $(seq 600); do
  kill -0 "$second" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$second" 2>/dev/null; then
  fail "the second installer did not end: $(cat "$work/second.out")"
  kill -KILL "$second"
fi
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second installer ended with status $status"
said="another graphical installer (process $installer_pid: $program --locale en_US) runs on this\
 machine; its window was brought to the front, and this one ends"
grep -qxF "tevra-installer-qt: $said" "$work/second.out" ||
  fail "the second installer said [$(cat "$work/second.out")], want [$said]"
grep -qF "The installer did not start: $said" "$work/second.log" ||
  fail "the second installer logged [$(cat "$work/second.log" 2>/dev/null)]"
windows=$(DISPLAY=$e2e_display xdotool search --onlyvisible --name "^TevraLinux Installer\$" | wc -l)
[ "$windows" -eq 1 ] || fail "$windows installer windows show"

[ "$failures" -eq 0 ] || exit 1
echo passed
