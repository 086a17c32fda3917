// The resampling voice mixer: adds one voice into a stretch of the float mix buffer
// with linear interpolation and volume ramps, following loops.  Output thread only.
#pragma once

#include <cstdint>

struct Voice;

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it:
// data[-1] reads 0, 8 zero values follow the last, loop_start + loop_length <= length < 2^31.
void mixer_mix_voice(int32_t frames, float* start, float* end, Voice* voice);
