#!/usr/bin/env bash
# sonovar-play's file outputs and its errors: wav:FILE, FILE.flac, raw:FILE and raw:- hold
# sonovar-render's bytes, several modules go one after another into the one output, a file
# that cannot be played is one line and the next one still plays, the exit status says
# whether all played, and with no output at all there is one line saying so.
# The OSS output writes to /dev/dsp through the project's device stand-in (there is no
# sound card here), whose capture holds the renderer's bytes.
# usage: outputs_test.sh BIN_DIR SOURCE_DIR DEVICE_STANDIN_LIBRARY
set -euo pipefail
bin=$1
source=$2
standin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
module=$source/velmarch.xm
# --seconds is whole blocks of 2048 frames in both programs: their bytes are the same.
seconds=3
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
check_same() {  # what, file, expected
  if cmp -s "$2" "$3"; then echo "$1: equal to the renderer's bytes"; else fail "$1: $(cmp "$2" "$3" 2>&1)"; fi
}

for rules in compact ft2; do
  if ! "$bin/sonovar-render" --quiet --raw --rules "$rules" --seconds "$seconds" "$module" \
    "$work/expected.raw" 2>/dev/null; then
    echo "by the $rules rules: skipped (this build has no $rules rules)"
    continue
  fi
  play=("$bin/sonovar-play" --quiet --rules "$rules" --seconds "$seconds")

  "${play[@]}" --output "raw:$work/got.raw" "$module" || fail "raw: status $?"
  check_same "raw:FILE by the $rules rules" "$work/got.raw" "$work/expected.raw"

  "${play[@]}" --output raw:- "$module" >"$work/stdout.raw" || fail "raw:-: status $?"
  check_same "raw:- by the $rules rules" "$work/stdout.raw" "$work/expected.raw"

  # The WAV and the FLAC (a file named by its extension): the renderer's files.
  "$bin/sonovar-render" --quiet --rules "$rules" --seconds "$seconds" "$module" "$work/render.wav"
  "${play[@]}" --output "wav:$work/got.wav" "$module" || fail "wav: status $?"
  check_same "wav:FILE by the $rules rules" "$work/got.wav" "$work/render.wav"
  if "$bin/sonovar-play" --help | grep -q '^outputs this build has:.* flac'; then
    "$bin/sonovar-render" --quiet --rules "$rules" --seconds "$seconds" "$module" "$work/render.flac"
    "${play[@]}" --output "$work/got.flac" "$module" || fail "flac: status $?"
    check_same "FILE.flac by the $rules rules" "$work/got.flac" "$work/render.flac"
  fi
done

# --rate: a file at 48000 Hz holds the renderer's bytes at that rate, its WAV header
# saying it, --seconds counting that rate's frames.
"$bin/sonovar-render" --quiet --rules compact --rate 48000 --seconds "$seconds" "$module" \
  "$work/render48.wav"
# Its closing line (standard error is no terminal) tells the time played at that rate.
"$bin/sonovar-play" --rules compact --rate 48000 --seconds "$seconds" \
  --output "wav:$work/got48.wav" "$module" 2>"$work/line48" || fail "wav at 48000 Hz: status $?"
check_same "wav:FILE at 48000 Hz" "$work/got48.wav" "$work/render48.wav"
if grep -q ", 0:0$seconds.0 by the compact rules on wav:" "$work/line48"; then
  echo "at 48000 Hz: $(cat "$work/line48")"
else
  fail "at 48000 Hz, the closing line: $(cat "$work/line48")"
fi

# Without --rules each module plays by its own default, as the renderer renders it.
"$bin/sonovar-render" --quiet --raw --seconds "$seconds" "$module" "$work/expected.raw"
"$bin/sonovar-play" --quiet --seconds "$seconds" --output "raw:$work/got.raw" "$module" ||
  fail "default rules: status $?"
check_same "raw:FILE by the module's default rules" "$work/got.raw" "$work/expected.raw"

# Two modules and a refused one between them: one output, one error line, status 1.
printf 'not a module at all' >"$work/bad.xm"
status=0
"$bin/sonovar-play" --quiet --rules compact --seconds 1 --output "raw:$work/two.raw" \
  "$module" "$work/bad.xm" "$work/missing.xm" "$module" 2>"$work/errors" || status=$?
