#!/bin/bash
# Times the text front ends from their start to their first drawn screen on
# an 80 x 24 pseudo-terminal (bench/first_screen.py reads their output as it
# comes) and reports their peak memory:
#   console:   the console installer to its licence page; goals under 50 ms
#              and under 20 MB. It runs in the test environment with no disk
#              offered, so the settings page, built once the licence is
#              drawn, shows its disk-layout message over the licence; the time
#              to that message is printed too. It leaves through F10 and
#              "Shutdown computer", which only logs there.
#   boot menu: the boot menu to its drawn menu title; goal under 30 ms. It
#              leaves through F10 and "Power off", which only logs there.
# Each start is paired with a start of "echo" printing the awaited text the
# same way (the cost of starting a program there and of the measurement), in
# alternation; the time of a start is its difference to its pair. Prints the
# median and the spread of the differences and the load of the machine
# before and after the runs.
# Usage: bench/console_start.sh [BUILD_DIR] [PAIRS]   (default: build, 9)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-9}
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
console=$build/console/tevra-installer-console
launcher=$build/boot_menu/tevra-installer-launcher
for program in "$console" "$launcher"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build it first (ninja -C $build $(basename "$program"))" >&2
    exit 1
  fi
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (scripts/install-deps installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
measure() { "$repo/bench/first_screen.py" "$@"; }
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }'; }
run_env=(env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES= "TEVRA_INSTALLER_LOG_FILE=$work/log"
  LANG=C.UTF-8)

baseline() { measure --screen "I agree with license" -- echo "I agree with license" | field first; }

load_before=$(load_now)
console_ms=()
message_ms=()
console_kb=()
launcher_ms=()
launcher_kb=()
for ((run = 0; run < pairs; run++)); do
  base=$(baseline)
  line=$("${run_env[@]}" "$repo/bench/first_screen.py" --screen "I agree with license" \
    --then "Disks layout error" --keys Enter --keys F10 --keys Enter -- "$console" en_US)
  console_ms+=("$(awk -v a="$(field first <<<"$line")" -v b="$base" 'BEGIN { print a - b }')")
  message_ms+=("$(awk -v a="$(field "then" <<<"$line")" -v b="$base" 'BEGIN { print a - b }')")
  console_kb+=("$(field peak <<<"$line")")

  base=$(baseline)
  # The installer's title in English or in Russian (the configured default).
  line=$("${run_env[@]}" "$repo/bench/first_screen.py" --screen "TevraLinux installer" \
    --screen "Установщик TevraLinux" --keys F10 --keys Enter -- "$launcher")
  launcher_ms+=("$(awk -v a="$(field first <<<"$line")" -v b="$base" 'BEGIN { print a - b }')")
  launcher_kb+=("$(field peak <<<"$line")")
done

# report NAME GOAL DIFFERENCES...
report() {
  local name=$1 goal=$2
  shift 2
  printf '%-38s median %6.1f ms  spread %s ms  (pairs %d; goal %s)\n' "$name" \
    "$(median "$@")" "$(spread %.1f "$@")" "$pairs" "$goal"
}
peak_mb() { printf '%s\n' "$@" | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
report "console: start to the licence" "under 50 ms" "${console_ms[@]}"
report "console: start to the layout message" "none" "${message_ms[@]}"
echo "console: peak memory $(peak_mb "${console_kb[@]}") MB, the largest of the runs (goal under 20 MB)"
report "boot menu: start to the menu" "under 30 ms" "${launcher_ms[@]}"
echo "boot menu: peak memory $(peak_mb "${launcher_kb[@]}") MB, the largest of the runs"
report_load "$load_before"
