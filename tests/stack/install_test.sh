#!/usr/bin/env bash
# The installed library: `cmake --install` into a temporary prefix, then the C example built
# against that copy alone, against the shared library and against the static archive, each
# with pkg-config and with CMake's find_package.  Every render equals sonovar-render's bytes
# for every request size tried; the shared builds load libsonovar.so.0.3 (its soname), the
# static ones no sonovar library at all; the shared library exports the interface's
# functions and nothing else; the installed pkg-config and CMake files carry no warning flags
# and no path into the source or build tree; the Python bindings, installed as a user
# installs them, load the installed library through the loader's path and render its bytes.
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
pc_dir=$(dirname "$pc")
[ -f "$pc_dir/sonovar-static.pc" ] || fail "no sonovar-static.pc installed"
for file in "$pc" "$pc_dir/sonovar-static.pc" "$(find "$work/prefix" -name sonovarConfig.cmake)"; do
  if grep -qE -- '-W|-f[a-z]|'"$source|$build" "$file"; then fail "$file carries build details: $(cat "$file")"; fi
done
[ -f "$work/prefix/include/sonovar/sonovar.h" ] || fail "no header installed"
for page in sonovar.1 sonovar-render.1 sonovar-play.1 sonovar-check.1; do
  [ -f "$work/prefix/share/man/man1/$page" ] || fail "no man page $page installed"
done

# The shared library: its soname, the links beside it, and the interface alone exported.
libdir=$(dirname "$pc_dir")
soname=libsonovar.so.0.3
[ -f "$libdir/libsonovar.a" ] || fail "no static archive installed"
[ -f "$libdir/libsonovar.so.0.3.0" ] || fail "no libsonovar.so.0.3.0 installed: $(ls "$libdir")"
[ "$(readlink "$libdir/$soname")" = libsonovar.so.0.3.0 ] || fail "$soname does not link to the library"
[ "$(readlink "$libdir/libsonovar.so")" = "$soname" ] || fail "libsonovar.so does not link to $soname"
readelf -d "$libdir/libsonovar.so.0.3.0" | grep -q "Library soname: \[$soname\]" ||
  fail "the library's soname is not $soname: $(readelf -d "$libdir/libsonovar.so.0.3.0" | grep -i soname)"
exported=$(nm -D --defined-only "$libdir/libsonovar.so.0.3.0" | awk '$2 == "T" || $2 == "D" || $2 == "B" {print $3}')
others=$(printf '%s\n' "$exported" | grep -v '^sv_' || true)
[ -z "$others" ] || fail "the shared library exports more than the interface: $(echo "$others" | head -5 | tr '\n' ' ')"
declared=$(grep -oE '^(const )?[a-z_0-9]+\** ?\*? ?sv_[a-z_0-9]+\(' "$source/include/sonovar/sonovar.h" |
  grep -oE 'sv_[a-z_0-9]+\(' | tr -d '(' | sort)
[ "$declared" = "$(printf '%s\n' "$exported" | sort)" ] ||
  fail "the exports are not the header's functions: $(diff <(echo "$declared") <(printf '%s\n' "$exported" | sort) | tr '\n' ' ')"
echo "libsonovar.so.0.3.0 ($soname) exports the header's $(echo "$declared" | wc -l) functions and nothing else"

# pkg-config, from a plain C compiler with every warning an error: the shared library
# (sonovar) and the archive (sonovar-static).
export PKG_CONFIG_PATH=$pc_dir
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/render.c" -o "$work/render-pc" \
  $(pkg-config --cflags --libs sonovar) || fail "the example does not build with pkg-config sonovar"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/render.c" -o "$work/render-pc-static" \
  $(pkg-config --cflags --libs sonovar-static) ||
  fail "the example does not build with pkg-config sonovar-static"
# find_package, the example's own CMake project, each way.
for kind in shared static; do
  static=$([ "$kind" = static ] && echo ON || echo OFF)
  cmake -S "$source/examples" -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE=Release -DSONOVAR_EXAMPLE_STATIC=$static >"$work/example.log" 2>&1 ||
    fail "configure ($kind): $(cat "$work/example.log")"
  cmake --build "$work/example-$kind" >>"$work/example.log" 2>&1 || fail "build ($kind): $(cat "$work/example.log")"
done

# Which sonovar library each program loads: the shared ones the soname, the static none.
needs() { readelf -d "$1" | grep NEEDED | grep -o 'libsonovar[^]]*' || true; }
for program in render-pc example-shared/render; do
  [ "$(needs "$work/$program")" = "$soname" ] || fail "$program does not load $soname: $(needs "$work/$program")"
done
for program in render-pc-static example-static/render; do
  [ -z "$(needs "$work/$program")" ] || fail "$program loads $(needs "$work/$program"), not the archive"
done
# The pkg-config build finds the library through the loader's path; CMake's carries it.
export LD_LIBRARY_PATH=$libdir

for rules in compact ft2; do
  if ! "$build/bin/sonovar-render" --quiet --raw --rules "$rules" --seconds "$seconds" "$module" \
    "$work/expected.raw" 2>/dev/null; then
    echo "by the $rules rules: skipped (this build has no $rules rules)"
    continue
  fi
  truncate -s $((frames * 4)) "$work/expected.raw"
  for program in render-pc render-pc-static example-shared/render example-static/render; do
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
for program in two_songs-pc example-shared/two_songs example-static/two_songs; do
  "$work/$program" "$module" "$module" "$work/a.raw" "$work/b.raw" "$seconds" 2>/dev/null ||
    fail "$program: status $?"
  for out in a b; do
    cmp -s "$work/$out.raw" "$work/expected.raw" || fail "$program: $out.raw differs from the render"
  done
  echo "$program: both songs at once, each the renderer's $frames frames"
done

# The Python bindings over the installed copy: installed offline into a venv that sees
# Debian's setuptools, as the README says, and finding libsonovar.so.0.3 through the loader's
# path alone (no SONOVAR_LIBRARY): the demo song's seconds are the renderer's bytes, and
# the library the process mapped is the installed one.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if ! "$python" -c 'import venv, ensurepip, setuptools' 2>/dev/null; then
  echo "the Python bindings: skipped (no venv or setuptools for $python)"
  exit 0
fi
"$python" -m venv --system-site-packages "$work/venv" || fail "no venv"
cp -r "$source/bindings/python" "$work/package"
rm -rf "$work/package/build" "$work/package"/*.egg-info
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/pip" install --quiet \
  --no-build-isolation "$work/package" >"$work/pip.log" 2>&1 || fail "pip install: $(cat "$work/pip.log")"
(cd "$work" && env -u SONOVAR_LIBRARY "$work/venv/bin/python" - "$module" "$work/python.raw" "$frames" <<'PYTHON'
import sys
import sonovar
with sonovar.Module.from_file(sys.argv[1]) as module:
    module.start()
    with open(sys.argv[2], "wb") as out:
        out.write(module.render(int(sys.argv[3])))
with open("/proc/self/maps") as maps:
    print(sorted({line.split()[-1] for line in maps if "libsonovar" in line}))
PYTHON
) >"$work/python.log" 2>&1 || fail "the bindings over the installed library: $(cat "$work/python.log")"
mapped=$(cat "$work/python.log")
[ "$mapped" = "['$libdir/libsonovar.so.0.3.0']" ] || fail "the bindings mapped $mapped, not $libdir/libsonovar.so.0.3.0"
cmp -s "$work/python.raw" "$work/expected.raw" || fail "the bindings' render differs from the renderer's"
echo "the Python bindings over the installed library: the renderer's $frames frames"
