#!/usr/bin/env bash
# The processor time sonovar-play and the sound server take while it plays, beside
# openmpt123 playing the same song on the same server: a private PulseAudio daemon with a
# null sink, which plays in real time.  Each run plays SECONDS of velmarch.xm; the players
# take turns, RUNS times each, and the medians are printed.  For each run: the player's
# user + system time over its wall time (GNU time, every thread of it), the daemon's over
# the same span (from /proc), both as a share of one core, and the context switches a
# second of each (voluntary and not).  openmpt123 plays as sonovar-play does: 44100 Hz,
# 16-bit, two-tap (linear) interpolation, its own default buffer.  Then, once each:
# sonovar-play on ALSA routed to the daemon through alsa-lib's pulse plugin, on an ALSA
# file device (which paces nothing: the cost of rendering as fast as it can), and on pulse
# with the terminal status area drawn in tmux.
# usage: bench/play_cpu.sh [BIN_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin}
seconds=${2:-60}
runs=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-cpu.XXXXXX")
. tests/stack/lib.sh
trap stack_cleanup EXIT
stack_start_pulse
daemon=${stack_pids[0]}
hz=$(getconf CLK_TCK)

# The daemon's processor ticks and context switches so far, all its threads.
daemon_counts() {
  local ticks switches=0 task
  ticks=$(awk '{print $14 + $15}' "/proc/$daemon/stat")
  for task in /proc/"$daemon"/task/*/status; do
    switches=$((switches + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$task")))
  done
  echo "$ticks $switches"
}

# One run: label, then the command; prints the run's line and appends its figures to
# $work/LABEL.runs (player %, daemon %, total %, player switches/s, daemon switches/s).
measure() {
  local label=$1
  shift
  local t0 s0 t1 s1 user sys real vol invol
  read -r t0 s0 < <(daemon_counts)
  /usr/bin/time -f '%U %S %e %w %c' -o "$work/time" "$@" >/dev/null 2>"$work/errors" || {
    echo "$label failed: $(tail -n 3 "$work/errors")" >&2
    exit 1
  }
  read -r t1 s1 < <(daemon_counts)
  read -r user sys real vol invol <"$work/time"
  awk -v l="$label" -v u="$user" -v s="$sys" -v r="$real" -v v="$vol" -v i="$invol" \
    -v dt=$((t1 - t0)) -v ds=$((s1 - s0)) -v hz="$hz" -v out="$work/$label.runs" 'BEGIN {
      player = 100 * (u + s) / r; server = 100 * dt / hz / r
      printf "%-12s %6.2f s: player %5.2f %% (%4.0f switches/s), server %5.2f %% (%4.0f/s), together %5.2f %%\n",
        l, r, player, (v + i) / r, server, ds / r, player + server
      printf "%f %f %f %f %f\n", player, server, player + server, (v + i) / r, ds / r >> out }'
}

median_line() {  # label
  awk -v l="$1" '{ for (c = 1; c <= 5; ++c) v[c, NR] = $c } END {
    n = NR
    for (c = 1; c <= 5; ++c) {
      for (i = 1; i <= n; ++i) a[i] = v[c, i]
      for (i = 2; i <= n; ++i) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x }
      m[c] = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    printf "median of %d: %-12s player %5.2f %% (%4.0f switches/s), server %5.2f %% (%4.0f/s), together %5.2f %%\n",
      n, l, m[1], m[4], m[2], m[5], m[3] }' "$work/$1.runs"
}

sonovar_play=("$bin/sonovar-play" --quiet --rules compact --output pulse --loop -1 --seconds "$seconds"
  velmarch.xm)
openmpt=(openmpt123 --batch --quiet --samplerate 44100 --no-float --filter 2 --repeat -1
  --end-time "$seconds" velmarch.xm)
have_openmpt=0
command -v openmpt123 >/dev/null && have_openmpt=1
for run in $(seq "$runs"); do
  measure sonovar-play "${sonovar_play[@]}"
  [ "$have_openmpt" -eq 1 ] && measure openmpt123 "${openmpt[@]}"
done
median_line sonovar-play
[ "$have_openmpt" -eq 1 ] && median_line openmpt123 || echo "openmpt123: not installed"

measure_alsa() {  # label, then the ALSA configuration
  printf '%s\n' "$2" >"$work/alsa.conf"
  ALSA_CONFIG_PATH="$work/alsa.conf" measure "$1" "$bin/sonovar-play" --quiet --rules compact \
    --output alsa --loop -1 --seconds "$seconds" velmarch.xm
}
measure_alsa alsa-pulse 'pcm.!default { type pulse }'
measure_alsa alsa-file 'pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }'

# The status area on a terminal (tmux, 120 x 40), redrawn 30 times a second, on pulse:
# its share over the same time, read from /proc while it plays.
if command -v tmux >/dev/null; then
  tmux -S "$work/tmux" -f /dev/null new-session -d -s cpu -x 120 -y 40 \
    "bash -c 'echo \$\$ > $work/pid; exec $bin/sonovar-play --rules compact --output pulse --loop -1 --seconds $((seconds + 2)) velmarch.xm'"
  sleep 1
  pid=$(cat "$work/pid")
  read -r ticks0 < <(awk '{print $14 + $15}' "/proc/$pid/stat")
  start=$(date +%s.%N)
  sleep "$seconds"
  read -r ticks1 < <(awk '{print $14 + $15}' "/proc/$pid/stat")
  end=$(date +%s.%N)
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  awk -v t=$((ticks1 - ticks0)) -v a="$start" -v b="$end" -v hz="$hz" 'BEGIN {
    printf "%-12s %6.2f s: player %5.2f %% with the status area drawn in tmux (120 x 40)\n",
      "status-area", b - a, 100 * t / hz / (b - a) }'
fi
