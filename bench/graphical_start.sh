#!/bin/bash
# Times the graphical installer from its start to its first mapped window on
# an X server (Xvfb) against Calamares started and timed the same way, in
# alternation (ours, theirs, ours, ...), and prints the medians, their ratio
# (ours / theirs; target at most 0.5) and the peak memory (maximum resident
# set size, from GNU time) of both. Calamares is the Debian package calamares
# with the settings Debian ships for it (calamares-settings-debian): the
# package alone refuses to start without settings. Each program is closed
# once its window has been seen.
# A window counts as mapped when "xdotool search --onlyvisible" finds a window
# of the program's class; the search is repeated every 10 ms, because
# "xdotool search --sync" itself looks only every half second.
# Our installer runs in the test environment against a loop device over a
# sparse image that this script creates, attaches and detaches again.
# Needs root; installs xvfb, xdotool, time, calamares and
# calamares-settings-debian when they are missing.
# Usage: bench/graphical_start.sh [BUILD_DIR] [RUNS]   (default: build, 5)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
runs=${2:-5}
ours=$build/graphical/tevra-installer-qt
if [ ! -x "$ours" ]; then
  echo "missing $ours: build it first (scripts/build)" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  echo "needs root (loop device, and Calamares runs as root)" >&2
  exit 1
fi

needed=()
command -v Xvfb >/dev/null || needed+=(xvfb)
command -v xdotool >/dev/null || needed+=(xdotool)
[ -x /usr/bin/time ] || needed+=(time)
command -v calamares >/dev/null || needed+=(calamares)
dpkg-query -W -f='${db:Status-Status}' calamares-settings-debian 2>/dev/null | grep -qx installed ||
  needed+=(calamares-settings-debian)
if [ "${#needed[@]}" -gt 0 ]; then
  echo "installing ${needed[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-start-bench-XXXXXX")
xvfb_pid=
loop=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$loop" ] && losetup --detach "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our own X server; -displayfd picks a free display number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb

truncate -s 20G "$work/disk.img"
loop=$(losetup --find --show "$work/disk.img")

now_ns() { date +%s%N; }

# Starts a program under GNU time, waits (at most 60 s) for a mapped window of
# the given class, then closes the program. Prints "milliseconds peak-KiB
# window-name".
measure() {
  local class=$1
  shift
  local start end window="" pid child
  start=$(now_ns)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/program.log" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do
    window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  end=$(now_ns)
  local name=""
  [ -n "$window" ] && name=$(xdotool getwindowname "$window" 2>/dev/null || true)
  child=$(pgrep -P "$pid" | head -n 1 || true)
  [ -n "$child" ] && kill "$child" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$window" ]; then
    echo "no window of class $class appeared: $*" >&2
    tail -n 20 "$work/program.log" >&2
    exit 1
  fi
  local peak
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  echo "$(((end - start) / 1000000)) $peak $name"
}

run_ours() {
  measure tevra-installer-qt env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES="$loop" \
    TEVRA_INSTALLER_LOG_FILE="$work/installer.log" "$ours"
}
run_theirs() {
  measure calamares calamares
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

our_ms=()
our_kib=()
their_ms=()
their_kib=()
for run in $(seq "$runs"); do
  read -r ms kib name < <(run_ours)
  our_ms+=("$ms")
  our_kib+=("$kib")
  echo "run $run: tevra-installer-qt $ms ms, $((kib / 1024)) MiB peak (window \"$name\")"
  read -r ms kib name < <(run_theirs)
  their_ms+=("$ms")
  their_kib+=("$kib")
  echo "run $run: calamares $ms ms, $((kib / 1024)) MiB peak (window \"$name\")"
done

o=$(median "${our_ms[@]}")
t=$(median "${their_ms[@]}")
ok=$(median "${our_kib[@]}")
tk=$(median "${their_kib[@]}")
printf 'median start to first window: tevra-installer-qt %s ms, calamares %s ms, ratio %.3f (target <= 0.5)\n' \
  "$o" "$t" "$(awk -v o="$o" -v t="$t" 'BEGIN { print o / t }')"
printf 'median peak memory: tevra-installer-qt %.1f MiB, calamares %.1f MiB\n' \
  "$(awk -v k="$ok" 'BEGIN { print k / 1024 }')" "$(awk -v k="$tk" 'BEGIN { print k / 1024 }')"
