#!/bin/bash
# Times extract_archive against a plain "tar -xzf" of the same archive of a few
# hundred MB (headers and programs of this machine), each into a fresh folder,
# and prints the ratio of the medians of three runs. Target: at most 1.05.
# Usage: bench/extract_archive.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
bench_bin=$build/bench/extract_archive_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build extract_archive_bench)" >&2
  exit 1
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

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

plain=()
ours=()
for run in 1 2 3; do
  fresh_target
  start=$(date +%s.%N)
  tar -xzf "$work/base.tar.gz" -C "$work/target"
  end=$(date +%s.%N)
  plain+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")

  fresh_target
  ours+=("$("$bench_bin" "$work/base.tar.gz" "$work/target" "$size" "$work/untar.log" 2>/dev/null)")
  echo "run $run: tar -xzf ${plain[-1]} s, extract_archive ${ours[-1]} s"
done

p=$(median "${plain[@]}")
o=$(median "${ours[@]}")
printf 'median: tar -xzf %.3f s, extract_archive %.3f s, ratio %.3f (target <= 1.05)\n' \
  "$p" "$o" "$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')"
