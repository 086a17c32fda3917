// Dense benchmark modules: a new note on every row of every channel.
#include "bench/dense_module.h"

#include <cmath>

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
constexpr uint8_t volume_column_set = 0x10;  // 0x10..0x50: set volume 0..64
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
        const int step = (order * dense_rows + row) * note_stride + channel * channel_offset;
        const uint8_t note = static_cast<uint8_t>(note_low + step % note_span);
        const uint8_t volume =
            static_cast<uint8_t>(volume_column_set + volume_low + (step / 3) % volume_span);
        const uint8_t instrument = static_cast<uint8_t>(1 + channel % 2);
        xm_cell(&pattern, row, channel) = NoteCell{note, instrument, volume, 0, 0};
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
