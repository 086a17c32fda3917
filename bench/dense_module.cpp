// Dense benchmark modules: a new note on every row of every channel, the variant whose
// channels keep envelopes, vibrato and slides moving, and the S3M one.
#include "bench/dense_module.h"

#include <cmath>

#include "music/s3m_effects.h"
#include "music/xm_effects.h"
#include "tools/s3m_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int wave16_values = 4096;  // a long single-cycle-rich 16-bit loop
constexpr int wave8_values = 1000;   // an 8-bit ping-pong loop
constexpr double wave16_amplitude = 9000.0;
constexpr double wave8_amplitude = 90.0;
constexpr uint8_t note_low = 37;             // C-3
constexpr int note_span = 36;                // three octaves upward from C-3
constexpr int8_t relative_up = 12;           // played an octave up: steps of about 0.4 to 3 samples
constexpr uint8_t volume_column_set = xm_vc_volume_first;  // + volume 0..64
constexpr int volume_low = 24;
constexpr int volume_span = 40;
// A fixed scramble of the note sequence per channel, so that channels do not move in step.
constexpr int note_stride = 7;
constexpr int channel_offset = 5;

XmSample dense_wave16() {
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < wave16_values; ++i) {
    const double phase = two_pi * i / wave16_values;
    const double value =
        std::sin(8 * phase) + 0.5 * std::sin(24 * phase) + 0.25 * std::sin(56 * phase);
    sample.values.push_back(static_cast<int16_t>(std::lround(wave16_amplitude * value / 1.75)));
  }
  sample.loop_type = xm_loop_forward;
  sample.loop_length = wave16_values;
  sample.volume = 48;
  sample.relative_note = relative_up;
  return sample;
}

XmSample dense_wave8() {
  XmSample sample;
  for (int i = 0; i < wave8_values; ++i) {
    const double phase = two_pi * i / wave8_values;
    const double value = std::sin(5 * phase) + 0.3 * std::sin(17 * phase);
    sample.values.push_back(static_cast<int16_t>(std::lround(wave8_amplitude * value / 1.3)));
  }
  sample.loop_type = xm_loop_pingpong;
  sample.loop_start = 100;
  sample.loop_length = wave8_values - 100;
  sample.volume = 48;
  sample.relative_note = relative_up;
  return sample;
}

// The note, instrument and volume column every channel plays at one place of the dense
// modules: notes and volumes walk their ranges, out of step between channels.
NoteCell dense_note(int order, int row, int channel) {
  const int step = (order * dense_rows + row) * note_stride + channel * channel_offset;
  const uint8_t note = static_cast<uint8_t>(note_low + step % note_span);
  const uint8_t volume =
      static_cast<uint8_t>(volume_column_set + volume_low + (step / 3) % volume_span);
  const uint8_t instrument = static_cast<uint8_t>(1 + channel % 2);
  return NoteCell{note, instrument, volume, 0, 0};
}

}  // namespace

std::vector<uint8_t> dense_module(uint16_t channels) {
  XmModule module;
  module.name = "dense bench";
  module.channels = channels;
  module.speed = dense_speed;
  module.bpm = dense_bpm;
  for (int order = 0; order < dense_orders; ++order) {
    module.orders.push_back(static_cast<uint8_t>(order));
    XmPattern pattern = xm_pattern_make(dense_rows, channels);
    for (int row = 0; row < dense_rows; ++row) {
      for (int channel = 0; channel < channels; ++channel) {
        xm_cell(&pattern, row, channel) = dense_note(order, row, channel);
      }
    }
    module.patterns.push_back(pattern);
  }
  XmInstrument forward;
  forward.name = "forward 16-bit";
  forward.samples.push_back(dense_wave16());
  module.instruments.push_back(forward);
  XmInstrument pingpong;
  pingpong.name = "ping-pong 8-bit";
  pingpong.samples.push_back(dense_wave8());
  module.instruments.push_back(pingpong);
  return xm_write(&module);
}

namespace {

// The effects variant's instruments: the plain ones' samples with envelopes, fadeout and
// auto-vibrato.
XmInstrument dense_moving(const char* name, const XmSample& sample) {
  constexpr uint16_t fadeout = 0x0200;  // the file's value: 128 ticks to silence
  XmInstrument instrument;
  instrument.name = name;
  instrument.samples.push_back(sample);
  instrument.volume.points = {{0, 64}, {6, 40}, {14, 56}, {24, 48}, {60, 20}};
  instrument.volume.sustain = 3;
  instrument.volume.loop_start = 1;
  instrument.volume.loop_end = 2;
  instrument.volume.type = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
  instrument.pan.points = {{0, 16}, {10, 48}, {20, 24}, {30, 40}};
  instrument.pan.loop_start = 0;
  instrument.pan.loop_end = 3;
  instrument.pan.type = ENVELOPE_ON | ENVELOPE_LOOP;
  instrument.fadeout = fadeout;
  instrument.vibrato_type = 0;  // sine
  instrument.vibrato_sweep = 0x10;
  instrument.vibrato_depth = 0x06;
  instrument.vibrato_rate = 0x14;
  return instrument;
}

}  // namespace

