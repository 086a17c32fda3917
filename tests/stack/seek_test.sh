#!/usr/bin/env bash
# A seek key, heard: sonovar-play in a tmux pane on a private PulseAudio daemon, whose sink
# is recorded; a second into the song k seeks 10 s ahead and the status area names the
# frame it landed on.  The recording is the renderer's stream from the start up to a block
# boundary, then exactly the renderer's stream from that landing frame (sonovar-render
# --start), for the 2 s and more heard before q.
# usage: seek_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-seek.XXXXXX")
. "$(dirname "$0")/lib.sh"
trap stack_cleanup EXIT
stack_start_tmux
stack_start_pulse

module=$source/velmarch.xm
rate=44100
heard_after_seek_frames=$((2 * rate))
"$bin/sonovar-render" --quiet --raw --rules compact "$module" "$work/from-start.raw"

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

t -f /dev/null new-session -d -s play -x 100 -y 30 "env PS1='shell> ' bash --norc --noprofile"
t send-keys -t play "cd '$work'" Enter
stack_start_recording "$work/recorded.raw"
t send-keys -t play "clear; '$bin/sonovar-play' --rules compact --output pulse '$module'" Enter
wait_for 'Title: +Velvet March' || fail "no status area"
sleep 1
t send-keys -t play k
wait_for 'seek: [0-9:.]+ \(frame [0-9]+\)' || fail "no landing frame shown after k"
landing=$(pane | sed -nE 's/.*seek: [0-9:.]+ \(frame ([0-9]+)\).*/\1/p' | tail -n 1)
sleep 3
t send-keys -t play q
sleep 0.5
stack_stop_recording
echo "k landed on frame $landing ($(awk -v f="$landing" -v r=$rate 'BEGIN { printf "%.2f", f / r }') s)"
[ "$landing" -ge $((10 * rate)) ] && [ "$landing" -le $((13 * rate)) ] ||
  fail "k from about a second in landed on frame $landing, not 10 s on"

# The renderer from the landing frame: --start in seconds, to the nearest frame.
start=$(awk -v f="$landing" -v r=$rate 'BEGIN { printf "%.6f", f / r }')
"$bin/sonovar-render" --quiet --raw --rules compact --start "$start" --seconds 4 "$module" \
  "$work/from-landing.raw"
echo -n "the recording: "
"$bin/align_compare" --seek "$work/recorded.raw" "$work/from-start.raw" "$work/from-landing.raw" \
  "$heard_after_seek_frames" || fail "after the seek the stream is not the renderer's from the landing frame"
exit 0
