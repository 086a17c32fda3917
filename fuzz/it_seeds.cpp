// The fuzzers' IT seed modules: small, well-formed IT modules that between them reach every
// structure the IT loader reads (both instrument layouts, envelopes of every kind, plain,
// delta, unsigned, stereo and compressed samples of both variants, the message, embedded
// macros, the edit history, another tracker's chunks) and every feature the it rules play
// (every effect and S command, the volume column, new note actions with background voices,
// duplicate checks, the filter and its envelope, sustain loops, ping-pong loops, random
// variation).  No process-wide state.
#include "fuzz/it_seeds.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "music/it_effects.h"
#include "music/it_info.h"
#include "tools/it_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr double seed_pi = 3.14159265358979323846;
constexpr uint8_t seed_pan_used = 0x80;   // a pan byte's "use it" bit
constexpr uint8_t seed_filter_on = 0x80;  // an instrument's cutoff and resonance "apply" bit

// A sine of `frames` frames (8-bit or 16-bit values), with a little noise so the
// compressor picks several widths.
std::vector<int16_t> seed_wave(int frames, bool sixteen_bit, int harmonic) {
  const double peak = sixteen_bit ? 28000.0 : 110.0;
  std::vector<int16_t> values;
  for (int i = 0; i < frames; ++i) {
    const double phase = 2.0 * seed_pi * i / frames;
    const double noise = ((i * 7919) % 17 - 8) * (sixteen_bit ? 40.0 : 0.5);
    values.push_back(static_cast<int16_t>(peak * 0.8 * std::sin(phase * harmonic) + noise));
  }
  return values;
}

ItSampleText seed_sample(int frames, bool sixteen_bit, ItCompression compression, int harmonic) {
  ItSampleText sample;
  sample.values = seed_wave(frames, sixteen_bit, harmonic);
  sample.sixteen_bit = sixteen_bit;
  sample.compression = compression;
  sample.loop = true;
  sample.loop_start = static_cast<uint32_t>(frames / 4);
  sample.loop_end = static_cast<uint32_t>(frames);
  sample.c5_speed = 8363 * static_cast<uint32_t>(harmonic);
  return sample;
}

ItEnvelopeText seed_envelope(uint8_t flags, int8_t low, int8_t high) {
  ItEnvelopeText envelope;
  envelope.flags = flags;
  envelope.nodes = {{high, 0}, {low, 3}, {high, 7}, {low, 12}, {high, 20}, {low, 40}};
  envelope.loop_start = 1;
  envelope.loop_end = 4;
  envelope.sustain_start = 2;
  envelope.sustain_end = 3;
  return envelope;
}

ItInstrumentText seed_instrument(uint8_t nna, uint8_t dct, uint8_t dca, uint8_t sample) {
  ItInstrumentText instrument;
  instrument.nna = nna;
  instrument.dct = dct;
  instrument.dca = dca;
  instrument.fadeout = 64;
  it_keyboard_fill(&instrument, sample);
  instrument.volume = seed_envelope(IT_ENV_ON | IT_ENV_LOOP | IT_ENV_SUSTAIN, 10, 64);
  instrument.pan_envelope = seed_envelope(IT_ENV_ON | IT_ENV_SUSTAIN, -32, 32);
  instrument.pitch = seed_envelope(IT_ENV_ON | IT_ENV_LOOP | IT_ENV_CARRY, -16, 16);
  return instrument;
}

// Effects with parameters, one per step, every letter and every S command among them.
struct SeedEffect {
  uint8_t command;
  uint8_t param;
};
constexpr SeedEffect seed_effects[] = {
    {it_fx_speed, 4},          {it_fx_volume_slide, 0x0F}, {it_fx_volume_slide, 0x30},
    {it_fx_porta_down, 0x08},  {it_fx_porta_up, 0xF2},     {it_fx_tone_porta, 0x20},
    {it_fx_vibrato, 0x46},     {it_fx_tremor, 0x21},       {it_fx_arpeggio, 0x37},
    {it_fx_vibrato_slide, 2},  {it_fx_porta_slide, 0x20},  {it_fx_channel_volume, 0x30},
    {it_fx_channel_slide, 3},  {it_fx_offset, 0x02},       {it_fx_pan_slide, 0x40},
    {it_fx_retrigger, 0x52},   {it_fx_tremolo, 0x64},      {it_fx_tempo, 0x10},
    {it_fx_tempo, 150},        {it_fx_fine_vibrato, 0x88}, {it_fx_global_volume, 0x60},
    {it_fx_global_slide, 2},   {it_fx_pan, 0xC0},          {it_fx_panbrello, 0x84},
    {it_fx_macro, 0x40},       {it_fx_macro, 0x90},        {it_fx_special, 0x31},
    {it_fx_special, 0x42},     {it_fx_special, 0x53},      {it_fx_special, 0x62},
    {it_fx_special, 0x70},     {it_fx_special, 0x71},      {it_fx_special, 0x72},
    {it_fx_special, 0x73},     {it_fx_special, 0x74},      {it_fx_special, 0x75},
    {it_fx_special, 0x76},     {it_fx_special, 0x77},      {it_fx_special, 0x78},
    {it_fx_special, 0x79},     {it_fx_special, 0x7A},      {it_fx_special, 0x7B},
    {it_fx_special, 0x7C},     {it_fx_special, 0x84},      {it_fx_special, 0x91},
    {it_fx_special, 0xA1},     {it_fx_special, 0xC2},      {it_fx_special, 0xD1},
    {it_fx_special, 0xE1},     {it_fx_special, 0xF1},      {it_fx_volume_slide, 0xF2},
    {it_fx_porta_down, 0xE3},  {it_fx_special, 0x90},      {it_fx_global_slide, 0xF1},
};
constexpr int seed_effect_count = sizeof seed_effects / sizeof seed_effects[0];

