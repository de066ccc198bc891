#!/bin/bash
# Two runs of a script that builds a build folder or installs the packages, the second started
# while the first is at work, take turns: the second says once that it waits, naming the first
# run's process and its lock, and begins its work when the first has ended, saying so: a wait's
# message alone would name a process that has ended. Stand-ins first on PATH do the work (cmake;
# dpkg-query, apt-get and sudo): nothing is built or installed, and the lock is a file of this
# test's own.
#
# Usage: tests/scripts/locks-test.sh build|install-deps
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: locks-test.sh build|install-deps}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
export PATH=$work/bin:$PATH

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# PROGRAM [LINE]: a stand-in that does nothing but LINE, or else work of a second that it logs.
stand_in() {
  printf '#!/bin/bash\n%s\n' "${2:-echo begin >>$work/log; sleep 1; echo end >>$work/log}" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

case $case_name in
  build)
    # Each run configures (the stand-in makes no build.ninja), builds the console installer, the
    # graphical one and then the rest: four calls.
    stand_in cmake
    calls=4
    # A folder not made yet: the first run makes it.
    export BUILD_DIR=$work/build
    waiting="build: waiting for another build of $BUILD_DIR to finish"
    lock=$BUILD_DIR/.build.lock
    ;;
  install-deps)
    # No package is installed: each run updates the lists and installs, two calls.
    stand_in apt-get
    calls=2
    stand_in dpkg-query "exit 1"
    stand_in sudo 'exec "$@"'
    export TEVRA_INSTALL_DEPS_LOCK=$work/packages.lock
    # Where apt's and dpkg's locks would be: none is held.
    export TEVRA_INSTALL_DEPS_LOCK_ROOT=$work
    waiting="install-deps: waiting for another install-deps to finish"
    lock=$TEVRA_INSTALL_DEPS_LOCK
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

"$top/scripts/$case_name" >/dev/null 2>"$work/first.err" </dev/null &
first=$!
said="$waiting: process $first (bash $top/scripts/$case_name) holds $lock
$case_name: process $first has let go of $lock; going on"
for _ in $(seq 100); do
  if grep -qs begin "$work/log" || ! kill -0 "$first" 2>/dev/null; then break; fi
  sleep 0.1
done
grep -qs begin "$work/log" || fail "the first run did not begin its work: $(cat "$work/first.err")"
"$top/scripts/$case_name" >/dev/null 2>"$work/second.err" </dev/null &
second=$!
wait "$first" || fail "the first run failed: $(cat "$work/first.err")"
wait "$second" || fail "the second run failed: $(cat "$work/second.err")"

awk '/begin/ { if (++depth > 1) overlap = 1 } /end/ { depth-- } END { exit overlap }' "$work/log" ||
  fail "the runs worked at the same time: $(tr '\n' ' ' <"$work/log")"
[ "$(grep -c begin "$work/log")" -eq $((2 * calls)) ] || fail "not both runs worked: $(tr '\n' ' ' <"$work/log")"
[ ! -s "$work/first.err" ] || fail "the first run said: $(cat "$work/first.err")"
[ "$(cat "$work/second.err")" = "$said" ] || fail "the second run said [$(cat "$work/second.err")], want [$said]"
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
