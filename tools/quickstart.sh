#!/usr/bin/env bash
# Quick start: each subcommand installs what a fresh Debian 12 machine lacks for it
# (with apt-get when run as root; otherwise it prints the one apt-get line to run and
# stops), then does its job from the top of the checkout.
#
#   tools/quickstart.sh test    build the release preset and run every test
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/quickstart.sh test" >&2
  echo "  test   install the build tools, build (release preset) and run all tests" >&2
  exit 2
}

# Packages the build and the tests need: compiler, CMake with make, GoogleTest and
# GoogleMock, Google Benchmark (the bench/ programs).
build_packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev)

package_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# Installs the missing ones among the given packages, or says how and fails.
ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "quickstart: not a Debian system; make sure these are installed: $*" >&2
    return 0
  fi
  local missing=()
  local package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "quickstart: installing ${missing[*]}" >&2
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "quickstart: missing packages; run this (as root), then try again:" >&2
    echo "apt-get install -y ${missing[*]}"
    exit 1
  fi
}

run_tests() {
  ensure_packages "${build_packages[@]}"
  cmake --preset release && cmake --build --preset release && ctest --preset release
}

case "${1:-}" in
  test) run_tests ;;
  # play: arrives with the demo module (builds the player and plays our own module).
  *) usage ;;
esac
