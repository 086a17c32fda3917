// The Amiga's note periods as ProTracker tabulates them: 16 finetune rows of the 36 notes
// C-1..B-3, each row ended by a 0, and the lookups the MOD loader, the ProTracker rules, the
// MOD writer and the probes share (a period to its note, a note to its period).  A constant
// table; no state, any thread.
#pragma once

#include <cstdint>

constexpr int amiga_notes = 36;        // C-1..B-3
constexpr int amiga_row_entries = 37;  // the 36 notes and the row's trailing 0
constexpr int amiga_finetunes = 16;    // -8..+7, stored in nibble order 0..+7, -8..-1
constexpr int amiga_semitones = 12;
constexpr uint16_t amiga_period_c1 = 856;  // C-1 at finetune 0: the lowest note of the table
constexpr uint16_t amiga_period_b3 = 113;  // B-3 at finetune 0: the highest

// The rows back to back in nibble order (finetune 0, +1 .. +7, -8, -7 .. -1), each 37
// entries, so that a lookup running past a row's end reads its 0 and then the next row's
// first notes, as ProTracker's arpeggio does.  The values are the table's own, not a
// formula: several differ from any rounding of 2^(-f/96).
extern const uint16_t amiga_period_table[amiga_finetunes * amiga_row_entries];

// The row of a finetune -8..+7 (any value: its low nibble chooses, as in the file).
inline const uint16_t* amiga_period_row(int finetune) {
  return amiga_period_table + (finetune & (amiga_finetunes - 1)) * amiga_row_entries;
}

// The song model's note number (1..96, 49 playing 8363 Hz, as an XM counts them) of
// ProTracker's C-1: the note of table index i is amiga_first_note + i.
constexpr uint8_t amiga_first_note = 37;
constexpr uint8_t amiga_note_highest = 96;  // the song model's highest note

// The period of the song model's note `note` (1..96) at `finetune` (-8..7), the table's
// octaves doubled below C-1 and halved (rounded to the nearest) above B-3: the periods PC
// trackers write for the octaves ProTracker lacks.
uint32_t amiga_note_period(int note, int finetune = 0);

// The song model's note of a cell's period (1..4095): the nearest note of the table and its
// wider octaves (a period of the table gives its own note); 0 for 0.
uint8_t amiga_period_note(uint32_t period);
