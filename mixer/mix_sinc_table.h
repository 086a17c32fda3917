// The sinc kernel's coefficient banks: 16 taps at 257 phases per bank, one bank per range of
// steps, each coefficient in a high and a low 16-bit part so that the vector units' 16-bit
// multiply-adds form exact sums.  Constant tables (mix_sinc_data.cpp, written by
// tools/sinc_table.cpp); no state.
#pragma once

#include <cstdint>

constexpr int mix_sinc_taps = 16;         // values per frame: data[whole - 7] .. data[whole + 8]
constexpr int mix_sinc_taps_before = 7;   // values read before data[whole]
constexpr int mix_sinc_taps_after = 8;    // values read after it
constexpr int mix_sinc_phase_shift = 24;  // the fraction's top 8 bits pick the phase
constexpr int mix_sinc_phases = 256;      // rows per bank, plus one for a fraction of 1
constexpr int mix_sinc_banks = 7;         // steps up to 1, sqrt 2, 2, ... 8 and beyond
// The fraction's 23 bits below the phase (bit 0 dropped) blend a row with the next one.
constexpr uint32_t mix_sinc_blend_mask = 0x7FFFFFu;
constexpr double mix_sinc_blend_unit = 1.0 / 8388608.0;  // 2^-23
// A coefficient is high x 256 + low, in units of 2^-22 (a row sums to exactly 2^22).
constexpr double mix_sinc_high_weight = 256.0;
constexpr int mix_sinc_high_shift = 8;
constexpr int32_t mix_sinc_row_sum = int32_t{1} << 22;
constexpr double mix_sinc_unit = 1.0 / 4194304.0;  // 2^-22
// The Kaiser window's shape parameter; the generator's, recorded for the documentation.
constexpr double mix_sinc_kaiser_beta = 9.5;

struct alignas(32) MixSincBank {
  int16_t high[mix_sinc_phases + 1][mix_sinc_taps];
  int16_t low[mix_sinc_phases + 1][mix_sinc_taps];
};

extern const MixSincBank mix_sinc_bank_table[mix_sinc_banks];
// The largest step (32.32 samples per frame) each bank but the last serves: 2^(b/2)
// rounded down.  Bank b cuts off at half of the sample's own Nyquist frequency / 2^(b/2).
extern const uint64_t mix_sinc_bank_steps[mix_sinc_banks - 1];

// The bank for a step of `step` samples per frame (32.32, its magnitude): the first whose
// range holds it, the last for every step beyond 8.
inline const MixSincBank* mix_sinc_bank_for(uint64_t step) {
  for (int b = 0; b < mix_sinc_banks - 1; ++b) {
    if (step <= mix_sinc_bank_steps[b]) return &mix_sinc_bank_table[b];
  }
  return &mix_sinc_bank_table[mix_sinc_banks - 1];
}
