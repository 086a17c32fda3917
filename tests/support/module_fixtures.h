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
};

// The module image: 4 channels, one instrument with a looping 16-bit sample, a note on
// channel 0 on every row and on channel 1 on every other row.
std::vector<uint8_t> fixture_module(const FixtureWalk& walk);

// 26 orders at speed 3 and 125 BPM, 2 rows each but order 24's 16: order 24 is reached
// after about 62 blocks and lasts about 20, so snapshots show it.
std::vector<uint8_t> fixture_reaches_order_24();
