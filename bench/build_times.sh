#!/usr/bin/env bash
# How long `make test` takes from a fresh clone, part by part: the optimised build, the sanitizer
# build, and each pass of the suite, in wall-clock and in CPU seconds (user + system, children
# included). On a shared machine the wall-clock figures move with the others' load; the CPU
# figures much less, so compare those. The clone is of HEAD, in a temporary directory beside a
# link to this checkout's ../shared, as a newcomer's checkout would be.
# Usage: bench/build_times.sh [--cpus LIST] [--jobs N] [--json FILE] [--keep]
#   --cpus  the processors to run on, as taskset takes them (default 0,1: a two-core machine)
#   --jobs  parallel jobs (default: as many as --cpus names)
#   --json  also write the figures to FILE
#   --keep  leave the clone in place (its path is printed)
set -euo pipefail

cpus=0,1
jobs=""
json=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --json) json=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "build_times: unknown argument '$1' (see the head of $0)" >&2; exit 2 ;;
  esac
done
[ -n "$jobs" ] || jobs=$(taskset -c "$cpus" nproc)
[ -z "$json" ] || json=$(realpath -m "$json")

source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/tmp}/ev40-build-times.XXXXXX")
if [ "$keep" -eq 0 ]; then trap 'rm -rf "$work"' EXIT; fi
[ -e "$source_dir/../shared" ] && ln -s "$(cd "$source_dir/../shared" && pwd)" "$work/shared"
git clone --quiet "$source_dir" "$work/repo"
cd "$work/repo"

# One part: its name and its command, run on the chosen processors; the figures go to $figures.
figures=()
log="$work/log.txt"
part() {
  local name=$1
  shift
  local start before
  start=$(now)
  before=$(cpu_seconds)
  if ! taskset -c "$cpus" "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build_times: '$*' failed; the clone and its whole output are in $work" >&2
    trap - EXIT
    exit 1
  fi
  record "$name" "$(awk -v a="$start" -v b="$(now)" 'BEGIN {print b - a}')" \
    "$(awk -v a="$before" -v b="$(cpu_seconds)" 'BEGIN {print b - a}')"
}
record() {
  printf '%-16s %8.1f s wall %8.1f s CPU\n' "$1" "$2" "$3"
  figures+=("$(printf '"%s": {"wall_s": %.1f, "cpu_s": %.1f}' "$1" "$2" "$3")")
}
now() { date +%s.%N; }
# User + system seconds of this shell's finished children so far (/proc/PID/stat: cutime, cstime).
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{print ($16 + $17) / hz}' /proc/$$/stat; }

echo "build_times: $(git log -1 --format='%h %s' | cut -c1-72)"
echo "build_times: on processors $cpus, $jobs jobs, load $(cut -d' ' -f1-3 /proc/loadavg)"
total_start=$(now)
total_before=$(cpu_seconds)
part build make build JOBS="$jobs"
part build-sanitize make build-sanitize JOBS="$jobs"
part test-optimised scripts/run-tests "$jobs" build
part test-sanitize scripts/run-tests "$jobs" build-sanitize
record "make test" "$(awk -v a="$total_start" -v b="$(now)" 'BEGIN {print b - a}')" \
  "$(awk -v a="$total_before" -v b="$(cpu_seconds)" 'BEGIN {print b - a}')"
grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | sed 's/^/build_times: /'
[ "$keep" -eq 1 ] && echo "build_times: the clone is in $work/repo"

if [ -n "$json" ]; then
  {
    echo "{"
    echo "  \"commit\": \"$(git rev-parse --short HEAD)\", \"cpus\": \"$cpus\", \"jobs\": $jobs,"
    for i in "${!figures[@]}"; do
      sep=","
      [ "$i" -eq $((${#figures[@]} - 1)) ] && sep=""
      echo "  ${figures[$i]}$sep"
    done
    echo "}"
  } >"$json"
fi
