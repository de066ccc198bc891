#!/bin/bash
# The graphical installer shows a system archive it could not unpack as soon
# as it starts: the real program under Xvfb, configured with an archive that
# does not exist, says so (its log names the archive) with nothing pressed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/graphical/start_common.sh
. "$here/start_common.sh"

cp -r "$top/data" "$work/data"
missing=$work/base.tar.gz
printf '\narchives:\n  - name: Base system\n    path: %s\n    selected: true\n' "$missing" \
  >>"$work/data/config/installer.yaml"
start_xvfb || exit 1

log=$work/installer.log
env "${test_environment[@]}" TEVRA_INSTALLER_DATA_DIR="$work/data" "$1" >"$work/out" 2>&1 &
installer_pid=$!

shown="System archive \"$missing\" does not exist"
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  grep -qF "$shown" "$log" 2>/dev/null && exit 0
  kill -0 "$installer_pid" 2>/dev/null || break
  sleep 0.1
done
# The installer allows one instance per machine: a second one hands over to
# the first and ends at once, saying so in its log.
if ! kill -0 "$installer_pid" 2>/dev/null && wait "$installer_pid" && handed_over "$log"; then
  installer_pid=""
  skip "another graphical installer runs on this machine"
fi
echo "the installer did not show the missing archive at start; its log and output:"
cat "$log" "$work/out" 2>/dev/null | tail -n 20
exit 1
