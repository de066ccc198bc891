#!/bin/bash
# scripts/run-installer with a data folder and a system archive of the caller's: the installer gets
# a copy of the data folder whose target folder is the run's own, under /var/tmp, with the archive
# named as its base system; settings that cannot be used are refused before anything is built or
# written; --help prints the usage and runs nothing. Stand-ins first on PATH keep the run off the
# machine: id says root, losetup, partx and lsblk attach nothing, dpkg-query finds every package,
# cmake builds nothing and debootstrap fails; the installer is a stand-in in the build folder
# that notes what it got.
#
# Usage: tests/scripts/run-installer-test.sh help|data-and-archive|data|data-with-archives|no-archive
# The stand-ins' texts are expanded when they run.
# shellcheck disable=SC2016
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: run-installer-test.sh CASE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/console" "$work/data/config"
export PATH=$work/bin:$PATH WORK=$work BUILD_DIR=$work/build
export TEVRA_INSTALLER_IMAGE=$work/disk.img TEVRA_INSTALLER_IMAGE_SIZE=1M
export TEVRA_INSTALL_DEPS_LOCK=$work/install-deps.lock TEVRA_INSTALL_DEPS_LOCK_ROOT=$work
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stand_in "$work/bin/id" '[ "$*" = -u ] && echo 0 || exec /usr/bin/id "$@"'
stand_in "$work/bin/losetup" '[ "$1" = -d ] || echo /dev/loop-stand-in'
stand_in "$work/bin/partx" ':'
stand_in "$work/bin/lsblk" ':'
stand_in "$work/bin/dpkg-query" 'echo installed'
stand_in "$work/bin/cmake" 'echo "cmake $*" >>"$WORK/built"'
# Each case names a base system: a run that made one anyway would fail at once.
export TEVRA_INSTALLER_E2E_CACHE=$work/cache
stand_in "$work/bin/debootstrap" 'exit 1'
# The installer notes its data folder, that folder's configuration, and whether the target folder
# it names exists; it is left before anything is installed.
stand_in "$work/build/console/tevra-installer-console" '
echo "$TEVRA_INSTALLER_DATA_DIR" >"$WORK/seen-data"
cp "$TEVRA_INSTALLER_DATA_DIR/config/installer.yaml" "$WORK/seen-config"
target=$(sed -n "s/^ *target_path: *//p" "$WORK/seen-config")
[ ! -d "$target" ] || echo "$target" >"$WORK/seen-target"'

# The caller's data folder: the shipped configuration, whose target folder is the machine's /target.
cp "$top/data/config/installer.yaml" "$work/data/config/"
: >"$work/base.tar.gz"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
status=0
run() { timeout 60 "$top/scripts/run-installer" "$@" >"$work/out" 2>&1 </dev/null || status=$?; }

# used_copy WANT-ARCHIVE: the installer got a copy of the data folder with its own target folder
# under /var/tmp, removed again, and the archive named as its base system when WANT-ARCHIVE is yes.
used_copy() {
  local seen
  seen=$(cat "$work/seen-data" 2>/dev/null) || { fail "the installer did not run: $(cat "$work/out")"; return; }
  case $seen in
    /var/tmp/tevra-run-installer-*/data) ;;
    *) fail "the installer got the data folder $seen, not a copy of the run's own" ;;
  esac
  [ "$(cat "$work/seen-target" 2>/dev/null)" = "${seen%/data}/target" ] ||
    fail "the installer's target folder was not the run's own: $(grep target_path "$work/seen-config")"
  [ ! -e "${seen%/data}" ] || fail "the run's folder ${seen%/data} was left"
  cmp -s "$top/data/config/installer.yaml" "$work/data/config/installer.yaml" ||
    fail "the caller's data folder was changed"
  if [ "$1" = yes ]; then
    grep -qxF "    path: '$work/base.tar.gz'" "$work/seen-config" ||
      fail "the archive is not the base system: $(sed -n '/^archives:/,$p' "$work/seen-config")"
  elif grep -q '^archives:' "$work/seen-config"; then
    fail "an archive was added to a data folder that brings its own base system"
  fi
}

# refused TEXT: the run ended at once saying TEXT, with nothing built or written.
refused() {
  [ "$status" -eq 1 ] || fail "the run was not refused (status $status)"
  grep -qF "$1" "$work/out" || fail "the run said [$(cat "$work/out")], want [$1]"
  [ ! -e "$work/built" ] || fail "the run built: $(cat "$work/built")"
  [ ! -e "$work/disk.img" ] || fail "the run made the image"
}

case $case_name in
  help)
    run --help
    [ "$status" -eq 0 ] || fail "--help ended with $status"
    grep -qF "scripts/run-installer [locale]" "$work/out" || fail "--help printed: $(cat "$work/out")"
    if [ -e "$work/built" ] || [ -e "$work/disk.img" ] || [ -e "$work/seen-data" ]; then
      fail "--help started a run: $(cat "$work/out")"
    fi
    ;;
  data-and-archive)
    TEVRA_INSTALLER_DATA_DIR=$work/data TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run
    used_copy yes
    ;;
  data)
    TEVRA_INSTALLER_DATA_DIR=$work/data run
    used_copy no
    ;;
  data-with-archives)
    printf 'archives:\n  - name: Own\n    path: /own.tar.gz\n' >>"$work/data/config/installer.yaml"
    TEVRA_INSTALLER_DATA_DIR=$work/data TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run
    refused "names system archives of its own, so TEVRA_INSTALLER_ARCHIVE ($work/base.tar.gz) would not be used"
    ;;
  no-archive)
    TEVRA_INSTALLER_ARCHIVE=$work/none.tar.gz run
    refused "TEVRA_INSTALLER_ARCHIVE names $work/none.tar.gz, which is not a file that can be read"
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
