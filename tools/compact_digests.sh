#!/usr/bin/env bash
# The compact rules' bytes, pinned from one commit to the next: SHA-256 digests of the raw
# renders under `--rules compact` of the demo song (100 seconds, past order 24, where the
# player stops), of our own fuzz seed modules and of every module of the shared collection
# (30 seconds each).  `write` records them in tests/compact_digests.txt; `check` renders
# again and compares line by line.  The file changes only on purpose, with a reason given
# in the commit that changes it.
#
#   tools/compact_digests.sh write|check RENDERER SEEDS_PROGRAM [SHARED_DIR]
#
# A module the renderer refuses is recorded as "refused", so a module that starts (or
# stops) loading shows as a change too.  `check` exits 0 when every line matches, 1 on any
# difference, and 77 (a skip, for ctest) when all that it could render matches but the
# shared collection is missing here: its lines were not checked.
set -euo pipefail
if [ $# -lt 3 ] || { [ "$1" != write ] && [ "$1" != check ]; }; then
  echo "usage: tools/compact_digests.sh write|check RENDERER SEEDS_PROGRAM [SHARED_DIR]" >&2
  exit 2
fi
mode=$1
renderer=$2
seeds_program=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shared_dir=${4:-${SONOVAR_SHARED_DIR:-$source_dir/../shared}}
digest_file=$source_dir/tests/compact_digests.txt
demo_seconds=100
module_seconds=30
shared_groups=(thirdparty songs behaviour-tests)

work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-digests.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
"$seeds_program" "$work/seeds" >/dev/null

# One line: digest (or "refused"), seconds, the module's label.
digest_line() {
  local seconds=$1 module=$2 label=$3 digest
  # Through a file, not standard output: a WebAssembly build under node has a text console
  # there.
  if "$renderer" --rules compact --raw --quiet --seconds "$seconds" "$module" "$work/render.raw" \
    2>/dev/null; then
    digest=$(sha256sum <"$work/render.raw")
    printf '%s  %s  %s\n' "${digest%% *}" "$seconds" "$label"
  else
    printf '%s  %s  %s\n' refused "$seconds" "$label"
  fi
}

missing_groups=()
{
  digest_line "$demo_seconds" "$source_dir/velmarch.xm" velmarch.xm
  for module in "$work/seeds"/*.xm; do
    digest_line "$module_seconds" "$module" "seeds/$(basename "$module")"
  done
  for group in "${shared_groups[@]}"; do
    if [ ! -d "$shared_dir/modules/$group" ]; then
      echo "compact_digests: no $shared_dir/modules/$group here; its modules are not rendered" >&2
      missing_groups+=("$group")
      continue
    fi
    for module in "$shared_dir/modules/$group"/*.xm; do
      [ -f "$module" ] && digest_line "$module_seconds" "$module" "$group/$(basename "$module")"
    done
  done
} >"$work/now.txt"

if [ "$mode" = write ]; then
  if [ ${#missing_groups[@]} -ne 0 ]; then
    echo "compact_digests: refusing to write a file without the shared collection" >&2
    exit 1
  fi
  cp "$work/now.txt" "$digest_file"
  echo "compact_digests: wrote $(wc -l <"$digest_file") lines to $digest_file"
  exit 0
fi

# The recorded lines of the groups rendered here, in the order they were written.
cp "$digest_file" "$work/expected.txt"
for group in "${missing_groups[@]}"; do
  grep -v -F "  $group/" "$work/expected.txt" >"$work/kept.txt" || true
  mv "$work/kept.txt" "$work/expected.txt"
done
if ! diff -u --label recorded --label rendered "$work/expected.txt" "$work/now.txt" >&2; then
  echo "compact_digests: the compact rules' renders changed (lines above)" >&2
  exit 1
fi
echo "compact_digests: $(wc -l <"$work/now.txt") renders match $digest_file"
if [ ${#missing_groups[@]} -ne 0 ]; then
  exit 77
fi
exit 0
