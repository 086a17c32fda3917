#!/usr/bin/env bash
# Compares two builds' renders of the same modules (for example the 64-bit release build
# against the 32-bit m32 build): each module is rendered SECONDS long by both offline
# renderers under the replay rules RULES (compact, ft2, protracker, st3 or it) and the raw
# streams are compared
# sample by sample, at the renderers' default rate (44100 Hz) or at --rate HZ.  Prints, per
# module, the number of 16-bit samples that differ, the largest difference and the first
# differing sample; ends with status 1 when any module differs.  A measurement; it gates
# nothing unless its caller makes it.
#
#   bench/compare_builds.sh [--rate HZ] RULES RENDERER_A RENDERER_B SECONDS MODULE...
set -euo pipefail
usage="usage: bench/compare_builds.sh [--rate HZ] RULES RENDERER_A RENDERER_B SECONDS MODULE..."
rate_args=()
rate_label=""
if [ "${1:-}" = --rate ]; then
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  rate_args=(--rate "$2")
  rate_label=" $2 Hz"
  shift 2
fi
if [ $# -lt 5 ]; then
  echo "$usage" >&2
  exit 2
fi
rules=$1
renderer_a=$2
renderer_b=$3
seconds=$4
shift 4
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for module in "$@"; do
  name="$(basename "$module") ($rules$rate_label)"
  a_ok=0 b_ok=0
  "$renderer_a" --rules "$rules" "${rate_args[@]}" --raw --quiet --seconds "$seconds" "$module" \
    "$work/a.raw" 2>"$work/a.err" || a_ok=$?
  "$renderer_b" --rules "$rules" "${rate_args[@]}" --raw --quiet --seconds "$seconds" "$module" \
    "$work/b.raw" 2>"$work/b.err" || b_ok=$?
  if [ "$a_ok" -ne 0 ] || [ "$b_ok" -ne 0 ]; then
    if [ "$a_ok" -eq "$b_ok" ] && cmp -s "$work/a.err" "$work/b.err"; then
      printf '%-40s both refuse it alike (%s)\n' "$name" "$(head -c 100 "$work/a.err" | tr '\n' ' ')"
    else
      printf '%-40s the builds disagree on whether it renders\n' "$name"
      status=1
    fi
    continue
  fi
  if cmp -s "$work/a.raw" "$work/b.raw"; then
    printf '%-40s identical, %s samples\n' "$name" "$(($(stat -c %s "$work/a.raw") / 2))"
    continue
  fi
  python3 - "$name" "$work/a.raw" "$work/b.raw" <<'PY' || status=1
import array, sys
name, path_a, path_b = sys.argv[1:4]
a = array.array('h'); b = array.array('h')
a.frombytes(open(path_a, 'rb').read()); b.frombytes(open(path_b, 'rb').read())
if len(a) != len(b):
    print(f"{name:40s} lengths differ: {len(a)} and {len(b)} samples"); sys.exit(1)
diffs = [i for i in range(len(a)) if a[i] != b[i]]
if not diffs:
    print(f"{name:40s} identical, {len(a)} samples"); sys.exit(0)
largest = max(abs(a[i] - b[i]) for i in diffs)
first = diffs[0]
print(f"{name:40s} {len(diffs)} of {len(a)} samples differ (largest by {largest}); "
      f"first at sample {first} (frame {first // 2}, block {first // 4096})")
sys.exit(1)
PY
done
exit $status
