// Impulse Tracker's cell values as the song model holds them (notes, the volume column), its
// effect letters and S commands, named once for the loader, the it rules, sonovar-check, the
// probes, the fuzz seeds, the benchmarks and the tests.  Constants only; no state, any thread.
#pragma once

#include <cstdint>

// ---- Notes: NoteCell::note of an IT song ----
// The file's notes 0..119 (C-0..B-9, C-5 = 60) are stored one up, so that 0 stays "no note".
constexpr uint8_t it_note_none = 0;
constexpr uint8_t it_note_first = 1;   // C-0
constexpr uint8_t it_note_last = 120;  // B-9
constexpr uint8_t it_note_c5 = 61;     // the note a sample plays at its C5 speed
constexpr uint8_t it_note_fade = 253;  // the file's 120..253: "~~~", fade the note out
constexpr uint8_t it_note_cut = 254;   // "^^^": stop the note
constexpr uint8_t it_note_off = 255;   // "===": release the key
constexpr int it_keys = 120;           // keys C-0..B-9 of an instrument's keyboard

// The file's note byte of a stored note (0..119), and the stored note of a file's byte.
constexpr uint8_t it_file_note(uint8_t stored) {
  return static_cast<uint8_t>(stored - it_note_first);
}
constexpr uint8_t it_stored_note(uint8_t file) {
  if (file < it_keys) return static_cast<uint8_t>(file + it_note_first);
  if (file == 254 || file == 255) return file;
  return it_note_fade;
}
constexpr bool it_note_is_key(uint8_t stored) {
  return stored >= it_note_first && stored <= it_note_last;
}

// ---- The volume column: NoteCell::volume of an IT song ----
// The file's byte is stored one up, so that 0 stays "nothing in the column"; bytes the format
// leaves undefined (213..255) are stored as nothing.
constexpr uint8_t it_vc_none = 0;
constexpr uint8_t it_vc_file_last = 212;  // the last defined byte (h9)
constexpr uint8_t it_stored_volume(uint8_t file) {
  return file <= it_vc_file_last ? static_cast<uint8_t>(file + 1) : it_vc_none;
}
// The file's byte of a stored volume column, or -1 for nothing.
constexpr int32_t it_column_byte(uint8_t stored) {
  return stored == it_vc_none ? -1 : stored - 1;
}
// The file's ranges (first byte of each command; the amount is the byte minus it).
enum ItColumn : uint8_t {
  it_vc_volume = 0,        // 0..64 set the note volume
  it_vc_fine_up = 65,      // a0..a9: volume up once
  it_vc_fine_down = 75,    // b0..b9: volume down once
  it_vc_slide_up = 85,     // c0..c9: volume up every tick after the first
  it_vc_slide_down = 95,   // d0..d9
  it_vc_porta_down = 105,  // e0..e9: pitch down by 4 x amount units a tick
  it_vc_porta_up = 115,    // f0..f9
  it_vc_pan = 128,         // 128..192: pan 0..64
  it_vc_tone_porta = 193,  // g0..g9: tone portamento at a speed from it_vc_porta_speeds
  it_vc_vibrato = 203,     // h0..h9: vibrato of that depth at the H speed
};
constexpr uint8_t it_vc_volume_last = 64;
constexpr uint8_t it_vc_pan_last = 192;
constexpr uint8_t it_vc_amounts = 10;  // each lettered command takes amounts 0..9
// The tone portamento speed of g0..g9 (g0: the memory).
constexpr uint8_t it_vc_porta_speeds[it_vc_amounts] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

