#!/usr/bin/env bash
# Installs what the aarch64 and wasm presets and the web page's browser test need on a
# Debian 12 machine (with apt-get when run as root; otherwise it prints the one apt-get line
# to run and stops).  CI runs it before building those presets.
#
#   aarch64: clang 14 over Debian's arm64 cross libraries and binutils, qemu-user to run the
#            programs and tests.  Not g++-aarch64-linux-gnu: installing it removes
#            g++-multilib, which the m32 preset needs.
#   wasm:    emscripten (with node to run its tools and the tests), GoogleTest's sources.
#   page:    chromium for the browser test, python3 to serve the page.
set -euo pipefail

cross_packages=(
  clang-14 qemu-user
  libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
  binutils-aarch64-linux-gnu
  emscripten nodejs googletest
  chromium python3
)

package_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "cross_setup: not a Debian system; make sure these are installed: ${cross_packages[*]}" >&2
  exit 0
fi
missing=()
for package in "${cross_packages[@]}"; do
  package_installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "cross_setup: everything the aarch64 and wasm presets and the page test need is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "cross_setup: missing packages; run this (as root), then try again:" >&2
  echo "apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi
echo "cross_setup: installing ${missing[*]}" >&2
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
