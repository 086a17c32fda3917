#!/usr/bin/env bash
# Source coverage reached by a fuzz corpus: replays every input of CORPUS once through
# the coverage build of TARGET (preset fuzz-coverage) and prints llvm-cov's per-file
# report for the engine's sources.
#
#   fuzz/coverage.sh TARGET CORPUS_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: fuzz/coverage.sh TARGET CORPUS_DIR" >&2
  exit 2
fi
target=$1
corpus=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$source_dir/build/fuzz-coverage
cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage >/dev/null
profiles=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-coverage.XXXXXX")
trap 'rm -rf "$profiles"' EXIT
LLVM_PROFILE_FILE="$profiles/replay.profraw" "$build/bin/$target" -runs=0 "$corpus" >/dev/null 2>&1
llvm-profdata merge -sparse "$profiles/replay.profraw" -o "$profiles/replay.profdata"
llvm-cov report "$build/bin/$target" -instr-profile="$profiles/replay.profdata" \
  "$source_dir/music" "$source_dir/mixer" "$source_dir/sound"
