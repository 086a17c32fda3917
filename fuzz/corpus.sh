#!/usr/bin/env bash
# Lays out a fresh, writable seed corpus for the fuzzers: the seed modules that
# fuzz_seeds writes, then copies of the shared module collection (when it lies beside the
# checkout).  libFuzzer adds new inputs to its first corpus folder, so it must be given this
# copy, never the shared folder itself, which stays untouched.
#
#   fuzz/corpus.sh SEEDS_PROGRAM OUT_DIR
# OUT_DIR must not exist yet.  SONOVAR_SHARED_DIR overrides the shared folder (../shared).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: fuzz/corpus.sh SEEDS_PROGRAM OUT_DIR" >&2
  exit 2
fi
seeds_program=$1
out_dir=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shared_dir=${SONOVAR_SHARED_DIR:-$source_dir/../shared}
thirdparty_dir=$shared_dir/modules/thirdparty
s3m_dir=$shared_dir/modules/s3m

if [ -e "$out_dir" ]; then
  echo "corpus: $out_dir exists already; give a new folder" >&2
  exit 2
fi
mkdir -p "$out_dir"
"$seeds_program" "$out_dir"
count=0
if [ -d "$thirdparty_dir" ]; then
  for module in "$thirdparty_dir"/*.xm "$thirdparty_dir"/*.XM; do
    [ -f "$module" ] || continue
    # A plain copy with our own mode bits: the shared files carry no write bits.
    install -m 644 "$module" "$out_dir/thirdparty_$(basename "$module")"
    count=$((count + 1))
  done
else
  echo "corpus: no shared collection at $thirdparty_dir; own seeds only" >&2
fi
if [ -d "$s3m_dir" ]; then
  for module in "$s3m_dir"/*.s3m "$s3m_dir"/*.S3M "$s3m_dir"/behaviour/*.s3m; do
    [ -f "$module" ] || continue
    install -m 644 "$module" "$out_dir/s3m_$(basename "$module")"
    count=$((count + 1))
  done
fi
echo "corpus: $(ls "$out_dir" | wc -l) modules in $out_dir ($count from the shared collection)" >&2
