#!/usr/bin/env bash
# Quick start: each subcommand installs what a fresh Debian 12 machine lacks for it
# (with apt-get when run as root; otherwise it prints the one apt-get line to run and
# stops), then does its job from the top of the checkout.
#
#   tools/quickstart.sh play    build the programs and play the demo song, velmarch.xm, with
#                               sonovar-play on the sound server or ALSA, else with the
#                               player on /dev/dsp, else render it to velmarch.wav
#   tools/quickstart.sh test    build the release preset and run every test
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/quickstart.sh play|test" >&2
  echo "  play   install the build tools, build the player and play velmarch.xm; without" >&2
  echo "         a sound output, render it to velmarch.wav instead" >&2
  echo "  test   install the build tools, build (release preset) and run all tests" >&2
  exit 2
}

# Packages the build and the tests need: compiler, CMake with make, GoogleTest and
# GoogleMock, Google Benchmark (the bench/ programs), sonovar-play's sound outputs and
# terminal status area (PulseAudio, ALSA, ncurses), the FLAC files of sonovar-render and
# sonovar-play (libFLAC), found through pkg-config, and the OPL3 emulator of libadplug that
# plays the AdLib instruments of Scream Tracker 3 modules (linked as its shared library).
build_packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev pkg-config
  libpulse-dev libasound2-dev libncurses-dev libflac-dev libadplug-dev)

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

# What the peer comparison and the behaviour probes need on top (test tools only): the
# two established players' libraries, xmp's program, FFTW and pkg-config to find them; and
# the flac program, which decodes the renderer's FLAC in its test; and what the Python
# bindings' test installs them with, offline (Debian's venv, setuptools, wheel and numpy).
# Without them those tests skip or fail, so a newcomer's run installs them.
peer_packages=(pkg-config libopenmpt-dev libxmp-dev xmp libfftw3-dev flac
  python3-venv python3-setuptools python3-wheel python3-numpy)

run_tests() {
  ensure_packages "${build_packages[@]}" "${peer_packages[@]}"
  cmake --preset release && cmake --build --preset release && ctest --preset release
}

# What the player prints, and its status, when it finds no sound device it can set up.
player_failure_line=" ! unable to initialize sonovar."
player_no_device=1

# Runs the player from the top of the checkout on /dev/dsp.  Returns 0 when it played the
# song to its end, and 1 when it could not set up the device: its failure line, which is
# then kept off the screen together with whatever the attempt wrote to standard error.  Any
# other end (a module it refuses, an interrupt) stops the script with the player's status.
# The player redraws its status line without pause (by its definition): on a terminal that
# is what it shows; into a file or a pipe only its last line and the closing one go on.
try_player() {
  local peek errors status
  peek=$(mktemp)
  errors=$(mktemp)
  # The first bytes decide: the failure line comes alone and at once; anything else is the
  # status line of a song that plays, which goes on to the terminal as it comes.
  set +e
  build/release/bin/sonovar 2>"$errors" | {
    dd bs=1 count=${#player_failure_line} of="$peek" status=none
    if [ "$(cat "$peek")" = "$player_failure_line" ]; then
      cat >/dev/null
    elif [ -t 1 ]; then
      cat "$peek"
      cat
    else
      { cat "$peek"; cat; } | tr '\r' '\n' | tail -n 2
    fi
  }
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -eq "$player_no_device" ] && [ "$(cat "$peek")" = "$player_failure_line" ]; then
    rm -f "$peek" "$errors"
    return 1
  fi
  cat "$errors" >&2
  rm -f "$peek" "$errors"
  [ "$status" -eq 0 ] || exit "$status"
  return 0
}

play_song() {
  ensure_packages "${build_packages[@]}"
  [ -f build/release/CMakeCache.txt ] || cmake --preset release
  cmake --build --preset release --target sonovar sonovar-render sonovar-play

  # sonovar-play on the desktop's sound server (PulseAudio, or PipeWire's service of it),
  # then on ALSA.  Its error lines (no server, no device) stay off the screen; its closing
  # line, where no terminal shows its status area, is shown after a song that played.
  local tried=() output status play_errors
  play_errors=$(mktemp)
  for output in pulse alsa; do
    status=0
    build/release/bin/sonovar-play --rules compact --output "$output" velmarch.xm \
      2>"$play_errors" || status=$?
    if [ "$status" -eq 0 ]; then
      cat "$play_errors" >&2
      rm -f "$play_errors"
      return 0
    fi
    # Interrupted (Ctrl-C): stop here.
    [ "$status" -gt 128 ] && rm -f "$play_errors" && exit "$status"
    tried+=("sonovar-play on $output")
  done
  rm -f "$play_errors"

  # Where no sound server or ALSA answers: the player itself, on an OSS device.
  if [ -e /dev/dsp ]; then
    try_player && return 0
    tried+=("/dev/dsp")
  fi

  local reason="nothing could play through ${tried[*]}"
  echo "quickstart: no sound output here ($reason); rendering velmarch.wav instead"
  # The player's own rules: the file holds what the player would have played.
  build/release/bin/sonovar-render --rules compact velmarch.xm velmarch.wav
  echo "quickstart: the song is in $(pwd)/velmarch.wav; listen with any audio player," \
    "for example: aplay velmarch.wav"
}

case "${1:-}" in
  play) play_song ;;
  test) run_tests ;;
  *) usage ;;
esac
