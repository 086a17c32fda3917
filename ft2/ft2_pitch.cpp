// FastTracker 2's pitch: the note-to-period tables of both frequency modes, the snap to
// the note grid (arpeggio, glissando), period to frequency, and the vibrato tables.  Owns
// the Amiga period table, filled on the main thread by ft2_pitch_prepare at the rules'
// start and read-only afterwards (the output thread reads it).
#include "ft2/ft2_pitch.h"

#include <cmath>
#include <cstdint>

#include "ft2/ft2_channel.h"

namespace {

// A note has 16 finetune steps; the table starts 16 steps below note 0 so that every
// finetune of every note 0..119 has an entry.
constexpr int32_t finetune_steps = 16;
constexpr int32_t finetune_shift = 3;  // finetune -128..127 to -16..15
constexpr int32_t notes_in_table = 120;
constexpr int32_t table_entries = notes_in_table * finetune_steps + 2 * finetune_steps;
constexpr int32_t linear_top = 7744;              // linear period of index 0
constexpr int32_t linear_index_step = 4;          // linear period units per table index
constexpr int32_t reference_index = 784;          // C-4 at finetune 0 (note 48)
constexpr int32_t amiga_reference_period = 1712;  // Amiga period of C-4, finetune 0
constexpr int32_t indexes_per_octave = 12 * finetune_steps;
constexpr int32_t linear_reference_period = 4608;  // linear period that plays at 8363 Hz
constexpr int32_t linear_per_octave = 768;
constexpr int32_t reference_hz = 8363;
constexpr int64_t amiga_clock = int64_t{reference_hz} * amiga_reference_period;  // Hz x period
constexpr int32_t frequency_least = 1;

uint16_t amiga_periods[table_entries];

// The one place where a power of two is taken: 2^(numerator / denominator).  This is
// the only libm call of the ft2 rules; frequencies of the linear table and the Amiga
// periods are both made from it.
double ft2_power_of_two(int32_t numerator, int32_t denominator) {
  return std::pow(2.0, static_cast<double>(numerator) / static_cast<double>(denominator));
}

int32_t table_index(int32_t note, int8_t finetune) {
  int32_t index = note * finetune_steps + (finetune >> finetune_shift) + finetune_steps;
  if (index < 0) index = 0;
  if (index >= table_entries) index = table_entries - 1;
  return index;
}

}  // namespace

const uint8_t ft2_vibrato_table[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

// -64 sin(2 pi i / 256) rounded: the auto-vibrato first lowers the period (raises the pitch).
const int8_t ft2_autovib_sine[256] = {
    0,   -2,  -3,  -5,  -6,  -8,  -9,  -11, -12, -14, -16, -17, -19, -20, -22, -23, -24, -26, -27,
    -29, -30, -32, -33, -34, -36, -37, -38, -39, -41, -42, -43, -44, -45, -46, -47, -48, -49, -50,
    -51, -52, -53, -54, -55, -56, -56, -57, -58, -59, -59, -60, -60, -61, -61, -62, -62, -62, -63,
    -63, -63, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -63, -63, -63, -62, -62, -62,
    -61, -61, -60, -60, -59, -59, -58, -57, -56, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47,
    -46, -45, -44, -43, -42, -41, -39, -38, -37, -36, -34, -33, -32, -30, -29, -27, -26, -24, -23,
    -22, -20, -19, -17, -16, -14, -12, -11, -9,  -8,  -6,  -5,  -3,  -2,  0,   2,   3,   5,   6,
    8,   9,   11,  12,  14,  16,  17,  19,  20,  22,  23,  24,  26,  27,  29,  30,  32,  33,  34,
    36,  37,  38,  39,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,
    56,  56,  57,  58,  59,  59,  60,  60,  61,  61,  62,  62,  62,  63,  63,  63,  64,  64,  64,
    64,  64,  64,  64,  64,  64,  64,  64,  63,  63,  63,  62,  62,  62,  61,  61,  60,  60,  59,
    59,  58,  57,  56,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,  46,  45,  44,  43,  42,
    41,  39,  38,  37,  36,  34,  33,  32,  30,  29,  27,  26,  24,  23,  22,  20,  19,  17,  16,
    14,  12,  11,  9,   8,   6,   5,   3,   2,
};

void ft2_pitch_prepare() {
  for (int32_t i = 0; i < table_entries; ++i) {
    // Halving per octave from 1712 at C-4; truncated, as the periods are whole numbers.
    amiga_periods[i] = static_cast<uint16_t>(
        amiga_reference_period * ft2_power_of_two(reference_index - i, indexes_per_octave));
  }
}

int32_t ft2_note_period(int32_t note, int8_t finetune, bool linear) {
  const int32_t index = table_index(note, finetune);
  return linear ? linear_top - linear_index_step * index : amiga_periods[index];
}

int32_t ft2_snap_period(int32_t period, int32_t semitones, int8_t finetune, bool linear) {
  // The lowest note whose period is at or below `period`: a period between two notes
  // snaps to the higher one, a period below the table to its top note.
  int32_t note = 0;
  while (note < notes_in_table - 1 && ft2_note_period(note, finetune, linear) > period) ++note;
  int32_t shifted = note + semitones;
  if (shifted >= notes_in_table) shifted = notes_in_table - 1;
  return ft2_note_period(shifted, finetune, linear);
}

int32_t ft2_period_hz(int32_t period, bool linear) {
  if (period < 1) period = 1;
  int64_t hz;
  if (linear) {
    hz = static_cast<int64_t>(
        reference_hz * ft2_power_of_two(linear_reference_period - period, linear_per_octave));
  } else {
    hz = amiga_clock / period;
  }
  if (hz < frequency_least) hz = frequency_least;
  if (hz > INT32_MAX) hz = INT32_MAX;
  return static_cast<int32_t>(hz);
}
