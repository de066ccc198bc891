#!/bin/bash
# Times the console installer from its start to the first drawn screen (the
# licence page) in an 80 x 24 tmux pane, and measures its peak memory with
# /usr/bin/time -v. It runs in the test environment with no disk offered, so
# the settings page, built once the licence is drawn, shows its disk-layout
# message over the licence; the time to that message is printed too. It
# leaves through F10 and "Shutdown computer", which only logs there. Prints
# the median of five starts less the median of five starts of a program that
# only prints the awaited text (tmux's own start and the polling). Targets:
# under 100 ms and under 30 MB.
# Usage: bench/console_start.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
program=$build/console/tevra-installer-console
if [ ! -x "$program" ]; then
  echo "missing $program: build it first (ninja -C $build tevra-installer-console)" >&2
  exit 1
fi
command -v tmux >/dev/null || { echo "tmux not found (scripts/install-deps installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-XXXXXX")
socket=tevra-console-bench-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# True when the pane shows one of the texts given.
shows() {
  local patterns=()
  for text in "$@"; do patterns+=(-e "$text"); done
  tmux -L "$socket" capture-pane -p -t bench 2>/dev/null | grep -q "${patterns[@]}"
}

# Polls until the pane shows one of the texts given; false after 6 s.
wait_for() {
  for _ in $(seq 1 3000); do
    shows "$@" && return 0
    sleep 0.002
  done
  shows "$@"
}

# The first screen: the licence page (or, from an older build, the
# disk-layout message drawn before it).
first_screen=("I agree with license" "Disks layout error")

# Milliseconds from the start of a tmux pane running $1 until the first
# screen shows in it; with a second argument, also until the disk-layout
# message shows, written to the file named by it.
time_to_screen() {
  local start
  start=$(now_ms)
  tmux -L "$socket" new-session -d -s bench -x 80 -y 24 "$1; sleep 30"
  wait_for "${first_screen[@]}" || { echo "the licence page did not show" >&2; exit 1; }
  echo $(($(now_ms) - start))
  [ -n "${2:-}" ] || return 0
  wait_for "Disks layout error" || { echo "the disk-layout message did not show" >&2; exit 1; }
  echo $(($(now_ms) - start)) >"$2"
}

baseline() {
  time_to_screen "echo 'I agree with license'"
  tmux -L "$socket" kill-server 2>/dev/null || true
}

one_start() {
  local run=$1 elapsed
  elapsed=$(time_to_screen "env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES= \
     TEVRA_INSTALLER_LOG_FILE=$work/log LANG=C.UTF-8 \
     /usr/bin/time -v -o $work/time.$run $program en_US" "$work/message.$run")
  tmux -L "$socket" send-keys -t bench Enter
  sleep 0.5
  tmux -L "$socket" send-keys -t bench F10
  sleep 0.3
  tmux -L "$socket" send-keys -t bench Enter
  for _ in $(seq 1 500); do
    [ -s "$work/time.$run" ] && grep -q "Maximum resident" "$work/time.$run" && break
    sleep 0.01
  done
  tmux -L "$socket" kill-server 2>/dev/null || true
  echo "$elapsed"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
times=()
bases=()
for run in 1 2 3 4 5; do
  bases+=("$(baseline)")
  times+=("$(one_start "$run")")
done
median=$(( $(median "${times[@]}") - $(median "${bases[@]}") ))
messages=($(cat "$work"/message.*))
message_median=$(( $(median "${messages[@]}") - $(median "${bases[@]}") ))
peak_kb=$(grep -h "Maximum resident" "$work"/time.* | awk '{print $NF}' | sort -g | tail -n 1)
echo "start to first screen: ${times[*]} ms; tmux alone: ${bases[*]} ms"
echo "median difference: $median ms (goal under 100 ms)"
echo "start to the disk-layout message: ${messages[*]} ms; median difference: $message_median ms"
cpu=$(awk -F': ' '/User time|System time/ {t += $2} END {printf "%.0f", t * 1000 / 5}' "$work"/time.*)
echo "processor time of a whole run (start to F10), mean: $cpu ms"
echo "peak memory: $((peak_kb / 1024)) MB ($peak_kb kB; goal under 30 MB)"
