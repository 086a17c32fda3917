// Writes the fuzzers' own seed modules into a folder: small, well-formed modules built
// with the XM and S3M writers (and the MOD writer, seeds_mod.cpp, and the IT writer,
// it_seeds.cpp) that between them reach every structure the loaders read and every feature
// the engine plays (both cell forms, key-off, the volume column, the effects, AdLib
// instruments, panning envelopes with sustain and loop, fadeout, 8- and 16-bit samples with
// and without loops, missing and empty patterns, many channels).  A fuzzer that starts from
// valid modules mutates its way into deep paths at once.  No process-wide state.
//
//   fuzz_seeds OUT_DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/it_seeds.h"
#include "fuzz/seeds.h"
#include "music/s3m_effects.h"
#include "music/xm_effects.h"
#include "tools/s3m_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr double seed_pi = 3.14159265358979323846;

XmSample seed_sine(int values, bool sixteen_bit, uint8_t loop_type) {
  XmSample sample;
  sample.sixteen_bit = sixteen_bit;
  const double peak = sixteen_bit ? 30000.0 : 120.0;
  for (int i = 0; i < values; ++i) {
    sample.values.push_back(static_cast<int16_t>(peak * std::sin(2.0 * seed_pi * i / values)));
  }
  sample.loop_type = loop_type;
  if (loop_type != xm_loop_none) {
    sample.loop_start = static_cast<uint32_t>(values / 4);
    sample.loop_length = static_cast<uint32_t>(values / 2);
  }
  return sample;
}

XmEnvelope seed_pan_envelope(uint8_t type) {
  XmEnvelope envelope;
  envelope.points = {{0, 32}, {4, 0}, {8, 64}, {16, 10}, {24, 50}, {40, 32}};
  envelope.sustain = 2;
  envelope.loop_start = 1;
  envelope.loop_end = 4;
  envelope.type = type;
  return envelope;
}

XmInstrument seed_instrument(std::vector<XmSample> samples) {
  XmInstrument instrument;
  for (size_t i = 0; i < instrument.keymap.size(); ++i) {
    instrument.keymap[i] = static_cast<uint8_t>(samples.empty() ? 0 : i * samples.size() / 96);
  }
  instrument.samples = std::move(samples);
  return instrument;
}

// A pattern with notes, key-offs, the volume column and every effect the engine plays.
XmPattern seed_busy_pattern(uint16_t rows, uint16_t channels, int instruments) {
  XmPattern pattern = xm_pattern_make(rows, channels);
  for (int row = 0; row < rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      NoteCell cell{0, 0, 0, 0, 0};
      const int k = row * channels + channel;
      if (row % 4 == channel % 4) {
        cell.note = static_cast<uint8_t>(1 + (k * 7) % 96);
        cell.instrument = static_cast<uint8_t>(1 + k % instruments);
      }
      if (row % 8 == 6 && channel % 2 == 0) cell.note = xm_note_key_off;
      static const uint8_t volumes[] = {0x00, 0x10, 0x40, 0x50, 0x63, 0x74, 0x82,
                                        0x95, 0xC4, 0xD3, 0xE2, 0xF0, 0xA1, 0xB2};
      cell.volume = volumes[k % (sizeof volumes)];
      switch (k % 7) {
        case 0:
          cell.effect = xm_fx_arpeggio;
          cell.param = 0x37;
          break;
        case 1:
          cell.effect = xm_fx_porta_down;
          cell.param = static_cast<uint8_t>(k % 3 ? 0x10 : 0);
          break;
        case 2:
          cell.effect = xm_fx_volume_slide;
          cell.param = static_cast<uint8_t>(k % 2 ? 0x40 : 0x03);
          break;
        case 3:
          cell.effect = xm_fx_key_off;
          cell.param = 2;
          break;
        case 4:
          cell.effect = xm_fx_speed_tempo;
          cell.param = static_cast<uint8_t>(row % 2 ? 3 : 140);
          break;
        default:
          break;
      }
      xm_cell(&pattern, row, channel) = cell;
    }
  }
  return pattern;
}

bool seed_save(const std::string& folder, const char* name, const XmModule& module) {
  return xm_save(folder + "/" + name, xm_write(&module));
}

bool seed_save_s3m(const std::string& folder, const char* name, const S3mModule& module) {
  return xm_save(folder + "/" + name, s3m_write(module));
}

