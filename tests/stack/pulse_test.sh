#!/usr/bin/env bash
# PulseAudio, for real: a private daemon with a null sink, its monitor recorded with parec.
# sonovar-play plays through it, and the player `sonovar` through Debian's libpulsedsp (its
# first 20 s); aligned on the first sound, each recording equals sonovar-render's bytes for
# the same rules; at 48000 Hz too, into a sink of that rate.  Last, the daemon is stopped
# while a song plays: the loss is one line.
# usage: pulse_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-pulse.XXXXXX")
. "$(dirname "$0")/lib.sh"
trap stack_cleanup EXIT
stack_start_pulse

module=$source/velmarch.xm
play_seconds=8  # both programs play whole blocks of 2048 frames: the same frames
player_seconds=20
# The player's recording may lack what its device still held when it was stopped, and the
# start-up of the stream: at least 18 of its 20 s must be heard exactly.
player_min_frames=$((18 * 44100))
failed=0

for rules in compact ft2; do
  if ! "$bin/sonovar-render" --quiet --raw --rules "$rules" --seconds "$play_seconds" "$module" \
    "$work/expected.raw" 2>/dev/null; then
    echo "sonovar-play by the $rules rules: skipped (this build has no $rules rules)"
    continue
  fi
  stack_start_recording "$work/recorded.raw"
  status=0
  "$bin/sonovar-play" --quiet --output pulse --rules "$rules" --seconds "$play_seconds" \
    "$module" || status=$?
  stack_stop_recording
  echo -n "sonovar-play by the $rules rules (status $status): "
  "$bin/align_compare" "$work/recorded.raw" "$work/expected.raw" || failed=1
  [ "$status" -eq 0 ] || failed=1
done

# --rate reaches the server: a stream at 48000 Hz into a sink at 48000 Hz is taken as it is
# (a stream at any other rate would be converted, its bytes changed), and the recording
# equals the renderer's frames at 48000 Hz.
rate_seconds=4
stack_add_sink sonovar_sink48 48000
"$bin/sonovar-render" --quiet --raw --rules compact --rate 48000 --seconds "$rate_seconds" \
  "$module" "$work/expected.raw"
stack_start_recording "$work/recorded.raw" sonovar_sink48 48000
status=0
PULSE_SINK=sonovar_sink48 "$bin/sonovar-play" --quiet --output pulse --rules compact \
  --rate 48000 --seconds "$rate_seconds" "$module" || status=$?
stack_stop_recording
echo -n "sonovar-play --rate 48000 into a sink at 48000 Hz (status $status): "
"$bin/align_compare" "$work/recorded.raw" "$work/expected.raw" || failed=1
[ "$status" -eq 0 ] || failed=1

if compgen -G "/usr/lib/*/pulseaudio/libpulsedsp.so" >/dev/null ||
  compgen -G "/usr/lib/pulseaudio/libpulsedsp.so" >/dev/null; then
  "$bin/sonovar-render" --quiet --raw "$module" "$work/expected.raw"
  stack_start_recording "$work/recorded.raw"
  # $LIB is the dynamic linker's own token for the library folder.
  (cd "$source" && LD_PRELOAD='/usr/$LIB/pulseaudio/libpulsedsp.so' \
    timeout -s INT "$player_seconds" "$bin/sonovar" >/dev/null 2>&1) || true
  stack_stop_recording
  echo -n "the player sonovar through libpulsedsp, ${player_seconds} s: "
  "$bin/align_compare" "$work/recorded.raw" "$work/expected.raw" "$player_min_frames" || failed=1
else
  echo "the player through libpulsedsp: skipped (libpulsedsp is not installed)"
fi

# The server goes away while a song plays: one line saying the output is lost, then one for
# the next file, which finds no server; status 1.  Last, as it ends the daemon.
status=0
"$bin/sonovar-play" --quiet --output pulse --rules compact --seconds 10 "$module" "$module" \
  2>"$work/errors" &
play_pid=$!
sleep 1.5
kill "${stack_pids[0]}"
wait "$play_pid" || status=$?
if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/errors")" -ne 2 ] ||
  ! head -n 1 "$work/errors" | grep -q '^sonovar-play: pulse: .*(output lost)$' ||
  ! tail -n 1 "$work/errors" | grep -q '^sonovar-play: pulse: '; then
  echo "FAILED: the server gone while playing: status $status: $(cat "$work/errors")"
  failed=1
else
  echo "the server gone while playing, status $status:"
  cat "$work/errors"
fi
exit $failed
