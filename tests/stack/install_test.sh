#!/usr/bin/env bash
# The installed library: `cmake --install` into a temporary prefix, then the C example built
# against that copy alone, with pkg-config and with CMake's find_package.  Both renders equal
# sonovar-render's bytes for every request size tried; the installed pkg-config and CMake
# files carry no warning flags and no path into the source or build tree.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
module=$source/velmarch.xm
seconds=4
frames=$((seconds * 44100))

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || fail "install: $(cat "$work/install.log")"
pc=$(find "$work/prefix" -name sonovar.pc)
[ -n "$pc" ] || fail "no sonovar.pc installed"
for file in "$pc" "$(find "$work/prefix" -name sonovarConfig.cmake)"; do
  if grep -qE -- '-W|-f[a-z]|'"$source|$build" "$file"; then fail "$file carries build details: $(cat "$file")"; fi
done
[ -f "$work/prefix/include/sonovar/sonovar.h" ] || fail "no header installed"
for page in sonovar.1 sonovar-render.1 sonovar-play.1 sonovar-check.1; do
  [ -f "$work/prefix/share/man/man1/$page" ] || fail "no man page $page installed"
done

# pkg-config, from a plain C compiler with every warning an error.
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/render.c" -o "$work/render-pc" \
  $(pkg-config --cflags --libs sonovar) || fail "the example does not build with pkg-config"
# find_package, the example's own CMake project.
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/example.log" 2>&1 || fail "configure: $(cat "$work/example.log")"
cmake --build "$work/example" >>"$work/example.log" 2>&1 || fail "build: $(cat "$work/example.log")"

for rules in compact ft2; do
  if ! "$build/bin/sonovar-render" --quiet --raw --rules "$rules" --seconds "$seconds" "$module" \
    "$work/expected.raw" 2>/dev/null; then
    echo "by the $rules rules: skipped (this build has no $rules rules)"
    continue
  fi
  truncate -s $((frames * 4)) "$work/expected.raw"
  for program in render-pc example/render; do
    for per_call in 1 777 2048 44100; do
      "$work/$program" "$module" "$work/got.raw" "$seconds" "$rules" "$per_call" 2>/dev/null ||
        fail "$program $rules $per_call: status $?"
      cmp -s "$work/got.raw" "$work/expected.raw" ||
        fail "$program by the $rules rules, $per_call frames a call: $(cmp "$work/got.raw" "$work/expected.raw" 2>&1)"
    done
    echo "$program by the $rules rules: the renderer's $frames frames in requests of 1, 777, 2048 and 44100"
  done
done

# The two-songs example against the installed copy too: with pkg-config (and the threads
# library) and from the examples' CMake project; the demo song twice at once, each file the
# renderer's bytes by the song's own rules.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -pthread "$source/examples/two_songs.c" \
  -o "$work/two_songs-pc" $(pkg-config --cflags --libs sonovar) ||
  fail "the two-songs example does not build with pkg-config"
"$build/bin/sonovar-render" --quiet --raw --seconds "$seconds" "$module" "$work/expected.raw"
truncate -s $((frames * 4)) "$work/expected.raw"
for program in two_songs-pc example/two_songs; do
  "$work/$program" "$module" "$module" "$work/a.raw" "$work/b.raw" "$seconds" 2>/dev/null ||
    fail "$program: status $?"
  for out in a b; do
    cmp -s "$work/$out.raw" "$work/expected.raw" || fail "$program: $out.raw differs from the render"
  done
  echo "$program: both songs at once, each the renderer's $frames frames"
done
