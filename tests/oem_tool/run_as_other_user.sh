#!/bin/sh
# Runs the check program as an ordinary user (as root through setpriv, else as
# the caller) and expects the root refusal box, no window and status 0.
set -u
if [ "$(id -u)" = 0 ]; then
  as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
  if ! $as_nobody "$1" --can-run 2>/dev/null; then
    echo "skipped: the build folder cannot be reached by uid 65534"
    exit 77
  fi
  out=$($as_nobody "$1")
else
  out=$("$1")
fi
status=$?
printf '%s\n' "$out"
[ "$status" = 0 ] || { echo "exit status $status, expected 0"; exit 1; }
[ "$out" = "box: Unprivileged user" ] || { echo "expected only the refusal box"; exit 1; }
