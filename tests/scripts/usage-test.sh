#!/bin/bash
# The set-up scripts asked for their usage print it and do nothing else; a word they do not take
# ends them at once, before they do anything. Stand-ins first on PATH note every program the
# script would run (the package tools, the build, the tests, the format check and the drawing of
# pictures), so nothing runs for real.
#
# Usage: tests/scripts/usage-test.sh run-tests|install-deps|build|check-format|make-pictures|run-fuzzers
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
script=${1:?usage: usage-test.sh run-tests|install-deps|build|check-format|make-pictures|run-fuzzers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for program in dpkg-query apt-get sudo cmake ctest clang-format git flock convert; do
  printf '#!/bin/bash\necho "%s $*" >>"%s/ran"\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
export PATH=$work/bin:$PATH BUILD_DIR=$work/build TEVRA_INSTALL_DEPS_LOCK=$work/lock
export TEVRA_INSTALL_DEPS_LOCK_ROOT=$work

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# run WORD...: the script with WORDs; sets status and ran (what it started, one line each).
run() {
  rm -f "$work/ran"
  status=0
  timeout 20 "$top/scripts/$script" "$@" >"$work/out" 2>&1 </dev/null || status=$?
  ran=$(cat "$work/ran" 2>/dev/null || true)
}

for help in --help -h; do
  run "$help"
  [ "$status" -eq 0 ] || fail "$help ended with $status: $(cat "$work/out")"
  grep -qF "scripts/$script --help" "$work/out" || fail "$help printed: $(cat "$work/out")"
  [ -z "$ran" ] || fail "$help ran: $ran"
done
[ ! -e "$work/build" ] || fail "--help made the build folder"

# WORD|WHAT THE SCRIPT SAYS
while IFS='|' read -r word said; do
  run "$word"
  [ "$status" -eq 2 ] || fail "[$word] ended with $status: $(cat "$work/out")"
  [ "$(cat "$work/out")" = "$script: $said; see $top/scripts/$script --help" ] ||
    fail "[$word] was told as: $(cat "$work/out")"
  [ -z "$ran" ] || fail "[$word] ran: $ran"
done <<WORDS
--halp|unknown option '--halp'
-x|unknown option '-x'
|unknown argument ''
WORDS
# Only the build takes words: the names of targets.
if [ "$script" != build ]; then
  run all
  if [ "$status" -ne 2 ] || [ -n "$ran" ]; then
    fail "[all] ended with $status, ran: $ran"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "passed: $script"
