#!/bin/bash
# Configures a system tree the way the installer's setup does (host name, time zone, keyboard,
# locale and the console's character set, a user in the sudo group with its password), so the boot
# checker can be tried on images made by bench/plain_install.sh. The installer's own end-to-end run
# does not use it.
#
# Usage: tests/e2e/configure-system.sh TARGET_DIR [SETTINGS_FILE]
#   SETTINGS_FILE (default: $TEVRA_INSTALLER_E2E_SETTINGS): KEY=VALUE lines with user, password,
#   hostname, zone, locale, keyboard (see example.settings). TARGET_DIR needs /proc and /dev
#   mounted for the chroot calls (bench/plain_install.sh runs this as its PLAIN_INSTALL_HOOK).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
. "$here/common.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 TARGET_DIR [SETTINGS_FILE]" >&2; exit 1
fi
t=$1
settings=${2:-${TEVRA_INSTALLER_E2E_SETTINGS:-}}
[ -f "$settings" ] || { echo "configure-system: no settings file '$settings'" >&2; exit 1; }
user=$(e2e_setting "$settings" user)
password=$(e2e_setting "$settings" password)
hostname=$(e2e_setting "$settings" hostname)
zone=$(e2e_setting "$settings" zone)
locale=$(e2e_setting "$settings" locale)
keyboard=$(e2e_setting "$settings" keyboard)

[ -f "$t/usr/share/zoneinfo/$zone" ] || { echo "configure-system: unknown zone $zone" >&2; exit 1; }

printf '%s\n' "$hostname" >"$t/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
  "$hostname" >"$t/etc/hosts"

printf '%s\n' "$zone" >"$t/etc/timezone"
ln -sfn "/usr/share/zoneinfo/$zone" "$t/etc/localtime"

cat >"$t/etc/default/keyboard" <<KEYBOARD
XKBMODEL="pc105"
XKBLAYOUT="$keyboard"
XKBVARIANT=""
XKBOPTIONS=""

BACKSPACE="guess"
KEYBOARD

charset=${locale#*.}
[ "$charset" != "$locale" ] || charset=ISO-8859-1
grep -qx "$locale $charset" "$t/etc/locale.gen" 2>/dev/null ||
  printf '%s %s\n' "$locale" "$charset" >>"$t/etc/locale.gen"
chroot "$t" locale-gen >/dev/null
printf 'LANG=%s\n' "$locale" >"$t/etc/default/locale"

# The text console in UTF-8 with a font that holds the language's letters, as the installer sets it.
case ${locale%%_*} in
  ru) codeset=CyrSlav ;;
  en | de) codeset=Lat15 ;;
  *) codeset=guess ;;
esac
sed -i -e 's/^ *CHARMAP=.*/CHARMAP="UTF-8"/' -e "s/^ *CODESET=.*/CODESET=\"$codeset\"/" \
  "$t/etc/default/console-setup"
chroot "$t" setupcon --save-only

chroot "$t" useradd --create-home --shell /bin/bash --groups sudo -- "$user"
printf '%s:%s\n' "$user" "$password" | chroot "$t" chpasswd
