#!/bin/bash
# Times the check of the repositories made before any disk is written, on a
# mirror, each part as a whole process (repositories_check_bench):
#   apt          apt-get update in its sandbox, whose / is a private root with
#                the repository as the installed system's one package source
#                (its Release, package list and translations fetched and
#                checked; about 15 MB from a Debian mirror);
#   plain        this machine's apt-get update alone, unconfined, of the same
#                source into a folder of its own: what the check costs beyond
#                apt's own work is the ratio apt / plain;
#   debootstrap  debootstrap's dry run of the installation's command (its
#                Release and package list fetched and checked, the packages
#                worked out);
# beside what the earlier check fetched, the suite's InRelease alone, checked
# with gpgv ("release": about 1.1 s on the mirror here). Each round runs them
# in turns; the script prints the median and spread of each in seconds, and
# the load. The network's speed is most of what is measured: run it where
# the installer would run.
# Usage: bench/repositories_check.sh [BUILD_DIR] [ROUNDS] [MIRROR]
#   (default: build, 5, the first Debian mirror of this machine's apt sources)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
rounds=${2:-5}
# shellcheck source=tests/e2e/common.sh
. "$repo/tests/e2e/common.sh"
mirror=${3:-$(e2e_default_mirror)}
# shellcheck source=bench/stats.sh
. "$repo/bench/stats.sh"
bench_bin=$build/bench/repositories_check_bench
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build it first (ninja -C $build repositories_check_bench)" >&2
  exit 1
fi
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

work=$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-repositories-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEVRA_INSTALLER_LOG_FILE=$work/installer.log

release() {
  rm -f "$work/InRelease"
  /usr/lib/apt/apt-helper -o Acquire::Retries=0 download-file \
    "$mirror/dists/$suite/InRelease" "$work/InRelease" >/dev/null 2>&1 &&
    gpgv --keyring "$keyring" "$work/InRelease" >/dev/null 2>&1
}

plain() {
  local root=$work/plain
  rm -rf "$root"
  mkdir -p "$root/etc/apt/apt.conf.d" "$root/etc/apt/trusted.gpg.d" \
    "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" "$root/var/lib/dpkg"
  : >"$root/var/lib/dpkg/status"
  cp "$keyring" "$root/etc/apt/trusted.gpg.d/"
  echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
  echo "Dir \"$root/\";" >"$work/plain.conf"
  APT_CONFIG=$work/plain.conf apt-get update -o Dir::Cache::pkgcache= \
    -o Dir::Cache::srcpkgcache= >/dev/null 2>&1
}

# The wall-clock seconds of the command.
seconds() {
  local start end
  clock_us start
  "$@" >/dev/null || { echo "failed: $*" >&2; return 1; }
  clock_us end
  awk -v d=$((end - start)) 'BEGIN { printf "%.2f", d / 1e6 }'
}

echo "mirror: $mirror, suite $suite"
load_before=$(load_now)
release_s=() plain_s=() apt_s=() debootstrap_s=()
for ((round = 1; round <= rounds; round++)); do
  release_s+=("$(seconds release)")
  plain_s+=("$(seconds plain)")
  apt_s+=("$(seconds "$bench_bin" apt "$mirror")")
  debootstrap_s+=("$(seconds "$bench_bin" debootstrap "$mirror")")
  echo "round $round: release ${release_s[-1]} s, plain ${plain_s[-1]} s," \
    "apt ${apt_s[-1]} s, debootstrap ${debootstrap_s[-1]} s"
done
for part in release plain apt debootstrap; do
  declare -n times="${part}_s"
  echo "$part: median $(median "${times[@]}") s ($(spread '%s' "${times[@]}") s)"
done
awk -v a="$(median "${apt_s[@]}")" -v p="$(median "${plain_s[@]}")" \
  'BEGIN { printf "apt / plain: %.2f (the check beside apt-get update alone)\n", a / p }'
report_load "$load_before"
