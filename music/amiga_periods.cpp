// ProTracker's period table and the lookups between periods and the song model's notes.
// Constant data only; any thread.
#include "music/amiga_periods.h"

// Finetune -8's F-2 reads 340, a value the table is given with in the format notes (some
// copies read 339 there, ft -8 being finetune 0 a note lower).
const uint16_t amiga_period_table[amiga_finetunes * amiga_row_entries] = {
    // finetune +0
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    0,
    // finetune +1
    850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
    425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
    213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113,
    0,
    // finetune +2
    844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
    422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
    211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112,
    0,
    // finetune +3
    838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
    419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
    209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111,
    0,
    // finetune +4
    832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
    416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
    208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110,
    0,
    // finetune +5
    826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
    413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
    206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109,
    0,
    // finetune +6
    820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
    410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
    205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109,
    0,
    // finetune +7
    814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
    407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
    204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108,
    0,
    // finetune -8
    907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
    453, 428, 404, 381, 360, 340, 320, 302, 285, 269, 254, 240,
    226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120,
    0,
    // finetune -7
    900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
    450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
    225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119,
    0,
    // finetune -6
    894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
    447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
    223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118,
    0,
    // finetune -5
    887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
    444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
    222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118,
    0,
    // finetune -4
    881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
    441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
    220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117,
    0,
    // finetune -3
    875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
    437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
    219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116,
    0,
    // finetune -2
    868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
    434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
    217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115,
    0,
    // finetune -1
    862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
    431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
    216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114,
    0,
};

namespace {

constexpr int octave_notes = amiga_semitones;
constexpr uint32_t period_most = 0xFFF;                  // a cell's period has 12 bits

}  // namespace

// Scans the finetune 0 row, whose periods fall from 856 to 113, and stops at the first entry not
// above `period`. A tabulated period gives its own index, and one between two entries gives the
// later, shorter one: 700 lies between 720 and 678 and gives 4. Anything from 856 up gives 0.
int amiga_note_index(uint32_t period) {
  const uint16_t* row = amiga_period_row(0);
  for (int i = 0; i < amiga_notes; ++i) {
    if (row[i] <= period) return i;
  }
  // Reached only below 113. The loop ends before the row's trailing 0, which would otherwise match
  // every period.
  return amiga_notes;
}

// Turns the note into a table index and, outside 0..35, moves it by whole octaves into the same
// finetune's row, then scales that entry by a power of two. A note outside 1..96 is clamped first,
// which keeps the index within -36..59 and the shifts at three octaves down and two up at most.
uint32_t amiga_note_period(int note, int finetune) {
  if (note < 1) note = 1;
  if (note > amiga_note_highest) note = amiga_note_highest;
  const uint16_t* row = amiga_period_row(finetune);
  const int index = note - amiga_first_note;
  // Index 36 is the row's trailing 0, not a note, so it has to go to the halving below.
  if (index >= 0 && index < amiga_notes) return row[index];
  if (index < 0) {
    // Below C-1: C-1's octave doubled once per octave down.
    const int octaves_down = (-index + octave_notes - 1) / octave_notes;
    // Note 36 has index -1: one octave down, entry 11, 453 doubled to 906. Note 1 has index -36:
    // three octaves, entry 0, 856 * 8 = 6848.
    return uint32_t{row[index + octaves_down * octave_notes]} << octaves_down;
  }
  // Above B-3: B-3's octave halved per octave up, rounded to the nearest.
  const int octaves_up = (index - amiga_notes) / octave_notes + 1;
  // Index 36 (note 73) is one octave up and reads entry 24; index 59 (note 96) is two up and reads
  // entry 35.
  const uint32_t base = row[index - octaves_up * octave_notes];
  const uint32_t divisor = uint32_t{1} << octaves_up;
  // Adding half the divisor first makes the integer division round, with halves going up: 151 one
  // octave up gives 152 / 2 = 76, and 113 two octaves up gives 115 / 4 = 28.
  return (base + divisor / 2) / divisor;
}

// Uses the table scan for periods 113..856 and a search over all 96 notes for the rest, both at
// finetune 0. The result 0 is kept for period 0, since notes start at 1.
uint8_t amiga_period_note(uint32_t period) {
  if (period == 0) return 0;
  // Larger values are treated as 4095, whose nearest note is 10 (period 4064), so no lower note is
  // ever returned.
  if (period > period_most) period = period_most;
  if (period <= amiga_period_c1 && period >= amiga_period_b3) {
    // The range test guarantees a match in the scan, so the index is 0..35 and the note 37..72.
    return static_cast<uint8_t>(amiga_first_note + amiga_note_index(period));
  }
  // Outside the table: the nearest note (of two equally near, the lower one).
  int best = 1;
  uint32_t nearest = UINT32_MAX;
  // The table's own notes take part too: 860 is nearer to 856 than to 906 and gives note 37.
  for (int note = 1; note <= amiga_note_highest; ++note) {
    const uint32_t p = amiga_note_period(note);
    // The operands are unsigned, so the smaller is taken from the larger to avoid wrapping.
    const uint32_t distance = p > period ? p - period : period - p;
    // Periods fall as notes rise, so the strict comparison keeps the lower note on a tie: 110 is 3
    // away from both 113 and 107 and stays at note 72.
    if (distance < nearest) {
      nearest = distance;
      best = note;
    }
  }
  return static_cast<uint8_t>(best);
}