// Volume column bytes of every kind: volumes, fine and plain slides, portamento, pans,
// tone portamento, vibrato.
constexpr int16_t seed_volume_column[] = {-1, 0, 32, 64, 66, 78, 87, 96, 106, 117,
                                          128, 160, 192, 195, 203, 207, 212};
constexpr int seed_volume_count = sizeof seed_volume_column / sizeof seed_volume_column[0];

// A pattern with notes (and cut, off and fade notes), instruments, the volume column and
// every effect, over `channels` channels; a pattern loop (SB0/SB1) on the first channel.
ItPattern seed_busy_pattern(uint16_t rows, int channels, int instruments) {
  ItPattern pattern = it_pattern_make(rows);
  for (int row = 0; row < rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      const int k = row * channels + channel;
      ItCell cell;
      if (row % 3 == channel % 3) {
        cell.note = static_cast<int16_t>(36 + (k * 7) % 48);
        cell.instrument = static_cast<uint8_t>(1 + k % instruments);
      }
      if (row % 11 == 9 && channel % 2 == 0) cell.note = it_file_note_off;
      if (row % 13 == 12 && channel % 3 == 1) cell.note = it_file_note_cut;
      if (row % 17 == 15 && channel % 4 == 2) cell.note = it_file_note_fade;
      cell.volume = seed_volume_column[k % seed_volume_count];
      const SeedEffect& effect = seed_effects[k % seed_effect_count];
      cell.command = effect.command;
      cell.param = effect.param;
      it_cell(&pattern, row, channel) = cell;
    }
  }
  it_cell(&pattern, 2, 0).command = it_fx_special;
  it_cell(&pattern, 2, 0).param = 0xB0;
  it_cell(&pattern, 5, 0).command = it_fx_special;
  it_cell(&pattern, 5, 0).param = 0xB1;
  return pattern;
}

bool seed_save(const std::string& folder, const char* name, const ItModule& module) {
  return xm_save(folder + "/" + name, it_write(&module));
}

}  // namespace

