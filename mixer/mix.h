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

// The unit of the pitch factor and of a channel's gain: 65536 is 1, the voice as its rules
// set it.
constexpr uint32_t mix_factor_unity = 65536;
constexpr int mix_factor_shift = 16;  // log2(mix_factor_unity)

// What mixing a voice reads besides the voice itself: the frame loops, and the volume ramp's
// length at the output rate (frames, and its inverse in single precision) for a voice whose
// rules set no ramp of their own; the listener's controls: a pitch factor on every voice's
// step, and a gain per channel on the slot volumes of the voices it started.  At unity (the
// defaults) a voice mixes exactly as its rules set it.
struct MixSetup {
  const MixKernels* kernels;
  bool skip_silent;
  uint32_t ramp_length;
  float ramp_length_inverse;
  // The step a voice plays is its rules' step x pitch_factor / 65536, truncated.
  uint32_t pitch_factor = mix_factor_unity;
  // channel_gains[voice->channel] (0..65536) scales the slot volumes, truncated; voices of
  // no channel, or of one at or past channel_gain_count, play at unity, as every voice does
  // when it is null (what an engine gives while every channel is at unity).
  const uint32_t* channel_gains = nullptr;
  int32_t channel_gain_count = 0;
};

// Adds `voice` into the `frames` interleaved stereo frames from `start` (slot 0 of the
// first frame) to `end` (start + 2 * frames floats).  Never overwrites; writes only the
// stretch and the voice.  frames >= 1.  The sample is laid out as the loader stores it
// (music/sample_layout.h): 8 zero values before data[0], 8 values of guard room after the
// last, the guard value at the loop end, loop_start + loop_length <= length < 2^31; a
// second channel, where there is one, laid out the same way.
void mixer_mix_voice(const MixSetup* setup, int32_t frames, float* start, float* end, Voice* voice);
// Moves `voice` on by `frames` frames without adding anything anywhere: afterwards the voice
// record is exactly what mixer_mix_voice over the same frames leaves, on every path and for
// every interpolation (its passes, ramp levels, loop turns and end alike), for a voice whose
// filter is off (a filtered voice's history follows the values it hears: a seek mixes it
// into a spare buffer instead).  What a seek runs.
void mixer_advance_voice(const MixSetup* setup, int32_t frames, Voice* voice);

// The step a voice plays at `pitch_factor` (65536 is its rules' step): step x factor / 65536
// truncated, in 64-bit integers (a product past 64 bits saturates).
uint64_t mixer_scaled_step(uint64_t step, uint32_t pitch_factor);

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
// The interpolation of that name; false for a name none has.
[[nodiscard]] bool mixer_interpolation_named(const char* name, MixInterpolation* interpolation);

// Converts 2 * frames floats to 16-bit, rounding half to even; values past the 16-bit
// range become 32727 or -32728.  The fast paths' loops bring a vector copy, the reference
// path the portable one; every path gives the same values.
void mixer_clip_copy(const MixLoops* loops, int16_t* destination, const float* source,
                     int32_t frames);

// Copies 2 * frames floats scaled by 2^-15 (a mix value of 32768 becomes 1.0), exactly and
// without clipping: rounding value x 32768 to the nearest integer, half to even, gives the
// clip copy's value wherever that value is not saturated.
void mixer_float_copy(float* destination, const float* source, int32_t frames);
