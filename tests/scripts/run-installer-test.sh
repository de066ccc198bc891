#!/bin/bash
# scripts/run-installer with a data folder and a system archive of the caller's: the installer gets
# a copy of the data folder whose target folder is the run's own, under /var/tmp, with the archive
# named as its base system; settings that cannot be used, words it does not take and a language the
# installer has no texts in are refused before anything is built or written; --help prints the
# usage and runs nothing; the locale reaches either installer. A console run without a terminal
# is refused before anything is installed, built or attached; a graphical one needs none. An
# installer that ended before it logged anything is not sent to a log; a graphical one that handed
# over to another one running is told as that, naming the other. In a terminal of its own (tmux),
# Ctrl-C during an installation leaves the outcome to the installer, which the script reports,
# and a terminal closed under "run-installer 2>&1 | tee log" still gets the disk and the run's
# folder cleaned up. Stand-ins first on PATH keep the run off the machine: id says root, losetup
# (which notes its calls), partx and lsblk attach nothing, dpkg-query finds every package (and notes
# that it was asked), cmake builds nothing and debootstrap fails; the installers are stand-ins in the build folder that note
# what they got.
#
# Usage: tests/scripts/run-installer-test.sh CASE (see the cases below)
# The stand-ins' texts are expanded when they run.
# shellcheck disable=SC2016
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: run-installer-test.sh CASE}
work=$(mktemp -d)
pane=
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  if [ -n "$pane" ]; then
    tmux -L "$pane" kill-server 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/build/console" "$work/build/graphical" "$work/data/config"
export PATH=$work/bin:$PATH WORK=$work BUILD_DIR=$work/build
export TEVRA_INSTALLER_IMAGE=$work/disk.img TEVRA_INSTALLER_IMAGE_SIZE=1M
export TEVRA_INSTALL_DEPS_LOCK=$work/install-deps.lock TEVRA_INSTALL_DEPS_LOCK_ROOT=$work
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stand_in "$work/bin/id" '[ "$*" = -u ] && echo 0 || exec /usr/bin/id "$@"'
stand_in "$work/bin/losetup" 'echo "$*" >>"$WORK/losetup"; [ "$1" = -d ] || echo /dev/loop-stand-in'
stand_in "$work/bin/partx" ':'
stand_in "$work/bin/lsblk" ':'
stand_in "$work/bin/dpkg-query" 'echo "$*" >>"$WORK/packages"; echo installed'
stand_in "$work/bin/cmake" 'echo "cmake $*" >>"$WORK/built"'
# Each case names a base system: a run that made one anyway would fail at once.
export TEVRA_INSTALLER_E2E_CACHE=$work/cache
stand_in "$work/bin/debootstrap" 'exit 1'
# The installers note their arguments, their data folder, that folder's configuration, and whether
# the target folder it names exists; they are left before anything is installed, unless
# $WORK/install asks for an installation, which then ends well once $WORK/go is there, or
# $WORK/fails holds what they log before they end with status 1, or $WORK/handed-over what they log
# before they end well, as a graphical installer that found another one running does. As the console installer does,
# the console's stand-in ignores Ctrl-C.
installer='
echo "$*" >"$WORK/seen-args"
echo "$TEVRA_INSTALLER_DATA_DIR" >"$WORK/seen-data"
cp "$TEVRA_INSTALLER_DATA_DIR/config/installer.yaml" "$WORK/seen-config"
target=$(sed -n "s/^ *target_path: *//p" "$WORK/seen-config")
[ ! -d "$target" ] || echo "$target" >"$WORK/seen-target"
if [ -e "$WORK/fails" ]; then
  cat "$WORK/fails" >>"$TEVRA_INSTALLER_LOG_FILE"
  exit 1
fi
if [ -e "$WORK/handed-over" ]; then
  cat "$WORK/handed-over" >>"$TEVRA_INSTALLER_LOG_FILE"
  exit 0
fi
[ -e "$WORK/install" ] || exit 0
touch "$WORK/installing"
until [ -e "$WORK/go" ]; do sleep 0.1; done
echo "Installation completed successfully" >>"$TEVRA_INSTALLER_LOG_FILE"'
stand_in "$work/build/console/tevra-installer-console" "trap '' INT; $installer"
stand_in "$work/build/graphical/tevra-installer-qt" "$installer"

