#!/bin/bash
# Times the check of a system archive made before any disk is written
# (archive_check_bench, a whole process: ArchiveVerification decompresses the
# archive with isa-l, checks every gzip member's CRC and length and walks the
# tar stream) against the decompressor the extraction runs, alone:
# "igzip -dc ARCHIVE > /dev/null" (target: at most 1.1). Both decompress on
# one thread. Each round runs the two, in turns first; the script prints each
# round's ratio of wall-clock and of processor seconds, then each ratio's
# median and spread (lowest to highest) and the load. On a busy machine the
# processor seconds say more: the wall clock also counts waiting for a
# processor.
# Usage: bench/archive_check.sh [BUILD_DIR] [ROUNDS] [ARCHIVE]
#   (default: build, 9, an archive of this machine's /usr/include and /usr/bin)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
rounds=${2:-9}
archive=${3:-}
bench_bin=$build/bench/archive_check_bench
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build archive_check_bench)" >&2
  exit 1
fi
for program in igzip /usr/bin/time; do
  command -v "$program" >/dev/null ||
    { echo "$program is missing (scripts/install-deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEVRA_INSTALLER_LOG_FILE=$work/installer.log
if [ -z "$archive" ]; then
  echo "building the archive..."
  archive=$work/base.tar.gz
  tar -C /usr -cf - include bin 2>/dev/null | gzip -6 >"$archive"
fi
size=$(igzip -dc "$archive" | wc -c)
echo "archive: $(du -m "$archive" | cut -f1) MB compressed, $((size / 1000000)) MB unpacked"
checked=$("$bench_bin" "$archive") || { echo "the check refuses $archive" >&2; exit 1; }
[ "$checked" = "$size" ] || { echo "the check counts $checked bytes, igzip $size" >&2; exit 1; }

# "WALL PROCESSOR" seconds of the command.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null ||
    { echo "failed: $*" >&2; return 1; }
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time"
}
check=("$bench_bin" "$archive")
floor=(igzip -dc "$archive")

# Warm-up: the archive in the page cache, the programs loaded.
timed "${check[@]}" >/dev/null
timed "${floor[@]}" >/dev/null

load_before=$(load_now)
walls=()
cpus=()
for round in $(seq 1 "$rounds"); do
  if ((round % 2)); then
    read -r cw cc <<<"$(timed "${check[@]}")"
    read -r fw fc <<<"$(timed "${floor[@]}")"
  else
    read -r fw fc <<<"$(timed "${floor[@]}")"
    read -r cw cc <<<"$(timed "${check[@]}")"
  fi
  walls+=("$(ratio "$cw" "$fw")")
  cpus+=("$(ratio "$cc" "$fc")")
  echo "round $round: check $cw s ($cc s of processor), igzip -dc $fw s ($fc s)," \
    "ratio $(ratio "$cw" "$fw") (processor $(ratio "$cc" "$fc"))"
done

echo "check / igzip -dc >/dev/null, wall:      median $(median "${walls[@]}"), spread $(spread %s "${walls[@]}") (target <= 1.1)"
echo "check / igzip -dc >/dev/null, processor: median $(median "${cpus[@]}"), spread $(spread %s "${cpus[@]}")"
report_load "$load_before"
