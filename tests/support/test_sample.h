// Sample records for tests, laid out as the loader stores them (music/sample_layout.h): 8
// zero values in front of data[0] (data points 8 values into its storage), the values,
// then 8 zero values of guard room, and the guard value at the loop end; a two-channel
// sample has a second plane laid out the same way.  No process-wide state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "music/sample_layout.h"
#include "music/song.h"

constexpr uint32_t test_sample_guard_values = sample_guard_values;  // zero values after the last

// A Sample together with the storage its data points into.  Not copyable: the record
// points into the storage; hold it through the unique_ptr test_sample_make returns.
struct TestSample {
  std::vector<int16_t> storage;         // the zeros in front, then values, then guard room
  std::vector<int16_t> storage_second;  // the second channel's, for a two-channel sample
  Sample sample;

  TestSample() = default;
  TestSample(const TestSample&) = delete;
  TestSample& operator=(const TestSample&) = delete;
};

// A 16-bit sample of `values` with the given loop (LOOP_NONE takes loop_start 0 and
// loop_length = the value count, whatever is passed).  The loop must end within the
// values.  The guard value at loop_start + loop_length is written as the loader does:
// a copy of the loop's first value (forward), of its last value (ping-pong), 0 (none).
// An empty `values` gives null data and length 0, like a sample of length 0.
std::unique_ptr<TestSample> test_sample_make(const std::vector<int16_t>& values,
                                             uint8_t loop_mode = LOOP_NONE, uint32_t loop_start = 0,
                                             uint32_t loop_length = 0);

// The same with a second channel of `second` values (as many as `values`).
std::unique_ptr<TestSample> test_sample_make_stereo(const std::vector<int16_t>& values,
                                                    const std::vector<int16_t>& second,
                                                    uint8_t loop_mode = LOOP_NONE,
                                                    uint32_t loop_start = 0,
                                                    uint32_t loop_length = 0);
