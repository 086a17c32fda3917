// Whole-song fixtures built with the XM writer.
#include "support/module_fixtures.h"

#include <cmath>

#include "music/xm_effects.h"
#include "tools/xm_writer.h"

namespace {

// Turns a walk of patterns, orders and tempi into the bytes of an XM module. The two ready-made
// fixtures only fill in a walk and hand it to the general builder, which adds the notes, the tempo
// effects and the single looping instrument.
constexpr int sample_values = 64;
constexpr double sample_amplitude = 12000.0;
constexpr double two_pi = 6.283185307179586;
constexpr uint8_t note_c4 = 49;
constexpr uint8_t scale[4] = {0, 4, 7, 12};  // semitones above C-4 row by row
// Order 24 lasts about 20 blocks, so that a status loop held up by a busy machine still
// sees it in a snapshot.
constexpr uint16_t order_24_rows = 16;
constexpr int tempo_channel = 3;  // the channel that carries the tempo effects

}  // namespace

std::vector<uint8_t> fixture_module(const FixtureWalk& walk) {
  XmModule module;
  module.channels = walk.channels;
  module.orders = walk.orders;
  module.restart = walk.restart;
  module.speed = walk.speed;
  module.bpm = walk.bpm;
  for (uint16_t rows : walk.pattern_rows) {
    XmPattern pattern = xm_pattern_make(rows, walk.channels);
    for (int row = 0; row < rows; ++row) {
      // Row 5 takes scale[1] = 4, so its note is 49 + 4 = 53.
      xm_cell(&pattern, row, 0) =
          NoteCell{static_cast<uint8_t>(note_c4 + scale[row % 4]), 1, 0, 0, 0};
      if (row % 2 == 0) xm_cell(&pattern, row, 1) = NoteCell{note_c4 - 12, 1, 0x30, 0, 0};
    }
    // The patterns already stored give this one's number, so it must be read before the push
    // below. A tempo list shorter than the patterns leaves the later ones without an effect.
    const size_t index = module.patterns.size();
    if (index < walk.pattern_tempo.size() && walk.pattern_tempo[index] != 0 && rows > 0) {
      xm_cell(&pattern, 0, tempo_channel) =
          NoteCell{0, 0, 0, xm_fx_speed_tempo, walk.pattern_tempo[index]};
    }
    module.patterns.push_back(pattern);
  }
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < sample_values; ++i) {
    // One full sine period fills the 64 values, so the loop joins without a step: value 16 is the
    // 12000 peak, and the value after 63 would be value 0 again.
    sample.values.push_back(
        static_cast<int16_t>(std::lround(sample_amplitude * std::sin(two_pi * i / sample_values))));
  }
  sample.loop_type = xm_loop_forward;
  sample.loop_start = 0;
  sample.loop_length = sample_values;
  sample.volume = 48;
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

std::vector<uint8_t> fixture_reaches_order_24() {
  FixtureWalk walk;
  walk.pattern_rows = {2, 2, order_24_rows};
  // The default walk already holds one order, which would shift the long pattern from order 24 to
  // 25.
  walk.orders.clear();
  for (int order = 0; order < 24; ++order) walk.orders.push_back(static_cast<uint8_t>(order % 2));
  walk.orders.push_back(2);  // order 24
  walk.orders.push_back(0);  // order 25
  walk.speed = 3;
  walk.bpm = 125;
  return fixture_module(walk);
}

std::vector<uint8_t> fixture_tempo_walk() {
  FixtureWalk walk;
  walk.pattern_rows = {tempo_walk_rows, tempo_walk_rows, tempo_walk_rows, tempo_walk_rows};
  walk.orders = {0, 1, 2, 3};
  walk.speed = tempo_walk_speed;
  walk.bpm = tempo_walk_tempi[0];
  // Pattern 0 carries no effect because the header's tempo already applies there.
  walk.pattern_tempo = {0, tempo_walk_tempi[1], tempo_walk_tempi[2], tempo_walk_tempi[3]};
  return fixture_module(walk);
}
