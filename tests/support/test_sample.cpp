// Sample records for tests, laid out as the loader stores them.
#include "support/test_sample.h"

#include <cstdlib>

namespace {

// One plane of `values` in `storage`, its loop-end guard value written; returns data.
int16_t* test_plane_make(std::vector<int16_t>* storage, const std::vector<int16_t>& values,
                         const Sample& sample) {
  // Zeroing the whole plane supplies the lead and guard zeros, and sizing it once keeps the
  // pointer taken below valid.
  storage->assign(sample_plane_values(values.size()), 0);
  int16_t* data = storage->data() + sample_lead_values;
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  // This needs the loop fields already set and the values already copied. With values 1, 2, 3, 4
  // and a forward loop at 1 of length 2, data[3] changes from 4 to 2.
  sample_write_loop_guard(&sample, data);
  return data;
}

}  // namespace

std::unique_ptr<TestSample> test_sample_make(const std::vector<int16_t>& values, uint8_t loop_mode,
                                             uint32_t loop_start, uint32_t loop_length) {
  auto made = std::make_unique<TestSample>();
  const auto length = static_cast<uint32_t>(values.size());
  // Any other mode counts as no loop.
  if (loop_mode != LOOP_FORWARD && loop_mode != LOOP_PINGPONG && loop_mode != LOOP_PINGPONG_SHORT) {
    loop_mode = LOOP_NONE;
    loop_start = 0;
    loop_length = length;
  }
  // The sum is taken in 64 bits because a start near 2^32 would wrap in 32 bits and pass.
  if (static_cast<uint64_t>(loop_start) + loop_length > length)
    std::abort();  // a test's own mistake

  Sample& sample = made->sample;
  sample = Sample{};
  sample.length = length;
  sample.loop_start = loop_start;
  sample.loop_length = loop_length;
  sample.loop_mode = loop_mode;
  sample.bits = 16;
  // Sample{} left data null, which is what an empty sample keeps.
  if (length == 0) return made;
  sample.data = test_plane_make(&made->storage, values, sample);
  return made;
}

std::unique_ptr<TestSample> test_sample_make_stereo(const std::vector<int16_t>& values,
                                                    const std::vector<int16_t>& second,
                                                    uint8_t loop_mode, uint32_t loop_start,
                                                    uint32_t loop_length) {
  if (second.size() != values.size()) std::abort();  // a test's own mistake
  auto made = test_sample_make(values, loop_mode, loop_start, loop_length);
  if (!values.empty()) {
    // The first call has settled the loop fields, so both planes get their guard at the same
    // index.
    made->sample.data_second = test_plane_make(&made->storage_second, second, made->sample);
  }
  return made;
}
