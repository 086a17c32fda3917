// The resampling voice mixer: adds one voice into a stretch of the float mix buffer
// with linear interpolation and volume ramps, following loops.  No process-wide state: the
// choice of frame loops (MixLoops) belongs to its owner (each engine has its own), and the
// mixer reads it and the ramp length from the record it is given; the mixing thread alone
// calls it.
#pragma once

#include <cstdint>

struct Voice;
struct MixKernels;

// The frame loops that mix a voice.  Every path renders the same bytes.  `reference` is
// the portable, readable version of the arithmetic, mixing every frame of every voice; the
// fast paths also skip the frames of a silent voice (advancing it exactly) and run the
// frame loops on the vector units.
enum class MixPath : uint8_t {
  reference,  // portable, one frame at a time
  sse2,       // two frames per 128-bit register (x86 baseline)
  avx2,       // four frames per 256-bit register, where the processor has AVX2
};

// One owner's choice of frame loops (an engine's): the path, its table of loops and whether
// silent voices are skipped.  Set by mixer_use_path while nothing mixes with it.
struct MixLoops {
  MixPath path;
  const MixKernels* kernels;
  bool skip_silent;
};

// What mixing a voice reads besides the voice itself: the frame loops, and the volume ramp's
// length at the output rate (frames, and its inverse in single precision) for a voice whose
// rules set no ramp of their own.
struct MixSetup {
  const MixKernels* kernels;
  bool skip_silent;
  uint32_t ramp_length;
  float ramp_length_inverse;
};

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it:
// data[-1] reads 0, 8 zero values follow the last, loop_start + loop_length <= length < 2^31.
void mixer_mix_voice(const MixSetup* setup, int32_t frames, float* start, float* end, Voice* voice);

// The fastest path this processor runs; an engine starts on it.
MixPath mixer_best_path();
// True when this build and processor can run `path`.
bool mixer_path_available(MixPath path);
// Makes `path` the frame loops of `loops` (and of the clip copy given them); 1 on success,
// 0 when it is not available (the loops stay as they were).  While nothing mixes with them.
[[nodiscard]] int mixer_use_path(MixLoops* loops, MixPath path);
// The path's name: "reference", "sse2" or "avx2".
const char* mixer_path_name(MixPath path);

// Converts 2 * frames floats to 16-bit, rounding half to even; values past the 16-bit
// range become 32727 or -32728.  The fast paths' loops bring a vector copy, the reference
// path the portable one; every path gives the same values.
void mixer_clip_copy(const MixLoops* loops, int16_t* destination, const float* source,
                     int32_t frames);
