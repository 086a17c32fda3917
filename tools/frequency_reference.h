// The frequency tables' defining formulas, evaluated with the platform's own pow: on x86-64
// with glibc these are the values the tables (music/frequency_tables.h) hold.  Shared by the
// generator (frequency_tables.cpp) and the tests.  No process-wide values; any thread.
#pragma once

#include <cmath>
#include <cstdint>

#include "music/frequency_tables.h"

// True where the platform's pow is the one the tables were written from.
#if defined(__x86_64__) && defined(__GLIBC__)
constexpr bool freq_reference_is_defining = true;
#else
constexpr bool freq_reference_is_defining = false;
#endif

// trunc(8363 x pow(2, units / 768.0)) in double, 2^31 - 1 at or above it.
inline int32_t freq_linear_hz_pow(int64_t units) {
  const double hz = freq_linear_base_hz *
                    std::pow(2.0, static_cast<double>(units) / freq_linear_units_per_octave);
  return hz >= static_cast<double>(freq_linear_ceiling_hz) ? freq_linear_ceiling_hz
                                                           : static_cast<int32_t>(hz);
}

// trunc(1712 x pow(2, (48 - note) / 12.0 - finetune / 1536.0)) in double.
inline int32_t freq_amiga_period_pow(uint8_t note, int8_t finetune) {
  const double exponent = (freq_amiga_reference_note - note) / freq_amiga_semitones_per_octave -
                          finetune / freq_amiga_finetune_per_octave;
  return static_cast<int32_t>(freq_amiga_reference_period * std::pow(2.0, exponent));
}
