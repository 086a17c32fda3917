// The resampling voice mixer: adds one voice into a stretch of the float mix buffer with
// the chosen interpolation and volume ramps, following loops, for mono and two-channel
// samples.  Output thread only; the choice of frame loops and interpolation (mixer_use) is
// made on the main thread before playback.
#pragma once

#include <cstdint>

struct Voice;
struct MixKernels;

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it
// (music/sample_layout.h): 8 zero values before data[0], 8 values of guard room after the
// last, the guard value at the loop end, loop_start + loop_length <= length < 2^31; a
// second channel, where there is one, laid out the same way.
void mixer_mix_voice(int32_t frames, float* start, float* end, Voice* voice);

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
// sound; the others read, near a loop's ends and a sample's start and end, the values the
// voice plays there.
enum class MixInterpolation : uint8_t {
  nearest,  // the nearest stored value
  linear,   // the straight line between the two stored values around the position
  cubic,    // Catmull-Rom's cubic through the four values around the position
  sinc,     // a 16-tap Kaiser-windowed sinc whose cutoff falls as the step rises above 1
};

// The fastest path this processor runs; the mixer starts on it, with linear interpolation.
MixPath mixer_best_path();
// True when this build and processor can run `path`.
bool mixer_path_available(MixPath path);
// The frame loops of `path` for `interpolation`; null when the path is not available.
const MixKernels* mixer_kernels_for(MixPath path, MixInterpolation interpolation);
// Makes (path, interpolation) the mixer's frame loops (the path also the clip copy's); 1
// on success, 0 when the path is not available (nothing changes).  Main thread, while no
// block is rendered.
[[nodiscard]] int mixer_use(MixPath path, MixInterpolation interpolation);
// mixer_use with the interpolation, or the path, in use kept.
[[nodiscard]] int mixer_use_path(MixPath path);
[[nodiscard]] int mixer_use_interpolation(MixInterpolation interpolation);
// The path and the interpolation in use.
MixPath mixer_current_path();
MixInterpolation mixer_current_interpolation();
// The path's name: "reference", "sse2" or "avx2".
const char* mixer_path_name(MixPath path);
// The interpolation's name: "nearest", "linear", "cubic" or "sinc".
const char* mixer_interpolation_name(MixInterpolation interpolation);
