#!/bin/bash
# A build of named targets started while a build of everything is at work goes on, without building,
# once that build has built all of them, and not before; it waits for the end of that build when
# it names a target built later, and takes no note left by a build that has ended for one at work.
# A stand-in cmake first on PATH logs each build it is asked for: the named targets take a second,
# the rest until the test says so.
#
# Usage: tests/scripts/build-targets-test.sh installers|other-target|ended-build
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: build-targets-test.sh installers|other-target|ended-build}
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
cat >"$work/bin/cmake" <<'EOF'
#!/bin/bash
# Configuring does nothing; "--build DIR --parallel N [--target T...]" is logged.
[ "$1" = --build ] || exit 0
shift 4
what=all
[ "${1:-}" != --target ] || { shift; what="$*"; }
echo "$WHO begins $what" >>"$WORK/log"
if [ "$what" = all ]; then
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
first=(tevra-installer-console tevra-installer-qt tevra_translations tevra_qt_translations)

case $case_name in
  installers)
    WHO=full "$top/scripts/build" >/dev/null 2>"$work/full.err" </dev/null &
    pids+=($!)
    wait_for_line "full begins ${first[*]}"
    # Started while the installers are being built: it waits for them, not for the rest.
    start_named tevra-installer-console tevra_translations
    wait_for_line "full begins all"
    status=$(named_status)
    [ "$status" = 0 ] || fail "the named build did not end while the rest was built ($status):" \
      "$(log) $(cat "$work/named.err")"
    ! grep -q "^named begins" "$work/log" || fail "the named build built: $(log)"
    before "full ends ${first[*]}" "named ended 0" ||
      fail "the named build went on before the installers were built: $(log)"
    ! before "full ends all" "named ended 0" || fail "the named build waited for the rest: $(log)"
    [ "$(wc -l <"$work/named.err")" -eq 2 ] ||
      fail "the named build said [$(cat "$work/named.err")], want that it waits and that it goes on"
    ;;
  other-target)
    WHO=full "$top/scripts/build" >/dev/null 2>"$work/full.err" </dev/null &
    pids+=($!)
    wait_for_line "full begins all"
    start_named tevra-installer-console core_tests
    [ "$(named_status)" = running ] || fail "the named build did not wait for core_tests: $(log)"
    touch "$work/release"
    [ "$(named_status)" = 0 ] || fail "the named build failed: $(cat "$work/named.err")"
    grep -qxF "named begins tevra-installer-console core_tests" "$work/log" ||
      fail "the named build did not build its targets: $(log)"
    ;;
  ended-build)
    # The note of a build that has ended, and another build at work that has built nothing.
    mkdir -p "$BUILD_DIR"
    printf '%s\n' "${first[@]}" >"$BUILD_DIR/.built-first"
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
