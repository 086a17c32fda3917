#!/usr/bin/env bash
# The terminal status area, for real: sonovar-play in a tmux pane, playing through a private
# PulseAudio daemon.  The status area appears; right and left move the order; space pauses
# (the time stands still) and resumes; a refused file is reported and the next one plays;
# q quits with the terminal restored; SIGTERM, SIGHUP and Ctrl-C restore it too; after Ctrl-Z
# and fg the status area is back.  usage: terminal_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-terminal.XXXXXX")
. "$(dirname "$0")/lib.sh"
trap stack_cleanup EXIT
stack_start_tmux
stack_start_pulse

module=$source/velmarch.xm
printf 'not a module at all' >"$work/bad.xm"
fail() {
  echo "FAILED: $*"
  echo "--- the pane:"
  pane
  exit 1
}
pane() { t capture-pane -p -t play; }
# Waits up to 10 s for the pane to show a line matching $1.
wait_for() {
  local tries
  for tries in $(seq 100); do
    pane | grep -qE "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to 10 s for the shell's prompt on the last line written.
wait_prompt() {
  local tries
  for tries in $(seq 100); do
    [ "$(pane | grep -v '^$' | tail -n 1)" = "shell>" ] && return 0
    sleep 0.1
  done
  return 1
}
field() {  # the number after "$1" in the pane
  pane | sed -n "s/.*$1 *\([0-9]*\).*/\1/p" | head -n 1
}
time_shown() { pane | sed -n 's/.*Time: \([0-9:.]*\) .*/\1/p' | head -n 1; }

t -f /dev/null new-session -d -s play -x 100 -y 30 "env PS1='shell> ' bash --norc --noprofile"
t send-keys -t play "cd '$work'" Enter
play="'$bin/sonovar-play' --rules compact"

# The status area, then the keys.
t send-keys -t play "$play '$module' bad.xm '$module'; echo status=\$? > status" Enter
wait_for 'Title: +Velvet March' || fail "no status area"
pane | grep -q 'File: .*velmarch.xm  (1 of 3)' || fail "no file line"
pane | grep -qE '^01 \|' || fail "no level meter"
wait_for 'Order: +1/25' || fail "the song does not move"
start=$(field 'Order:')
t send-keys -t play Right Right Right
sleep 1.5
now=$(field 'Order:')
[ "$now" -ge $((start + 3)) ] && [ "$now" -le $((start + 4)) ] ||
  fail "three presses of right: order $start to $now"
t send-keys -t play Left
sleep 1
after_left=$(field 'Order:')
[ "$after_left" -eq $((now - 1)) ] || [ "$after_left" -eq "$now" ] ||
  fail "left: order $now to $after_left"
echo "orders: $start, three times right: $now, left: $after_left"

t send-keys -t play Space
wait_for '\[paused\]' || fail "no pause shown"
sleep 0.3
paused_at=$(time_shown)
sleep 1
[ "$(time_shown)" = "$paused_at" ] || fail "the time moved while paused: $paused_at to $(time_shown)"
t send-keys -t play Space
sleep 1
[ "$(time_shown)" != "$paused_at" ] || fail "the time stood still after resuming"
echo "paused at $paused_at, resumed to $(time_shown)"

# The pattern view (v): the play position's row marked, its cells beside it; the channel
# keys mark the meters (1 mutes channel 1, s 2 solos channel 2, ! sounds them all).
t send-keys -t play v
wait_for '^> *[0-9]+ \|[^|]{13}\|' || fail "v shows no pattern rows"
t send-keys -t play v 1 s 2
wait_for '^01m\|' || fail "1 does not mark channel 1 muted"
wait_for '^02s\|' || fail "s 2 does not mark channel 2 soloed"
t send-keys -t play '!'
wait_for '^01 \|' || fail "! does not sound channel 1 again"
echo "the pattern view and the channel keys shown"

# The next file is refused: reported, and the one after it plays.
t send-keys -t play n
wait_for 'File: .*velmarch.xm  \(3 of 3\)' || fail "the third file does not play"
pane | grep -q 'sonovar-play: bad.xm: ' || fail "the refused file is not reported"
# p goes back past the refused file to the first.
t send-keys -t play p
wait_for 'File: .*velmarch.xm  \(1 of 3\)' || fail "p does not go back to the first file"
t send-keys -t play q
wait_prompt || fail "q did not quit"
sleep 0.3
[ "$(cat "$work/status" 2>/dev/null)" = "status=1" ] || fail "status: $(cat "$work/status" 2>/dev/null)"
pane | grep -q '^sonovar-play: bad.xm: ' || fail "the error is not on the restored terminal"
t send-keys -t play "stty -a > stty.q" Enter
sleep 0.5
grep -qE '(^| )icanon( |$)' "$work/stty.q" && grep -qE '(^| )echo( |$)' "$work/stty.q" ||
  fail "after q the terminal is not restored: $(cat "$work/stty.q")"

# SIGTERM, SIGHUP and Ctrl-C (SIGINT): the terminal is restored and the shell sees the signal.
for signal in TERM HUP INT; do
  t send-keys -t play "clear; bash -c 'echo \$\$ > pid; exec $play \"$module\"'; echo status=\$? > status" Enter
  wait_for 'Title: +Velvet March' || fail "no status area before SIG$signal"
  if [ "$signal" = INT ]; then
    t send-keys -t play C-c
  else
    kill -"$signal" "$(cat "$work/pid")"
  fi
  wait_prompt || fail "SIG$signal did not end it"
  sleep 0.3
  # The shell itself drops the rest of the line on Ctrl-C: no status to read then.
  if [ "$signal" != INT ]; then
    expected=$((128 + $(kill -l "$signal")))
    [ "$(cat "$work/status")" = "status=$expected" ] || fail "after SIG$signal: $(cat "$work/status")"
  fi
  t send-keys -t play "stty -a > stty.$signal" Enter
  sleep 0.5
  grep -qE '(^| )icanon( |$)' "$work/stty.$signal" && grep -qE '(^| )echo( |$)' "$work/stty.$signal" ||
    fail "after SIG$signal the terminal is not restored: $(cat "$work/stty.$signal")"
done

# Ctrl-Z gives the terminal back; fg takes it again.
t send-keys -t play "clear; $play '$module'" Enter
wait_for 'Title: +Velvet March' || fail "no status area the third time"
t send-keys -t play C-z
wait_for 'Stopped' || fail "Ctrl-Z did not stop it"
t send-keys -t play "fg" Enter
wait_for 'Title: +Velvet March' || fail "no status area after fg"
t send-keys -t play q
wait_prompt || fail "q after fg did not quit"
echo "q, SIGTERM, SIGHUP, Ctrl-C and Ctrl-Z/fg leave the terminal as it was"
exit 0
