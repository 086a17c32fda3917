// FastTracker 2's pitch: the note periods of both frequency modes, the snap to the note
// grid (arpeggio, glissando), period to voice step at an engine's rate, and the vibrato
// tables; all in integers, from the octave table and the Amiga period table.  Constant
// tables only; any thread.
#include <cstdint>

#include "ft2/ft2_channel.h"
#include "ft2/ft2_octave.h"

namespace {

constexpr int32_t notes_in_table = 120;  // real notes 0..119
// The finetune FastTracker 2 hears: 16 steps per semitone, each 8 of the file's 1/128.
constexpr int32_t finetune_step_shift = 3;
constexpr int32_t finetune_step = 1 << finetune_step_shift;
constexpr int32_t finetune_steps_per_semitone = 16;
// The highest note an arpeggio reaches (real note 96, C-8 as the file counts), at finetune 0:
// FastTracker 2 looks the arpeggio's notes up in a table of 16 finetune steps a semitone that
// ends there, so a note at or past it (the finetune's step counted) plays note 96 untuned,
// whatever the sample's finetune and however high the note it starts from (case 1).
constexpr int32_t arpeggio_top = 96;
constexpr int32_t linear_top = 7680;              // linear period of real note 0, finetune 0
constexpr int32_t linear_semitone = 64;           // linear period units per semitone
constexpr int32_t amiga_reference_period = 1712;  // Amiga period of C-4, finetune 0
constexpr int32_t semitones_per_octave = 12;
// The Amiga periods of one octave (C to B) at the classic tracker's 16 finetunes, -8 to +7
// eighths of a semitone, as FastTracker 2 plays them: the table of MOD.md 2.3 but for five
// entries (+1 E 675, +1 F 636, +3 B 443, +4 A 494, +4 B 440; measured against the peer
// comparison's FastTracker 2 reference, all 96 notes at all 32 finetune steps within 0.22
// cents).  Octave 0 is 32 times them (C-4 at finetune 0 is 856 x 32 / 16 = 1712); each
// octave up halves them, truncated.
constexpr int32_t amiga_finetunes = 16;
constexpr int32_t amiga_octave_scale = 32;
constexpr int16_t amiga_periods[amiga_finetunes][semitones_per_octave] = {
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480},  // -8
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477},  // -7
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474},  // -6
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470},  // -5
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467},  // -4
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463},  // -3
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460},  // -2
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457},  // -1
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453},  // 0
    {850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450},  // +1
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447},  // +2
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 443},  // +3
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 440},  // +4
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437},  // +5
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434},  // +6
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431},  // +7
};
constexpr int32_t amiga_finetune_zero = 8;         // the row of finetune 0
constexpr int32_t linear_reference_period = 4608;  // linear period that plays at 8363 Hz
constexpr int32_t reference_hz = 8363;
constexpr int64_t amiga_clock = int64_t{reference_hz} * amiga_reference_period;  // Hz x period
constexpr uint64_t step_least = 1;  // 2^-32 sample per frame
constexpr int32_t period_bits = 0xFFFF;  // a period is a 16-bit value
// The linear conversion far below hearing, as the peer comparison's FastTracker 2 reference
// plays it (measured over the whole 16-bit range within 0.05 cents): from period 9984 (13
// octaves below period 0's pitch, under 65.3 Hz) the sound stands still; from period 14848
// the frequency is 535232 Hz x 2^(-(period mod 768) / 768) x 2^(2 - s), with s = ((period +
// 512) / 768 + 12) mod 32, which comes back high every 32 octaves (24576 periods); below
// 9984 the plain formula.
constexpr int32_t linear_octave = 768;
constexpr int32_t linear_still_first = 13 * linear_octave;
constexpr int32_t linear_wrap_first = 14848;
constexpr int32_t linear_shift_offset = 512;
constexpr int32_t linear_shift_bias = 12;
constexpr int32_t shift_modulus = 32;
// 535232 Hz = 8363 x 2^6, and the 2^2 beside it: 8 octaves above 8363 Hz at s = 0.
constexpr int32_t linear_wrap_octaves = 8;

// 2^(e / 1536) x 2^30, for any e: the table's step shifted by the octave (0 far below).
uint64_t power_of_two_q30(int32_t e) {
  int32_t octave = e / ft2_octave_steps;
  int32_t step = e % ft2_octave_steps;
  if (step < 0) {
    step += ft2_octave_steps;
    --octave;
  }
  constexpr int32_t octaves_kept = 30;  // a shift beyond this leaves nothing or overflows
  const uint64_t value = ft2_octave_q30[step];
  if (octave >= 0) return octave > octaves_kept ? UINT64_MAX >> 1 : value << octave;
  return -octave > octaves_kept ? 0 : value >> -octave;
}