S3mInstrumentDescription seed_s3m_sample(int values, bool wide, bool stereo, bool loop) {
  S3mInstrumentDescription instrument;
  const XmSample sine = seed_sine(values, true, xm_loop_none);
  instrument.values = sine.values;
  if (stereo) {
    for (int16_t value : sine.values) instrument.right.push_back(static_cast<int16_t>(-value));
  }
  instrument.wide = wide;
  instrument.loop = loop;
  instrument.loop_start = static_cast<uint32_t>(values / 4);
  instrument.loop_end = static_cast<uint32_t>(values * 3 / 4);
  return instrument;
}

// An S3M pattern with notes, cuts, the volume column and every command letter, the S
// commands among them, on each channel in turn.
S3mPattern seed_s3m_busy_pattern(uint16_t channels, int instruments) {
  S3mPattern pattern = s3m_pattern_make(channels);
  for (int row = 0; row < s3m_file_rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      S3mCell cell;
      const int step = row * channels + channel;
      if (step % 3 == 0) {
        cell.note = step % 17 == 0 ? s3m_file_note_cut
                                   : s3m_file_note(2 + step % 6, step % 12);
        cell.instrument = static_cast<uint8_t>(1 + step % instruments);
      }
      if (step % 4 == 1) cell.volume = static_cast<uint8_t>(step % 65);
      cell.command = static_cast<uint8_t>(1 + step % s3m_fx_last);
      cell.param = static_cast<uint8_t>((step * 29) & 0xFF);
      // Keep the song going: no speed 0, few jumps.
      if (cell.command == s3m_fx_speed) cell.param = static_cast<uint8_t>(1 + step % 8);
      if (cell.command == s3m_fx_jump || cell.command == s3m_fx_break) cell.command = s3m_fx_special;
      s3m_cell(&pattern, row, channel) = cell;
    }
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;

  {  // Notes, effects and the volume column on one looping 8-bit instrument.
    XmModule module;
    module.channels = 4;
    module.orders = {0, 1, 0};
    module.restart = 1;
    module.patterns = {seed_busy_pattern(16, 4, 1), seed_busy_pattern(8, 4, 1)};
    module.instruments = {seed_instrument({seed_sine(64, false, xm_loop_forward)})};
    ok &= seed_save(folder, "seed_effects.xm", module);
  }
  {  // Panning envelopes with sustain and loop, fadeout, 16-bit ping-pong and one-shot samples.
    XmModule module;
    module.channels = 2;
    module.speed = 2;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(32, 2, 2)};
    XmInstrument looping = seed_instrument({seed_sine(200, true, xm_loop_pingpong)});
    looping.pan = seed_pan_envelope(ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP);
    looping.fadeout = 0x0800;
    XmInstrument oneshot = seed_instrument({seed_sine(50, true, xm_loop_none)});
    oneshot.pan = seed_pan_envelope(ENVELOPE_ON);
    oneshot.fadeout = 0x7FFF;
    module.instruments = {looping, oneshot};
    ok &= seed_save(folder, "seed_envelopes.xm", module);
  }
  {  // Several samples per instrument through the keymap, relative notes and finetune.
    XmModule module;
    module.channels = 8;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(24, 8, 3)};
    std::vector<XmSample> samples;
    for (int i = 0; i < 4; ++i) {
      XmSample sample = seed_sine(16 << i, i % 2 == 1, static_cast<uint8_t>(i % 3));
      sample.relative_note = static_cast<int8_t>(12 * i - 24);
      sample.finetune = static_cast<int8_t>(i * 40 - 80);
      sample.pan = static_cast<uint8_t>(i * 80);
      sample.volume = static_cast<uint8_t>(16 * i + 16);
      samples.push_back(sample);
    }
    module.instruments = {seed_instrument(samples), seed_instrument({}),
                          seed_instrument({seed_sine(32, false, xm_loop_pingpong)})};
    ok &= seed_save(folder, "seed_keymap.xm", module);
  }
  {  // Orders naming patterns the file lacks, a 0-row pattern, an empty one, unpacked cells.
    XmModule module;
    module.channels = 3;
    module.orders = {0, 3, 1, 2, 5};
    XmPattern unpacked = seed_busy_pattern(4, 3, 1);
    unpacked.form = XmPatternForm::unpacked;
    XmPattern empty = xm_pattern_make(12, 3);
    empty.form = XmPatternForm::empty;
    module.patterns = {unpacked, xm_pattern_make(0, 3), empty};
    module.instruments = {seed_instrument({seed_sine(100, false, xm_loop_forward)})};
    ok &= seed_save(folder, "seed_patterns.xm", module);
  }
  {  // Every row retriggers short one-shot samples: hand-overs and voices ending mid-block.
    XmModule module;
    module.channels = 32;
    module.speed = 1;
    module.bpm = 255;
    module.orders = {0, 0};
    module.patterns = {seed_busy_pattern(16, 32, 2)};
    module.instruments = {seed_instrument({seed_sine(12, false, xm_loop_none)}),
                          seed_instrument({seed_sine(7, true, xm_loop_forward)})};
    ok &= seed_save(folder, "seed_retrigger.xm", module);
  }
  {  // The other frequency table, slow tempo, high notes.
    XmModule module;
    module.channels = 2;
    module.flags = 0;
    module.speed = 31;
    module.bpm = 32;
    module.orders = {0};
    module.patterns = {seed_busy_pattern(4, 2, 1)};
    module.instruments = {seed_instrument({seed_sine(300, true, xm_loop_forward)})};
    ok &= seed_save(folder, "seed_amiga.xm", module);
  }
  {  // The lowest pitches on loops of one and two values, from 0 and from later starts: the
     // 8.24 pass length then now and then ends a pass a fraction short of its end point.
    XmModule module;
    module.channels = 6;
    module.speed = 3;
    module.orders = {0};
    // A low note on each channel, then portamento down on every row to the lowest pitch.
    XmPattern pattern = xm_pattern_make(32, 6);
    for (int row = 0; row < 32; ++row) {
      for (int channel = 0; channel < 6; ++channel) {
        NoteCell cell{0, 0, 0, xm_fx_porta_down, static_cast<uint8_t>(row < 16 ? 0xFF : 0x01)};
        if (row == 0)
          cell = NoteCell{1, static_cast<uint8_t>(1 + channel), 0x50, xm_fx_porta_down, 0xFF};
        xm_cell(&pattern, row, channel) = cell;
      }
    }
    module.patterns = {pattern};
    const uint8_t kinds[] = {xm_loop_forward, xm_loop_pingpong};
    const uint32_t starts[] = {0, 1, 5};
    for (uint8_t kind : kinds) {
      for (uint32_t loop_start : starts) {
        XmSample sample = seed_sine(12, kind == xm_loop_pingpong, kind);
        sample.loop_start = loop_start;
        sample.loop_length = loop_start == 5 ? 2 : 1;
        sample.finetune = -127;
        module.instruments.push_back(seed_instrument({sample}));
      }
    }
    ok &= seed_save(folder, "seed_low_loops.xm", module);
  }
  ok &= it_seeds_save(folder);
  {  // S3M: every command on samples of each kind (8- and 16-bit, mono and stereo, looped
     // or not, signed), markers in the orders, a pan table, a muted channel.
    S3mModule module;
    module.channel_settings = {0, 8, 1, 9 | 0x80, 2};
    module.pans = {0, 15, 4, 11, 7};
    module.orders = {0, 254, 1, 255, 0};
    module.patterns = {seed_s3m_busy_pattern(5, 4), seed_s3m_busy_pattern(5, 4)};
    module.instruments = {seed_s3m_sample(400, false, false, true),
                          seed_s3m_sample(300, true, false, false),
                          seed_s3m_sample(200, true, true, true),
                          seed_s3m_sample(64, false, true, false)};
    ok &= seed_save_s3m(folder, "seed_s3m_effects.s3m", module);
    module.sample_format = 1;  // signed samples
    module.flags = 0x10 | 0x40;  // Amiga limits, fast slides
    module.master_volume = 0x30;  // mono
    ok &= seed_save_s3m(folder, "seed_s3m_mono_signed.s3m", module);
  }
  {  // S3M: AdLib melody channels with AdLib instruments beside a sample channel.
    S3mModule module;
    module.channel_settings = {16, 17, 0, 25};
    module.orders = {0};
    module.patterns = {seed_s3m_busy_pattern(4, 2)};
    S3mInstrumentDescription adlib;
    adlib.kind = 2;
    adlib.adlib = {0x21, 0x21, 0x10, 0x00, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    module.instruments = {adlib, seed_s3m_sample(100, false, false, true)};
    ok &= seed_save_s3m(folder, "seed_s3m_adlib.s3m", module);
  }
  ok &= seed_write_mods(folder);
  if (!ok) {
    std::fprintf(stderr, "fuzz_seeds: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
