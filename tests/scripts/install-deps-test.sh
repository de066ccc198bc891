#!/bin/bash
# scripts/install-deps beside other users of the package system, with stand-ins first on PATH
# (dpkg-query finds nothing installed, apt-get logs its calls, sudo runs its command): nothing is
# installed, and apt's and dpkg's locks are files of this test's own, held with fcntl as apt and
# dpkg hold them.
#   - While another program holds a lock that apt-get update or apt-get install takes, that call
#     waits for it, saying so once; a call that lost the lock to another program at its start is
#     made again once the lock is free, also where that program let go of it before the script
#     looked; a call that failed for anything else is not made again.
#   - The script's own lock file is refused, before it is opened, when it is not a plain file of
#     the expected owner, saying what it is.
#
# Usage: tests/scripts/install-deps-test.sh CASE (see the cases below)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: install-deps-test.sh CASE}
work=$(mktemp -d)
holders=()
cleanup() {
  [ ! -e "$work/holder" ] || holders+=("$(cat "$work/holder")")
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/root/var/lib/dpkg" "$work/root/var/lib/apt/lists" \
  "$work/root/var/cache/apt/archives"
export PATH=$work/bin:$PATH TEVRA_INSTALL_DEPS_LOCK_ROOT=$work/root WORK=$work
export TEVRA_INSTALL_DEPS_LOCK=$work/install-deps.lock
printf '#!/bin/bash\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/bash\nexec "$@"\n' >"$work/bin/sudo"
# apt-get logs "update" or "install". With $work/race, its first "install" finds that another
# program took dpkg's lock as it started, and fails as apt-get does, naming the lock: a program
# that holds it until the test ends it (its process in $work/holder) for "held", one that has
# let go of it again for "let-go". With $work/broken, "install" fails for another reason.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
for command; do case $command in update | install) break ;; esac; done
echo "$command" >>"$WORK/log"
lock=$WORK/root/var/lib/dpkg/lock-frontend
if [ "$command" = install ] && [ -e "$WORK/race" ]; then
  race=$(cat "$WORK/race")
  rm "$WORK/race"
  if [ "$race" = held ]; then
    "$WORK/bin/hold" "$lock" 600 </dev/null >/dev/null 2>&1 &
    echo $! >"$WORK/holder"
    until [ -e "$lock.held" ]; do sleep 0.05; done
  else
    "$WORK/bin/hold" "$lock" 0
  fi
  echo "E: Could not get lock $lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ "$command" = install ] && [ -e "$WORK/broken" ]; then
  echo "E: Unable to locate package tevra-no-such-package" >&2
  exit 100
fi
EOF
# hold FILE SECONDS [ofd]: holds an fcntl lock on FILE for SECONDS, and marks FILE.held once it
# does; with "ofd" the lock of an open file description, as apt and dpkg take theirs, which
# /proc/locks lists without its holder.
cat >"$work/bin/hold" <<'EOF'
#!/usr/bin/python3
import fcntl, pathlib, struct, sys, time
with open(sys.argv[1], "a") as f:
    if sys.argv[3:] == ["ofd"]:
        fcntl.fcntl(f, fcntl.F_OFD_SETLKW, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
    else:
        fcntl.lockf(f, fcntl.LOCK_EX)
    pathlib.Path(sys.argv[1] + ".held").touch()
    time.sleep(float(sys.argv[2]))
EOF
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
calls() { tr '\n' ' ' 2>/dev/null <"$work/log" | sed 's/ $//' || true; }
run() { timeout 50 "$top/scripts/install-deps" >/dev/null 2>"$work/err" </dev/null; }

# held LOCK CALLS-BEFORE [ofd]: another program holds LOCK (under the lock root), with the lock of
# an open file description when "ofd" is given; the script must name that program, make the
# apt-get calls CALLS-BEFORE and no other until the lock is free, then the rest.
held() {
  local lock=$work/root/$1 before=$2 status=0 pid
  "$work/bin/hold" "$lock" 60 ${3:+"$3"} &
  pid=$!
  holders+=("$pid")
  until [ -e "$lock.held" ]; do sleep 0.05; done
  "$top/scripts/install-deps" >/dev/null 2>"$work/err" </dev/null &
  local script=$!
  for _ in $(seq 100); do
    [ -s "$work/err" ] && break
    sleep 0.1
  done
  sleep 0.5
  [ "$(calls)" = "$before" ] || fail "with $1 held, apt-get was called for [$(calls)], want [$before]"
  grep -qF "process $pid (/usr/bin/python3 $work/bin/hold $lock 60${3:+ $3}) holds $lock" \
    "$work/err" ||
    fail "the script did not name the lock's holder: $(cat "$work/err")"
  kill "$pid"
  wait "$script" || status=$?
  [ "$status" -eq 0 ] || fail "the script failed ($status): $(cat "$work/err")"
  [ "$(calls)" = "update install" ] || fail "apt-get was called for [$(calls)] in all"
  [ "$(wc -l <"$work/err")" -eq 1 ] ||
    fail "the script said [$(cat "$work/err")], want one line that it waits"
}

# refused LOCK-FILE-KIND TEXT: the script's lock file is made a thing of LOCK-FILE-KIND; the script
# must refuse it, naming it as TEXT, call no apt-get and change nothing there.
refused() {
  local lock=$TEVRA_INSTALL_DEPS_LOCK status=0
  case $1 in
    link) ln -s "$work/elsewhere" "$lock" ;;
    pipe) mkfifo "$lock" ;;
    folder) mkdir "$lock" ;;
    other-owner) : >"$lock" && chown 4242 "$lock" ;;
  esac
  run || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    fail "the script did not refuse $2 (status $status)"
  fi
  grep -qF "refusing the lock file $lock: $2" "$work/err" ||
    fail "the script said [$(cat "$work/err")], want it to refuse $2"
  [ ! -e "$work/log" ] || fail "apt-get was called: $(calls)"
  [ ! -e "$work/elsewhere" ] || fail "the link's target was made"
}

