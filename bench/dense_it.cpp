// The dense IT benchmark module (bench/dense_it.h): two instruments whose notes continue
// behind new ones, a 16-bit forward loop and an 8-bit ping-pong loop, envelopes on volume,
// pan and pitch (the second instrument's pitch envelope sweeping its filter).
#include "bench/dense_it.h"

#include <cmath>

#include "bench/dense_module.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "tools/it_writer.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int wave16_values = 4096;
constexpr int wave8_values = 1000;
constexpr int wave8_loop_start = 100;
constexpr double wave16_amplitude = 9000.0;
constexpr double wave8_amplitude = 90.0;
constexpr uint32_t c5_speed = 8363 * 2;  // an octave up: steps of about 0.4 to 3 values
constexpr uint8_t sample_volume = 48;
constexpr int8_t note_low = 36;  // the file's C-3
constexpr int note_span = 36;
constexpr int volume_low = 24;  // the volume column's range
constexpr int volume_span = 40;
constexpr int note_stride = 7;  // the scramble of dense_module's walk
constexpr int channel_offset = 5;
constexpr uint8_t filter_apply = 0x80;     // an instrument's cutoff and resonance "apply" bit
constexpr uint8_t filter_cutoff = 90;      // 0..127
constexpr uint8_t filter_resonance = 40;   // 0..127
constexpr uint16_t fadeout = 256;          // per tick from 1024, after a key-off

ItSampleText wave16() {
  ItSampleText sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < wave16_values; ++i) {
    const double phase = two_pi * i / wave16_values;
    const double value =
        std::sin(8 * phase) + 0.5 * std::sin(24 * phase) + 0.25 * std::sin(56 * phase);
    sample.values.push_back(static_cast<int16_t>(std::lround(wave16_amplitude * value / 1.75)));
  }
  sample.loop = true;
  sample.loop_end = wave16_values;
  sample.volume = sample_volume;
  sample.c5_speed = c5_speed;
  return sample;
}

ItSampleText wave8() {
  ItSampleText sample;
  for (int i = 0; i < wave8_values; ++i) {
    const double phase = two_pi * i / wave8_values;
    const double value = std::sin(5 * phase) + 0.3 * std::sin(17 * phase);
    sample.values.push_back(static_cast<int16_t>(std::lround(wave8_amplitude * value / 1.3)));
  }
  sample.loop = true;
  sample.pingpong = true;
  sample.loop_start = wave8_loop_start;
  sample.loop_end = wave8_values;
  sample.volume = sample_volume;
  sample.c5_speed = c5_speed;
  return sample;
}

// Notes that continue behind the next and fall silent over dense_it_note_ticks; a looping
// pan swing and a pitch (or filter) envelope that keep every voice's values moving.
ItInstrumentText instrument(uint8_t sample, bool filtered) {
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, sample);
  instrument.nna = it_nna_continue;
  instrument.fadeout = fadeout;
  instrument.volume.flags = IT_ENV_ON;
  instrument.volume.nodes = {{64, 0}, {40, 6}, {24, 12}, {0, dense_it_note_ticks}};
  instrument.pan_envelope.flags = IT_ENV_ON | IT_ENV_LOOP;
  instrument.pan_envelope.nodes = {{-16, 0}, {16, 9}, {-16, 18}};
  instrument.pan_envelope.loop_start = 0;
  instrument.pan_envelope.loop_end = 2;
  instrument.pitch.flags = IT_ENV_ON | IT_ENV_LOOP | (filtered ? IT_ENV_FILTER : 0);
  instrument.pitch.nodes = {{0, 0}, {filtered ? int8_t{-24} : int8_t{2}, 5}, {0, 10}};
  instrument.pitch.loop_start = 0;
  instrument.pitch.loop_end = 2;
  if (filtered) {
    instrument.cutoff = filter_apply | filter_cutoff;
    instrument.resonance = filter_apply | filter_resonance;
  }
  return instrument;
}

}  // namespace

std::vector<uint8_t> dense_it_module(uint16_t channels, bool filtered) {
  ItModule module;
  module.flags = IT_FLAG_STEREO | IT_FLAG_INSTRUMENTS | IT_FLAG_LINEAR;
  module.speed = static_cast<uint8_t>(dense_speed);
  module.tempo = static_cast<uint8_t>(dense_bpm);
  for (int c = 0; c < it_writer_channels; ++c)
    module.channel_pan[c] = static_cast<uint8_t>(c % 2 ? 48 : 16);
  module.samples = {wave16(), wave8()};
  module.instruments = {instrument(1, false), instrument(2, filtered)};
  for (int order = 0; order < dense_orders; ++order) {
    ItPattern pattern = it_pattern_make(dense_rows);
    for (int row = 0; row < dense_rows; ++row) {
      for (int channel = 0; channel < channels; ++channel) {
        const int step = (order * dense_rows + row) * note_stride + channel * channel_offset;
        ItCell cell;
        cell.note = static_cast<int16_t>(note_low + step % note_span);
        cell.instrument = static_cast<uint8_t>(1 + channel % 2);
        cell.volume = static_cast<int16_t>(volume_low + step % volume_span);
        it_cell(&pattern, row, channel) = cell;
      }
    }
    module.patterns.push_back(pattern);
    module.orders.push_back(static_cast<uint8_t>(order));
  }
  return it_write(&module);
}