# The caller's data folder: the shipped configuration, whose target folder is the machine's /target.
cp "$top/data/config/installer.yaml" "$work/data/config/"
: >"$work/base.tar.gz"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
status=0
# run WORD...: run-installer with WORDs in a terminal, as a user starts it (script(1) gives it one);
# run_without_terminal WORD...: with its standard input not a terminal.
run() {
  timeout 60 script -qec "$(printf '%q ' "$top/scripts/run-installer" "$@")" /dev/null \
    >"$work/out" 2>&1 </dev/null || status=$?
}
run_without_terminal() {
  timeout 60 "$top/scripts/run-installer" "$@" >"$work/out" 2>&1 </dev/null || status=$?
}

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

# refused TEXT [STATUS]: the run ended at once with STATUS (1 unless given) saying TEXT, with
# nothing installed, built or written.
refused() {
  [ "$status" -eq "${2:-1}" ] || fail "the run was not refused (status $status, want ${2:-1})"
  grep -qF "$1" "$work/out" || fail "the run said [$(cat "$work/out")], want [$1]"
  [ ! -e "$work/packages" ] || fail "the run looked at the packages: $(cat "$work/packages")"
  [ ! -e "$work/built" ] || fail "the run built: $(cat "$work/built")"
  [ ! -e "$work/disk.img" ] || fail "the run made the image"
}

# in_terminal COMMAND: runs the shell command line COMMAND in a terminal of its own, a tmux pane of
# 80 x 24 in an interactive shell, as a user types it; sets pane to the pane's server.
in_terminal() {
  command -v tmux >/dev/null || { echo "skipped: needs tmux"; exit 77; }
  pane=tevra-run-installer-test-$$
  tmux -L "$pane" new-session -d -s test -x 80 -y 24 "bash --norc --noprofile -i"
  tmux -L "$pane" send-keys -t test -l "$1"
  tmux -L "$pane" send-keys -t test Enter
}
# wait_for FILE: waits up to 60 s for FILE to exist.
wait_for() {
  for _ in $(seq 600); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 did not appear: $(tmux -L "$pane" capture-pane -p -t test 2>/dev/null)"
  return 1
}
# The run's own folder, under /var/tmp, named after the data folder the installer got.
run_folder() { dirname "$(cat "$work/seen-data")"; }
# What a run in a pane holds once it has ended: no run folder and no loop device.
cleaned_up() {
  local folder
  folder=$(run_folder)
  for _ in $(seq 100); do
    [ -e "$folder" ] || break
    sleep 0.1
  done
  [ ! -e "$folder" ] || fail "the run's folder $folder was left"
  grep -qx -- "-d /dev/loop-stand-in" "$work/losetup" ||
    fail "the loop device was not detached: $(tr '\n' ';' <"$work/losetup")"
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
  words)
    # WORDS|WHAT THE RUN SAYS
    while IFS='|' read -r words said; do
      status=0
      # shellcheck disable=SC2086 # the words are split on purpose
      TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run $words
      refused "run-installer: $said; see $top/scripts/run-installer --help" 2
    done <<'WORDS'
--grafical|unknown option '--grafical'
en_US ru_RU|unknown argument 'ru_RU'
-x en_US|unknown option '-x'
--graphical --graphical|--graphical given twice
WORDS
    ;;
  locale)
    TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run xx_XX
    refused "the installer has no texts and licence in xx_XX; its languages are en_US ru_RU" 2
    status=0 && TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run --graphical de_DE
    refused "the installer has no texts and licence in de_DE; its languages are en_US ru_RU" 2
    ;;
  image)
    # An image that is not a plain file, named by the caller.
    mkdir "$work/folder"
    mkfifo "$work/pipe"
    while IFS='|' read -r image kind; do
      status=0
      TEVRA_INSTALLER_IMAGE=$work/$image TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run
      refused "run-installer: TEVRA_INSTALLER_IMAGE names $work/$image, which is $kind; name the\
 image file to use, or where to make it; see $top/scripts/run-installer --help" 2
      [ ! -e "$work/losetup" ] || fail "the run attached $image: $(cat "$work/losetup")"
    done <<'IMAGES'
