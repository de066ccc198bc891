#!/bin/bash
# Times extract_archive (through extract_archive_bench, a whole process) against
# a plain "tar -xzf" of the same archive of a few hundred MB (headers and
# programs of this machine). The two run in alternation, A B A B ..., each into
# a fresh folder, with sync inside the timed region; the script prints each
# pair's ratio and their median. Target: at most 0.7 where pigz is installed.
# Usage: bench/extract_archive.sh [BUILD_DIR] [PAIRS]   (default: build, 5)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-5}
bench_bin=$build/bench/extract_archive_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build extract_archive_bench)" >&2
  exit 1
fi
if command -v pigz >/dev/null; then
  echo "decompression: pigz"
else
  echo "decompression: gzip (pigz is not installed)"
fi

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

# Seconds taken by the command and the sync after it. A failed run ends the
# bench: its time would mean nothing.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" || { echo "failed: $*" >&2; return 1; }
  sync
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

plain_tar() { tar -xzf "$work/base.tar.gz" -C "$work/target"; }
ours() { "$bench_bin" "$work/base.tar.gz" "$work/target" "$size" "$work/untar.log" >/dev/null; }

ratios=()
for pair in $(seq 1 "$pairs"); do
  fresh_target
  a=$(timed plain_tar)
  fresh_target
  b=$(timed ours)
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b / a }')
  ratios+=("$ratio")
  echo "pair $pair: tar -xzf $a s, extract_archive $b s, ratio $ratio"
done

median=$(printf '%s\n' "${ratios[@]}" | sort -g |
  awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median of the pair ratios: $median (target <= 0.7 with pigz)"
