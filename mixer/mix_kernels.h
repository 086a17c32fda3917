// The frame loops of the voice mixer behind one table per (path, interpolation), so that the
// portable reference and the vector versions (SSE2, AVX2) run the same pass logic.  Internal
// to mixer/.  The tables are constant; which one plays is each engine's choice (MixLoops,
// mix.cpp).  The mixing thread only.
//
// What every version computes, frame by frame (the frame rule): x = the interpolation's value
// of the first channel at the position, y = the second channel's (a mono sample: y = x), both
// in double; slot 0 += x x gain0 and slot 1 += y x gain1 in double, each rounded to single on
// the store.  A vector version computes exactly these operations in exactly this precision
// for several frames at once, which gives the same bits: the frames are independent of each
// other.  The values, per interpolation (w the position's fraction, bit 0 cleared):
//   nearest  data[whole], or data[whole + 1] from a fraction of one half up;
//   linear   s0 + (s1 - s0) x (fraction >> 1) x interpolation scale (the defined weight);
//   cubic    Catmull-Rom through data[whole - 1 .. whole + 2] (mix_value_cubic);
//   sinc     a 16-tap windowed sinc from a table bank chosen by the step (mix_value_sinc).
//
// Positions.  The frame rule clears bit 0 of the fraction before each advance, and bit 0
// never reaches the frame's value.  So the positions a pass reads are, with bit 0 ignored,
// the exact arithmetic progression (pos & ~1) + k (step & ~1) modulo 2^64, and after k >= 1
// frames the position is that progression's k-th term plus bit 0 of the step
// (mix_position_after).
#pragma once

#include <cmath>
#include <cstdint>

#include "mixer/bit_cast.h"
#include "mixer/fixed.h"
#include "mixer/mix_sinc_table.h"
#include "mixer/voice.h"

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

// What a pass reads: the sample's channel planes (or windows of them) and, for the sinc
// kernel, the coefficient bank of the voice's step.  `second` equals `first` for a mono
// sample (the stereo loops are then never called).
struct MixSource {
  const int16_t* first;
  const int16_t* second;
  const MixSincBank* bank;
};

// ---- The values, one frame at a time: the definition every version follows ----

constexpr uint32_t mix_nearest_half = 0x80000000u;      // a fraction from here rounds up
constexpr double mix_weight_unit = 1.0 / 2147483648.0;  // 2^-31: a 31-bit fraction as a weight

inline double mix_value_nearest(const int16_t* data, const MixSincBank*, uint64_t pos) {
  const int32_t at = fixed_whole_signed(pos) + (fixed_frac(pos) >= mix_nearest_half ? 1 : 0);
  return data[at];
}

inline double mix_value_linear(const int16_t* data, const MixSincBank*, uint64_t pos) {
  // Signed whole position: the frame a hair beyond a loop start of 0 reads the zero before data[0].
  const int16_t* at = data + fixed_whole_signed(pos);
  const double s0 = at[0];
  const double s1 = at[1];
  const double w = static_cast<double>(fixed_frac(pos) >> 1) * fixed_interpolation_scale;
  return s0 + (s1 - s0) * w;
}

// Catmull-Rom's cubic as a polynomial in t whose coefficients are integers:
// x = s0 + t (A + t (B + t C)) / 2, with A, B, C exact 32-bit sums of the four values.
struct MixCubicTerms {
  int32_t s0, a, b, c;
};
inline MixCubicTerms mix_cubic_terms(const int16_t* at) {
  const int32_t before = at[-1];
  const int32_t s0 = at[0];
  const int32_t s1 = at[1];
  const int32_t s2 = at[2];
  return {s0, s1 - before, 2 * before - 5 * s0 + 4 * s1 - s2, 3 * (s0 - s1) + s2 - before};
}
inline double mix_cubic_combine(const MixCubicTerms& terms, double t) {
  double u = static_cast<double>(terms.b) + t * static_cast<double>(terms.c);
  u = static_cast<double>(terms.a) + t * u;
  return static_cast<double>(terms.s0) + (t * u) * 0.5;
}
inline double mix_cubic_weight(uint64_t pos) {
  return static_cast<double>(fixed_frac(pos) >> 1) * mix_weight_unit;
}
inline double mix_value_cubic(const int16_t* data, const MixSincBank*, uint64_t pos) {
  return mix_cubic_combine(mix_cubic_terms(data + fixed_whole_signed(pos)), mix_cubic_weight(pos));
}