case $case_name in
  lists-lock) held var/lib/apt/lists/lock "" ;;
  frontend-lock) held var/lib/dpkg/lock-frontend update ;;
  dpkg-lock) held var/lib/dpkg/lock update ;;
  archives-lock) held var/cache/apt/archives/lock update ;;
  open-file-lock) held var/lib/dpkg/lock-frontend update ofd ;;
  lock-taken-at-start)
    # The lock is let go once the script has said that it waits for it.
    echo held >"$work/race"
    "$top/scripts/install-deps" >/dev/null 2>"$work/err" </dev/null &
    script=$!
    for _ in $(seq 600); do
      grep -qF "waiting for another program" "$work/err" && break
      kill -0 "$script" 2>/dev/null || break
      sleep 0.1
    done
    holder=$(cat "$work/holder")
    grep -qF "waiting for another program to finish with the packages: process $holder" \
      "$work/err" || fail "the script did not say that it waits for $holder: $(cat "$work/err")"
    kill "$holder"
    status=0
    wait "$script" || status=$?
    [ "$status" -eq 0 ] || fail "the script failed ($status): $(cat "$work/err")"
    [ "$(calls)" = "update install install" ] || fail "apt-get was called for [$(calls)]"
    ;;
  lock-let-go-at-start)
    echo let-go >"$work/race"
    status=0
    run || status=$?
    lock=$work/root/var/lib/dpkg/lock-frontend
    [ "$status" -eq 0 ] || fail "the script failed ($status): $(cat "$work/err")"
    [ "$(calls)" = "update install install" ] || fail "apt-get was called for [$(calls)]"
    grep -qF "another program held $lock as apt-get started, and has let go of it; trying again" \
      "$work/err" || fail "the script did not say that it tries again: $(cat "$work/err")"
    ;;
  other-failure)
    touch "$work/broken"
    status=0
    run || status=$?
    [ "$status" -eq 100 ] || fail "the script ended with $status, want apt-get's 100"
    [ "$(calls)" = "update install" ] || fail "apt-get was called for [$(calls)]"
    grep -qF "E: Unable to locate package tevra-no-such-package" "$work/err" ||
      fail "apt-get's words did not reach the terminal: $(cat "$work/err")"
    ;;
  symbolic-link) refused link "a symbolic link" ;;
  named-pipe) refused pipe "a named pipe" ;;
  folder) refused folder "not a plain file" ;;
  other-owner)
    # Run as root, the script takes only a lock file of root's.
    if [ "$(id -u)" -ne 0 ]; then
      echo "skipped: needs root to give the lock file another owner"
      exit 77
    fi
    refused other-owner "owned by uid 4242"
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
