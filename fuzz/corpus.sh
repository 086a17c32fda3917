#!/usr/bin/env bash
# Lays out a fresh, writable seed corpus for the fuzzers: the seed modules that
# fuzz_seeds writes, then copies of the shared module collection's modules of every format
# (when it lies beside the checkout).  libFuzzer adds new inputs to its first corpus folder, so it must be given this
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
modules_dir=$shared_dir/modules

if [ -e "$out_dir" ]; then
  echo "corpus: $out_dir exists already; give a new folder" >&2
  exit 2
fi
mkdir -p "$out_dir"
"$seeds_program" "$out_dir"
count=0
if [ -d "$modules_dir" ]; then
  # Every module of every folder (the robustness files too), by its extension; of the IT
  # folder its behaviour files, whose songs would double the time a fuzzer takes to read
  # the corpus in.
  while IFS= read -r -d '' module; do
    # A plain copy with our own mode bits: the shared files carry no write bits.
    name=$(printf '%s' "${module#"$modules_dir"/}" | tr '/' '_')
    install -m 644 "$module" "$out_dir/shared_$name"
    count=$((count + 1))
  done < <(find "$modules_dir" -type f \( -iname '*.xm' -o -iname '*.mod' -o -iname '*.s3m' -o \
    -ipath '*/it/behaviour/*.it' \) -print0 | sort -z)
else
  echo "corpus: no shared collection at $modules_dir; own seeds only" >&2
fi
echo "corpus: $(ls "$out_dir" | wc -l) modules in $out_dir ($count from the shared collection)" >&2