// The sinc kernel: the four exact sums of the 16 values around the position with the high
// and low parts of the rows of its phase and the next phase, then a linear blend between
// the two rows by the fraction's bits below the phase.  Each sum is an integer below 2^31
// (the table's generator checks the bound), so every order of adding gives the same sums.
struct MixSincSums {
  int32_t high_a, low_a, high_b, low_b;
};
inline uint32_t mix_sinc_phase(uint64_t pos) {
  return fixed_frac(pos) >> mix_sinc_phase_shift;
}
inline double mix_sinc_blend_weight(uint64_t pos) {
  return static_cast<double>((fixed_frac(pos) >> 1) & mix_sinc_blend_mask) * mix_sinc_blend_unit;
}
inline double mix_sinc_combine(const MixSincSums& sums, double w) {
  const double a = static_cast<double>(sums.high_a) * mix_sinc_high_weight +
                   static_cast<double>(sums.low_a);  // exact: below 2^39
  const double b =
      static_cast<double>(sums.high_b) * mix_sinc_high_weight + static_cast<double>(sums.low_b);
  return (a + (b - a) * w) * mix_sinc_unit;
}
inline double mix_value_sinc(const int16_t* data, const MixSincBank* bank, uint64_t pos) {
  const int16_t* at = data + fixed_whole_signed(pos) - mix_sinc_taps_before;
  const uint32_t phase = mix_sinc_phase(pos);
  const int16_t* high_a = bank->high[phase];
  const int16_t* low_a = bank->low[phase];
  const int16_t* high_b = bank->high[phase + 1];
  const int16_t* low_b = bank->low[phase + 1];
  MixSincSums sums{0, 0, 0, 0};
  for (int j = 0; j < mix_sinc_taps; ++j) {
    sums.high_a += at[j] * high_a[j];
    sums.low_a += at[j] * low_a[j];
    sums.high_b += at[j] * high_b[j];
    sums.low_b += at[j] * low_b[j];
  }
  return mix_sinc_combine(sums, mix_sinc_blend_weight(pos));
}

// One frame of the frame rule at `pos`: x into slot 0 at gain0, y into slot 1 at gain1.
// Product and sum in double, rounded to single once, on the store.
inline void mix_add_frame(float* out, double x, double y, double gain0, double gain1) {
  out[0] = static_cast<float>(static_cast<double>(out[0]) + x * gain0);
  out[1] = static_cast<float>(static_cast<double>(out[1]) + y * gain1);
}

// The frame of a mono sample with linear interpolation (the original frame rule).
inline void mix_frame(float* out, const int16_t* data, uint64_t pos, double gain0, double gain1) {
  const double x = mix_value_linear(data, nullptr, pos);
  mix_add_frame(out, x, x, gain0, gain1);
}

// One frame with any interpolation, mono or stereo.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
inline void mix_frame_any(float* out, const MixSource& source, uint64_t pos, double gain0,
                          double gain1) {
  const double x = value(source.first, source.bank, pos);
  const double y = stereo ? value(source.second, source.bank, pos) : x;
  mix_add_frame(out, x, y, gain0, gain1);
}

// The resonant filter on one channel's value: (a x + b y1) + c y2 in double, in that order on
// every path, and the channel's history moved on.
inline double mix_filter_value(VoiceFilter* filter, int channel, double x) {
  const double y =
      filter->a * x + filter->b * filter->y1[channel] + filter->c * filter->y2[channel];
  filter->y2[channel] = filter->y1[channel];
  filter->y1[channel] = y;
  return y;
}

// One frame with the voice's filter between its values and the gains.  A mono voice filters
// its one value and copies the history to the second channel, so that a vector version
// filtering both lanes alike holds the same history.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
inline void mix_frame_filtered(float* out, const MixSource& source, uint64_t pos, double gain0,
                               double gain1, VoiceFilter* filter) {
  const double x = mix_filter_value(filter, 0, value(source.first, source.bank, pos));
  double y = x;
  if (stereo) {
    y = mix_filter_value(filter, 1, value(source.second, source.bank, pos));
  } else {
    filter->y1[1] = filter->y1[0];
    filter->y2[1] = filter->y2[0];
  }
  mix_add_frame(out, x, y, gain0, gain1);
}

