#!/usr/bin/env bash
# Memory over a long render: renders SECONDS of audio (default an hour) of each module
# through the offline renderer, which runs the player's own library path block by block,
# and samples the process's resident set from /proc while it runs.  Prints the resident and
# peak resident sizes shortly after the start and just before the end: a flat line means
# nothing grows per block.  A measurement, not a test.
#
#   bench/long_render_memory.sh RENDERER [SECONDS] MODULE...
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bench/long_render_memory.sh RENDERER [SECONDS] MODULE..." >&2
  exit 2
fi
renderer=$1
shift
seconds=3600
if [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

# The kB figure of one /proc/PID/status field, or nothing once the process is gone.
status_kb() {
  awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status" 2>/dev/null || true
}

printf '%-36s %8s %14s %14s %14s %14s\n' module seconds "rss start kB" "peak start kB" \
  "rss end kB" "peak end kB"
for module in "$@"; do
  start=$(date +%s.%N)
  "$renderer" --raw --quiet --seconds "$seconds" "$module" /dev/null &
  pid=$!
  first_rss="" first_hwm="" last_rss="" last_hwm=""
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(status_kb "$pid" VmRSS)
    hwm=$(status_kb "$pid" VmHWM)
    if [ -n "$rss" ]; then
      # The first sample a second in: loading is done and playing has begun.
      if [ -z "$first_rss" ] && awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { exit !(n - s >= 1) }'; then
        first_rss=$rss first_hwm=$hwm
      fi
      last_rss=$rss last_hwm=$hwm
    fi
    sleep 0.1
  done
  wait "$pid"
  elapsed=$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }')
  printf '%-36s %8s %14s %14s %14s %14s   (%s s wall)\n' "$(basename "$module")" "$seconds" \
    "${first_rss:-?}" "${first_hwm:-?}" "${last_rss:-?}" "${last_hwm:-?}" "$elapsed"
done
