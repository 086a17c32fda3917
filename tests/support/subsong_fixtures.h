// Modules built with the XM writer whose order lists hold several subsongs, for the subsong
// tests and the subsong comparison with libopenmpt.  Each pattern has 4 rows, speed 6 at
// 125 BPM; a note plays on channel 0 of every row.  No state.
#pragma once

#include <cstdint>
#include <vector>

enum class SubsongFixture : uint8_t {
  one,        // orders 0, 1, 2 in turn, then back to 0: one subsong of 12 rows
  two,        // order 0 jumps to itself; orders 1, 2 go on to the restart (0)
  three,      // orders 0 and 1 each jump to themselves, 2 and 3 to each other
  jump_back,  // order 0 jumps to itself; 1, 2, 3 play on and 3 jumps back to order 0
  wide,       // 33 channels: more than the compact rules play
};

std::vector<uint8_t> subsong_fixture(SubsongFixture fixture);