"$bin/sonovar-render" --quiet --raw --rules compact --seconds 1 "$module" "$work/one.raw"
cat "$work/one.raw" "$work/one.raw" >"$work/expected_two.raw"
check_same "two modules into one output, past two that cannot play" "$work/two.raw" "$work/expected_two.raw"
if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/errors")" -ne 2 ] ||
  ! grep -q "^sonovar-play: $work/bad.xm: " "$work/errors" ||
  ! grep -q "^sonovar-play: $work/missing.xm: cannot open: No such file or directory$" "$work/errors"; then
  fail "the errors: status $status: $(cat "$work/errors")"
else
  echo "errors, status $status:"
  cat "$work/errors"
fi

# All played: status 0 and nothing on standard error.
status=0
"$bin/sonovar-play" --quiet --rules compact --seconds 1 --output "raw:$work/one_more.raw" \
  "$module" 2>"$work/errors" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/errors" ] || fail "one module played: status $status: $(cat "$work/errors")"

# The song's end by its rules, played once and with one loop: the renderer's bytes to the
# frame, the compact rules stopping at order 24 as the player does.
for rules in compact ft2; do
  for loop in 0 1; do
    "$bin/sonovar-render" --quiet --raw --rules "$rules" --loop "$loop" "$module" \
      "$work/whole_render.raw" 2>/dev/null || continue
    "$bin/sonovar-play" --quiet --rules "$rules" --loop "$loop" --output "raw:$work/whole.raw" "$module"
    check_same "--loop $loop by the $rules rules, $(($(stat -c %s "$work/whole.raw") / 4)) frames" \
      "$work/whole.raw" "$work/whole_render.raw"
  done
done

# Interrupted while writing a file: the old file is left as it was (no half-written file
# takes its place, and no temporary file stays behind), and the program dies of the signal.
printf 'the old file' >"$work/cut.wav"
status=0
timeout --preserve-status -s INT 0.2 "$bin/sonovar-play" --quiet --rules compact --loop -1 \
  --output "wav:$work/cut.wav" "$module" || status=$?
leftover=$(find "$work" -name '.cut.wav.*' | wc -l)
if [ "$status" -ne 130 ] || [ "$(cat "$work/cut.wav")" != 'the old file' ] || [ "$leftover" -ne 0 ]; then
  fail "interrupted WAV: status $status, the file now holds $(stat -c %s "$work/cut.wav") bytes, $leftover temporary files left"
else
  echo "interrupted WAV: status $status, the old file as it was, no temporary file left"
fi
rm -f "$work/cut.wav"

# OSS through the stand-in: the bytes on the device; a device without 44100 Hz is refused in
# one line naming it, and plays at the rate it offers when --rate asks for that one.  (The
# stand-in comes before a sanitizer's runtime in the preload list.)
if "$bin/sonovar-play" --help | grep -q '^outputs this build has:.* oss'; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  LD_PRELOAD="$standin" SONOVAR_STANDIN_CAPTURE="$work/dsp.raw" \
    "$bin/sonovar-play" --quiet --output oss --rules compact --seconds "$seconds" "$module" ||
    fail "oss: status $?"
  "$bin/sonovar-render" --quiet --raw --rules compact --seconds "$seconds" "$module" "$work/expected.raw"
  check_same "oss on the device stand-in" "$work/dsp.raw" "$work/expected.raw"
  sndctl_dsp_speed=0xc0045002
  status=0
  LD_PRELOAD="$standin" SONOVAR_STANDIN_READBACK="$sndctl_dsp_speed=48000" \
    "$bin/sonovar-play" --quiet --output oss --rules compact --seconds 1 "$module" \
    2>"$work/errors" || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/errors")" -ne 1 ] ||
    ! grep -qx 'sonovar-play: oss /dev/dsp: no 44100 Hz (the device offers 48000)' "$work/errors"; then
    fail "oss at 48000 Hz only: status $status: $(cat "$work/errors")"
  else
    echo "oss at 48000 Hz only: $(cat "$work/errors")"
  fi
  LD_PRELOAD="$standin" SONOVAR_STANDIN_READBACK="$sndctl_dsp_speed=48000" \
    SONOVAR_STANDIN_CAPTURE="$work/dsp48.raw" "$bin/sonovar-play" --quiet --output oss \
    --rules compact --rate 48000 --seconds "$seconds" "$module" || fail "oss --rate 48000: status $?"
  "$bin/sonovar-render" --quiet --raw --rules compact --rate 48000 --seconds "$seconds" "$module" \
    "$work/expected48.raw"
  check_same "oss --rate 48000 on a device at 48000 Hz only" "$work/dsp48.raw" "$work/expected48.raw"
