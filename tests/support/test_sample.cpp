// Sample records for tests, laid out as the loader stores them.
#include "support/test_sample.h"

#include <cstdlib>

// Builds a heap-held 16-bit Sample whose data points into storage owned by the same object, so
// both live and die together. A length of 0 returns early with null data and no storage.
std::unique_ptr<TestSample> test_sample_make(const std::vector<int16_t>& values, uint8_t loop_mode,
                                             uint32_t loop_start, uint32_t loop_length) {
  auto made = std::make_unique<TestSample>();
  const auto length = static_cast<uint32_t>(values.size());
  if (loop_mode != LOOP_FORWARD && loop_mode != LOOP_PINGPONG) {
    loop_mode = LOOP_NONE;
    loop_start = 0;
    loop_length = length;
  }
  // Added in 64 bits so that a huge start and length cannot wrap round and pass.
  if (static_cast<uint64_t>(loop_start) + loop_length > length)
    std::abort();  // a test's own mistake

  Sample& sample = made->sample;
  sample = Sample{};
  sample.length = length;
  sample.loop_start = loop_start;
  sample.loop_length = loop_length;
  sample.loop_mode = loop_mode;
  sample.bits = 16;
  if (length == 0) return made;

  made->storage.assign(1 + length + test_sample_guard_values, 0);
  int16_t* data = made->storage.data() + 1;
  for (uint32_t i = 0; i < length; ++i) data[i] = values[i];
  const uint32_t loop_end = loop_start + loop_length;
  // A loop ending before the last value loses a real one to the guard: with 4 values and a forward
  // loop of 2 from 1, data[3] becomes data[1].
  if (loop_mode == LOOP_FORWARD)
    data[loop_end] = data[loop_start];
  else if (loop_mode == LOOP_PINGPONG)
    data[loop_end] = data[loop_end - 1];
  else
    data[loop_end] = 0;
  sample.data = data;
  return made;
}
