// How a sample's values are stored for the mixer: the loop-end guard value, written the
// same way into every channel's plane.  No state.
#include "music/sample_layout.h"

#include "music/song.h"

void sample_write_loop_guard(const Sample* sample, int16_t* plane) {
  const uint32_t loop_end = sample->loop_start + sample->loop_length;
  if (sample->loop_mode == LOOP_PINGPONG || sample->loop_mode == LOOP_PINGPONG_SHORT) {
    plane[loop_end] = plane[loop_end - 1];
  } else if (sample->loop_mode == LOOP_FORWARD) {
    plane[loop_end] = plane[sample->loop_start];
  }
}
