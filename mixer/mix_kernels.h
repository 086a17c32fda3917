// The frame loops of the voice mixer behind one table, so that the portable reference and
// the vector versions (SSE2, AVX2) run the same pass logic.  Internal to mixer/.  The
// tables are constant; which one plays is chosen in mix.cpp.  Output thread only.
//
// What every version computes, frame by frame (the frame rule): s0 = data[whole],
// s1 = data[whole + 1], w = (fraction >> 1) x interpolation scale, x = s0 + (s1 - s0) x w,
// all in double; slot += x x gain in double, rounded to single on the store.  A vector
// version computes exactly these operations in exactly this precision for several frames at
// once, which gives the same bits: the frames are independent of each other.
//
// Positions.  The frame rule clears bit 0 of the fraction before each advance, and bit 0
// never reaches the frame's value (the weight uses fraction >> 1).  So the positions a pass
// reads are, with bit 0 ignored, the exact arithmetic progression (pos & ~1) + k (step & ~1)
// modulo 2^64, and after k >= 1 frames the position is that progression's k-th term plus
// bit 0 of the step (mix_position_after).
#pragma once

#include <cmath>
#include <cstdint>

#include "mixer/fixed.h"

constexpr uint64_t mix_clear_low_bit =
    ~uint64_t{1};  // the fraction loses bit 0 before each advance

// The first position a pass reads, bit 0 cleared (it never changes the frame's value).
constexpr uint64_t mix_read_start(uint64_t pos) {
  return pos & mix_clear_low_bit;
}
// The distance between the positions of two consecutive frames, bit 0 cleared.
constexpr uint64_t mix_read_step(uint64_t step) {
  return step & mix_clear_low_bit;
}
// The position after `frames` frames from `pos` at the (signed, two's-complement) `step`,
// exactly as advancing one frame at a time gives it.
constexpr uint64_t mix_position_after(uint64_t pos, uint64_t step, uint64_t frames) {
  if (frames == 0) return pos;
  return mix_read_start(pos) + frames * mix_read_step(step) + (step & 1);
}

// One frame of the frame rule at `pos`; adds x * gain into both slots of `out`.
inline void mix_frame(float* out, const int16_t* data, uint64_t pos, double gain0, double gain1) {
  // Signed whole position: the frame a hair beyond a loop start of 0 reads the zero before data[0].
  const int16_t* at = data + fixed_whole_signed(pos);
  const double s0 = at[0];
  const double s1 = at[1];
  const double w = static_cast<double>(fixed_frac(pos) >> 1) * fixed_interpolation_scale;
  const double x = s0 + (s1 - s0) * w;
  // Product and sum in double, rounded to single once, on the store.
  out[0] = static_cast<float>(static_cast<double>(out[0]) + x * gain0);
  out[1] = static_cast<float>(static_cast<double>(out[1]) + x * gain1);
}

// True when every running level level + k * step (k = 0..frames) is exactly a double.  Both
// start values are single-precision floats, so each is a multiple of its own last bit and
// every partial sum is a multiple of the smaller of the two; a sum below 2^52 of those units
// is exact.  Then adding the step frame after frame gives exactly level + k * step, and a
// vector version may form the levels of later frames directly.  With the levels and steps
// the mixer forms (gains below 1, steps of at least 2^-28) this always holds.
inline bool mix_ramp_is_exact(double level, double step, uint64_t frames) {
  constexpr int float_digits = 24;  // significand bits of a single-precision float
  constexpr int exact_digits = 52;  // one bit of margin below the 53 of a double
  constexpr uint64_t frames_max = uint64_t{1} << 24;
  if (step == 0.0) return true;
  if (frames > frames_max) return false;
  int level_exponent = 0;
  int step_exponent = 0;
  std::frexp(step, &step_exponent);
  int unit_exponent = step_exponent;
  if (level != 0.0) {
    std::frexp(level, &level_exponent);
    if (level_exponent < unit_exponent) unit_exponent = level_exponent;
  }
  unit_exponent -= float_digits;
  const double bound = std::fabs(level) + static_cast<double>(frames) * std::fabs(step);
  return bound < std::ldexp(1.0, unit_exponent + exact_digits);
}

// Frames in pairs at the slot gains; an odd last frame at the level gains (in the steady
// state they equal the slot gains).  Returns the position after the frames.
using MixSteadyLoop = uint64_t (*)(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                                   uint64_t step, double gain0, double gain1, double level0,
                                   double level1);
// Frames one at a time at the running levels, each level advanced by its step after every
// frame; both levels come back after the last increment.  Returns the position after.
using MixRampLoop = uint64_t (*)(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                                 uint64_t step, double* level0, double* level1, double step0,
                                 double step1);

struct MixKernels {
  MixSteadyLoop steady;
  MixRampLoop ramp;
};

extern const MixKernels mix_kernels_portable;  // the readable reference (mix.cpp)
#if defined(__SSE2__)
extern const MixKernels mix_kernels_sse2;  // two frames per register (mix_sse2.cpp)
#endif
#if defined(__x86_64__) || defined(__i386__)
#define SONOVAR_MIX_AVX2 1
extern const MixKernels mix_kernels_avx2;  // four frames per register (mix_avx2.cpp)
#endif
