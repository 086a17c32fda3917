#!/usr/bin/env bash
# The processor time sonovar-play takes while playing, for a target of at most 3 % of one
# core (user + system over the run): 60 s of velmarch.xm (looping) on a private PulseAudio
# daemon's null sink, which plays in real time, and on ALSA routed to that daemon through
# alsa-lib's pulse plugin (the ALSA file device takes data as fast as it comes, so it paces
# nothing; its figure is the cost of rendering 60 s as fast as it can); last, on pulse with
# the terminal status area drawn in tmux.
# usage: bench/play_cpu.sh [BIN_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin}
seconds=${2:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-cpu.XXXXXX")
. tests/stack/lib.sh
trap stack_cleanup EXIT
stack_start_pulse

measure() {  # label, then sonovar-play's output options
  local label=$1
  shift
  local TIMEFORMAT='%U %S %R'
  local times
  times=$({ time "$bin/sonovar-play" --quiet --rules compact --loop -1 --seconds "$seconds" \
    "$@" velmarch.xm >/dev/null 2>"$work/errors"; } 2>&1)
  read -r user sys real <<<"$times"
  awk -v l="$label" -v u="$user" -v s="$sys" -v r="$real" -v sec="$seconds" 'BEGIN {
    printf "%-34s %6.2f s user + %5.2f s sys over %6.2f s: %5.2f %% of one core (%d s of sound)\n",
      l, u, s, r, 100 * (u + s) / r, sec }'
}

measure "pulse" --output pulse
printf 'pcm.!default {\n  type pulse\n}\n' >"$work/alsa-pulse.conf"
ALSA_CONFIG_PATH="$work/alsa-pulse.conf" measure "alsa (pulse plugin)" --output alsa
printf 'pcm.!default {\n  type file\n  slave.pcm { type null }\n  file "/dev/null"\n  format "raw"\n}\n' \
  >"$work/alsa-file.conf"
ALSA_CONFIG_PATH="$work/alsa-file.conf" measure "alsa (file device, unpaced)" --output alsa

# The status area on a terminal (tmux, 120 x 40), redrawn 30 times a second, on pulse:
# its share over the same time, read from /proc while it plays.
if command -v tmux >/dev/null; then
  tmux -S "$work/tmux" -f /dev/null new-session -d -s cpu -x 120 -y 40 \
    "bash -c 'echo \$\$ > $work/pid; exec $bin/sonovar-play --rules compact --loop -1 --seconds $((seconds + 2)) velmarch.xm'"
  sleep 1
  pid=$(cat "$work/pid")
  read -r user0 sys0 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  start=$(date +%s.%N)
  sleep "$seconds"
  read -r user1 sys1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  end=$(date +%s.%N)
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  awk -v u=$((user1 - user0)) -v s=$((sys1 - sys0)) -v a="$start" -v b="$end" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    printf "%-34s %6.2f s user + %5.2f s sys over %6.2f s: %5.2f %% of one core\n",
      "pulse, status area on a terminal", u / hz, s / hz, b - a, 100 * (u + s) / hz / (b - a) }'
fi
