#!/bin/bash
# The one-test example of README.md and of docs/running.md works as written: the tests that its
# "ctest -R" line selects in the build folder are tests of the program its "scripts/build TARGET"
# line builds, and there are some. Skipped where that program is not built.
#
# Usage: tests/scripts/one-test-example-test.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
top=${1:?usage: one-test-example-test.sh SOURCE-FOLDER BUILD-FOLDER}
build=${2:?usage: one-test-example-test.sh SOURCE-FOLDER BUILD-FOLDER}
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for doc in README.md docs/running.md; do
  target=$(sed -n 's/^ *scripts\/build \([A-Za-z0-9_-]*\) && cd build$/\1/p' "$top/$doc")
  regex=$(sed -n 's/^ *ctest -R \([^ ]*\) --output-on-failure.*/\1/p' "$top/$doc" | sort -u)
  if [ "$(wc -w <<<"$target")" -ne 1 ] || [ "$(wc -w <<<"$regex")" -ne 1 ]; then
    fail "$doc: want one \"scripts/build TARGET && cd build\" and one \"ctest -R NAME\"," \
      "found [$target] and [$regex]"
    continue
  fi
  if [ -z "$(find "$build" -type f -name "$target" -perm -u+x -print -quit)" ]; then
    echo "skipped: $target is not built in $build"
    exit 77
  fi
  programs=$(ctest --test-dir "$build" -N -V -R "$regex" |
    sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u)
  [ -n "$programs" ] || fail "$doc: ctest -R $regex selects no test in $build"
  while read -r program; do
    [ -z "$program" ] || [ "${program##*/}" = "$target" ] ||
      fail "$doc: ctest -R $regex selects tests of $program, which scripts/build $target does not build"
  done <<<"$programs"
done
[ "$failures" -eq 0 ] || exit 1
echo passed
