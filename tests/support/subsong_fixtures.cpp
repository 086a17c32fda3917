// The subsong fixtures: order lists with self-jumps, jumps between orders and a jump back
// past an earlier subsong's start, written with the XM writer.
#include "support/subsong_fixtures.h"

#include "music/xm_effects.h"
#include "tools/xm_writer.h"

namespace {

constexpr uint16_t fixture_rows = 4;
constexpr uint8_t note_c4 = 49;
constexpr uint8_t no_jump = 0xFF;
constexpr uint16_t wide_channels = 33;

// A pattern of 4 rows with a note on each; `jump_to` (an order) on its last row unless
// no_jump.
XmPattern fixture_pattern(uint16_t channels, uint8_t jump_to) {
  XmPattern pattern = xm_pattern_make(fixture_rows, channels);
  for (int row = 0; row < fixture_rows; ++row) {
    xm_cell(&pattern, row, 0) = NoteCell{static_cast<uint8_t>(note_c4 + row), 1, 0, 0, 0};
  }
  if (jump_to != no_jump) {
    xm_cell(&pattern, fixture_rows - 1, 1) = NoteCell{0, 0, 0, xm_fx_position_jump, jump_to};
  }
  return pattern;
}

}  // namespace

std::vector<uint8_t> subsong_fixture(SubsongFixture fixture) {
  XmModule module;
  module.tracker = "FastTracker v2.00";
  module.channels = fixture == SubsongFixture::wide ? wide_channels : 2;
  module.speed = 6;
  module.bpm = 125;
  std::vector<uint8_t> jumps;  // per order (order i plays pattern i)
  switch (fixture) {
    case SubsongFixture::one:
    case SubsongFixture::wide:
      jumps = {no_jump, no_jump, no_jump};
      break;
    case SubsongFixture::two:
      jumps = {0, no_jump, no_jump};
      break;
    case SubsongFixture::three:
      jumps = {0, 1, no_jump, 2};
      break;
    case SubsongFixture::jump_back:
      jumps = {0, no_jump, no_jump, 0};
      break;
  }
  for (size_t order = 0; order < jumps.size(); ++order) {
    module.orders.push_back(static_cast<uint8_t>(order));
    module.patterns.push_back(fixture_pattern(module.channels, jumps[order]));
  }
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < 32; ++i) sample.values.push_back(static_cast<int16_t>((i % 16 - 8) * 2000));
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 32;
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}
