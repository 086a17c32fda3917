// The resampling voice mixer: adds one voice into a stretch of the float mix buffer with
// the chosen interpolation and volume ramps, following loops, for mono and two-channel
// samples.  No process-wide state: the choice of frame loops and interpolation (MixLoops)
// belongs to its owner (each engine has its own), and the mixer reads it and the ramp
// length from the record it is given; the mixing thread alone calls it.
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
  sse2,       // two frames per 128-bit register (x86 baseline, and WebAssembly SIMD)
  avx2,       // four frames per 256-bit register, where the processor has AVX2
};

// How a voice's value between two stored values is formed.  Linear is the player's own
// sound, and the value of a zero-filled choice; the others read, near a loop's ends and a
// sample's start and end, the values the voice plays there.
enum class MixInterpolation : uint8_t {
  linear,   // the straight line between the two stored values around the position
  nearest,  // the nearest stored value
  cubic,    // Catmull-Rom's cubic through the four values around the position
  sinc,     // a 16-tap Kaiser-windowed sinc whose cutoff falls as the step rises above 1
};

// One owner's choice of frame loops (an engine's): the path, the interpolation, their table
// of loops and whether silent voices are skipped.  Set by mixer_use (or mixer_use_path,
// mixer_use_interpolation) while nothing mixes with it.
struct MixLoops {
  MixPath path;
  MixInterpolation interpolation;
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
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it
// (music/sample_layout.h): 8 zero values before data[0], 8 values of guard room after the
// last, the guard value at the loop end, loop_start + loop_length <= length < 2^31; a
// second channel, where there is one, laid out the same way.
void mixer_mix_voice(const MixSetup* setup, int32_t frames, float* start, float* end, Voice* voice);

// The fastest path this processor runs; an engine starts on it, with linear interpolation.
MixPath mixer_best_path();
// True when this build and processor can run `path`.
bool mixer_path_available(MixPath path);
// The frame loops of `path` for `interpolation`; null when the path is not available.
const MixKernels* mixer_kernels_for(MixPath path, MixInterpolation interpolation);
// Makes (path, interpolation) the frame loops of `loops` (the path also the clip copy's
// given them); 1 on success, 0 when the path is not available (the loops stay as they
// were).  While nothing mixes with them.
[[nodiscard]] int mixer_use(MixLoops* loops, MixPath path, MixInterpolation interpolation);
// mixer_use with the interpolation, or the path, of `loops` kept.
[[nodiscard]] int mixer_use_path(MixLoops* loops, MixPath path);
[[nodiscard]] int mixer_use_interpolation(MixLoops* loops, MixInterpolation interpolation);
// The path's name: "reference", "sse2" or "avx2".
const char* mixer_path_name(MixPath path);
// The interpolation's name: "nearest", "linear", "cubic" or "sinc".
const char* mixer_interpolation_name(MixInterpolation interpolation);

// Converts 2 * frames floats to 16-bit, rounding half to even; values past the 16-bit
// range become 32727 or -32728.  The fast paths' loops bring a vector copy, the reference
// path the portable one; every path gives the same values.
void mixer_clip_copy(const MixLoops* loops, int16_t* destination, const float* source,
                     int32_t frames);
