#!/usr/bin/env bash
# The Quick start's play command where a sound server runs: a private PulseAudio daemon with
# a null sink, its monitor recorded.  `tools/quickstart.sh play` must play the demo song
# through sonovar-play on that server, the whole song to its end (order 24, where the
# player stops) and nothing after it: the recording equals sonovar-render's bytes.  With
# its output captured to a file it writes a bounded amount: no status line redrawn without
# pause, only the build's few lines and sonovar-play's closing one.
# usage: quickstart_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-quickstart.XXXXXX")
. "$(dirname "$0")/lib.sh"
trap stack_cleanup EXIT
# The quick start builds and plays from the checkout's own release build.
if [ "$(cd "$bin/../../.." && pwd)" != "$(cd "$source" && pwd)" ]; then
  echo "skipped: the quick start plays from $source/build/release, not from $bin"
  exit $skip
fi
output_bytes_max=16384
stack_start_pulse

"$bin/sonovar-render" --quiet --raw --rules compact "$source/velmarch.xm" "$work/expected.raw"
stack_start_recording "$work/recorded.raw"
status=0
started=$(date +%s.%N)
bash "$source/tools/quickstart.sh" play </dev/null >"$work/output.txt" 2>&1 || status=$?
took=$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }')
stack_stop_recording
if grep -q '^quickstart: missing packages' "$work/output.txt"; then
  echo "skipped: the quick start lacks packages here: $(tail -n 1 "$work/output.txt")"
  exit $skip
fi

failed=0
bytes=$(stat -c %s "$work/output.txt")
echo "the play command: status $status after $took s, $bytes bytes of output:"
sed 's/^/  /' "$work/output.txt"
[ "$status" -eq 0 ] || failed=1
if ! grep -q '^velmarch.xm: "Velvet March", .* by the compact rules on pulse$' "$work/output.txt"; then
  echo "FAILED: the song did not play through sonovar-play on the server"
  failed=1
fi
if [ "$bytes" -gt "$output_bytes_max" ]; then
  echo "FAILED: the play command wrote $bytes bytes, more than $output_bytes_max"
  failed=1
fi
echo -n "the recording against the renderer's whole song: "
"$bin/align_compare" "$work/recorded.raw" "$work/expected.raw" || failed=1
exit $failed
