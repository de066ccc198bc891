#!/bin/bash
# Times the installer's disk work as whole processes against public programs
# doing the same work, in alternation (A B A B ...), each run ending with
# sync inside the timed region, on loop devices over sparse images that hold
# partitions, and prints the median of the pair ratios (ours / theirs):
#   read:  the states of all templates for a disk, read from two 8 GiB disks
#          holding the standard layout, against "parted -s DISK print" of each;
#          target at most 1.0;
#   apply: partitioning plus mkfs of the standard layout on an 8 GiB disk,
#          against "sfdisk --no-tell-kernel" with the same table (without
#          sfdisk: the table's sector written back with dd), "partx -u" and
#          the same mkfs programs; target at most 1.2.
# Needs root and free loop devices; attaches only devices over images it
# creates and detaches them when it ends.
# Usage: bench/disk_layout.sh [BUILD_DIR] [PAIRS]   (default: build, 9)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-9}
bench_bin=$build/bench/disk_layout_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build disk_layout_bench)" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  echo "needs root for loop devices" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-disk-bench-XXXXXX")
loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup --detach "$loop" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export TEVRA_INSTALLER_LOG_FILE=$work/installer.log

# Attaches a fresh 8 GiB image; the device is in $attached. Not run in a
# subshell, so that cleanup knows every device.
attach() {
  truncate -s 8G "$work/$1.img"
  attached=$(losetup --find --show --partscan "$work/$1.img")
  loops+=("$attached")
}

now_ns() { date +%s%N; }

# Runs a command line, then sync, and prints the nanoseconds both took.
timed() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  sync
  end=$(now_ns)
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare NAME TARGET 'COMMAND A' 'COMMAND B': alternating pairs, one warm-up pair.
compare() {
  local name=$1 target=$2 a=$3 b=$4 ratios=() ta=() tb=() i x y
  timed bash -c "$a" >/dev/null
  timed bash -c "$b" >/dev/null
  for ((i = 0; i < pairs; i++)); do
    x=$(timed bash -c "$a")
    y=$(timed bash -c "$b")
    ta+=("$x")
    tb+=("$y")
    ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN { printf "%.4f", x / y }')")
  done
  printf '%-6s ours %8.1f ms  theirs %8.1f ms  median ratio %.2f  (pairs %d, ratios %s .. %s; target <= %s)\n' \
    "$name" "$(awk -v n="$(median "${ta[@]}")" 'BEGIN { print n / 1e6 }')" \
    "$(awk -v n="$(median "${tb[@]}")" 'BEGIN { print n / 1e6 }')" "$(median "${ratios[@]}")" \
    "$pairs" "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)" "$target"
}

# --- apply --------------------------------------------------------------------
attach apply
disk=$attached
"$bench_bin" apply "$disk"
# The same table for sfdisk, and the same mkfs programs with the same arguments.
{
  echo "label: dos"
  while read -r start size type boot fs; do
    line="start=$start, size=$size, type=$type"
    [ "$boot" = 1 ] && line="$line, bootable"
    echo "$line"
  done < <("$bench_bin" plan "$disk")
} >"$work/table.sfdisk"
mkfs_lines=$("$bench_bin" plan "$disk" | awk -v d="$disk" '{
  node = d "p" NR
  if ($5 == "swap") print "mkswap -f " node; else print "mkfs.ext4 -F " node }')
if command -v sfdisk >/dev/null; then
  table="sfdisk --no-tell-kernel -q $disk < $work/table.sfdisk"
else
  # Without sfdisk: the same table's sector written back as it is, the least
  # any program that writes the table does.
  echo "no sfdisk here: the table is written back with dd"
  dd if="$disk" of="$work/table.mbr" bs=512 count=1 status=none
  table="dd if=$work/table.mbr of=$disk bs=512 count=1 conv=notrunc,fsync status=none"
fi
theirs="$table && partx -u $disk && $(echo "$mkfs_lines" | paste -sd'&' | sed 's/&/ \&\& /g')"
compare apply 1.2 "$bench_bin apply $disk" "$theirs"

# --- read ---------------------------------------------------------------------
attach read
second=$attached
"$bench_bin" apply "$second"
compare read 1.0 "$bench_bin read $disk $second" "parted -s $disk print && parted -s $second print"
