#!/usr/bin/env bash
# Renders the dense benchmark modules (XMs of 8 and 32 channels, about 200 s each, plain and
# with envelopes, auto-vibrato, vibrato, tone portamento and slides on every channel; MODs
# of 4 and 8 channels, plain and with ProTracker's effects; S3Ms of 16 and 32 channels; the
# IT module of 32 channels whose notes continue behind the next, about 128 voices at once,
# plain and with half of them under the resonant filter) with the offline renderer under
# each rule set of their format and with two established module players (the ft2 rules
# also with the 16-tap sinc, against openmpt123's default 8-tap filter), interleaved, several
# rounds, pinned to one core, and prints x realtime (audio seconds / CPU seconds of the whole
# process, user + sys), the ratios to each peer and the peak RSS.
#
#   bench/compare.sh [ROUNDS] [CORE]      (defaults: 7 rounds, the last core)
#
# With --vs OTHER_BIN_DIR it times this checkout's renderer against another build's instead
# (for example main before a change): the XMs to their end under the compact and the ft2
# rules, the two renderers run in turn, PAIRS pairs (default 21) on one core, each build's
# median CPU seconds, the median of the paired ratios and whether both wrote the same bytes
# (bench/compare_revisions.py).
#
#   bench/compare.sh --vs OTHER_BIN_DIR [PAIRS] [CORE]
#
# Builds the release preset if needed, installs the peers from Debian's packages when they
# are missing, and writes everything under a temporary folder that it removes at the end.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
other=""
if [ "${1:-}" = --vs ]; then
  if [ $# -lt 2 ] || [ ! -x "$2/sonovar-render" ]; then
    echo "usage: bench/compare.sh --vs OTHER_BIN_DIR [PAIRS] [CORE]" >&2
    exit 2
  fi
  other="$(cd "$2" && pwd)"
  shift 2
fi
rounds="${1:-$([ -n "$other" ] && echo 21 || echo 7)}"
core="${2:-$(( $(nproc) - 1 ))}"

if [ -z "$other" ] && { ! command -v openmpt123 >/dev/null || ! command -v xmp >/dev/null; }; then
  echo "installing the peer players from Debian's packages..." >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq openmpt123 xmp >/dev/null
fi

(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target sonovar-render make_dense run_timed >/dev/null)

work="$(mktemp -d "${TMPDIR:-/tmp}/sonovar-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for channels in 8 32; do
  "$root/build/release/bin/make_dense" "$channels" "$work/dense$channels.xm"
  "$root/build/release/bin/make_dense" "$channels" "$work/dense${channels}fx.xm" effects
done
for channels in 4 8; do
  "$root/build/release/bin/make_dense" "$channels" "$work/dense$channels.mod"
  "$root/build/release/bin/make_dense" "$channels" "$work/dense${channels}fx.mod" effects
done
for channels in 16 32; do
  "$root/build/release/bin/make_dense" "$channels" "$work/dense${channels}.s3m"
done
"$root/build/release/bin/make_dense" 32 "$work/dense32nna.it"
"$root/build/release/bin/make_dense" 32 "$work/dense32filter.it" effects
if [ -n "$other" ]; then
  python3 "$here/compare_revisions.py" --rounds "$rounds" --core "$core" --work "$work" \
    --run-timed "$root/build/release/bin/run_timed" "$root/build/release/bin/sonovar-render" \
    "$other/sonovar-render" "$work/dense8.xm" "$work/dense32.xm" "$work/dense8fx.xm" \
    "$work/dense32fx.xm"
  exit 0
fi

echo "peers: $(dpkg-query -W -f='${Package} ${Version}  ' openmpt123 libopenmpt0 xmp libxmp4 2>/dev/null)"
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)" \
  "($(grep -c ^processor /proc/cpuinfo) logical), avx2: $(grep -qw avx2 /proc/cpuinfo && echo yes || echo no)"
python3 "$here/compare.py" --rounds "$rounds" --core "$core" --work "$work" \
  --bin "$root/build/release/bin" "$work/dense8.xm" "$work/dense32.xm" "$work/dense8fx.xm" \
  "$work/dense32fx.xm" "$work/dense4.mod" "$work/dense8.mod" "$work/dense4fx.mod" \
  "$work/dense8fx.mod" "$work/dense16.s3m" "$work/dense32.s3m" "$work/dense32nna.it" "$work/dense32filter.it"
