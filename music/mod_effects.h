// The MOD format's effect numbers and E commands, named once for the loader, the
// ProTracker rules, sonovar-check, the probes, the MOD writer, the fuzz seeds, the benchmarks
// and the tests.  Constants only; no state, any thread.
#pragma once

#include <cstdint>

// A cell's effect digit, 0..F, as the file carries it (the song model keeps it as is).
enum ModEffect : uint8_t {
  mod_fx_arpeggio = 0x0,          // 0xy
  mod_fx_porta_up = 0x1,          // 1xx
  mod_fx_porta_down = 0x2,        // 2xx
  mod_fx_tone_porta = 0x3,        // 3xx
  mod_fx_vibrato = 0x4,           // 4xy
  mod_fx_tone_porta_slide = 0x5,  // 5xy: tone portamento on, and a volume slide
  mod_fx_vibrato_slide = 0x6,     // 6xy: vibrato on, and a volume slide
  mod_fx_tremolo = 0x7,           // 7xy
  mod_fx_set_pan = 0x8,           // 8xx: PC trackers' panning; ProTracker ignores it
  mod_fx_sample_offset = 0x9,     // 9xx
  mod_fx_volume_slide = 0xA,      // Axy
  mod_fx_position_jump = 0xB,     // Bxx
  mod_fx_set_volume = 0xC,        // Cxx
  mod_fx_pattern_break = 0xD,     // Dxy, decimal
  mod_fx_extended = 0xE,          // Exy: the parameter's high digit chooses (ModExtended)
  mod_fx_speed_tempo = 0xF,       // Fxx: a speed below 0x20, a tempo from there, F00 stops
};
constexpr int mod_effect_count = 16;

// 8xx: 0x00 left to 0xFF right; in a file whose pans all lie at or below 0x80 (but 0xA4,
// "surround"), 0x80 is right.
constexpr uint8_t mod_pan_7bit_right = 0x80;
constexpr uint8_t mod_pan_surround = 0xA4;

// Fxx parameters from here on are a tempo in beats per minute, below it a speed.
constexpr uint8_t mod_speed_tempo_split = 0x20;

// The E commands, by the parameter's high digit.
enum ModExtended : uint8_t {
  mod_ex_filter = 0x0,            // E0x: the Amiga's output filter (x = 0 on)
  mod_ex_fine_porta_up = 0x1,     // E1x
  mod_ex_fine_porta_down = 0x2,   // E2x
  mod_ex_glissando = 0x3,         // E3x
  mod_ex_vibrato_waveform = 0x4,  // E4x
  mod_ex_set_finetune = 0x5,      // E5x
  mod_ex_pattern_loop = 0x6,      // E6x
  mod_ex_tremolo_waveform = 0x7,  // E7x
  mod_ex_set_pan = 0x8,           // E8x: PC trackers' coarse panning; ProTracker ignores it
  mod_ex_retrigger = 0x9,         // E9x
  mod_ex_fine_volume_up = 0xA,    // EAx
  mod_ex_fine_volume_down = 0xB,  // EBx
  mod_ex_note_cut = 0xC,          // ECx
  mod_ex_note_delay = 0xD,        // EDx
  mod_ex_pattern_delay = 0xE,     // EEx
  mod_ex_invert_loop = 0xF,       // EFx: ProTracker's "funk repeat"
};

// The parameter of an E command x with its value y.
constexpr uint8_t mod_extended_param(ModExtended command, uint8_t value) {
  return static_cast<uint8_t>(command << 4 | (value & 0x0F));
}
