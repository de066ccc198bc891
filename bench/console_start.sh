#!/bin/bash
# Times the console installer from its start to the first drawn screen (the
# licence page) in an 80 x 24 tmux pane, and measures its peak memory with
# /usr/bin/time -v. It runs in the test environment with no disk offered and
# leaves through F10 and "Shutdown computer", which only logs there. Prints
# the median of five starts. Targets: under 100 ms and under 30 MB.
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
shows() { tmux -L "$socket" capture-pane -p -t bench 2>/dev/null | grep -q "I agree with license"; }

one_start() {
  local run=$1 start end
  start=$(now_ms)
  tmux -L "$socket" new-session -d -s bench -x 80 -y 24 \
    "env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES= TEVRA_INSTALLER_LOG_FILE=$work/log \
     LANG=C.UTF-8 /usr/bin/time -v -o $work/time.$run $program en_US; sleep 30"
  for _ in $(seq 1 2000); do
    shows && break
    sleep 0.002
  done
  end=$(now_ms)
  shows || { echo "the licence page did not show" >&2; exit 1; }
  tmux -L "$socket" send-keys -t bench F10
  sleep 0.3
  tmux -L "$socket" send-keys -t bench Enter
  for _ in $(seq 1 500); do
    [ -s "$work/time.$run" ] && grep -q "Maximum resident" "$work/time.$run" && break
    sleep 0.01
  done
  tmux -L "$socket" kill-server 2>/dev/null || true
  echo $((end - start))
}

times=()
for run in 1 2 3 4 5; do
  times+=("$(one_start "$run")")
done
median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 3p)
peak_kb=$(grep -h "Maximum resident" "$work"/time.* | awk '{print $NF}' | sort -g | tail -n 1)
echo "start to first screen: ${times[*]} ms (median $median ms; goal under 100 ms)"
echo "peak memory: $((peak_kb / 1024)) MB ($peak_kb kB; goal under 30 MB)"
