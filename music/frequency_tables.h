// The frequency tables: the linear rule's frequency and the Amiga rule's period exactly as
// x86-64 glibc's pow gives them, looked up so that no platform's libm is called while
// playing.  Owns the two read-only tables (frequency_tables_data.cpp, written by
// tools/frequency_tables.cpp); any thread.
#pragma once

#include <cstdint>

// Linear frequencies: 8363 Hz at 0 units (period 4608, C-4 at finetune 0), doubling every
// 768 units.  The defined value is trunc(8363 x pow(2, units / 768.0)) in double.
constexpr double freq_linear_base_hz = 8363.0;
constexpr double freq_linear_units_per_octave = 768.0;
constexpr int32_t freq_linear_ceiling_hz = INT32_MAX;  // 2^31 - 1, the largest 32-bit frequency
// The table runs from the first units whose frequency truncates to 1 Hz or more to the last
// below the ceiling; the generator checks both edges (a frequency only grows with units).
constexpr int64_t freq_linear_units_first = -10006;
constexpr int64_t freq_linear_units_last = 13801;
constexpr int32_t freq_linear_count =
    static_cast<int32_t>(freq_linear_units_last - freq_linear_units_first + 1);

// Amiga periods: 1712 at real note 48 and finetune 0, halving per octave, finetune in 1/128
// semitone.  The defined value is trunc(1712 x pow(2, (48 - note) / 12.0 - finetune /
// 1536.0)) in double, for every 8-bit note and finetune.
constexpr double freq_amiga_reference_period = 1712.0;
constexpr int freq_amiga_reference_note = 48;
constexpr double freq_amiga_semitones_per_octave = 12.0;
constexpr double freq_amiga_finetune_per_octave = 1536.0;  // 128 finetune units x 12 semitones
// The table holds notes 0..177; from note 178 on every period is below 1 and truncates to
// 0 (the generator checks every one of them).
constexpr int32_t freq_amiga_notes = 178;
constexpr int32_t freq_amiga_finetunes = 256;      // every 8-bit finetune, -128..127
constexpr int32_t freq_amiga_finetune_bias = 128;  // finetune -128 is column 0

// The tables, in the generated file: frequencies in Hz from freq_linear_units_first on, and
// periods by note, then finetune + 128 (the longest, 29020 at note 0, fits 16 bits).
extern const int32_t freq_linear_table[freq_linear_count];
extern const uint16_t freq_amiga_table[freq_amiga_notes][freq_amiga_finetunes];

// Hz at `units` (768 per octave above 8363 Hz): trunc(8363 x 2^(units / 768)) as x86-64
// glibc computes it; 0 below the table, 2^31 - 1 above it.  Called by the replay rules.
int32_t freq_linear_hz(int64_t units);

// The Amiga period of real note `note` (0..255) at `finetune`, as x86-64 glibc computes it:
// 0 where that period is below 1 (from about note 176 on).  Called by the replay rules.
int32_t freq_amiga_period(uint8_t note, int8_t finetune);
