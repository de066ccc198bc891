# shellcheck shell=bash
# Shared by the benchmark scripts (sourced): medians, spreads and the
# machine's load, so that every benchmark reports them the same way.

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "SMALLEST .. LARGEST" of the numbers after the printf format given first.
spread() {
  local format=$1
  shift
  # shellcheck disable=SC2059 # the format is the caller's
  printf "$format .. $format" "$(printf '%s\n' "$@" | sort -g | head -n 1)" \
    "$(printf '%s\n' "$@" | sort -g | tail -n 1)"
}

# The ratio x / y with four decimals.
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.4f", x / y }'; }

# Nanoseconds as milliseconds with one decimal.
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }

# The time in microseconds since the epoch, into the variable named first:
# read from bash itself, without starting a process or a subshell, which
# would be timed too (starting "date" takes milliseconds on a busy machine).
clock_us() { printf -v "$1" '%s' "${EPOCHREALTIME//[!0-9]/}"; }

# The one-minute load average and the number of processors, as
# "LOAD on N processors"; call it before and after the timed runs.
load_now() { echo "$(cut -d' ' -f1 /proc/loadavg) on $(nproc) processors"; }

# The line every benchmark ends with: the load before and after its runs.
report_load() { echo "load: $1 before, $(load_now) after"; }
