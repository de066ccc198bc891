# shellcheck shell=bash
# Sourced by the scripts whose work two runs must not do at once: installing the packages (apt
# and dpkg are machine-wide and refuse, not wait, while another holds them) and building one
# build folder (two ninjas in a folder break each other's logs and link against each other's
# half-written libraries). Only the script that does the work takes its lock, never a script
# that calls it: a child that opened the lock file anew would wait for its own parent for ever.

# wait_for_lock FILE MESSAGE [OWNER...]: holds FILE's lock until this script and what it started
# with the descriptor lock_fd have ended, however they end; while another run holds it, says
# MESSAGE on standard error once, naming the holder, waits, and says when the holder has let go.
# A program started with {lock_fd}>&- does not keep it.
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
  local holder
  holder=$(lock_holder "/proc/self/fd/$lock_fd")
  echo "$2: $holder holds $1" >&2
  flock "$lock_fd"
  echo "${2%%:*}: ${holder%% (*} has let go of $1; going on" >&2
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

# lock_id FILE: how /proc/locks names FILE, "MAJOR:MINOR:INODE" with the device's numbers in
# hexadecimal; a failure when FILE does not exist.
lock_id() {
  local major minor inode
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 1
  printf '%02x:%02x:%s\n' "$major" "$minor" "$inode"
}

# held_locks FILE: the locks held on FILE as the kernel lists them in /proc/locks, one line each:
# CLASS PID (CLASS FLOCK for flock's, POSIX or OFDLCK for fcntl's; PID -1 for an OFDLCK). Nothing
# when FILE does not exist. The list names a file by its device and inode; looking there takes no
# lock and opens no file.
held_locks() {
  local id
  id=$(lock_id "$1") || return 0
  # Waiting locks are listed after "->".
  awk -v id="$id" '$2 != "->" && $6 == id { print $2, $5 }' /proc/locks
}

# lock_holder FILE [CLASS...]: the process that holds a lock on FILE (of one of the CLASSes of
# held_locks, when given), as a phrase such as "process 1234 (apt-get install -y vim)", with its
# command line, which names a script where its name would be only the interpreter's; "a process
# not known here" when no process this script can look at holds it.
# /proc/locks names the process that took a lock, which for flock's may have ended since (flock(1)
# takes it for the script that runs it) and for an open file description's (OFDLCK, as apt and
# dpkg take theirs) is not named at all (-1). Such a lock belongs to an open file, and
# /proc/PID/fdinfo lists the locks held through each of a process's open files, in every process
# that shares the file: of those, the one whose parent is not among them is named, the program
# that took the lock rather than the children that inherited its descriptor. A process that ends
# while it is looked at is not named.
lock_holder() {
  local file=$1 id pids pid parent words
  shift
  if id=$(lock_id "$file"); then
    pids=$(grep -r -s -H "^lock:" /proc/[0-9]*/fdinfo |
      awk -v id="$id" -v classes=" $* " -v self="$$ $BASHPID" '
        $7 == id && (classes == "  " || index(classes, " " $3 " ")) {
          split($1, path, "/")
          if (index(" " self " ", " " path[3] " ") == 0) print path[3]
        }' | sort -un)
  fi
  for pid in $pids; do
    parent=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status" 2>/dev/null) || continue
    grep -qx -- "$parent" <<<"$pids" && continue
    words=$(process_words "$pid")
    [ "$words" != ended ] || continue
    echo "process $pid ($words)"
    return
  done
  echo "a process not known here"
}

# process_words PID: the command line of process PID, its first 200 characters; its name when it
# shows none (a kernel thread), "ended" when it has gone.
process_words() {
  local words
  words=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || { echo ended; return; }
  words=${words% }
  [ -n "$words" ] || words=$(cat "/proc/$1/comm" 2>/dev/null) || words=ended
  [ "${#words}" -le 200 ] || words="${words:0:200}..."
  echo "$words"
}