bool it_seeds_save(const std::string& folder) {
  bool ok = true;
  {  // Instrument mode: every new note action and duplicate check over envelopes of every
     // kind, samples of both compressions and both widths, a stereo sample, sustain loops.
    ItModule module;
    module.flags = IT_FLAG_STEREO | IT_FLAG_INSTRUMENTS | IT_FLAG_LINEAR;
    module.orders = {0, 1, 0};
    module.patterns = {seed_busy_pattern(32, 8, 4), seed_busy_pattern(16, 8, 4)};
    module.samples = {seed_sample(96, false, ItCompression::it214, 1),
                      seed_sample(200, true, ItCompression::it215, 2),
                      seed_sample(64, true, ItCompression::none, 3),
                      seed_sample(80, false, ItCompression::it215, 1)};
    module.samples[1].sustain = true;
    module.samples[1].sustain_pingpong = true;
    module.samples[1].sustain_start = 20;
    module.samples[1].sustain_end = 60;
    module.samples[2].stereo = true;
    module.samples[2].second = seed_wave(64, true, 5);
    module.samples[2].pingpong = true;
    module.samples[3].vibrato_speed = 20;
    module.samples[3].vibrato_depth = 30;
    module.samples[3].vibrato_rate = 8;
    module.samples[3].vibrato_wave = 3;
    module.instruments = {seed_instrument(it_nna_continue, it_dct_note, it_dca_fade, 1),
                          seed_instrument(it_nna_off, it_dct_sample, it_dca_off, 2),
                          seed_instrument(it_nna_fade, it_dct_instrument, it_dca_cut, 3),
                          seed_instrument(it_nna_cut, it_dct_off, it_dca_cut, 4)};
    module.instruments[1].random_volume = 40;
    module.instruments[1].random_pan = 20;
    module.instruments[2].pitch_pan_separation = -20;
    module.instruments[2].pan = 10;
    // Two samples on one keyboard, and keys transposed.
    for (size_t key = 0; key < 120; ++key) {
      module.instruments[3].keyboard[key] = {static_cast<uint8_t>(119 - key),
                                             static_cast<uint8_t>(key < 60 ? 4 : 1)};
    }
    ok &= seed_save(folder, "seed_instruments.it", module);
  }
  {  // The resonant filter: cutoff and resonance set by instruments, the pitch envelope as
     // the filter's, Zxx through embedded macros, 16 channels of new notes that continue.
    ItModule module;
    module.flags = IT_FLAG_STEREO | IT_FLAG_INSTRUMENTS | IT_FLAG_LINEAR;
    module.speed = 3;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(48, 16, 2)};
    module.samples = {seed_sample(400, true, ItCompression::none, 1)};
    module.samples[0].values = seed_wave(400, true, 37);  // bright: the filter has work
    ItInstrumentText swept = seed_instrument(it_nna_continue, it_dct_off, it_dca_cut, 1);
    swept.pitch = seed_envelope(IT_ENV_ON | IT_ENV_FILTER | IT_ENV_LOOP, -32, 32);
    swept.cutoff = seed_filter_on | 60;
    swept.resonance = seed_filter_on | 110;
    ItInstrumentText fixed = seed_instrument(it_nna_continue, it_dct_note, it_dca_off, 1);
    fixed.cutoff = seed_filter_on | 20;
    fixed.resonance = seed_filter_on | 127;
    module.instruments = {swept, fixed};
    std::vector<std::string> macros(it_global_macros + it_parametered_macros + it_fixed_macros);
    macros[it_global_macros + 0] = "F0F000z";
    macros[it_global_macros + 1] = "F0F001z";
    macros[it_global_macros + 2] = "F0F002z";
    for (int i = 0; i < it_fixed_macros; ++i)
      macros[it_global_macros + it_parametered_macros + i] = i % 2 ? "F0F001" : "F0F000";
    module.macros = macros;
    ok &= seed_save(folder, "seed_filter.it", module);
  }
  {  // Sample mode by Amiga slides, old effects and compatible Gxx: plain, unsigned and
     // delta samples, a message, an edit history.
    ItModule module;
    module.flags = IT_FLAG_STEREO | IT_FLAG_OLD_EFFECTS | IT_FLAG_COMPATIBLE_GXX;
    module.orders = {0, 254, 1};
    module.patterns = {seed_busy_pattern(24, 6, 3), seed_busy_pattern(8, 6, 3)};
    module.samples = {seed_sample(50, false, ItCompression::none, 1),
                      seed_sample(70, true, ItCompression::none, 2),
                      seed_sample(30, false, ItCompression::none, 4)};
    module.samples[1].is_signed = false;
    module.samples[2].delta = true;
    module.samples[2].loop = false;
    module.samples[0].pan = 16 | seed_pan_used;
    module.channel_pan[1] = it_pan_surround;
    module.channel_pan[5] = 20 | it_pan_disabled;
    module.message = "A seed\nof three\nlines\n";
    module.history_entries = 2;
    ok &= seed_save(folder, "seed_samples.it", module);
  }
  {  // The old instrument layout (a volume envelope of its own form, doubled fadeout).
    ItModule module;
    module.compatible = 0x0100;
    module.old_instruments = true;
    module.flags = IT_FLAG_INSTRUMENTS | IT_FLAG_LINEAR;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(16, 4, 2)};
    module.samples = {seed_sample(60, false, ItCompression::none, 1)};
    module.instruments = {seed_instrument(it_nna_fade, it_dct_note, it_dca_cut, 1),
                          seed_instrument(it_nna_continue, it_dct_off, it_dca_cut, 1)};
    ok &= seed_save(folder, "seed_old_instruments.it", module);
  }
  {  // Another tracker's additions after the tables and at the end, skipped by the loader.
    ItModule module;
    module.created_with = 0x5117;
    module.compatible = 0x0888;
    module.flags = IT_FLAG_STEREO | IT_FLAG_INSTRUMENTS | IT_FLAG_LINEAR | IT_FLAG_EXTENDED_FILTER;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(8, 2, 1)};
    module.samples = {seed_sample(40, true, ItCompression::it214, 1)};
    module.instruments = {seed_instrument(it_nna_continue, it_dct_off, it_dca_cut, 1)};
    module.after_tables = {'P', 'N', 'A', 'M', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    module.trailer = {'X', 'T', 'P', 'M', 'V', 'E', '.', '.', 2, 0, 1, 0,
                      'S', 'T', 'P', 'M', 'D', 'T', '.', '.', 2, 0, 0x7D, 0};
    ok &= seed_save(folder, "seed_extensions.it", module);
  }
  return ok;
}
