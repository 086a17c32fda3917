#!/usr/bin/env bash
# Installs the bindings as a user would, offline, into a fresh venv that sees Debian's
# setuptools and numpy (`python3 -m venv --system-site-packages V && V/bin/pip install
# --no-build-isolation ./bindings/python`), then runs their test against the built library.
# usage: run_test.sh SHARED_LIBRARY SONOVAR_RENDER SOURCE_DIR SHARED_DIR
set -euo pipefail
library=$1
render=$2
source=$3
shared=$4
# Debian's python3, whose site packages hold its setuptools and numpy (a python3 earlier on
# the PATH, such as a version manager's, may lack both).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d "${TMPDIR:-/tmp}/sonovar-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# From a copy: the build writes its build/ and egg-info folders beside the package.
cp -r "$source/bindings/python" "$work/package"
rm -rf "$work/package/build" "$work/package"/*.egg-info
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/pip" install --quiet \
  --no-build-isolation "$work/package" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }
cd "$work"
SONOVAR_LIBRARY=$library SONOVAR_RENDER=$render SONOVAR_SOURCE=$source SONOVAR_SHARED=$shared \
  "$work/venv/bin/python" -m unittest discover -v -s "$source/bindings/python/tests" 2>&1
