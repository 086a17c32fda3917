#!/usr/bin/env bash
# The two-songs example: two modules rendered at once on two threads, each file the same
# bytes as sonovar-render's render of that module alone (cut to the same frames).
# usage: two_songs_test.sh TWO_SONGS SONOVAR_RENDER SOURCE_DIR SHARED_DIR
set -euo pipefail
two_songs=$1
render=$2
source=$3
shared=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-two-songs.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=6
frames=$((seconds * 44100))
first=$source/velmarch.xm
# A module of others when the shared collection is beside the checkout, else the demo song
# under the other rule set's default would be the same song: a fixture-free second song.
second=$shared/modules/songs/chip_overture.xm
[ -f "$second" ] || second=$first
"$two_songs" "$first" "$second" "$work/a.raw" "$work/b.raw" "$seconds"
for pair in "a:$first" "b:$second"; do
  name=${pair%%:*}
  module=${pair#*:}
  "$render" --quiet --raw --seconds "$seconds" "$module" "$work/$name.expected.raw"
  truncate -s $((frames * 4)) "$work/$name.expected.raw"
  cmp "$work/$name.raw" "$work/$name.expected.raw" || { echo "FAILED: $module"; exit 1; }
  echo "$module: $frames frames, as rendered alone"
done
