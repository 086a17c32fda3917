#!/usr/bin/env bash
# A stalled terminal never stalls the sound: sonovar-play in a tmux pane on a private
# PulseAudio daemon, whose sink is recorded; Ctrl-S stops the pane's output for 3 s while
# the song plays.  The recording has no run of zeros longer than 10 ms that the renderer's
# stream lacks there, and equals that stream up to the quit; q, typed while the output is
# still stopped, ends the program at once (the shell's prompt within a second) with the
# terminal restored.  Then SIGTERM does the same under Ctrl-S.
# usage: stall_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-stall.XXXXXX")
. "$(dirname "$0")/lib.sh"
trap stack_cleanup EXIT
stack_start_tmux
stack_start_pulse

module=$source/velmarch.xm
stall_seconds=3
gap_ms=10
quit_limit_ms=1000
# Played before the quit: a second before Ctrl-S, the stall; the last queue dropped.
heard_min_frames=$(((1 + stall_seconds) * 44100 - 44100 / 2))
"$bin/sonovar-render" --quiet --raw --rules compact "$module" "$work/expected.raw"

pane() { t capture-pane -p -t play; }
fail() {
  echo "FAILED: $*"
  echo "--- the pane:"
  pane
  exit 1
}
wait_for() {
  local tries
  for tries in $(seq 100); do
    pane | grep -qE "$1" && return 0
    sleep 0.1
  done
  return 1
}
now_ms() { date +%s%3N; }
# Milliseconds until the shell's prompt is the last line written, at most 10 s.
prompt_after() {
  local began=$1 tries
  for tries in $(seq 1000); do
    if [ "$(pane | grep -v '^$' | tail -n 1)" = "shell>" ]; then
      echo $(($(now_ms) - began))
      return 0
    fi
    sleep 0.01
  done
  echo never
}
terminal_restored() {
  t send-keys -t play "stty -a > $work/stty" Enter
  sleep 0.5
  grep -qE '(^| )icanon( |$)' "$work/stty" && grep -qE '(^| )echo( |$)' "$work/stty"
}

t -f /dev/null new-session -d -s play -x 100 -y 30 "env PS1='shell> ' bash --norc --noprofile"
t send-keys -t play "cd '$work'" Enter
play="'$bin/sonovar-play' --rules compact --output pulse"

# q under Ctrl-S.
stack_start_recording "$work/recorded.raw"
t send-keys -t play "clear; $play '$module'" Enter
wait_for 'Title: +Velvet March' || fail "no status area"
sleep 1
t send-keys -t play C-s
sleep "$stall_seconds"
began=$(now_ms)
t send-keys -t play q
quit_ms=$(prompt_after "$began")
stack_stop_recording
[ "$quit_ms" != never ] && [ "$quit_ms" -le "$quit_limit_ms" ] ||
  fail "q under Ctrl-S: the prompt came back after ${quit_ms} ms"
echo "q typed under Ctrl-S: the prompt came back after $quit_ms ms"
terminal_restored || fail "after q under Ctrl-S the terminal is not restored: $(cat "$work/stty")"
echo -n "the recording across ${stall_seconds} s of Ctrl-S: "
"$bin/align_compare" --gaps "$gap_ms" "$work/recorded.raw" "$work/expected.raw" ||
  fail "the sound stalled with the terminal"
echo -n "against the renderer's stream: "
"$bin/align_compare" "$work/recorded.raw" "$work/expected.raw" "$heard_min_frames" ||
  fail "the recording is not the renderer's stream up to the quit"

# SIGTERM under Ctrl-S.
t send-keys -t play "clear; bash -c 'echo \$\$ > pid; exec $play \"$module\"'; echo status=\$? > status" Enter
wait_for 'Title: +Velvet March' || fail "no status area before SIGTERM"
t send-keys -t play C-s
sleep 1
began=$(now_ms)
kill -TERM "$(cat "$work/pid")"
term_ms=$(prompt_after "$began")
[ "$term_ms" != never ] && [ "$term_ms" -le "$quit_limit_ms" ] ||
  fail "SIGTERM under Ctrl-S: the prompt came back after ${term_ms} ms"
sleep 0.3
[ "$(cat "$work/status")" = "status=143" ] || fail "after SIGTERM: $(cat "$work/status")"
terminal_restored || fail "after SIGTERM under Ctrl-S the terminal is not restored"
echo "SIGTERM under Ctrl-S: the prompt came back after $term_ms ms, status 143"
exit 0
