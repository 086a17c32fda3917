// Dense benchmark MODs: a new note on every row of every channel, and the variant whose
// channels keep ProTracker's effects moving.
#include "bench/dense_mod.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "tools/mod_writer.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int long_values = 8192;  // a long looped 8-bit wave
constexpr int short_values = 1024;
constexpr int short_loop_start_words = 128;
constexpr double amplitude = 90.0;
constexpr int note_span = 36;  // ProTracker's three octaves
constexpr int volume_low = 24;
constexpr int volume_span = 40;
constexpr int note_stride = 7;  // the note walk, out of step between channels
constexpr int channel_offset = 5;
constexpr int effect_kinds = 8;  // the effects variant's cycle of rows
constexpr uint16_t channels_protracker = 4;

// Builds a sine plus its third harmonic at 0.4 and loops it from the given start to the end. The
// value count must be even, since MOD loops are counted in words of two values.
ModSample dense_wave(int values, int harmonic, uint16_t loop_start_words) {
  ModSample sample;
  for (int i = 0; i < values; ++i) {
    const double phase = two_pi * i / values;
    const double value = std::sin(harmonic * phase) + 0.4 * std::sin(3 * harmonic * phase);
    // The two sines together stay within 1 + 0.4, so dividing by 1.4 holds the result to -90..90,
    // inside int8_t.
    sample.values.push_back(static_cast<int8_t>(std::lround(amplitude * value / 1.4)));
  }
  sample.loop_start_words = loop_start_words;
  // The short wave gives 1024 / 2 - 128 = 384 words, so its loop covers values 256 to 1023.
  sample.loop_length_words = static_cast<uint16_t>(values / 2 - loop_start_words);
  sample.volume = 48;
  return sample;
}

// A MOD tag is exactly four characters, so the channel count decides the form: 8 gives 8CHN, 16
// gives 16CH.
std::string dense_tag(uint16_t channels) {
  if (channels == channels_protracker) return "M.K.";
  char tag[8];
  if (channels < 10) {
    std::snprintf(tag, sizeof tag, "%uCHN", static_cast<unsigned>(channels));
  } else {
    std::snprintf(tag, sizeof tag, "%02uCH", static_cast<unsigned>(channels));
  }
  return tag;
}

// The note index (0..35) every channel plays at one place.
int dense_index(int order, int row, int channel) {
  // The stride 7 shares no factor with 36, so a channel passes through all 36 notes before one
  // repeats. Row 1 of channel 2 in order 0 gives 7 + 10 = 17.
  return ((order * mod_writer_rows + row) * note_stride + channel * channel_offset) % note_span;
}

ModModule dense_base(uint16_t channels, bool effects) {
  ModModule module;
  module.title = effects ? "dense effects bench" : "dense bench";
  module.tag = dense_tag(channels);
  module.samples = {dense_wave(long_values, 16, 0),
                    dense_wave(short_values, 4, short_loop_start_words)};
  for (int order = 0; order < dense_mod_orders; ++order) {
    module.orders.push_back(static_cast<uint8_t>(order));
    ModPattern pattern = mod_pattern_make(channels);
    for (int row = 0; row < mod_writer_rows; ++row) {
      for (int channel = 0; channel < channels; ++channel) {
        const int index = dense_index(order, row, channel);
        const int step = (order * mod_writer_rows + row) * note_stride + channel * channel_offset;
        // Channels alternate between samples 1 and 2, counted from 1 in the order of
        // module.samples. The volume stays in 24..63, below the format's maximum of 64; step 17
        // gives 24 + 5 = 29.
        ModCell cell{mod_period(index), static_cast<uint8_t>(1 + channel % 2), mod_fx_set_volume,
                     static_cast<uint8_t>(volume_low + (step / 3) % volume_span)};
        if (effects) {
          // A cell holds one effect, so these cases replace the volume command set above; only the
          // default row keeps it.
          switch ((row + channel) % effect_kinds) {
            case 0:
              cell.effect = mod_fx_sample_offset;
              cell.param = 0x04;
              break;
            case 1:
              cell = ModCell{0, 0, mod_fx_vibrato, 0x46};
              break;
            case 2:
              // The slide aims at the walk's next note. On the last row, row + 1 is 64, which
              // yields the same index as row 0 of the next order, so no wrap is needed.
              cell = ModCell{mod_period(dense_index(order, row + 1, channel)), 0, mod_fx_tone_porta,
                             0x10};
              break;
            case 3:
              cell = ModCell{0, 0, mod_fx_arpeggio, 0x37};
              break;
            case 4:
              cell = ModCell{0, 0, mod_fx_volume_slide, 0x02};
              break;
            case 5:
              cell = ModCell{0, 0, mod_fx_tremolo, 0x38};
              break;
            case 6:
              // Picks the sample the channel's notes do not use: channel 0 names sample 2 here.
              cell = ModCell{0, static_cast<uint8_t>(1 + (channel + 1) % 2), mod_fx_volume_slide,
                             0x01};
              break;
            default:
              break;
          }
        }
        mod_cell(&pattern, row, channel) = cell;
      }
    }
    module.patterns.push_back(pattern);
  }
  return module;
}

}  // namespace

std::vector<uint8_t> dense_mod(uint16_t channels) {
  const ModModule module = dense_base(channels, false);
  return mod_write(&module);
}

std::vector<uint8_t> dense_mod_effects(uint16_t channels) {
  const ModModule module = dense_base(channels, true);
  return mod_write(&module);
}
