// The resampling voice mixer: adds one voice into a stretch of the float mix buffer
// with linear interpolation and volume ramps, following loops.  Output thread only.
#pragma once

#include <cstdint>

struct Voice;

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.
void mixer_mix_voice(int32_t frames, float* start, float* end, Voice* voice);
