#!/bin/bash
# Times the task list generator's index reader and dependency closure against
# grep-dctrl (package dctrl-tools) reading the same fields of the same index:
# the Debian "main" index of this machine's architecture from the apt lists,
# its Architecture fields rewritten to the generator's. Prints the ratio of
# the medians of three runs. Target: at most 1.0.
# Usage: bench/tasksel.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
bench_bin=$build/bench/tasksel_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build tasksel_bench)" >&2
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
echo "index: $(basename "$index"), $(grep -c '^Package: ' "$work/Packages") packages," \
  "$(du -m "$work/Packages" | cut -f1) MB"

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

plain=()
ours=()
for run in 1 2 3; do
  start=$(date +%s.%N)
  "$grep_dctrl" -s Package,Version,Architecture,Source,Priority,Provides,Installed-Size,Depends,Pre-Depends \
    -r -F Package . "$work/Packages" >/dev/null
  end=$(date +%s.%N)
  plain+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
  ours+=("$("$bench_bin" "$work/Packages")")
  echo "run $run: grep-dctrl ${plain[-1]} s, load_repo + closure ${ours[-1]} s"
done

p=$(median "${plain[@]}")
o=$(median "${ours[@]}")
printf 'median: grep-dctrl %.3f s, load_repo + closure %.3f s, ratio %.3f (target <= 1.0)\n' \
  "$p" "$o" "$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')"
