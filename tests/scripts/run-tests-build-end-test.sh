#!/bin/bash
# scripts/run-tests ended while it builds: by Ctrl-C in its terminal (a tmux pane), or by SIGTERM or
# SIGHUP sent to run-tests alone, as a process manager or a CI runner sends them. The build is a
# real cmake --build running a real ninja, over a project of two "compilers" that work until they
# are ended, each in a process group of ninja's as compilers run. When run-tests has ended, by the
# signal, nothing that was at work under it is left: not scripts/build, cmake, ninja nor the
# compilers, and no test was started. Stand-ins first on PATH keep the rest of run-tests off the
# machine: every package is installed, the format is not checked, the installer's project is not
# configured and its build is the one of the small project; ctest only notes that it ran.
#
# Usage: tests/scripts/run-tests-build-end-test.sh interrupt|terminate|hangup
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: run-tests-build-end-test.sh interrupt|terminate|hangup}
command -v tmux >/dev/null || { echo "skipped: needs tmux"; exit 77; }
command -v ninja >/dev/null || { echo "skipped: needs ninja"; exit 77; }
real_cmake=$(command -v cmake)

work=$(mktemp -d)
pane=tevra-run-tests-build-end-test-$$
# stat_words PID: what the kernel says of process PID after its name, its state first; nothing once
# it has gone.
stat_words() { sed 's/^[^(]*(.*) //' "/proc/$1/stat" 2>/dev/null || true; }
# start PID: when process PID started (clock ticks after the machine's start), which tells it from a
# later process given the same number. state PID: Z when it has ended and its parent has not yet
# looked.
start() { stat_words "$1" | awk '{ print $20 }'; }
state() { stat_words "$1" | awk '{ print $1 }'; }
# at_work PID START: whether the process PID that started at START is at work.
at_work() {
  [ -n "$2" ] && [ "$(start "$1")" = "$2" ] && [ "$(state "$1")" != Z ]
}
# The processes under run-tests when it was signalled, "PID START ARGS" a line.
seen=
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  trap '' INT TERM HUP
  local pid started _ still=
  # What a run-tests that failed to end them left, or that is still at work after a failure here.
  [ ! -s "$work/run-tests.pid" ] || still=$(under "$(cat "$work/run-tests.pid")")
  tmux -L "$pane" kill-server 2>/dev/null || true
  while read -r pid started _; do
    if [ -n "$pid" ] && at_work "$pid" "$started"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done <<<"$seen
$still"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir "$work/bin" "$work/project" "$work/marks"

# A compiler that works until a signal ends it, and notes that one did: one killed once run-tests
# had waited for it in vain notes nothing.
cat >"$work/compiler.sh" <<'COMPILER'
#!/bin/bash
trap 'echo ended >"$1.ended"; kill "$worker" 2>/dev/null; exit 143' INT TERM HUP
sleep 600 &
worker=$!
echo $$ >"$1.pid"
# run-tests signals the worker too, and may reach it before this script: on a busy machine the
# script would then end as its worker ended, unsignalled. Only a signal to the script ends it.
while :; do
  wait "$worker"
  sleep 600 &
  worker=$!
done
COMPILER
cat >"$work/project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(build_end_test NONE)
foreach(name first second)
  add_custom_command(OUTPUT \${name}.o COMMAND bash $work/compiler.sh $work/marks/\${name})
endforeach()
add_custom_target(objects ALL DEPENDS first.o second.o)
PROJECT
"$real_cmake" -S "$work/project" -B "$work/project-build" -G Ninja >"$work/cmake.out" 2>&1 ||
  { echo "FAILED: the small project was not configured: $(cat "$work/cmake.out")" >&2; exit 1; }

stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in dpkg-query 'echo installed'
stand_in clang-format ':'
# scripts/build configures (nothing to do here) and builds: the small project, as cmake builds.
stand_in cmake "[ \"\$1\" != --build ] || exec $real_cmake --build $work/project-build --parallel 2"
stand_in ctest "touch $work/ctest.ran"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# wait_for FILE: waits up to 60 s for FILE to exist.
wait_for() {
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 did not appear: $(tmux -L "$pane" capture-pane -p -t test 2>/dev/null)"
  return 1
}
# under PID: the processes under process PID, "PID START ARGS" a line.
under() {
  local pid
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END {
      mark[top] = 1
      do {
        changed = 0
        for (p in parent) if (!(p in mark) && (parent[p] in mark)) { mark[p] = 1; changed = 1 }
      } while (changed)
      for (p in mark) if (p != top) print p
    }' | while read -r pid; do
    echo "$pid $(start "$pid") $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

tmux -L "$pane" new-session -d -s test -x 120 -y 30 "bash --norc --noprofile -i"
tmux -L "$pane" send-keys -t test -l "export PATH=$work/bin:\$PATH BUILD_DIR=$work/build \
TEVRA_INSTALL_DEPS_LOCK=$work/install-deps.lock TEVRA_INSTALL_DEPS_LOCK_ROOT=$work; \
bash -c 'echo \$\$ >$work/run-tests.pid; exec $top/scripts/run-tests'"
tmux -L "$pane" send-keys -t test Enter
wait_for "$work/marks/first.pid" && wait_for "$work/marks/second.pid" || exit 1
run_tests=$(cat "$work/run-tests.pid")
run_tests_start=$(start "$run_tests")
seen=$(under "$run_tests")
# The build is what it stands for: ninja and its two compilers under cmake under scripts/build.
for what in "$top/scripts/build" "$real_cmake --build" "ninja" "sleep 600"; do
  grep -qF -- "$what" <<<"$seen" ||
    fail "no '$what' under run-tests as it builds: $(paste -sd ';' <<<"$seen")"
done
[ "$(grep -c 'sleep 600' <<<"$seen")" -eq 2 ] || fail "not both compilers at work: $seen"
[ "$failures" -eq 0 ] || exit 1

case $case_name in
  interrupt) tmux -L "$pane" send-keys -t test C-c; want=130 ;;
  terminate) kill -TERM "$run_tests"; want=143 ;;
  hangup) kill -HUP "$run_tests"; want=129 ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ] && at_work "$run_tests" "$run_tests_start"; do
  sleep 0.1
done
if at_work "$run_tests" "$run_tests_start"; then
  fail "run-tests still runs 60 s after $case_name"
else
  # As the shell saw it end: 128 and the signal's number.
  tmux -L "$pane" send-keys -t test -l "echo \$? >$work/status"
  tmux -L "$pane" send-keys -t test Enter
  if wait_for "$work/status" && [ "$(cat "$work/status")" != "$want" ]; then
    fail "run-tests ended with $(cat "$work/status"), want $want:" \
      "$(tmux -L "$pane" capture-pane -p -t test | grep -v '^$')"
  fi
fi

# A compiler's own child may outlive it by the moment its signal takes to arrive: on a busy machine
# the interrupted ninja is gone, and the compiler with it, before the child has ended.
left_at_work() {
  local pid started args left=
  while read -r pid started args; do
    if at_work "$pid" "$started"; then left+="$pid $args; "; fi
  done <<<"$seen"
  echo "$left"
}
deadline=$((SECONDS + 10))
while left=$(left_at_work) && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.2
done
[ -z "$left" ] || fail "processes of the build are left: $left"
for name in first second; do
  [ -e "$work/marks/$name.ended" ] || fail "the $name compiler was not ended by a signal"
done
[ ! -e "$work/ctest.ran" ] || fail "the tests were started after run-tests was told to end"
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
