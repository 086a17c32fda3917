// How a sample's values are stored for the mixer, for every loader and every test that
// builds a sample: each channel is one plane of 16-bit values with zero values before the
// first and guard room after the last, and the guard value at the loop end.  No state.
#pragma once

#include <cstdint>

struct Sample;

// Zero values before data[0]: the widest interpolation reads 7 values back, and a position
// a fraction below a loop start of 0 reads one more.
constexpr uint32_t sample_lead_values = 8;
// Zero values after the last (the guard value at the loop end may overwrite the first):
// the widest interpolation reads 8 values ahead.
constexpr uint32_t sample_guard_values = 8;

// Values of storage one plane of `length` values takes: lead, values, guard room.
constexpr uint64_t sample_plane_values(uint64_t length) {
  return sample_lead_values + length + sample_guard_values;
}

// Writes the guard value at the loop end of `plane` (a channel's data pointer, its loop
// and length those of `sample`): a copy of the loop's first value (forward), of its last
// value (ping-pong), so that the linear interpolation across the turn reads the loop's own
// sound; nothing without a loop.  The loop must end within the values.
void sample_write_loop_guard(const Sample* sample, int16_t* plane);
