#!/bin/bash
# Times extract_archive (through extract_archive_bench, a whole process) on an
# archive of a few hundred MB (headers and programs of this machine) against:
#   - "tar -xzf" of the same archive (target: at most 0.6),
#   - the floor of decompression alone, "pigz -dc > /dev/null" (target: at most
#     1.05),
# and itself without a size in the configuration against itself with one
# (target: at most 1.1). Each round runs the four whole processes one after the
# other (the two runs of extract_archive swap places every other round), each
# unpacking into a fresh folder with sync inside the timed region;
# the script prints each round's ratios, then each ratio's median and spread
# (lowest to highest) and the load while it ran.
# Usage: bench/extract_archive.sh [BUILD_DIR] [ROUNDS]   (default: build, 7)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
rounds=${2:-7}
bench_bin=$build/bench/extract_archive_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build extract_archive_bench)" >&2
  exit 1
fi
if ! command -v pigz >/dev/null; then
  echo "pigz is not installed: it sets the floor (scripts/install-deps installs it)" >&2
  exit 1
fi
for program in igzip pigz gzip; do
  if command -v "$program" >/dev/null; then
    echo "the installer decompresses with $program"
    break
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEVRA_INSTALLER_LOG_FILE=$work/installer.log

echo "building the archive..."
tar -C /usr -cf - include bin 2>/dev/null | gzip -6 >"$work/base.tar.gz"
size=$(gzip -dc "$work/base.tar.gz" | wc -c)
echo "archive: $(du -m "$work/base.tar.gz" | cut -f1) MB compressed, $((size / 1000000)) MB unpacked"

fresh_target() {
  rm -rf "$work/target"
  mkdir "$work/target"
  sync
}

# Seconds taken by the command and the sync after it, into a fresh folder. A
# failed run ends the bench: its time would mean nothing.
timed() {
  local start end
  fresh_target
  start=$(date +%s.%N)
  "$@" || { echo "failed: $*" >&2; return 1; }
  sync
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

tar_xzf() { tar -xzf "$work/base.tar.gz" -C "$work/target"; }
floor() { pigz -dc "$work/base.tar.gz" >/dev/null; }
# Its count of progress reports is shown only when it fails.
ours() {
  "$bench_bin" "$work/base.tar.gz" "$work/target" "$1" "$work/untar.log" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; return 1; }
}
ours_sized() { ours "$size"; }
ours_unsized() { ours 0; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The median, lowest and highest of the numbers given.
summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "median %.3f, spread %.3f-%.3f", m, v[1], v[NR]
    }'
}

# Warm-up: the archive in the page cache, the programs loaded.
timed tar_xzf >/dev/null
timed ours_sized >/dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
vs_tar=()
vs_floor=()
unsized=()
for round in $(seq 1 "$rounds"); do
  # The runs with and without a size take turns at following tar, whose files
  # the next run's fresh folder removes first.
  t=$(timed tar_xzf)
  if ((round % 2)); then
    s=$(timed ours_sized)
    f=$(timed floor)
    u=$(timed ours_unsized)
  else
    u=$(timed ours_unsized)
    f=$(timed floor)
    s=$(timed ours_sized)
  fi
  vs_tar+=("$(ratio "$s" "$t")")
  vs_floor+=("$(ratio "$s" "$f")")
  unsized+=("$(ratio "$u" "$s")")
  echo "round $round: tar -xzf $t s, extract_archive $s s, pigz -dc $f s," \
    "extract_archive without a size $u s"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "extract_archive / tar -xzf:            $(summary "${vs_tar[@]}") (target <= 0.6)"
echo "extract_archive / pigz -dc >/dev/null: $(summary "${vs_floor[@]}") (target <= 1.05)"
echo "without a size / with a size:          $(summary "${unsized[@]}") (target <= 1.1)"
echo "load (1, 5, 15 min): $load_before before, $load_after after, on $(nproc) processors"
