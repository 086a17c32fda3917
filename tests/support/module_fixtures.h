// Small modules built in code with the XM writer, for the tests that run whole songs:
// a chosen walk of patterns and orders, with notes on two channels so that the song
// sounds wherever the engine plays notes.
#pragma once

#include <cstdint>
#include <vector>

struct FixtureWalk {
  std::vector<uint16_t> pattern_rows = {2};  // rows of pattern 0, 1, ...
  std::vector<uint8_t> orders = {0};         // the order table; the song length is its size
  uint16_t restart = 0;
  uint16_t speed = 6;
  uint16_t bpm = 125;
  // A tempo (F effect, 32..255) on row 0 of pattern 0, 1, ...; 0 or none listed: no change.
  std::vector<uint8_t> pattern_tempo = {};
  uint16_t channels = 4;  // 4..64
};

// The module image: `channels` channels (4 unless the walk says), one instrument with a
// looping 16-bit sample, a note on channel 0 on every row and on channel 1 on every other row.
std::vector<uint8_t> fixture_module(const FixtureWalk& walk);

// 26 orders at speed 3 and 125 BPM, 2 rows each but order 24's 16: order 24 is reached
// after about 62 blocks and lasts about 20, so snapshots show it.
std::vector<uint8_t> fixture_reaches_order_24();

// The tempi whose tick lengths the extended format's rounding makes differ from a wider
// format's (21, 35, 42 and 70), in turn: 21 from the header, the others set by the F
// effect at the start of patterns 1 to 3, 16 rows each at speed 3, then back to order 0
// at tempo 70.  Renders of it must agree on every platform.
constexpr uint16_t tempo_walk_rows = 16;
constexpr uint16_t tempo_walk_speed = 3;
constexpr uint8_t tempo_walk_tempi[4] = {21, 35, 42, 70};
std::vector<uint8_t> fixture_tempo_walk();
