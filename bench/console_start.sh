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
# Each start is paired with a start of a program that only prints the awaited
# text (bench/print_and_wait.cpp: the cost of starting a program there and of
# the measurement), in alternation; the time of a start is its difference to
# its pair. The same holds for the processor time each program had used when
# its screen showed: on a busy machine the elapsed times spread widely, and
# the processor time tells what they would be on a quiet one. Prints the
# median and the spread of the differences and the load of the machine before
# and after the runs.
# Usage: bench/console_start.sh [BUILD_DIR] [PAIRS]   (default: build, 9)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-9}
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
console=$build/console/tevra-installer-console
launcher=$build/boot_menu/tevra-installer-launcher
yardstick=$build/bench/print_and_wait
for program in "$console" "$launcher" "$yardstick"; do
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

baseline_line() { measure --screen "I agree with license" --keys Enter -- "$yardstick" "I agree with license"; }

# less NAME LINE BASE_LINE: the field NAME of LINE less that of BASE_LINE.
less() { awk -v a="$(field "$1" <<<"$2")" -v b="$(field "$1" <<<"$3")" 'BEGIN { print a - b }'; }

load_before=$(load_now)
console_ms=()
console_cpu=()
message_ms=()
console_kb=()
launcher_ms=()
launcher_cpu=()
launcher_kb=()
for ((run = 0; run < pairs; run++)); do
  base=$(baseline_line)
  line=$("${run_env[@]}" "$repo/bench/first_screen.py" --screen "I agree with license" \
    --then "Disks layout error" --keys Enter --keys F10 --keys Enter -- "$console" en_US)
  console_ms+=("$(less first "$line" "$base")")
  console_cpu+=("$(less cpu "$line" "$base")")
  message_ms+=("$(awk -v a="$(field "then" <<<"$line")" -v b="$(field first <<<"$base")" \
    'BEGIN { print a - b }')")
  console_kb+=("$(field peak <<<"$line")")

  base=$(baseline_line)
  # The installer's title in English or in Russian (the configured default).
  line=$("${run_env[@]}" "$repo/bench/first_screen.py" --screen "TevraLinux installer" \
    --screen "Установщик TevraLinux" --keys F10 --keys Enter -- "$launcher")
  launcher_ms+=("$(less first "$line" "$base")")
  launcher_cpu+=("$(less cpu "$line" "$base")")
  launcher_kb+=("$(field peak <<<"$line")")
done

# report NAME GOAL DIFFERENCES...
report() {
  local name=$1 goal=$2
  shift 2
  printf '%-40s median %6.1f ms  spread %s ms  (pairs %d; goal %s)\n' "$name" \
    "$(median "$@")" "$(spread %.1f "$@")" "$pairs" "$goal"
}
peak_mb() { printf '%s\n' "$@" | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
report "console: start to the licence" "under 50 ms" "${console_ms[@]}"
report "console: processor time to the licence" "none" "${console_cpu[@]}"
report "console: start to the layout message" "none" "${message_ms[@]}"
echo "console: peak memory $(peak_mb "${console_kb[@]}") MB, the largest of the runs (goal under 20 MB)"
report "boot menu: start to the menu" "under 30 ms" "${launcher_ms[@]}"
report "boot menu: processor time to the menu" "none" "${launcher_cpu[@]}"
echo "boot menu: peak memory $(peak_mb "${launcher_kb[@]}") MB, the largest of the runs"
report_load "$load_before"
