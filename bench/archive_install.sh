#!/bin/bash
# Times an archive installation by the installer (tevra-e2e-install, the end-to-end tests' front
# end, SetupArchive onto a BIOS loop image) against the same work done by bench/plain_install.sh
# (table, mkfs, tar -xzf, fstab, grub-install, update-initramfs, grub.cfg, and the same settings
# made by tests/e2e/configure-system.sh as its hook) with the same system archive and settings,
# in alternating pairs after the archive is read once into the page cache. Each run
# starts from a fresh image and ends with everything unmounted and synced.
#
# Prints, per step, the median time on both sides and the installer's excess (its median less
# the plain script's, in seconds), names the step where the installer loses most, then
# the median and spread of the pair ratios of the whole runs and the load. The installer's steps
# are read from its output, each line stamped as it arrives; the plain script prints its own.
# Goal: at most 1.05.
# Usage: bench/archive_install.sh [BUILD_DIR] [PAIRS]   (as root; default build, 3)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
pairs=${2:-3}
installer=$build/tests/e2e/tevra-e2e-install
# shellcheck source=tests/e2e/common.sh
. "$repo/tests/e2e/common.sh"
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
[ -x "$installer" ] || { echo "missing $installer: build it first (ninja -C $build tevra-e2e-install)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "must run as root" >&2; exit 1; }

archive=$("$repo/tests/e2e/system-archive.sh")
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tevra-bench-install-XXXXXX")
loop=
release() {
  e2e_umount_below "$work/target"
  [ -z "$loop" ] || { find /dev/disk/by-uuid -lname "${loop}p*" -delete 2>/dev/null || true; e2e_detach "$loop"; }
  loop=
}
trap 'release; rm -rf "$work"' EXIT
printf 'firmware=bios\nuser=tevra\npassword=bench-Secret 1\nhostname=tevra-bench\nzone=Europe/Samara\nlocale=en_US.UTF-8\nkeyboard=us,ru\n' >"$work/settings"

# The steps compared, in the order they run.
steps=(table+mkfs extract grub-install initramfs grub-config configuration unmount)

# The plain script's steps under the names above: prints "STEP SECONDS" lines and "total S",
# the whole run.
plain_run() {
  local start=$EPOCHREALTIME
  PLAIN_INSTALL_HOOK=$repo/tests/e2e/configure-system.sh TEVRA_INSTALLER_E2E_SETTINGS=$work/settings \
    "$repo/bench/plain_install.sh" bios "$work/plain.img" "$archive" >"$work/plain.log" 2>&1 ||
    { cat "$work/plain.log" >&2; exit 1; }
  echo "total $(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')"
  rm -f "$work/plain.img"
  awk '$1 == "plain_install:" && $2 != "total" {
    step = $2
    if (step == "table" || step == "mkfs") step = "table+mkfs"
    else if (step == "fstab" || step == "hook") step = "configuration"
    t[step] += $3
  } END { for (s in t) print s, t[s] }' "$work/plain.log"
}

# Reads the installer's output stamped with $EPOCHREALTIME and charges the time up to each line
# to the step in effect; a line that starts another step changes it (configuration is what
# lies between the others). Prints "STEP SECONDS" lines.
installer_steps() {
  awk -v start="$1" '
    function charge(now) { t[step] += now - last; last = now }
    BEGIN { step = "table+mkfs"; last = start }
    {
      now = $1
      sub(/^[^ ]* /, "")
      next_step = step
      # Learning the archive'"'"'s size serves the extraction, wherever it happens.
      if ($0 ~ /^log: Trying to get archive size /) next_step = "extract"
      else if ($0 ~ /^log: Applying the disk layout/) next_step = "table+mkfs"
      else if ($0 ~ /^progress: 1 / && !extracted) { next_step = "extract"; extracted = 1 }
      else if ($0 ~ /^log: command: mount .*--bind \/dev /) next_step = "configuration"
      else if ($0 ~ /^log: command: chroot .* grub-install /) next_step = "grub-install"
      else if (step == "grub-install" && $0 ~ /^progress: /) next_step = "configuration"
      else if ($0 ~ /^log: command: chroot .* update-initramfs /) next_step = "initramfs"
      else if ($0 ~ /^log: command: mount .* tevra-dev /) next_step = "grub-config"
      else if (step == "grub-config" && $0 ~ /^log: command: umount /) next_step = "unmount"
      if (next_step != step) { charge(now); step = next_step }
      if ($0 ~ /^finished: /) ended = now
    }
    END { charge(ended ? ended : last); for (s in t) print s, t[s] }'
}

installer_run() {
  local start
  start=$EPOCHREALTIME
  truncate -s 8G "$work/installer.img"
  loop=$(losetup --find --show "$work/installer.img")
  mkdir -p "$work/target"
  PATH="$repo/tests/e2e/bin:$PATH" TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DEVICES=$loop \
    TEVRA_INSTALLER_LOG_FILE=$work/installer.log \
    "$installer" "$work/settings" "$loop" "$work/target" "$(e2e_default_mirror)" "$archive" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/installer.out" ||
    { cut -d' ' -f2- "$work/installer.out" >&2; exit 1; }
  release
  echo "total $(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')"
  rm -f "$work/installer.img"
  installer_steps "$start" <"$work/installer.out"
}

# Adds "STEP SECONDS" lines to the lists of times of side $1 (plain or installer).
declare -A times
record() {
  local side=$1 step seconds
  while read -r step seconds; do times[$side.$step]+="$seconds "; done
}

load_before=$(load_now)
cat "$archive" >/dev/null
ratios=()
for ((pair = 0; pair < pairs; pair++)); do
  # Not in a subshell, so that the clean-up knows the loop device.
  plain_run >"$work/steps"
  record plain <"$work/steps"
  installer_run >"$work/steps"
  record installer <"$work/steps"
  plain_total=$(awk '{ print $NF }' <<<"${times[plain.total]}")
  installer_total=$(awk '{ print $NF }' <<<"${times[installer.total]}")
  ratios+=("$(ratio "$installer_total" "$plain_total")")
  echo "pair $((pair + 1)): plain $plain_total s, installer $installer_total s"
done

# The median of side $1's times of step $2 (0 where the side has no such step).
step_median() {
  local -a values
  read -r -a values <<<"${times[$1.$2]:-}"
  [ "${#values[@]}" -gt 0 ] || { echo 0; return; }
  median "${values[@]}"
}

printf '%-14s %10s %10s %10s\n' step plain installer excess
worst=
worst_excess=
for step in "${steps[@]}" total; do
  plain=$(step_median plain "$step")
  ours=$(step_median installer "$step")
  excess=$(awk -v a="$ours" -v b="$plain" 'BEGIN { printf "%.2f", a - b }')
  printf '%-14s %9.2fs %9.2fs %+9.2fs\n' "$step" "$plain" "$ours" "$excess"
  [ "$step" = total ] && continue
  if [ -z "$worst" ] || awk -v a="$excess" -v b="$worst_excess" 'BEGIN { exit !(a > b) }'; then
    worst=$step
    worst_excess=$excess
  fi
done
echo "the installer loses most in: $worst (${worst_excess} s)"
printf 'ratio installer / plain: median %.3f  spread %s  (pairs %d; goal at most 1.05)\n' \
  "$(median "${ratios[@]}")" "$(spread %.3f "${ratios[@]}")" "$pairs"
report_load "$load_before"
