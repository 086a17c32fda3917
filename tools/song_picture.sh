#!/usr/bin/env bash
# Draws the README's picture of the demo song, docs/velmarch.png: a spectrogram of
# velmarch.xm as the offline renderer plays it by the player's rules (compact) to order 24,
# up to 4 kHz where its tunes and chords lie.  Needs sox (Debian's package sox) and a
# release build of sonovar-render (it builds one when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v sox >/dev/null 2>&1; then
  echo "song_picture: sox is missing; run this (as root), then try again:" >&2
  echo "apt-get install -y sox"
  exit 1
fi
[ -f build/release/CMakeCache.txt ] || cmake --preset release
cmake --build --preset release --target sonovar-render >/dev/null

wav=$(mktemp "${TMPDIR:-/tmp}/velmarch.XXXXXX.wav")
trap 'rm -f "$wav"' EXIT
build/release/bin/sonovar-render --rules compact --quiet velmarch.xm "$wav"
mkdir -p docs
# Both slots mixed to one, resampled to 8 kHz (so the picture shows 0 to 4 kHz), 1000
# columns for the piece's 94 seconds, 16 colours (a small PNG).
sox "$wav" -n remix - rate 8k spectrogram -x 1000 -y 300 -z 75 -q 16 \
  -t "velmarch.xm (Velvet March)" -c "rendered by sonovar-render" -o docs/velmarch.png
echo "song_picture: wrote docs/velmarch.png"