// The note nearest in pitch to `period` at the finetune: between two neighbouring notes, the
// one whose period lies nearer by ratio (by the Amiga table the periods are not evenly spread
// over a semitone, and FastTracker 2's glissando and arpeggio turn at the pitch halfway, as
// the peer comparison's reference plays a glissando; of two equally near, the lower one).
int32_t nearest_note(int32_t period, int8_t finetune, bool linear) {
  int32_t above = ft2_note_period(0, finetune, linear);  // the lowest note, the longest period
  if (period >= above) return 0;
  for (int32_t n = 1; n < notes_in_table; ++n) {
    const int32_t below = ft2_note_period(n, finetune, linear);
    if (period >= below) {
      const int64_t square = int64_t{period} * period;
      return square >= int64_t{above} * below ? n - 1 : n;
    }
    above = below;
  }
  return notes_in_table - 1;
}

int32_t clamp_note(int32_t note) {
  return note < 0 ? 0 : (note >= notes_in_table ? notes_in_table - 1 : note);
}

// The Amiga period of real note `note` (0..119) at FastTracker 2's finetune step `step`
// (-16..15, in 16ths of a semitone): an even step is a row of the table, an odd one the mean
// of the rows on either side (past +7 the next note's finetune 0; B at step 15 keeps +7's
// period, the table having nothing after it); octave 0's period shifted down by the octave.
uint16_t amiga_period(int32_t note, int32_t step) {
  const int32_t octave = note / semitones_per_octave;
  const int32_t key = note % semitones_per_octave;
  const int32_t row = amiga_finetune_zero + (step >> 1);  // floor: -16..15 to rows 0..15
  int32_t period = amiga_octave_scale * amiga_periods[row][key];
  if ((step & 1) != 0) {
    int32_t above = period;
    if (row + 1 < amiga_finetunes) {
      above = amiga_octave_scale * amiga_periods[row + 1][key];
    } else if (key + 1 < semitones_per_octave) {
      above = amiga_octave_scale * amiga_periods[amiga_finetune_zero][key + 1];
    }
    period = (period + above) / 2;
  }
  return static_cast<uint16_t>(period >> octave);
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

int32_t ft2_note_period(int32_t note, int8_t finetune, bool linear) {
  // FastTracker 2 keeps the finetune in 16ths of a semitone: the file's -128..127 is
  // taken down to its step (an arithmetic shift, so -1 plays as -8), and a sample tuned
  // between two steps sounds at the lower one.
  note = clamp_note(note);
  const int32_t step = finetune >> finetune_step_shift;
  if (linear) return linear_top - linear_semitone * note - step * finetune_step / 2;
  return amiga_period(note, step);
}

int32_t ft2_snap_period(int32_t period, int8_t finetune, bool linear) {
  return ft2_note_period(nearest_note(period, finetune, linear), finetune, linear);
}

int32_t ft2_arpeggio_period(int32_t period, int32_t semitones, int8_t finetune, bool linear) {
  // In 16ths of a semitone from real note 0: the note, its finetune step and the offset.
  const int32_t step = finetune >> finetune_step_shift;
  const int32_t shifted = nearest_note(period, finetune, linear) + semitones;
  if (shifted * finetune_steps_per_semitone + step >= arpeggio_top * finetune_steps_per_semitone) {
    return ft2_note_period(arpeggio_top, 0, linear);
  }
  return ft2_note_period(shifted, finetune, linear);
}

uint64_t ft2_period_step(int32_t period, bool linear, int32_t rate_hz) {
  if (period < 1) period = 1;
  period &= period_bits;
  const uint64_t rate = static_cast<uint64_t>(rate_hz > 0 ? rate_hz : 1);
  uint64_t step;
  if (linear) {
    // 8363 Hz x 2^((4608 - period) / 768), the exponent in 1536ths of an octave.
    int32_t exponent = 2 * (linear_reference_period - period);
    if (period >= linear_still_first && period < linear_wrap_first) return step_least;
    if (period >= linear_wrap_first) {
      // Far below hearing the octave shift wraps around (case 11): a table step of the
      // period's place in its octave, shifted by an octave count taken modulo 32 (counted
      // from 512 periods further on), so that the pitch comes back high every 32 octaves.
      const int32_t shift =
          ((period + linear_shift_offset) / linear_octave + linear_shift_bias) % shift_modulus;
      exponent = 2 * ((linear_wrap_octaves - shift) * linear_octave - period % linear_octave);
    }
    const uint64_t hz_q30 = reference_hz * power_of_two_q30(exponent);
    constexpr int q30_to_q32 = 2;
    step = (hz_q30 << q30_to_q32) / rate;
  } else {
    // 8363 x 1712 / period Hz.
    step = (static_cast<uint64_t>(amiga_clock) << 32) / (static_cast<uint64_t>(period) * rate);
  }
  // The slowest step the mixer can follow; a voice never stands still.
  return step < step_least ? step_least : step;
}
