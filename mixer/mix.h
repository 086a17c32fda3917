// The resampling voice mixer: adds one voice into a stretch of the float mix buffer
// with linear interpolation and volume ramps, following loops.  Output thread only; the
// choice of frame loops (mixer_use_path) is made on the main thread before playback.
#pragma once

#include <cstdint>

struct Voice;

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it:
// data[-1] reads 0, 8 zero values follow the last, loop_start + loop_length <= length < 2^31.
void mixer_mix_voice(int32_t frames, float* start, float* end, Voice* voice);

// The frame loops that mix a voice.  Every path renders the same bytes.  `reference` is
// the portable, readable version of the arithmetic, mixing every frame of every voice; the
// fast paths also skip the frames of a silent voice (advancing it exactly) and run the
// frame loops on the vector units.
enum class MixPath : uint8_t {
  reference,  // portable, one frame at a time
  sse2,       // two frames per 128-bit register (x86 baseline)
  avx2,       // four frames per 256-bit register, where the processor has AVX2
};

// The fastest path this processor runs; the mixer starts on it.
MixPath mixer_best_path();
// True when this build and processor can run `path`.
bool mixer_path_available(MixPath path);
// Makes `path` the mixer's frame loops (and the clip copy's); 1 on success, 0 when it is
// not available (the path stays as it was).  Main thread, while no block is rendered.
[[nodiscard]] int mixer_use_path(MixPath path);
// The path in use.
MixPath mixer_current_path();
// The path's name: "reference", "sse2" or "avx2".
const char* mixer_path_name(MixPath path);
