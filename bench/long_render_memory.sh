#!/usr/bin/env bash
# Memory over a long render: renders each module through the offline renderer under the
# replay rules RULES (compact or ft2), which runs the player's own library path block by
# block, once for 10 seconds of audio and once for SECONDS (default an hour), and prints
# the peak resident size of each run, with the smallest and largest resident size sampled
# from /proc during the long one.  Equal peaks mean nothing grows with the length of the
# song.  A measurement, not a test.
#
#   bench/long_render_memory.sh RULES RENDERER [SECONDS] MODULE...
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: bench/long_render_memory.sh RULES RENDERER [SECONDS] MODULE..." >&2
  exit 2
fi
rules=$1
renderer=$2
shift 2
seconds=3600
if [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
short_seconds=10
if [ ! -x /usr/bin/time ]; then
  echo "long_render_memory: needs GNU time (apt-get install time)" >&2
  exit 1
fi

# The peak resident size in kB of one render.
peak_kb() {
  /usr/bin/time -f '%M' -o /dev/stderr "$renderer" --rules "$rules" --raw --quiet --seconds "$2" "$1" - \
    2>&1 >/dev/null | tail -n 1
}

printf '%-32s %16s %16s %22s %10s\n' module "peak 10 s kB" "peak ${seconds} s kB" \
  "rss during (min-max)" "wall s"
for module in "$@"; do
  short_peak=$(peak_kb "$module" "$short_seconds")
  start=$(date +%s.%N)
  "$renderer" --rules "$rules" --raw --quiet --seconds "$seconds" "$module" - >/dev/null &
  pid=$!
  low="" high=""
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$rss" ]; then
      { [ -z "$low" ] || [ "$rss" -lt "$low" ]; } && low=$rss
      { [ -z "$high" ] || [ "$rss" -gt "$high" ]; } && high=$rss
    fi
    sleep 0.05
  done
  wait "$pid"
  elapsed=$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }')
  long_peak=$(peak_kb "$module" "$seconds")
  printf '%-32s %16s %16s %22s %10s\n' "$(basename "$module")" "$short_peak" "$long_peak" \
    "${low:-?}-${high:-?}" "$elapsed"
done
