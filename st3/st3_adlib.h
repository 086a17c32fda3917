// AdLib instruments under the st3 rules: each AdLib channel's note on the OPL chip (its
// twelve instrument registers, frequency number and block, key-on, volume as total level,
// pan as the chip's left and right output bits) and the chip's output resampled into the
// engine's mix.  The records live in the rules' state (St3State); the engine's rendering
// thread alone touches them.
//
// The chip runs at its own rate, 49716 Hz.  The output frame k of an engine at rate R
// lies at chip position k * 49716 / R = i + f: it is the chip's values i and i + 1 joined
// by a straight line, s(i) + (s(i + 1) - s(i)) * a / R with a = (k * 49716) mod R, all in
// integers (the accumulator a steps by 49716 and gives up R for each chip value taken).  No
// rounding accumulates, and every build with the emulator gives the same values.
#pragma once

#include <cstdint>

#include "st3/opl_chip.h"

struct Engine;
struct St3Channel;

constexpr int st3_adlib_melody_channels = 9;  // the chip's melody channels A1..A9

// One AdLib channel's note as the chip holds it.
struct St3AdlibVoice {
  bool keyed;           // the chip's key-on bit for this channel is set
  uint8_t instrument;   // the instrument whose registers the chip holds, 0 none
  uint16_t fnum;        // frequency number written, 0..1023
  uint8_t block;        // octave block written, 0..7
  uint8_t level;        // the carrier's total level written (0 loudest, 63 silent)
  uint8_t pan_bits;     // the left and right output bits written
};

struct St3Adlib {
  OplChip chip;
  bool in_use;         // the song has AdLib channels and this build plays them
  int64_t accumulator;  // a of the resampling, 0..rate - 1
  int16_t before[2];    // chip values i (left, right)
  int16_t after[2];     // chip values i + 1
};

// The chip reset and the melody channels silent, at the song's start; in_use when the song
// has an AdLib channel and the build has the emulator.
void st3_adlib_start(Engine* engine);
// The channel's AdLib note after its tick: the instrument's registers when it changed, the
// key-on for a new note, the frequency, total level and pan as the channel's tick left them.
void st3_adlib_update(Engine* engine, St3Channel* channel);
// Adds the chip's output over `frames` frames of the mix buffer from `start`; with `start`
// null the chip runs on by those frames alike (a seek's run), its output dropped.
void st3_adlib_mix(Engine* engine, float* start, int32_t frames);
