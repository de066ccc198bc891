# shellcheck shell=bash
# Sourced by the set-up scripts, whose usage is their opening comment: --help prints it and does
# nothing else, and a word a script does not take ends it at once, before it does anything.

# print_usage SCRIPT: the comment at the top of SCRIPT, without its "# ".
print_usage() {
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"
}

# refuse_usage SCRIPT PROBLEM: says PROBLEM and where the usage is, and ends the script with 2.
refuse_usage() {
  echo "${1##*/}: $2; see $1 --help" >&2
  exit 2
}

# refuse_word SCRIPT WORD: refuses WORD, an option or an argument that SCRIPT does not take.
refuse_word() {
  case $2 in
    -?*) refuse_usage "$1" "unknown option '$2'" ;;
    *) refuse_usage "$1" "unknown argument '$2'" ;;
  esac
}

# take_no_arguments SCRIPT ARG...: for a script that takes no arguments but --help.
take_no_arguments() {
  case ${2-} in
    -h | --help) print_usage "$1"; exit 0 ;;
  esac
  [ $# -eq 1 ] || refuse_word "$1" "$2"
}
