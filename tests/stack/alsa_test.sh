#!/usr/bin/env bash
# ALSA, for real: alsa-lib with a configuration of our own (ALSA_CONFIG_PATH) whose default
# device is a `file` plugin over `null`.  The file equals sonovar-render's bytes; a device
# that cannot open gives one line naming it (alsa-lib's own messages silenced); with no
# sound server the automatic choice falls through to ALSA.
# usage: alsa_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-alsa.XXXXXX")
trap 'rm -rf "$work"' EXIT
module=$source/velmarch.xm
seconds=6
# --seconds is whole blocks of 2048 frames in both programs.
frames=$(((seconds * 44100 + 2047) / 2048 * 2048))
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

cat >"$work/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/device.raw"
  format "raw"
}
pcm.missing {
  type hw
  card 99
}
CONF
export ALSA_CONFIG_PATH="$work/asound.conf"
# No sound server: the automatic order passes over PulseAudio quickly.
export PULSE_SERVER="unix:$work/no-such-socket"

for rules in compact ft2; do
  if ! "$bin/sonovar-render" --quiet --raw --rules "$rules" --seconds "$seconds" "$module" \
    "$work/expected.raw" 2>/dev/null; then
    echo "by the $rules rules: skipped (this build has no $rules rules)"
    continue
  fi
  for output in "--output alsa" ""; do
    rm -f "$work/device.raw"
    # shellcheck disable=SC2086
    "$bin/sonovar-play" --quiet $output --rules "$rules" --seconds "$seconds" "$module" \
      2>"$work/errors" || fail "sonovar-play ${output:-with the automatic output}: $(cat "$work/errors")"
    if cmp -s "$work/device.raw" "$work/expected.raw"; then
      echo "by the $rules rules, ${output:-the automatic output}: the device file equals the renderer's $frames frames"
    else
      fail "by the $rules rules, ${output:-the automatic output}: the device file differs: $(cmp "$work/device.raw" "$work/expected.raw" 2>&1)"
    fi
  done
done

# --rate reaches the device: at 48000 Hz the file holds the renderer's frames at that rate.
rm -f "$work/device.raw"
"$bin/sonovar-render" --quiet --raw --rules compact --rate 48000 --seconds "$seconds" "$module" \
  "$work/expected.raw"
"$bin/sonovar-play" --quiet --output alsa --rules compact --rate 48000 --seconds "$seconds" \
  "$module" 2>"$work/errors" || fail "sonovar-play --rate 48000: $(cat "$work/errors")"
if cmp -s "$work/device.raw" "$work/expected.raw"; then
  echo "--rate 48000: the device file equals the renderer's frames at 48000 Hz"
else
  fail "--rate 48000: the device file differs: $(cmp "$work/device.raw" "$work/expected.raw" 2>&1)"
fi

# A device that cannot open: one line, naming it, and a failing status.
status=0
"$bin/sonovar-play" --quiet --output alsa:missing --rules compact --seconds 1 "$module" \
  2>"$work/errors" || status=$?
lines=$(wc -l <"$work/errors")
if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -q '^sonovar-play: alsa missing: ' "$work/errors"; then
  fail "a missing device: status $status, $lines lines: $(cat "$work/errors")"
else
  echo "a missing device: $(cat "$work/errors")"
fi
exit $failed
