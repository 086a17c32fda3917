// The master bus: stereo separation and gain over a mixed block, between the voices' mix
// and the output conversion.  A MixBus record is its owner's (each engine has one); the
// functions keep no state and run on the caller's thread.
//
// Arithmetic, the same bits on every platform: each output value is one expression of
// basic double operations on the two slots' floats, rounded once to single precision,
//   left'  = float(left x own + right x other),  right' = float(right x own + left x other),
// with own = (1 + w) / 2 x g and other = (1 - w) / 2 x g for the width w = percent / 100
// and the gain g = 10^(dB / 20).  The gain factor itself is formed from basic operations
// only (mixer_gain_factor), never by the C library's pow or exp, whose last bit differs
// between platforms.  At 100 % and 0 dB the bus is off and the block passes untouched; at
// 0 % own equals other, so both slots hold the same value in every frame.
#pragma once

#include <cstdint>

constexpr int32_t mix_separation_min = 0;        // percent: both slots the same (mono)
constexpr int32_t mix_separation_default = 100;  // percent: the slots as the voices mixed them
constexpr int32_t mix_separation_max = 200;      // percent: the difference doubled
constexpr double mix_gain_db_min = -96.0;        // dB: a full-scale 16-bit value to below one step
constexpr double mix_gain_db_max = 24.0;         // dB: 16 times
constexpr double mix_gain_db_default = 0.0;

struct MixBus {
  bool active;   // false: the block passes unchanged (100 %, 0 dB, and a zero-filled record)
  double own;    // a slot's own value's weight
  double other;  // the other slot's value's weight
};

// The bus for `separation_percent` (mix_separation_min .. max) and `gain_db`
// (mix_gain_db_min .. max); the caller checks the ranges.
MixBus mixer_bus_make(int32_t separation_percent, double gain_db);

// 10^(gain_db / 20), formed the same way on every platform; exactly 1 at 0 dB.
double mixer_gain_factor(double gain_db);

// Applies `bus` to the `frames` interleaved stereo frames of `block`, in place.
void mixer_bus_apply(const MixBus* bus, float* block, int32_t frames);
