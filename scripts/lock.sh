# shellcheck shell=bash
# Sourced by the scripts whose work two runs must not do at once: installing the packages (apt
# and dpkg are machine-wide and refuse, not wait, while another holds them) and building one
# build folder (two ninjas in a folder break each other's logs and link against each other's
# half-written libraries). Only the script that does the work takes its lock, never a script
# that calls it: a child that opened the lock file anew would wait for its own parent for ever.

# wait_for_lock FILE MESSAGE [OWNER...]: holds FILE's lock until this script and what it started
# with the descriptor lock_fd have ended, however they end; while another run holds it, says
# MESSAGE on standard error once and waits. A program started with {lock_fd}>&- does not keep it.
# With OWNERs (user ids), FILE lies in a folder that others may write, such as /run/lock: it must
# be a plain file of one of them, or is made as one; anything else is refused, saying what was
# found, before it is opened.
wait_for_lock() {
  if [ $# -gt 2 ]; then
    open_checked_lock_file "$@"
  else
    # Opened to read where it exists: in a sticky folder such as /run/lock, the kernel may refuse
    # even root a file of another user's opened to write (fs.protected_regular).
    [ -e "$1" ] || : >>"$1"
    exec {lock_fd}<"$1"
  fi
  flock -n "$lock_fd" && return
  echo "$2" >&2
  flock "$lock_fd"
}

# open_checked_lock_file FILE MESSAGE OWNER...: opens FILE to read on lock_fd (see wait_for_lock).
# A named pipe there would block the open for ever, and a symbolic link would lead it to a file of
# whoever made the link; so FILE is looked at first, without following a link, and opened only
# when it is a plain file of an OWNER. In a sticky folder no one else can then swap it for another
# file; that the file opened is the one looked at is checked all the same.
open_checked_lock_file() {
  local file=$1 seen problem
  shift 2
  [ -e "$file" ] || [ -L "$file" ] || make_lock_file "$file"
  seen=$(stat -c '%d:%i %u %F' "$file") || exit 1
  problem=$(lock_file_problem "$seen" "$@")
  if [ -z "$problem" ]; then
    exec {lock_fd}<"$file"
    [ "$(stat -L -c %d:%i "/proc/self/fd/$lock_fd")" = "${seen%% *}" ] ||
      problem="a file put there while it was opened"
  fi
  [ -n "$problem" ] || return 0
  echo "${0##*/}: refusing the lock file $file: $problem; a plain file owned by" \
    "uid ${*// / or uid } was expected. Remove it if nothing uses it and start again." >&2
  exit 1
}

# make_lock_file FILE: makes FILE, readable by all, unless something is already there: made under
# another name and linked to FILE, which neither follows a symbolic link nor opens a named pipe
# put there first.
make_lock_file() {
  local made
  made=$(mktemp "$1.XXXXXX")
  chmod 644 "$made"
  ln -T "$made" "$1" 2>/dev/null || true
  rm -f "$made"
}

# lock_file_problem "DEVICE:INODE UID TYPE" OWNER...: what is wrong with a lock file that stat
# described so (its %d:%i %u %F), as a phrase; nothing when it is a plain file of an OWNER.
lock_file_problem() {
  local uid type owner
  read -r _ uid type <<<"$1"
  shift
  case $type in
    "symbolic link") echo "a symbolic link"; return ;;
    fifo) echo "a named pipe"; return ;;
    "regular file" | "regular empty file") ;;
    *) echo "not a plain file"; return ;;
  esac
  for owner; do
    [ "$uid" != "$owner" ] || return 0
  done
  echo "owned by uid $uid"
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
