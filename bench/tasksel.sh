#!/bin/bash
# Times the task list generator tevra-installer-tasksel as a user runs it (a
# whole process: start, reading the mirror, the closure, writing tasks.yaml
# and printing) against grep-dctrl (package dctrl-tools) reading the same
# index for the same fields and printing them. The index is the Debian "main"
# index of this machine's architecture from the apt lists, its Architecture
# fields rewritten to the generator's, at a quarter, a half and its full size;
# the task description names every tenth package of it in six tasks. The two
# programs run in alternating pairs after a warm-up; for each size the script
# prints the median and spread (lowest to highest) of the pair ratios, the
# median times, and the generator's time per MB of index, which stays flat
# when its cost is linear in the index. Target: at most 0.7 at full size.
# Usage: bench/tasksel.sh [BUILD_DIR] [PAIRS]   (default: build, 21)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
pairs=${2:-21}
generator=$build/core/tevra-installer-tasksel
if [ ! -x "$generator" ]; then
  echo "missing $generator: build it first (ninja -C $build tevra-installer-tasksel)" >&2
  exit 1
fi
grep_dctrl=${GREP_DCTRL:-$(command -v grep-dctrl || true)}
if [ -z "$grep_dctrl" ]; then
  echo "grep-dctrl not found: install dctrl-tools (scripts/install-deps does)" >&2
  exit 1
fi

machine_arch=$(dpkg --print-architecture)
index=$(ls /var/lib/apt/lists/*_dists_*_main_binary-"$machine_arch"_Packages* 2>/dev/null |
  grep -v -e -updates_ -e -security_ | head -n 1 || true)
if [ -z "$index" ]; then
  echo "no main index for $machine_arch in /var/lib/apt/lists: run apt-get update first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/lib/apt/apt-helper cat-file "$index" |
  sed "s/^Architecture: $machine_arch\$/Architecture: e2k-8c/" >"$work/Packages"
stanzas=$(grep -c '^Package: ' "$work/Packages")
echo "index: $(basename "$index"), $stanzas packages, $(du -m "$work/Packages" | cut -f1) MB"

# A mirror and a working folder holding the first 1/DIVISOR of the index's
# stanzas; prints their folder.
prepare() {
  local divisor=$1 dir=$work/size$1 component
  local mirror=$dir/mirror/dists/kasperon
  for component in main contrib non-free; do
    mkdir -p "$mirror/$component/binary-e2k-8c"
  done
  mkdir -p "$dir/work"
  awk -v keep=$((stanzas / divisor)) '/^Package: / { n++ } n > keep { exit } { print }' \
    "$work/Packages" >"$mirror/main/binary-e2k-8c/Packages"
  for component in contrib non-free; do
    printf 'Package: tevra-%s\nVersion: 1\nArchitecture: all\n' "$component" \
      >"$mirror/$component/binary-e2k-8c/Packages"
  done
  # Every tenth package name, in sorted order, dealt to the six tasks in turn.
  grep '^Package: ' "$mirror/main/binary-e2k-8c/Packages" | cut -d' ' -f2 | sort |
    awk 'NR % 10 == 1 { names[n++ % 6] = names[(n - 1) % 6] " " $0 }
      END {
        split("Base Features Qim Qim-all-network Multimedia hidden", task, " ")
        for (i = 0; i < 6; i++)
          printf "Task: %s\nDescription: %s - the %s task\nPackages:%s\nTest-new-install: install install\n\n",
            task[i + 1], task[i + 1], task[i + 1], names[i]
      }' >"$dir/work/debian-tasks.desc"
  echo "$dir"
}

fields=Package,Version,Architecture,Source,Priority,Provides,Installed-Size,Depends,Pre-Depends
run_grep_dctrl() { "$grep_dctrl" -s "$fields" -r -F Package . "$1/mirror/dists/kasperon/main/binary-e2k-8c/Packages" >/dev/null; }
run_generator() { (cd "$1/work" && "$generator" --mirror "$1/mirror" >/dev/null); }

# Seconds the command took.
timed() {
  local start=$EPOCHREALTIME
  "$@" || { echo "failed: $*" >&2; return 1; }
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f", e - s }'
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for divisor in 4 2 1; do
  dir=$(prepare "$divisor")
  megabytes=$(du -m "$dir/mirror/dists/kasperon/main/binary-e2k-8c/Packages" | cut -f1)
  run_grep_dctrl "$dir"
  run_generator "$dir"
  ratios=()
  theirs=()
  ours=()
  for pair in $(seq 1 "$pairs"); do
    theirs+=("$(timed run_grep_dctrl "$dir")")
    ours+=("$(timed run_generator "$dir")")
    ratios+=("$(awk -v a="${ours[-1]}" -v b="${theirs[-1]}" 'BEGIN { printf "%.3f", a / b }')")
  done
  spread=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n '1p;$p' | paste -sd-)
  o=$(median "${ours[@]}")
  printf '1/%s of the index (%s MB): ratio median %.3f, spread %s; grep-dctrl %.3f s,' \
    "$divisor" "$megabytes" "$(median "${ratios[@]}")" "$spread" "$(median "${theirs[@]}")"
  printf ' generator %.3f s, %.1f ms per MB\n' "$o" "$(awk -v o="$o" -v m="$megabytes" 'BEGIN { print o * 1000 / m }')"
done
echo "target: ratio <= 0.7 at full size, ms per MB about the same at every size"
echo "load (1, 5, 15 min): $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after, on $(nproc) processors"