// The binary exponent e of a finite double x != 0 with 2^(e-1) <= |x| < 2^e (frexp's), read
// from its bits; every value it is given is a single-precision float or a sum of them,
// never a double subnormal.
inline int mix_exponent(double x) {
  constexpr int exponent_bias = 1022;
  constexpr int mantissa_bits = 52;
  constexpr uint64_t exponent_mask = 0x7FF;
  return static_cast<int>((sv_bit_cast<uint64_t>(x) >> mantissa_bits) & exponent_mask) -
         exponent_bias;
}

// True when every running level level + k * step (k = 0..frames) is exactly a double.  Both
// start values are single-precision floats, so each is a multiple of its own last bit and
// every partial sum is a multiple of the smaller of the two; a sum below 2^52 of those units
// is exact.  Then adding the step frame after frame gives exactly level + k * step, and a
// vector version may form the levels of later frames directly.  With the levels and steps
// the mixer forms (gains below 1, steps of at least 2^-28) this always holds.  Every ramp
// pass asks it, so the exponents are read from the bits (no library calls): bound < 2^k
// exactly when bound's own exponent is at most k.
inline bool mix_ramp_is_exact(double level, double step, uint64_t frames) {
  constexpr int float_digits = 24;  // significand bits of a single-precision float
  constexpr int exact_digits = 52;  // one bit of margin below the 53 of a double
  constexpr uint64_t frames_max = uint64_t{1} << 24;
  if (step == 0.0) return true;
  if (frames > frames_max) return false;
  int unit_exponent = mix_exponent(step);
  if (level != 0.0) {
    const int level_exponent = mix_exponent(level);
    if (level_exponent < unit_exponent) unit_exponent = level_exponent;
  }
  const double bound = std::fabs(level) + static_cast<double>(frames) * std::fabs(step);
  return bound == 0.0 || mix_exponent(bound) <= unit_exponent - float_digits + exact_digits;
}

// Frames in pairs at the slot gains; an odd last frame at the level gains (in the steady
// state they equal the slot gains).  Returns the position after the frames.
using MixSteadyLoop = uint64_t (*)(float* out, uint64_t frames, const MixSource& source,
                                   uint64_t pos, uint64_t step, double gain0, double gain1,
                                   double level0, double level1);
// Frames one at a time at the running levels, each level advanced by its step after every
// frame; both levels come back after the last increment.  Returns the position after.
using MixRampLoop = uint64_t (*)(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                                 uint64_t step, double* level0, double* level1, double step0,
                                 double step1);

// Frames one at a time through the voice's filter, at the running levels, each advanced by
// its step after every frame (steps of 0: the steady gains on every frame); both levels come
// back after the last increment, the filter's history after the last frame.  Returns the
// position after.
using MixFilteredLoop = uint64_t (*)(float* out, uint64_t frames, const MixSource& source,
                                     uint64_t pos, uint64_t step, double* level0, double* level1,
                                     double step0, double step1, VoiceFilter* filter);

struct MixKernels {
  MixSteadyLoop steady;             // mono samples
  MixRampLoop ramp;                 // mono samples
  MixSteadyLoop steady_stereo;      // two-channel samples
  MixRampLoop ramp_stereo;          // two-channel samples
  MixFilteredLoop filtered;         // mono samples through the voice's resonant filter
  MixFilteredLoop filtered_stereo;  // two-channel samples through it
  // Values the value of a frame reads before and after data[whole].
  int32_t taps_before;
  int32_t taps_after;
  // True when the taps near a loop's ends read the sound the voice plays there (mix.cpp
  // builds windows of it); false for linear, which reads the stored values as it always has.
  bool loop_aware;
};

constexpr int mix_interpolation_kinds = 4;  // linear, nearest, cubic, sinc (MixInterpolation)

// Per path, one table per interpolation, in MixInterpolation's order.
extern const MixKernels mix_kernels_portable[mix_interpolation_kinds];  // mix.cpp
#if defined(__SSE2__)
extern const MixKernels mix_kernels_sse2[mix_interpolation_kinds];  // mix_sse2.cpp
#endif
#if defined(__x86_64__) || defined(__i386__)
#define SONOVAR_MIX_AVX2 1
extern const MixKernels mix_kernels_avx2[mix_interpolation_kinds];  // mix_avx2.cpp
#endif
