// The extended module format's effect numbers and volume-column commands, named once for
// every rule set, the loader, the tools, the fuzz seeds, the benchmarks and the tests.
// Constants only; no state, any thread.
#pragma once

#include <cstdint>

// A cell's effect number as the file carries it: 0..9, then the letters A..Z as 10..35.
enum XmEffect : uint8_t {
  xm_fx_arpeggio = 0x00,             // 0xy
  xm_fx_porta_up = 0x01,             // 1xx
  xm_fx_porta_down = 0x02,           // 2xx
  xm_fx_tone_porta = 0x03,           // 3xx
  xm_fx_vibrato = 0x04,              // 4xy
  xm_fx_tone_porta_slide = 0x05,     // 5xy: tone portamento and volume slide
  xm_fx_vibrato_slide = 0x06,        // 6xy: vibrato and volume slide
  xm_fx_tremolo = 0x07,              // 7xy
  xm_fx_set_pan = 0x08,              // 8xx
  xm_fx_sample_offset = 0x09,        // 9xx
  xm_fx_volume_slide = 0x0A,         // Axy
  xm_fx_position_jump = 0x0B,        // Bxx
  xm_fx_set_volume = 0x0C,           // Cxx
  xm_fx_pattern_break = 0x0D,        // Dxx
  xm_fx_extended = 0x0E,             // Exy: the parameter's high digit chooses (XmExtended)
  xm_fx_speed_tempo = 0x0F,          // Fxx: a speed below 0x20, a tempo from there
  xm_fx_global_volume = 0x10,        // Gxx
  xm_fx_global_volume_slide = 0x11,  // Hxy
  xm_fx_key_off = 0x14,              // Kxx: key-off at tick xx
  xm_fx_envelope_position = 0x15,    // Lxx
  xm_fx_pan_slide = 0x19,            // Pxy
  xm_fx_multi_retrigger = 0x1B,      // Rxy
  xm_fx_tremor = 0x1D,               // Txy
  xm_fx_extra_fine_porta = 0x21,     // X1x up, X2x down
};

// Fxx parameters from here on are a tempo in beats per minute, below it a speed.
constexpr uint8_t xm_speed_tempo_split = 0x20;

// The E commands, by the parameter's high digit.
enum XmExtended : uint8_t {
  xm_ex_fine_porta_up = 0x1,
  xm_ex_fine_porta_down = 0x2,
  xm_ex_glissando = 0x3,
  xm_ex_vibrato_waveform = 0x4,
  xm_ex_set_finetune = 0x5,
  xm_ex_pattern_loop = 0x6,
  xm_ex_tremolo_waveform = 0x7,
  xm_ex_set_pan = 0x8,  // coarse: x x 17
  xm_ex_retrigger = 0x9,
  xm_ex_fine_volume_up = 0xA,
  xm_ex_fine_volume_down = 0xB,
  xm_ex_note_cut = 0xC,
  xm_ex_note_delay = 0xD,
  xm_ex_pattern_delay = 0xE,
};

// The volume column: bytes 0x10..0x50 set the volume 0..64; the others are a command in the
// high digit with its amount in the low one.
constexpr uint8_t xm_vc_volume_first = 0x10;
constexpr uint8_t xm_vc_volume_last = 0x50;
enum XmColumn : uint8_t {
  xm_vc_slide_down = 0x6,     // volume down by the amount, every tick after the first
  xm_vc_slide_up = 0x7,       // volume up, every tick after the first
  xm_vc_fine_down = 0x8,      // volume down once, on the row's first tick
  xm_vc_fine_up = 0x9,        // volume up once
  xm_vc_vibrato_speed = 0xA,  // the vibrato's speed
  xm_vc_vibrato = 0xB,        // vibrato of that depth
  xm_vc_set_pan = 0xC,        // pan to the amount x 16
  xm_vc_pan_left = 0xD,       // pan slide towards 0, every tick after the first
  xm_vc_pan_right = 0xE,      // pan slide towards 255
  xm_vc_tone_porta = 0xF,     // tone portamento at the amount x 16
};

// The command in a volume-column byte, and the byte of a command with an amount 0..15.
constexpr uint8_t xm_column_command(uint8_t column) {
  return static_cast<uint8_t>(column >> 4);
}
constexpr uint8_t xm_column_byte(XmColumn command, uint8_t amount) {
  return static_cast<uint8_t>(command << 4 | (amount & 0x0F));
}
