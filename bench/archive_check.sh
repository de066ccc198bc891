#!/bin/bash
# Times the check of a system archive made before any disk is written
# (archive_check_bench, a whole process: ArchiveVerification decompresses the
# archive with isa-l, checks every gzip member's CRC and length and walks the
# tar stream) against the decompressor the extraction runs, alone:
# "igzip -dc ARCHIVE > /dev/null" (target: at most 1.1). Both decompress on
# one thread. Each round runs them, in turns first; the script prints each
# round's ratio of wall-clock and of processor seconds, then each ratio's
# median and spread (lowest to highest) and the load. On a busy machine the
# processor seconds say more: the wall clock also counts waiting for a
# processor. With OTHER_BUILD_DIR, the archive_check_bench of that build (of
# another commit, say) runs in the same rounds, and its ratios are printed
# beside these: a change of the check is measured against the same
# decompressor on the same machine at the same moment, e.g.
#   git worktree add /tmp/before COMMIT && cmake -S /tmp/before -B /tmp/before/build -G Ninja \
#     -DCMAKE_BUILD_TYPE=RelWithDebInfo && ninja -C /tmp/before/build archive_check_bench
#   bench/archive_check.sh build 11 ARCHIVE /tmp/before/build
# Usage: bench/archive_check.sh [BUILD_DIR] [ROUNDS] [ARCHIVE] [OTHER_BUILD_DIR]
#   (default: build, 9, an archive of this machine's /usr/include and /usr/bin)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
rounds=${2:-9}
archive=${3:-}
other_build=${4:-}
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
checks=("$build/bench/archive_check_bench")
[ -z "$other_build" ] || checks+=("$other_build/bench/archive_check_bench")
for bench_bin in "${checks[@]}"; do
  if [ ! -x "$bench_bin" ]; then
    echo "missing $bench_bin: build it first (ninja -C $(dirname "$(dirname "$bench_bin")") archive_check_bench)" >&2
    exit 1
  fi
done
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
for bench_bin in "${checks[@]}"; do
  checked=$("$bench_bin" "$archive") || { echo "$bench_bin refuses $archive" >&2; exit 1; }
  [ "$checked" = "$size" ] || { echo "$bench_bin counts $checked bytes, igzip $size" >&2; exit 1; }
done

# "WALL PROCESSOR" seconds of the command.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null ||
    { echo "failed: $*" >&2; return 1; }
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time"
}
floor=(igzip -dc "$archive")

# Warm-up: the archive in the page cache, the programs loaded.
for bench_bin in "${checks[@]}"; do timed "$bench_bin" "$archive" >/dev/null; done
timed "${floor[@]}" >/dev/null

load_before=$(load_now)
# walls_N and cpus_N: the ratios of checks[N].
for n in "${!checks[@]}"; do
  declare -a "walls_$n=()" "cpus_$n=()"
done
commands=$((${#checks[@]} + 1))
for round in $(seq 1 "$rounds"); do
  # Each command goes first in turn; the last of the order is the decompressor alone.
  declare -A wall=() cpu=()
  for i in $(seq 0 $((commands - 1))); do
    n=$(((round + i) % commands))
    if [ "$n" -eq "${#checks[@]}" ]; then
      read -r wall[floor] cpu[floor] <<<"$(timed "${floor[@]}")"
    else
      read -r "wall[$n]" "cpu[$n]" <<<"$(timed "${checks[$n]}" "$archive")"
    fi
  done
  line="round $round: igzip -dc ${wall[floor]} s (${cpu[floor]} s of processor)"
  for n in "${!checks[@]}"; do
    declare -n walls="walls_$n" cpus="cpus_$n"
    walls+=("$(ratio "${wall[$n]}" "${wall[floor]}")")
    cpus+=("$(ratio "${cpu[$n]}" "${cpu[floor]}")")
    line+=", check$([ "$n" -eq 0 ] || echo " (other)") ${wall[$n]} s (${cpu[$n]} s),"
    line+=" ratio ${walls[-1]} (processor ${cpus[-1]})"
    unset -n walls cpus
  done
  echo "$line"
done

for n in "${!checks[@]}"; do
  declare -n walls="walls_$n" cpus="cpus_$n"
  name="check / igzip -dc >/dev/null"
  [ "$n" -eq 0 ] || name="other build's check / igzip -dc >/dev/null"
  echo "$name, wall:      median $(median "${walls[@]}"), spread $(spread %s "${walls[@]}") (target <= 1.1)"
  echo "$name, processor: median $(median "${cpus[@]}"), spread $(spread %s "${cpus[@]}")"
  unset -n walls cpus
done
report_load "$load_before"
