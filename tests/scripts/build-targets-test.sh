#!/bin/bash
# A build of named targets started while another build is at work goes on, without building, once
# that build has built all of them, and not before: beside a build of everything, and beside the
# build of a run-installer --graphical, which builds the console installer first. It waits for
# the end of that build when it names a target built later, then says so and builds, and takes no
# note left by a build that has ended for one at work. A stand-in cmake first on PATH logs each
# build it is asked for: each takes a second, but the one of the targets in $WORK/hold (or of
# everything) lasts until the test says so.
#
# Usage: tests/scripts/build-targets-test.sh installers|graphical|other-target|ended-build
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: build-targets-test.sh installers|graphical|other-target|ended-build}
work=$(mktemp -d)
pids=()
cleanup() {
  touch "$work/release"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bin"
export PATH=$work/bin:$PATH BUILD_DIR=$work/build WORK=$work
echo all >"$work/hold"
cat >"$work/bin/cmake" <<'EOF'
#!/bin/bash
# Configuring does nothing; "--build DIR --parallel N [--target T...]" is logged.
[ "$1" = --build ] || exit 0
shift 4
what=all
[ "${1:-}" != --target ] || { shift; what="$*"; }
echo "$WHO begins $what" >>"$WORK/log"
if [ "$what" = "$(cat "$WORK/hold")" ]; then
  for _ in $(seq 300); do [ -e "$WORK/release" ] && break; sleep 0.1; done
else
  sleep 1
fi
echo "$WHO ends $what" >>"$WORK/log"
EOF
chmod +x "$work/bin/cmake"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
log() { tr '\n' ';' <"$work/log" 2>/dev/null || true; }
# wait_for_line TEXT: up to 10 s for the log to hold the line TEXT.
wait_for_line() {
  for _ in $(seq 100); do
    grep -qsxF "$1" "$work/log" && return 0
    sleep 0.1
  done
  fail "no \"$1\" in the log: $(log)"
  return 1
}
# The named build: its end is logged with its status.
start_named() {
  (
    status=0
    WHO=named "$top/scripts/build" "$@" >/dev/null 2>"$work/named.err" </dev/null || status=$?
    echo "named ended $status" >>"$work/log"
  ) &
  pids+=($!)
}
# The status the named build ended with, or "running" when it has not ended within 5 s.
named_status() {
  for _ in $(seq 50); do
    grep -s "^named ended" "$work/log" | cut -d' ' -f3 | grep . && return
    sleep 0.1
  done
  echo running
}
# before LINE1 LINE2: whether the log holds LINE1 before LINE2.
before() {
  awk -v a="$1" -v b="$2" '$0 == a { seen = 1 } $0 == b { exit !seen } END { exit !seen }' "$work/log"
}
console=(tevra-installer-console tevra_translations)
graphical=(tevra-installer-qt tevra_qt_translations)
# went_on_while WHO STAGE: the named build ended well, without building, once the build WHO had
# built the console installer and while it built STAGE; it said that it waits and that it goes on.
went_on_while() {
  local status
  wait_for_line "$1 begins $2"
  status=$(named_status)
  [ "$status" = 0 ] || fail "the named build did not end while $2 was built ($status):" \
    "$(log) $(cat "$work/named.err")"
  ! grep -q "^named begins" "$work/log" || fail "the named build built: $(log)"
  before "$1 ends ${console[*]}" "named ended 0" ||
    fail "the named build went on before the console installer was built: $(log)"
  ! before "$1 ends $2" "named ended 0" || fail "the named build waited for $2: $(log)"
  [ "$(sed -n 2p "$work/named.err")" = \
    "build: ${console[*]} built by the other build of $BUILD_DIR, which goes on with the rest" ] ||
    fail "the named build said [$(cat "$work/named.err")], want that it waits and that it goes on"
}

case $case_name in
  installers)
    WHO=full "$top/scripts/build" >/dev/null 2>"$work/full.err" </dev/null &
    pids+=($!)
    wait_for_line "full begins ${console[*]}"
    # Started while the console installer is being built: it waits for it, not for the rest.
    start_named "${console[@]}"
    went_on_while full all
    ! before "full begins ${graphical[*]}" "full begins ${console[*]}" ||
      fail "the graphical installer was built before the console one: $(log)"
    ;;
  graphical)
    # As run-installer --graphical names them, the console installer's targets first.
    echo "${graphical[*]}" >"$work/hold"
    WHO=graphical "$top/scripts/build" "${graphical[@]}" "${console[@]}" >/dev/null \
      2>"$work/graphical.err" </dev/null &
    pids+=($!)
    wait_for_line "graphical begins ${console[*]}"
    start_named "${console[@]}"
    went_on_while graphical "${graphical[*]}"
    ;;
  other-target)
    WHO=full "$top/scripts/build" >/dev/null 2>"$work/full.err" </dev/null &
    full=$!
    pids+=("$full")
    wait_for_line "full begins all"
    start_named tevra-installer-console core_tests
    [ "$(named_status)" = running ] || fail "the named build did not wait for core_tests: $(log)"
    touch "$work/release"
    [ "$(named_status)" = 0 ] || fail "the named build failed: $(cat "$work/named.err")"
    if ! grep -qxF "named begins tevra-installer-console" "$work/log" ||
      ! grep -qxF "named begins core_tests" "$work/log"; then
      fail "the named build did not build its targets: $(log)"
    fi
    # Without its last line, what the wait said would name the process of the build that ended.
    [ "$(sed -n 2p "$work/named.err")" = "build: the other build of $BUILD_DIR has ended\
 (process $full); building tevra-installer-console core_tests" ] ||
      fail "the named build said [$(cat "$work/named.err")], want that the other build ended"
    ;;
  ended-build)
    # The note of a build that has ended, and another build at work that has built nothing.
    mkdir -p "$BUILD_DIR"
    printf '%s\n' "${console[@]}" "${graphical[@]}" >"$BUILD_DIR/.built"
    flock "$BUILD_DIR/.build.lock" sh -c "until [ -e '$work/release' ]; do sleep 0.1; done" &
    pids+=($!)
    for _ in $(seq 50); do
      flock -n "$BUILD_DIR/.build.lock" true || break
      sleep 0.1
    done
    start_named tevra-installer-console
    [ "$(named_status)" = running ] ||
      fail "the named build took an old note: $(cat "$work/named.err")"
    touch "$work/release"
    [ "$(named_status)" = 0 ] || fail "the named build failed: $(cat "$work/named.err")"
    grep -qxF "named begins tevra-installer-console" "$work/log" ||
      fail "the named build did not build its target: $(log)"
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