std::vector<uint8_t> dense_module_effects(uint16_t channels) {
  // The file's effect numbers and volume column commands the rows cycle through.
  constexpr int cycle_rows = 8;  // note, vibrato, porta, porta, slides, vibrato, porta, key-off

  XmModule module;
  module.name = "dense effects bench";
  module.channels = channels;
  module.speed = dense_speed;
  module.bpm = dense_bpm;
  for (int order = 0; order < dense_orders; ++order) {
    module.orders.push_back(static_cast<uint8_t>(order));
    XmPattern pattern = xm_pattern_make(dense_rows, channels);
    for (int row = 0; row < dense_rows; ++row) {
      for (int channel = 0; channel < channels; ++channel) {
        const NoteCell played = dense_note(order, row, channel);
        const uint8_t note = played.note;
        const uint8_t instrument = played.instrument;
        const uint8_t volume = played.volume;
        // The channels run through the cycle out of step with each other.
        NoteCell cell{};
        switch ((row + channel) % cycle_rows) {
          case 0:
            cell = NoteCell{note, instrument, volume, xm_fx_vibrato, 0x36};
            break;
          case 1:
            cell = NoteCell{0, 0, xm_column_byte(xm_vc_slide_down, 1), xm_fx_vibrato, 0};
            break;
          case 2:
            cell = NoteCell{note, 0, 0, xm_fx_tone_porta, 0x18};
            break;
          case 3:
            cell = NoteCell{0, 0, xm_column_byte(xm_vc_pan_right, 2), xm_fx_tone_porta, 0};
            break;
          case 4:
            cell = NoteCell{0, 0, xm_column_byte(xm_vc_slide_up, 2), xm_fx_pan_slide, 0x20};
            break;
          case 5:
            cell = NoteCell{0, 0, 0, xm_fx_vibrato, 0x58};
            break;
          case 6:
            cell = NoteCell{note, 0, 0, xm_fx_tone_porta, 0x10};
            break;
          default:
            cell = NoteCell{xm_note_key_off, 0, 0, xm_fx_volume_slide, 0x01};
            break;
        }
        xm_cell(&pattern, row, channel) = cell;
      }
    }
    module.patterns.push_back(pattern);
  }
  module.instruments.push_back(dense_moving("moving 16-bit", dense_wave16()));
  module.instruments.push_back(dense_moving("moving 8-bit", dense_wave8()));
  return xm_write(&module);
}

std::vector<uint8_t> dense_module_s3m(uint16_t channels) {
  S3mModule module;
  module.name = "dense s3m";
  module.orders.clear();
  module.speed = static_cast<uint8_t>(dense_speed);
  module.tempo = static_cast<uint8_t>(dense_bpm);
  module.channel_settings.clear();
  for (uint16_t c = 0; c < channels; ++c) {
    // Left and right channels alternate, as Scream Tracker 3 lays out 16 and 32 of them.
    module.channel_settings.push_back(static_cast<uint8_t>((c % 2 == 0 ? 0 : 8) + (c / 2) % 8));
  }
  for (int order = 0; order < dense_orders; ++order) {
    module.orders.push_back(static_cast<uint8_t>(order));
    S3mPattern pattern = s3m_pattern_make(channels);
    for (int row = 0; row < dense_rows; ++row) {
      for (int channel = 0; channel < channels; ++channel) {
        const NoteCell xm = dense_note(order, row, channel);
        // XM note 37 (C-3) is S3M's C-4 an octave up, as the XM modules' relative note plays it.
        const int index = xm.note - 1;
        S3mCell& cell = s3m_cell(&pattern, row, channel);
        cell.note = s3m_file_note(index / 12 + 1, index % 12);
        cell.instrument = xm.instrument;
        cell.volume = static_cast<uint8_t>(xm.volume - volume_column_set);
        // Every other row a continuous effect: vibrato, a volume slide, a slide up or down.
        static constexpr uint8_t effects[] = {s3m_fx_vibrato, s3m_fx_volume_slide,
                                              s3m_fx_porta_up, s3m_fx_porta_down};
        static constexpr uint8_t params[] = {0x46, 0x01, 0x02, 0x02};
        if (row % 2 == 1) {
          const int which = (row / 2 + channel) % 4;
          cell.command = effects[which];
          cell.param = params[which];
        }
      }
    }
    module.patterns.push_back(pattern);
  }
  const XmSample wave16 = dense_wave16();
  const XmSample wave8 = dense_wave8();
  S3mInstrumentDescription first;
  first.values = wave16.values;
  first.wide = true;
  first.loop = true;
  first.loop_end = static_cast<uint32_t>(wave16.values.size());
  first.volume = wave16.volume;
  S3mInstrumentDescription second;
  second.values = wave8.values;
  for (int16_t& value : second.values) value = static_cast<int16_t>(value * 256);
  second.loop = true;
  second.loop_start = wave8.loop_start;
  second.loop_end = static_cast<uint32_t>(wave8.values.size());
  second.volume = wave8.volume;
  module.instruments = {first, second};
  return s3m_write(module);
}
