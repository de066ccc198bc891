#!/bin/bash
# scripts/run-tests ended while its tests work: by Ctrl-C in its terminal (a tmux pane), by SIGTERM,
# or by the terminal closing. Each of two tests at work is made as the end-to-end scripts are: a
# sparse image under /var/tmp on a loop device, a file system on it mounted, and then a program
# run under timeout, in a process group of its own that a Ctrl-C does not reach, the clean-up
# waiting for it. A third is run as a test program's test case is, its folder removed only when
# it ends (once told to, after the signal). A fourth test would start once the first has ended.
# When run-tests has ended, nothing of theirs is left: no loop device over their images, no mount,
# no folder, no process, and the fourth test never started. Stand-ins first on PATH keep the rest of run-tests off the
# machine: every package is installed, the format is not checked and nothing is built; ctest is
# the real one, over a project of those three tests.
#
# Usage: tests/scripts/run-tests-end-test.sh interrupt|terminate|hangup
# The tests' texts are expanded when they run.
# shellcheck disable=SC2016
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: run-tests-end-test.sh interrupt|terminate|hangup}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (loop devices, mounts)"; exit 77; }
losetup --find >/dev/null 2>&1 || { echo "skipped: needs a free loop device"; exit 77; }
command -v tmux >/dev/null || { echo "skipped: needs tmux"; exit 77; }
# shellcheck source=tests/e2e/common.sh
. "$top/tests/e2e/common.sh"

work=$(e2e_work_dir tevra-run-tests-end-test)
area=$work/area
pane=tevra-run-tests-end-test-$$
# The run's own processes, noted as they start: run-tests, the tests and the programs they wait for.
own_processes() { cat "$work/run-tests.pid" "$area"/*.pid 2>/dev/null || true; }
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  trap '' INT TERM HUP
  local pid device file
  tmux -L "$pane" kill-server 2>/dev/null || true
  # What a run-tests that failed to end them left: the programs the tests wait for end first, so
  # that the tests undo what they made; then whatever is still there goes.
  for pid in $(own_processes); do
    kill "$pid" 2>/dev/null || true
  done
  for _ in $(seq 100); do
    for pid in $(own_processes); do
      kill -0 "$pid" 2>/dev/null && break
    done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  e2e_umount_below "$area"
  losetup -l -n -O NAME,BACK-FILE 2>/dev/null | while read -r device file; do
    case $file in "$area"/*) e2e_detach "$device" ;; esac
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$work/bin" "$area"

# A test as the end-to-end scripts are made, in a folder of its own under the area; ready once it
# waits.
cat >"$work/e2e-like.sh" <<'TEST'
#!/bin/bash
set -euo pipefail
area=$1
. "$2/tests/e2e/common.sh"
echo $$ >"$area/$3.pid"
folder=$(mktemp -d "$area/$3-XXXXXX")
loop=
cleanup() {
  trap '' INT TERM HUP
  e2e_umount_below "$folder"
  e2e_detach "$loop"
  rm -rf --one-file-system "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
truncate -s 64M "$folder/disk.img"
loop=$(e2e_attach "$folder/disk.img")
mkfs.ext4 -q "$loop"
mkdir "$folder/mnt"
mount "$loop" "$folder/mnt"
touch "$area/$3.ready"
timeout 600 bash -c 'echo $$ >"$1/$2-program.pid"; exec sleep 600' program "$area" "$3"
TEST
# A test program's test case: what it made goes when it ends, not when a signal ends it.
cat >"$work/program.sh" <<'TEST'
#!/bin/bash
area=$2
echo $$ >"$area/program.pid"
folder=$(mktemp -d "$area/program-XXXXXX")
touch "$area/program.ready"
until [ -e "$area/go" ]; do sleep 0.1; done
rm -rf "$folder"
TEST
cat >"$work/later.sh" <<'TEST'
#!/bin/bash
touch "$1/later.ran"
TEST
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(end_test NONE)
enable_testing()
foreach(name first second)
  add_test(NAME \${name} COMMAND bash $work/e2e-like.sh $area $top \${name})
endforeach()
add_test(NAME program COMMAND bash $work/program.sh --gtest_filter=Program.Case $area)
add_test(NAME later COMMAND bash $work/later.sh $area)
set_tests_properties(later PROPERTIES DEPENDS first)
PROJECT
cmake -S "$work/project" -B "$work/build" >"$work/cmake.out" 2>&1 ||
  { echo "FAILED: the tests' project was not configured: $(cat "$work/cmake.out")" >&2; exit 1; }

stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in dpkg-query 'echo installed'
stand_in clang-format ':'
stand_in cmake ':'

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# wait_for FILE: waits up to 60 s for FILE to exist.
wait_for() {
  for _ in $(seq 600); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 did not appear: $(tmux -L "$pane" capture-pane -p -t test 2>/dev/null)"
  return 1
}

tmux -L "$pane" new-session -d -s test -x 120 -y 30 "bash --norc --noprofile -i"
tmux -L "$pane" send-keys -t test -l "export PATH=$work/bin:\$PATH BUILD_DIR=$work/build \
TEVRA_INSTALL_DEPS_LOCK=$work/install-deps.lock TEVRA_INSTALL_DEPS_LOCK_ROOT=$work; \
bash -c 'echo \$\$ >$work/run-tests.pid; exec $top/scripts/run-tests'"
tmux -L "$pane" send-keys -t test Enter
wait_for "$area/first.ready" && wait_for "$area/second.ready" && wait_for "$area/program.ready" &&
  wait_for "$area/first-program.pid" && wait_for "$area/second-program.pid" || exit 1
run_tests=$(cat "$work/run-tests.pid")
case $case_name in
  interrupt) tmux -L "$pane" send-keys -t test C-c; want=130 ;;
  terminate) kill -TERM "$run_tests"; want=143 ;;
  hangup) tmux -L "$pane" kill-server; want= ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
# The test case is told to end once the scripts have ended: the signals run-tests sends have come.
for _ in $(seq 600); do
  (ps -o stat= -p "$(cat "$area/first.pid")" || true) | grep -qv '^Z' || break
  sleep 0.1
done
touch "$area/go"
# run-tests ends once the tests have; a run that left them ends at once.
for _ in $(seq 600); do
  kill -0 "$run_tests" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$run_tests" 2>/dev/null; then
  fail "run-tests still runs 60 s after $case_name"
elif [ -n "$want" ]; then
  # As the shell saw it end: 128 and the signal's number.
  tmux -L "$pane" send-keys -t test -l "echo \$? >$work/status"
  tmux -L "$pane" send-keys -t test Enter
  if wait_for "$work/status" && [ "$(cat "$work/status")" != "$want" ]; then
    fail "run-tests ended with $(cat "$work/status"), want $want"
  fi
fi

# An ended process whose parent has gone waits a moment to be reaped.
left=$( (ps -o pid=,stat=,args= -p "$(cat "$area"/*.pid | paste -sd ,)" || true) | awk '$2 !~ /^Z/')
[ -z "$left" ] || fail "processes of the tests are left: $left"
left=$(losetup -l -n -O NAME,BACK-FILE | awk -v area="$area/" 'index($2, area) == 1')
[ -z "$left" ] || fail "loop devices are left: $left"
left=$(findmnt -rn -o TARGET | awk -v area="$area/" 'index($0, area) == 1')
[ -z "$left" ] || fail "mounts are left: $left"
left=$(find "$area" -mindepth 1 -maxdepth 1 -type d)
[ -z "$left" ] || fail "the tests' folders are left: $left"
[ ! -e "$area/later.ran" ] || fail "a test started after run-tests was told to end"
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