// ---- Effects: NoteCell::effect, the letters A..Z as 1..26 ----
enum ItEffect : uint8_t {
  it_fx_none = 0,
  it_fx_speed = 1,            // Axx
  it_fx_jump = 2,             // Bxx
  it_fx_break = 3,            // Cxx
  it_fx_volume_slide = 4,     // Dxy
  it_fx_porta_down = 5,       // Exx
  it_fx_porta_up = 6,         // Fxx
  it_fx_tone_porta = 7,       // Gxx
  it_fx_vibrato = 8,          // Hxy
  it_fx_tremor = 9,           // Ixy
  it_fx_arpeggio = 10,        // Jxy
  it_fx_vibrato_slide = 11,   // Kxy: H00 and Dxy
  it_fx_porta_slide = 12,     // Lxy: G00 and Dxy
  it_fx_channel_volume = 13,  // Mxx
  it_fx_channel_slide = 14,   // Nxy
  it_fx_offset = 15,          // Oxx
  it_fx_pan_slide = 16,       // Pxy
  it_fx_retrigger = 17,       // Qxy
  it_fx_tremolo = 18,         // Rxy
  it_fx_special = 19,         // Sxy: the high digit chooses (ItSpecial)
  it_fx_tempo = 20,           // Txx
  it_fx_fine_vibrato = 21,    // Uxy
  it_fx_global_volume = 22,   // Vxx
  it_fx_global_slide = 23,    // Wxy
  it_fx_pan = 24,             // Xxx
  it_fx_panbrello = 25,       // Yxy
  it_fx_macro = 26,           // Zxx
};
constexpr uint8_t it_fx_last = it_fx_macro;  // higher numbers are another tracker's

// The letter of an effect number ('.' for none or another tracker's).
constexpr char it_effect_letter(uint8_t effect) {
  return effect >= 1 && effect <= it_fx_last ? static_cast<char>('A' + effect - 1) : '.';
}

// The S commands, by the parameter's high digit.
enum ItSpecial : uint8_t {
  it_sx_filter = 0x0,          // S0x: nothing in Impulse Tracker
  it_sx_glissando = 0x1,       // S1x: listed, not played
  it_sx_finetune = 0x2,        // S2x: nothing on IT samples
  it_sx_vibrato_wave = 0x3,    // S3x
  it_sx_tremolo_wave = 0x4,    // S4x
  it_sx_panbrello_wave = 0x5,  // S5x
  it_sx_tick_delay = 0x6,      // S6x: x more ticks on this row
  it_sx_instrument = 0x7,      // S7x: past notes, NNA and envelope switches (ItInstrumentControl)
  it_sx_pan = 0x8,             // S8x
  it_sx_sound = 0x9,           // S9x: S91 surround on, S90 off (others another tracker's)
  it_sx_high_offset = 0xA,     // SAy
  it_sx_pattern_loop = 0xB,    // SBx
  it_sx_note_cut = 0xC,        // SCx
  it_sx_note_delay = 0xD,      // SDx
  it_sx_row_delay = 0xE,       // SEx
  it_sx_macro_select = 0xF,    // SFx
};

// S7x, by the low digit.
enum ItInstrumentControl : uint8_t {
  it_s7_past_cut = 0x0,
  it_s7_past_off = 0x1,
  it_s7_past_fade = 0x2,
  it_s7_nna_cut = 0x3,
  it_s7_nna_continue = 0x4,
  it_s7_nna_off = 0x5,
  it_s7_nna_fade = 0x6,
  it_s7_volume_env_off = 0x7,
  it_s7_volume_env_on = 0x8,
  it_s7_pan_env_off = 0x9,
  it_s7_pan_env_on = 0xA,
  it_s7_pitch_env_off = 0xB,
  it_s7_pitch_env_on = 0xC,
};
constexpr uint8_t it_s9_surround_off = 0x0;
constexpr uint8_t it_s9_surround_on = 0x1;

// Txx: from here on a tempo, below it a slide (T0x down, T1x up).
constexpr uint8_t it_tempo_first = 0x20;

// New note actions and duplicate checks, as an instrument's fields hold them.
enum ItNewNoteAction : uint8_t {
  it_nna_cut = 0,
  it_nna_continue = 1,
  it_nna_off = 2,
  it_nna_fade = 3,
};
enum ItDuplicateCheck : uint8_t {
  it_dct_off = 0,
  it_dct_note = 1,
  it_dct_sample = 2,
  it_dct_instrument = 3,
};
enum ItDuplicateAction : uint8_t {
  it_dca_cut = 0,
  it_dca_off = 1,
  it_dca_fade = 2,
};
