# shellcheck shell=bash
# Sourced by the scripts whose work two runs must not do at once: installing the packages (apt
# and dpkg are machine-wide and refuse, not wait, while another holds them) and building one
# build folder (two ninjas in a folder break each other's logs and link against each other's
# half-written libraries). Only the script that does the work takes its lock, never a script
# that calls it: a child that opened the lock file anew would wait for its own parent for ever.

# wait_for_lock FILE MESSAGE: holds FILE's lock until this script and what it started with the
# descriptor lock_fd have ended, however they end; while another run holds it, says MESSAGE on
# standard error once and waits. A program started with {lock_fd}>&- does not keep it.
wait_for_lock() {
  # Opened to read where it exists: in a sticky folder such as /run/lock, the kernel may refuse
  # even root a file of another user's opened to write (fs.protected_regular).
  [ -e "$1" ] || : >>"$1"
  exec {lock_fd}<"$1"
  flock -n "$lock_fd" && return
  echo "$2" >&2
  flock "$lock_fd"
}

# held_locks FILE: the locks held on FILE as the kernel lists them in /proc/locks, one line each:
# CLASS PID (CLASS FLOCK for flock's, POSIX or OFDLCK for fcntl's; PID -1 for an OFDLCK). Nothing
# when FILE does not exist. The list names a file by its device and inode; looking there takes no
# lock and opens no file.
held_locks() {
  local major minor inode
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 0
  # Waiting locks are listed after "->".
  awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
    '$2 != "->" && $6 == id { print $2, $5 }' /proc/locks
}
