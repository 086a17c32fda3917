#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from a fresh copy of the seed corpus; any
# finding (crash, sanitizer report, leak, timeout, out-of-memory) makes it fail.  Findings
# are kept under build/fuzz/findings/TARGET/ for turning into regression tests.
#
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer options...]
# TARGET is a program in build/fuzz/bin (fuzz_load, fuzz_play).  The corpus lives in a
# temporary folder that is removed afterwards unless FUZZ_KEEP_CORPUS is set.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin_dir=$source_dir/build/fuzz/bin
findings=$source_dir/build/fuzz/findings/$target
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-fuzz-$target.XXXXXX")
if [ -z "${FUZZ_KEEP_CORPUS:-}" ]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "fuzz: corpus kept in $work/corpus" >&2
fi
mkdir -p "$findings"
bash "$source_dir/fuzz/corpus.sh" "$bin_dir/fuzz_seeds" "$work/corpus"
# -timeout: a module that takes seconds for one input is a finding (a loop that never ends);
# -rss_limit_mb: the loader may take up to 256 MiB for one song, well below this.
"$bin_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -dict="$source_dir/fuzz/modules.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
  "$@" "$work/corpus"
