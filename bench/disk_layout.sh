#!/bin/bash
# Times the installer's disk work as whole processes against public programs
# doing the same work, in alternation (A B A B ... after one warm-up pair),
# each run that writes ending with a sync of the disk inside the timed
# region, on loop devices over sparse 8 GiB images that hold partitions, and
# prints the median and spread of the pair ratios (ours / theirs) and the
# load:
#   apply: partitioning plus mkfs of the standard layout, against
#          "wipefs -a" of the disk (the installer erases every old signature
#          before it writes a new table), "sfdisk --no-tell-kernel" with the
#          same table, "partx -u", and per partition "wipefs -a" and the same
#          mkfs program (mkswap erases old signatures itself); target at most
#          1.1;
#   read:  the states of all templates for a disk, read from 1, 4 and 16
#          disks holding the standard layout, against "parted -s DISK print"
#          of each disk; target at most 0.7, and the time per disk the same
#          at every count (cost linear in the number of disks);
#   floor: a C++ program that only reads the same disks through libparted,
#          with the calls and the libparted environment the core uses,
#          against the same "parted" runs: no target, it shows the lowest
#          ratio any C++ program reading through libparted reaches here.
#   vs floor: the installer's reading of 1, 4 and 16 disks against that C++
#          program on the same disks: what the installer adds to libparted's
#          own reading (the probes that name RAID and LVM members, the
#          templates); target at most 1.15.
# Needs root and free loop devices; attaches only devices over images it
# creates and detaches them when it ends.
# Usage: bench/disk_layout.sh [BUILD_DIR] [PAIRS]   (default: build, 9)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-9}
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
bench_bin=$build/bench/disk_layout_bench
floor_bin=$build/bench/disk_read_floor
for program in "$bench_bin" "$floor_bin"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build it first (ninja -C $build disk_layout_bench disk_read_floor)" >&2
    exit 1
  fi
done
if [ "$(id -u)" != 0 ]; then
  echo "needs root for loop devices" >&2
  exit 1
fi
for program in sfdisk partx wipefs parted; do
  command -v "$program" >/dev/null || { echo "$program not found (scripts/install-deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-disk-bench-XXXXXX")
loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup --detach "$loop" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export TEVRA_INSTALLER_LOG_FILE=$work/installer.log

# Attaches image $1 (made empty and sparse at 8 GiB unless it exists); the
# device is in $attached. Not run in a subshell, so that cleanup knows every
# device.
attach() {
  [ -e "$work/$1.img" ] || truncate -s 8G "$work/$1.img"
  attached=$(losetup --find --show --partscan "$work/$1.img")
  loops+=("$attached")
}

# Runs a command line, then syncs the devices in $written (the disk and its
# partitions: a sync of the whole machine would wait for the other programs'
# writes too), and prints the nanoseconds both took.
written=()
timed() {
  local start end
  clock_us start
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  [ "${#written[@]}" -eq 0 ] || sync "${written[@]}"
  clock_us end
  echo $(((end - start) * 1000))
}

# compare NAME TARGET 'COMMAND A' 'COMMAND B' (an empty TARGET: none):
# alternating pairs after one warm-up pair; the median times in nanoseconds
# are left in $median_a and $median_b. Each command line runs in the shell
# that times it, as a user's shell runs it: starting another shell for it
# would add the same few milliseconds to both sides.
compare() {
  local name=$1 target=$2 a=$3 b=$4 ratios=() ta=() tb=() i x y goal="no target"
  [ -z "$target" ] || goal="target <= $target"
  timed eval "$a" >/dev/null
  timed eval "$b" >/dev/null
  for ((i = 0; i < pairs; i++)); do
    x=$(timed eval "$a")
    y=$(timed eval "$b")
    ta+=("$x")
    tb+=("$y")
    ratios+=("$(ratio "$x" "$y")")
  done
  median_a=$(median "${ta[@]}")
  median_b=$(median "${tb[@]}")
  printf '%-12s ours %8s ms  theirs %8s ms  ratio median %.3f  spread %s  (pairs %d; %s)\n' \
    "$name" "$(ms "$median_a")" "$(ms "$median_b")" "$(median "${ratios[@]}")" \
    "$(spread %.3f "${ratios[@]}")" "$pairs" "$goal"
}

load_before=$(load_now)

# --- apply --------------------------------------------------------------------
attach disk1
disk=$attached
"$bench_bin" apply "$disk"
# The same table for sfdisk, and the same mkfs programs with the same arguments.
{
  echo "label: dos"
  while read -r start size type boot _; do
    line="start=$start, size=$size, type=$type"
    [ "$boot" = 1 ] && line="$line, bootable"
    echo "$line"
  done < <("$bench_bin" plan "$disk")
} >"$work/table.sfdisk"
mkfs_lines=$("$bench_bin" plan "$disk" | awk -v d="$disk" '{
  node = d "p" NR
  if ($5 == "swap") print "mkswap -f " node; else print "wipefs -a -q " node " && mkfs.ext4 -F " node }')
theirs="wipefs -a -q $disk && sfdisk --no-tell-kernel -q $disk < $work/table.sfdisk && partx -u $disk"
theirs="$theirs && $(awk 'NR > 1 { printf " && " } { printf "%s", $0 }' <<<"$mkfs_lines")"
written=("$disk" "$disk"p*)
compare apply 1.1 "$bench_bin apply $disk" "$theirs"
written=()

# --- read ---------------------------------------------------------------------
disks=("$disk")
for count in 1 4 16; do
  while [ "${#disks[@]}" -lt "$count" ]; do
    attach "disk$((${#disks[@]} + 1))"
    "$bench_bin" apply "$attached" >/dev/null
    disks+=("$attached")
  done
  printed=$(printf 'parted -s %s print && ' "${disks[@]}")
  compare "read $count" 0.7 "$bench_bin read ${disks[*]}" "${printed% && }"
  echo "          per disk: ours $(ms $((median_a / count))) ms, theirs $(ms $((median_b / count))) ms"
  compare "floor $count" "" "$floor_bin ${disks[*]}" "${printed% && }"
  compare "vs floor $count" 1.15 "$bench_bin read ${disks[*]}" "$floor_bin ${disks[*]}"
done

report_load "$load_before"
