// The Scream Tracker 3 module format's effect letters, S commands and cell values as the
// loader stores them in a song's cells, named once for the loader, the st3 rules, the
// writer, sonovar-check, the probes, the fuzz seeds, the benchmarks and the tests.
// Constants only; no state, any thread.
#pragma once

#include <cstdint>

// A cell's command as the file carries it: the letters A..Z as 1..26, 0 none.
enum S3mEffect : uint8_t {
  s3m_fx_none = 0,
  s3m_fx_speed = 1,              // Axx: ticks per row
  s3m_fx_jump = 2,               // Bxx: to order xx after this row
  s3m_fx_break = 3,              // Cxy: to the next order, row 10 x + y
  s3m_fx_volume_slide = 4,       // Dxy
  s3m_fx_porta_down = 5,         // Exx, EFx fine, EEx extra fine
  s3m_fx_porta_up = 6,           // Fxx, FFx fine, FEx extra fine
  s3m_fx_tone_porta = 7,         // Gxx
  s3m_fx_vibrato = 8,            // Hxy
  s3m_fx_tremor = 9,             // Ixy
  s3m_fx_arpeggio = 10,          // Jxy
  s3m_fx_vibrato_slide = 11,     // Kxy: H00 and Dxy
  s3m_fx_tone_porta_slide = 12,  // Lxy: G00 and Dxy
  s3m_fx_offset = 15,            // Oxx: start at xx * 256
  s3m_fx_retrigger = 17,         // Qxy: retrigger every y ticks, volume change x
  s3m_fx_tremolo = 18,           // Rxy
  s3m_fx_special = 19,           // Sxy: the parameter's high digit chooses (S3mSpecial)
  s3m_fx_tempo = 20,             // Txx: beats per minute, 0x21 and above
  s3m_fx_fine_vibrato = 21,      // Uxy: H at a quarter of the depth
  s3m_fx_global_volume = 22,     // Vxx: 0..64
  s3m_fx_pan = 24,               // Xxx: pan 0x00..0x80 (a PC players' extension)
};
// The highest command a file's byte may name (Z); a byte above it is no command.
constexpr uint8_t s3m_fx_last = 26;

// The S commands, by the parameter's high digit.
enum S3mSpecial : uint8_t {
  s3m_sx_filter = 0x0,          // S0x: no effect
  s3m_sx_glissando = 0x1,       // S1x
  s3m_sx_finetune = 0x2,        // S2x: the C2SPD from the finetune table
  s3m_sx_vibrato_wave = 0x3,    // S3x
  s3m_sx_tremolo_wave = 0x4,    // S4x
  s3m_sx_fine_delay = 0x6,      // S6x: x more ticks on the row (a PC players' extension)
  s3m_sx_pan = 0x8,             // S8x: pan x of 0..15
  s3m_sx_stereo_control = 0xA,  // SAx: ignored by Scream Tracker 3.2
  s3m_sx_loop = 0xB,            // SB0 start, SBx repeat x times
  s3m_sx_note_cut = 0xC,        // SCx: cut at tick x
  s3m_sx_note_delay = 0xD,      // SDx: the note at tick x
  s3m_sx_pattern_delay = 0xE,   // SEx: the row x more times
  s3m_sx_funk_repeat = 0xF,     // SFx: no effect in Scream Tracker 3
};

// A command letter's byte (1..26) from its letter, for the writer's and the tests' tables.
constexpr uint8_t s3m_letter(char letter) {
  return static_cast<uint8_t>(letter - 'A' + 1);
}
static_assert(s3m_letter('D') == s3m_fx_volume_slide && s3m_letter('X') == s3m_fx_pan);

// Cells as the loader stores them (NoteCell):
//   note        0 none, 1..120 = 1 + 12 octave + semitone (C-0 is 1, C-4 is 49),
//               s3m_note_cut for the file's 254 ("^^")
//   instrument  0 none, 1..255 as in the file
//   volume      0 none, 1 + volume (1..65) for a volume column of 0..64
//   effect      S3mEffect, 0 none
//   param       the parameter as in the file, also under an empty command (its memory)
constexpr uint8_t s3m_note_cut = 254;
constexpr uint8_t s3m_note_first = 1;
constexpr uint8_t s3m_note_last = 120;  // B-9
constexpr int s3m_semitones = 12;
constexpr uint8_t s3m_note_middle_c = 49;  // C-4, which C2SPD names the rate of

constexpr uint8_t s3m_volume_none = 0;
constexpr uint8_t s3m_volume_max = 64;
// A cell's volume byte for a volume column of `volume` (0..64).
constexpr uint8_t s3m_volume_cell(uint8_t volume) {
  return static_cast<uint8_t>(volume + 1);
}

// A cell's note for octave 0..9 and semitone 0..11.
constexpr uint8_t s3m_note(int octave, int semitone) {
  return static_cast<uint8_t>(s3m_note_first + octave * s3m_semitones + semitone);
}
static_assert(s3m_note(4, 0) == s3m_note_middle_c && s3m_note(9, 11) == s3m_note_last);
