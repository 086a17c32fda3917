#!/usr/bin/env bash
# sonovar-play's file outputs and its errors: wav:FILE, raw:FILE and raw:- hold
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
seconds=3
frames=$((seconds * 44100))
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
le32() {  # a 32-bit little-endian value as four bytes
  local v=$1 i
  for i in 0 8 16 24; do printf "\\x$(printf %02x $(((v >> i) & 255)))"; done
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
  truncate -s $((frames * 4)) "$work/expected.raw"
  play=("$bin/sonovar-play" --quiet --rules "$rules" --seconds "$seconds")

  "${play[@]}" --output "raw:$work/got.raw" "$module" || fail "raw: status $?"
  check_same "raw:FILE by the $rules rules" "$work/got.raw" "$work/expected.raw"

  "${play[@]}" --output raw:- "$module" >"$work/stdout.raw" || fail "raw:-: status $?"
  check_same "raw:- by the $rules rules" "$work/stdout.raw" "$work/expected.raw"

  # The WAV: the renderer's header for exactly these frames, then the same data.
  blocks=$(((frames + 2047) / 2048))
  "$bin/sonovar-render" --quiet --rules "$rules" --blocks "$blocks" "$module" "$work/render.wav"
  "${play[@]}" --output "wav:$work/got.wav" "$module" || fail "wav: status $?"
  head -c 4 "$work/render.wav" >"$work/expected.wav"
  le32 $((frames * 4 + 36)) >>"$work/expected.wav"
  head -c 40 "$work/render.wav" | tail -c 32 >>"$work/expected.wav"
  le32 $((frames * 4)) >>"$work/expected.wav"
  cat "$work/expected.raw" >>"$work/expected.wav"
  check_same "wav:FILE by the $rules rules" "$work/got.wav" "$work/expected.wav"
done

# Without --rules each module plays by its own default, as the renderer renders it.
"$bin/sonovar-render" --quiet --raw --seconds "$seconds" "$module" "$work/expected.raw"
truncate -s $((frames * 4)) "$work/expected.raw"
"$bin/sonovar-play" --quiet --seconds "$seconds" --output "raw:$work/got.raw" "$module" ||
  fail "default rules: status $?"
check_same "raw:FILE by the module's default rules" "$work/got.raw" "$work/expected.raw"

# Two modules and a refused one between them: one output, one error line, status 1.
printf 'not a module at all' >"$work/bad.xm"
status=0
"$bin/sonovar-play" --quiet --rules compact --seconds 1 --output "raw:$work/two.raw" \
  "$module" "$work/bad.xm" "$work/missing.xm" "$module" 2>"$work/errors" || status=$?
"$bin/sonovar-render" --quiet --raw --rules compact --seconds 1 "$module" "$work/one.raw"
truncate -s $((44100 * 4)) "$work/one.raw"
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

# The song's end by its rules, played once and with one loop: the renderer's bytes, ending
# where the renderer's --loop ends (it stops after the 2048-frame block that holds the end,
# sonovar-play after the 882-frame write that does; --order 255, past every song's orders,
# keeps it from stopping where the player does).
for loop in 0 1; do
  "$bin/sonovar-play" --quiet --rules compact --loop "$loop" --output "raw:$work/whole.raw" "$module"
  "$bin/sonovar-render" --quiet --raw --rules compact --order 255 --loop "$loop" "$module" "$work/whole_render.raw"
  played=$(($(stat -c %s "$work/whole.raw") / 4))
  rendered=$(($(stat -c %s "$work/whole_render.raw") / 4))
  "$bin/sonovar-render" --quiet --raw --rules compact --blocks $(((played + 2047) / 2048)) \
    "$module" "$work/whole_expected.raw"
  truncate -s $((played * 4)) "$work/whole_expected.raw"
  check_same "--loop $loop, $played frames (the renderer's end: $rendered)" "$work/whole.raw" \
    "$work/whole_expected.raw"
  if [ "$played" -le $((rendered - 2048)) ] || [ "$played" -ge $((rendered + 882)) ]; then
    fail "--loop $loop: $played frames played, the renderer stops at $rendered"
  fi
done

# Interrupted while writing a WAV: the file is completed (its sizes are those of its data)
# and the program dies of the signal.
status=0
timeout --preserve-status -s INT 0.2 "$bin/sonovar-play" --quiet --rules compact --loop -1 \
  --output "wav:$work/cut.wav" "$module" || status=$?
size=$(stat -c %s "$work/cut.wav" 2>/dev/null || echo 0)
data_field=$(od -An -tu4 -j40 -N4 "$work/cut.wav" 2>/dev/null | tr -d " " || true)
[ -n "$data_field" ] || data_field=-1
if [ "$status" -ne 130 ] || [ "$data_field" -ne $((size - 44)) ]; then
  fail "interrupted WAV: status $status, $size bytes, data size field $data_field"
else
  echo "interrupted WAV: status $status, its data size field $data_field of $size bytes"
fi
rm -f "$work/cut.wav"

# OSS through the stand-in: the bytes on the device; a device without 44100 Hz is refused in
# one line naming it.  (The stand-in comes before a sanitizer's runtime in the preload list.)
if "$bin/sonovar-play" --help | grep -q ' oss'; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  LD_PRELOAD="$standin" SONOVAR_STANDIN_CAPTURE="$work/dsp.raw" \
    "$bin/sonovar-play" --quiet --output oss --rules compact --seconds "$seconds" "$module" ||
    fail "oss: status $?"
  "$bin/sonovar-render" --quiet --raw --rules compact --seconds "$seconds" "$module" "$work/expected.raw"
  truncate -s $((frames * 4)) "$work/expected.raw"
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