fi

# A folder stands for the modules in it and below it, known by their content whatever
# their names, in the order of their names; a file that is no module is passed over
# without a word.  (The one output holds each module's renderer bytes in that order.)
mkdir -p "$work/folder/b-inner" "$work/folder/c-empty"
cp "$module" "$work/folder/b-inner/march.data"
cp "$module" "$work/folder/a-march.xm"
printf 'not a module\n' >"$work/folder/a-notes.txt"
"$bin/sonovar-render" --quiet --raw --seconds 1 "$module" "$work/one.raw"
cat "$work/one.raw" "$work/one.raw" >"$work/two.raw"
"$bin/sonovar-play" --quiet --seconds 1 --output "raw:$work/folder.raw" "$work/folder" \
  2>"$work/folder.err" || fail "a folder: status $? ($(cat "$work/folder.err"))"
check_same "a folder's two modules, one by its content" "$work/folder.raw" "$work/two.raw"
[ ! -s "$work/folder.err" ] || fail "a folder: standard error holds $(cat "$work/folder.err")"

# --repeat: the list again after its last file (until the output is gone: here the pipe
# closes after three passes).
one_bytes=$(stat -c %s "$work/one.raw")
{ "$bin/sonovar-play" --quiet --seconds 1 --repeat --output raw:- "$module" 2>/dev/null || true; } |
  head -c $((3 * one_bytes)) >"$work/repeat.raw"
cat "$work/one.raw" "$work/one.raw" "$work/one.raw" >"$work/three.raw"
check_same "--repeat, three passes of one file" "$work/repeat.raw" "$work/three.raw"

# --shuffle: three modules of the shared collection (where it lies beside the checkout),
# each once, in some order.
songs=${SONOVAR_SHARED_DIR:-$source/../shared}/modules/songs
if [ -d "$songs" ]; then
  picked=()
  for song in "$songs"/*.xm; do
    [ ${#picked[@]} -lt 3 ] && picked+=("$song")
  done
  for i in 0 1 2; do
    "$bin/sonovar-render" --quiet --raw --seconds 1 "${picked[$i]}" "$work/song$i.raw"
  done
  "$bin/sonovar-play" --quiet --seconds 1 --shuffle --output "raw:$work/shuffled.raw" "${picked[@]}" ||
    fail "--shuffle: status $?"
  found=""
  for order in "0 1 2" "0 2 1" "1 0 2" "1 2 0" "2 0 1" "2 1 0"; do
    # shellcheck disable=SC2086
    set -- $order
    cat "$work/song$1.raw" "$work/song$2.raw" "$work/song$3.raw" >"$work/order.raw"
    cmp -s "$work/order.raw" "$work/shuffled.raw" && found=$order
  done
  if [ -n "$found" ]; then
    echo "--shuffle: each of three modules once, in the order $found"
  else
    fail "--shuffle: the output is not the three modules' renders in any order"
  fi
else
  echo "--shuffle: skipped (no shared collection at $songs)"
fi

# No output at all: no sound server, an ALSA default that cannot open, no /dev/dsp.
if [ ! -e /dev/dsp ]; then
  printf 'pcm.!default {\n  type hw\n  card 99\n}\n' >"$work/asound.conf"
  status=0
  ALSA_CONFIG_PATH="$work/asound.conf" PULSE_SERVER="unix:$work/no-socket" \
    "$bin/sonovar-play" --quiet "$module" 2>"$work/errors" || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/errors")" -ne 1 ] ||
    ! grep -q "^sonovar-play: no output available (" "$work/errors"; then
    fail "no output: status $status: $(cat "$work/errors")"
  else
    echo "no output: $(cat "$work/errors")"
  fi
fi
exit $failed
