// The engine's fixed-point and rounding vocabulary: 32.32 positions and steps, 16.16
// envelope values, round-half-even conversions, the opaque single-precision rounding
// and the float constants whose exact bit patterns define the output.  No state.
#pragma once

#include <cmath>
#include <cstdint>

#include "mixer/bit_cast.h"

// ---- 32.32: voice positions and steps (whole samples above, 2^-32 sample below) ----

// Joins a whole part and a fraction into one 32.32 number.
constexpr uint64_t fixed_join(uint32_t whole, uint32_t frac) {
  return (static_cast<uint64_t>(whole) << 32) | frac;
}
// The whole part of a 32.32 number.
constexpr uint32_t fixed_whole(uint64_t q32) {
  return static_cast<uint32_t>(q32 >> 32);
}
// The whole part of a 32.32 number read as signed: a position a fraction below 0 is -1.
constexpr int32_t fixed_whole_signed(uint64_t q32) {
  return static_cast<int32_t>(static_cast<uint32_t>(q32 >> 32));
}
// The fraction of a 32.32 number, in units of 2^-32.
constexpr uint32_t fixed_frac(uint64_t q32) {
  return static_cast<uint32_t>(q32);
}
constexpr uint64_t fixed_one = uint64_t{1} << 32;  // 1.0 in 32.32

// ---- 16.16: envelope values ----

constexpr int32_t fixed16_whole(int32_t q16) {
  return q16 >> 16;
}  // arithmetic shift
constexpr uint32_t fixed16_frac(int32_t q16) {
  return static_cast<uint32_t>(q16) & 0xFFFFu;
}
constexpr int32_t fixed16_from_int(int32_t whole) {
  return static_cast<int32_t>(static_cast<uint32_t>(whole) << 16);
}

// ---- Rounding ----

// Rounds to single precision through a volatile store, so that no optimiser can keep
// the wider value in its place (g++ 12 at -O2 has been seen to keep two such
// products unrounded in one vector register).  Defined output: every gain, level gain
// and ramp step of the mixer is this exact float, and a 1-LSB slip shows in the bytes.
inline float fixed_round_single(double x) {
  volatile float rounded = static_cast<float>(x);
  return rounded;
}

// Rounds to the nearest integer, ties to even, saturating to the 32-bit range (NaN
// gives 0).  The engine never changes the floating-point rounding mode, so nearbyint
// rounds half to even here.
inline int32_t fixed_round_half_even(double x) {
  constexpr double int32_low = -2147483648.0;
  constexpr double int32_high = 2147483647.0;
  if (!(x == x)) return 0;
  const double rounded = std::nearbyint(x);
  if (rounded <= int32_low) return INT32_MIN;
  if (rounded >= int32_high) return INT32_MAX;
  return static_cast<int32_t>(rounded);
}

// ---- Float constants of the mixer, by bit pattern ----

// Defined output: 1/255 rounded down (65793 x 2^-24), not the nearest float 0x3B808081.
// A volume v plays at v times this; every output sample depends on these bits.
constexpr float fixed_gain_per_volume = sv_bit_cast<float>(uint32_t{0x3B808080u});
// Defined output: the weight of a 31-bit fraction, 1048465 x 2^-51 (about
// 0.99989 x 2^-31, not 2^-31), so an interpolation weight stays below 0.99990.
constexpr float fixed_interpolation_scale = sv_bit_cast<float>(uint32_t{0x2FFFF910u});
// A ramp level carries 8 fractional bits: level / 256 is a volume.
constexpr double fixed_level_to_volume = 1.0 / 256.0;
constexpr int32_t fixed_level_shift = 8;
constexpr double fixed_volume_full = 255.0;  // gain 1.0
