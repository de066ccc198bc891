#!/bin/bash
# Runs the whole end-to-end chain with the plain script instead of the installer: base tree and
# system archive (cached), bench/plain_install.sh onto an 8 GiB image with the system configured
# from a settings file, then tests/e2e/boot-check.py. Shows that the machine can do every step.
#
# Usage: tests/e2e/plain-e2e.sh bios|uefi [SETTINGS_FILE]
# Environment:
#   TEVRA_INSTALLER_E2E_WORK   work folder for the base tree, archive and image (default build/e2e)
#   TEVRA_INSTALLER_E2E_KEEP   keep the image and its settings there after a successful check
#   and those of make-base.sh (cache, mirror, suite)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 bios|uefi [SETTINGS_FILE]" >&2; exit 1
fi
firmware=$1
work=${TEVRA_INSTALLER_E2E_WORK:-$repo/build/e2e}
mkdir -p "$work"
settings=$work/$firmware.settings
grep -v '^firmware=' "${2:-$here/example.settings}" >"$settings"
echo "firmware=$firmware" >>"$settings"

start=$(e2e_now)
if [ ! -s "$work/base.tar.gz" ]; then
  rm -rf "$work/base"
  "$here/make-base.sh" "$work/base" "$work/base.tar.gz"
  echo "plain-e2e: base tree and archive made in $(e2e_since "$start") s"
fi

step=$(e2e_now)
TEVRA_INSTALLER_E2E_SETTINGS=$settings PLAIN_INSTALL_HOOK=$here/configure-system.sh \
  "$repo/bench/plain_install.sh" "$firmware" "$work/$firmware.img" "$work/base.tar.gz"
echo "plain-e2e: installed in $(e2e_since "$step") s"

step=$(e2e_now)
"$here/boot-check.py" --log-dir "$work/logs-$firmware" "$work/$firmware.img" "$settings"
echo "plain-e2e: checked in $(e2e_since "$step") s"

if [ -n "${TEVRA_INSTALLER_E2E_KEEP:-}" ]; then
  mkdir -p "$TEVRA_INSTALLER_E2E_KEEP"
  mv "$work/$firmware.img" "$TEVRA_INSTALLER_E2E_KEEP/plain-$firmware.img"
  cp "$settings" "$TEVRA_INSTALLER_E2E_KEEP/plain-$firmware.settings"
else
  rm -f "$work/$firmware.img"
fi
echo "plain-e2e: $firmware passed in $(e2e_since "$start") s"