folder|a folder
pipe|not a plain file
IMAGES
    ;;
  no-terminal)
    TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run_without_terminal en_US
    refused "run-installer: the console installer needs a terminal on its standard input, where it\
 reads keys and draws its pages; its standard input is not a terminal. Start this in a terminal, or\
 run the graphical installer with --graphical."
    [ ! -e "$work/losetup" ] || fail "the run attached a loop device: $(cat "$work/losetup")"
    [ ! -e "$work/seen-args" ] || fail "the installer ran"
    # The graphical installer reads no terminal.
    DISPLAY=:stand-in TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run_without_terminal --graphical
    [ -e "$work/seen-args" ] ||
      fail "the graphical installer did not run without a terminal: $(cat "$work/out")"
    ;;
  locale-given)
    TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run en_US
    [ "$(cat "$work/seen-args" 2>/dev/null)" = en_US ] ||
      fail "the console installer got [$(cat "$work/seen-args" 2>/dev/null)]: $(cat "$work/out")"
    rm -f "$work/seen-args"
    DISPLAY=:stand-in TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run --graphical en_US
    [ "$(cat "$work/seen-args" 2>/dev/null)" = "--locale en_US" ] ||
      fail "the graphical installer got [$(cat "$work/seen-args" 2>/dev/null)]: $(cat "$work/out")"
    rm -f "$work/seen-args"
    DISPLAY=:stand-in TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run --graphical
    [ "$(cat "$work/seen-args" 2>/dev/null)" = "" ] ||
      fail "the graphical installer without a locale got [$(cat "$work/seen-args")]"
    ;;
  ends-with-error)
    # The installer ends with status 1: the run tells a failed installation from an installer that
    # ended before one began (one that found no terminal, say) by what the installer logged, and
    # names the log only where this run's installer wrote to it: not a log left by an earlier run.
    # WHAT THE INSTALLER LOGS|WHAT THE RUN SAYS
    while IFS='|' read -r logs said; do
      status=0
      printf '%s' "$logs" >"$work/fails"
      TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run
      [ "$status" -eq 1 ] || fail "the run ended with $status after [$logs], want 1"
      grep -qF "run-installer: $said" "$work/out" ||
        fail "after [$logs] the run said [$(cat "$work/out")], want [$said]"
    done <<'LOGS'
|nothing was installed; the installer ended (status 1) before an installation began; it wrote nothing to its log
Partition config: -disk -path /dev/loop-stand-in|nothing was installed; the installer ended (status 1) before an installation began; the log is
|nothing was installed; the installer ended (status 1) before an installation began; it wrote nothing to its log
Installation failed: command failed with exit status 1: mkfs.ext4|the installation failed (status 1)
Installation completed successfully|the installation failed (status 1)
LOGS
    ;;
  handed-over)
    # The graphical installer found another one running on the machine, handed over to it and
    # ended at once, as it logs; the run names that one, not an installer that was left.
    other="another graphical installer (process 4242: /build/tevra-installer-qt --locale en_US)\
 runs on this machine; its window was brought to the front, and this one ends"
    printf '2026-01-01 10:00:00 The installer did not start: %s\n' "$other" >"$work/handed-over"
    DISPLAY=:stand-in TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz run --graphical
    [ "$status" -eq 1 ] || fail "the run ended with $status, want 1"
    grep -qF "run-installer: nothing was installed; the graphical installer did not start: $other." \
      "$work/out" || fail "the run said [$(cat "$work/out")], want it to name the other installer"
    ! grep -qF "the installer was left" "$work/out" ||
      fail "the run said that the installer was left: $(cat "$work/out")"
    ;;
  interrupt)
    # Ctrl-C, typed while the installation runs, and the installation then ends well.
    touch "$work/install"
    in_terminal "TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz $top/scripts/run-installer; echo \$? >$work/status"
    wait_for "$work/installing" || exit 1
    tmux -L "$pane" send-keys -t test C-c
    sleep 1
    touch "$work/go"
    wait_for "$work/status" || exit 1
    [ "$(cat "$work/status")" = 0 ] || fail "the run ended with $(cat "$work/status")"
    tmux -L "$pane" capture-pane -p -J -S -50 -t test >"$work/out"
    grep -qF "qemu-system-x86_64 -m 2048 -drive file=$work/disk.img,format=raw,if=virtio" \
      "$work/out" || fail "the installed image was not shown: $(cat "$work/out")"
    cleaned_up
    tmux -L "$pane" kill-server
    ;;
  hangup)
    # The terminal closed while the installer runs, its output going through a pipe.
    touch "$work/install"
    in_terminal "TEVRA_INSTALLER_ARCHIVE=$work/base.tar.gz $top/scripts/run-installer 2>&1 | tee $work/log"
    wait_for "$work/installing" || exit 1
    tmux -L "$pane" kill-server
    cleaned_up
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed: $case_name"
