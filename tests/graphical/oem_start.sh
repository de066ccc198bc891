#!/bin/sh
# The graphical installer reads the OEM state of the system at start: with a
# state in place it takes its settings from that system, and logs what it
# cannot read there. The real program runs under Xvfb as uid 65534, with a
# runtime folder of its own, on a system root whose state stays root's.
set -u
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root: the state counts only in a root-owned file"
command -v xvfb-run >/dev/null || skip "xvfb-run is missing"
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
$as_nobody test -x "$1" || skip "the build folder cannot be reached by uid 65534"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/root/var/lib/tevra-installer" "$work/run"
printf '1\naccount=olga\n' >"$work/root/var/lib/tevra-installer/oem-mode"
chmod 644 "$work/root/var/lib/tevra-installer/oem-mode"
chown 65534:65534 "$work/run"
chmod 700 "$work/run"
log=$work/run/installer.log
$as_nobody env HOME="$work/run" XDG_RUNTIME_DIR="$work/run" TEVRA_INSTALLER_TEST=1 \
  TEVRA_INSTALLER_SYSTEM_ROOT="$work/root" TEVRA_INSTALLER_LOG_FILE="$log" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" timeout -s KILL 20 "$1" >"$work/out" 2>&1
if ! grep -q "of the running system" "$log" 2>/dev/null; then
  echo "the installer did not start in OEM mode; its log and output:"
  cat "$log" "$work/out" 2>/dev/null | tail -n 20
  exit 1
fi
