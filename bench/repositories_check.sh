#!/bin/bash
# Times the check of the repositories made before any disk is written, on a
# mirror, each part as a whole process (repositories_check_bench):
#   apt          apt-get update in its sandbox, whose / is a private root with
#                the repository as the installed system's one package source
#                (its Release, package list and translations fetched and
#                checked; about 15 MB from a Debian mirror): the whole run of
#                the check, the root laid, the sandbox tried once ("true"),
#                apt-get update, and apt-get indextargets for the lists kept;
#   plain        apt-get update alone, unconfined, of the same source into a
#                root of its own, run as the sandboxed one is run: in a
#                session of its own (a new session is scheduled as a group of
#                its own, which on a busy machine gets it a share of its own),
#                as apt's user (_apt, without groups or capabilities) where
#                the check runs it so (as root), with the environment the
#                sandbox gives it alone (PATH, LC_ALL=C.UTF-8, LANGUAGE; and
#                APT_CONFIG, which names its root), its hooks cleared, and the
#                same options (Acquire::Retries=0, the 30 s timeouts, no
#                source package cache);
#   debootstrap  debootstrap's dry run of the installation's command (its
#                Release and package list fetched and checked, the packages
#                worked out);
# beside what the earlier check fetched, the suite's InRelease alone, checked
# with gpgv ("release": about 1.1 s on the mirror here). Each round runs them
# in turns, plain and apt in the opposite order every other round; the script
# prints the median and spread of each in seconds, the ratio apt / plain of
# each round (what the check costs beyond apt's own work) with its median and
# spread, and the load. The network's speed is most of what is measured: run
# it where the installer would run.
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

# As the sandbox runs apt: apt's user where the check runs as root, and its environment.
apt_user=()
if [ "$(id -u)" -eq 0 ]; then
  apt_user=(setpriv "--reuid=$(id -u _apt)" "--regid=$(id -g _apt)" --clear-groups
    --inh-caps=-all --)
fi
# LANGUAGE as the check sets it for the bench's installer language, en_US.
apt_environment=(PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 LANGUAGE=en_US:en)
# apt's user reaches the plain root through the work folder.
chmod 755 "$work"
printf '%s\n' '#clear APT::Update::Pre-Invoke;' '#clear APT::Update::Post-Invoke;' \
  '#clear APT::Update::Post-Invoke-Success;' >"$work/cleared-hooks.conf"

plain() {
  local root=$work/plain
  rm -rf "$root"
  mkdir -p "$root/etc/apt/apt.conf.d" "$root/etc/apt/trusted.gpg.d" \
    "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" "$root/var/lib/dpkg"
  : >"$root/var/lib/dpkg/status"
  cp "$keyring" "$root/etc/apt/trusted.gpg.d/"
  echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
  # What apt writes is its user's, as in the sandbox.
  [ "${#apt_user[@]}" -eq 0 ] || chown -R _apt "$root/var/lib/apt" "$root/var/cache/apt"
  # Read before this machine's apt.conf.d, which it replaces by the root's own (empty).
  echo "Dir \"$root/\";" >"$work/plain.conf"
  setsid --wait env -i "${apt_environment[@]}" APT_CONFIG="$work/plain.conf" "${apt_user[@]}" \
    apt-get -c "$work/cleared-hooks.conf" update -o Dir::Cache::srcpkgcache= \
    -o Acquire::Retries=0 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 \
    -o Acquire::ftp::Timeout=30 >"$work/plain.out" 2>&1 || { cat "$work/plain.out" >&2; return 1; }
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
release_s=() plain_s=() apt_s=() debootstrap_s=() ratios=()
for ((round = 1; round <= rounds; round++)); do
  release_s+=("$(seconds release)")
  # What runs second finds the mirror's cache warm and the machine as the first left it: each
  # goes first every other round.
  if ((round % 2)); then
    plain_s+=("$(seconds plain)")
    apt_s+=("$(seconds "$bench_bin" apt "$mirror")")
  else
    apt_s+=("$(seconds "$bench_bin" apt "$mirror")")
    plain_s+=("$(seconds plain)")
  fi
  ratios+=("$(awk -v a="${apt_s[-1]}" -v p="${plain_s[-1]}" 'BEGIN { printf "%.2f", a / p }')")
  debootstrap_s+=("$(seconds "$bench_bin" debootstrap "$mirror")")
  echo "round $round: release ${release_s[-1]} s, plain ${plain_s[-1]} s," \
    "apt ${apt_s[-1]} s (apt / plain ${ratios[-1]}), debootstrap ${debootstrap_s[-1]} s ($(load_now))"
done
for part in release plain apt debootstrap; do
  declare -n times="${part}_s"
  echo "$part: median $(median "${times[@]}") s ($(spread '%s' "${times[@]}") s)"
done
echo "apt / plain: median $(median "${ratios[@]}") ($(spread '%s' "${ratios[@]}")), the ratio of" \
  "each round: the check beside apt-get update alone"
report_load "$load_before"
