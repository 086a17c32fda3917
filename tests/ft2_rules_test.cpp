// The ft2 replay rules, behaviour by behaviour, on small modules built with the XM writer:
// the clock's walk (breaks, jumps, loops, delays, the song's end), volumes (slides,
// envelopes with sustain, loop and key-off, fadeout, cuts, tremor, global volume), pitches
// (portamento, tone portamento, vibrato, arpeggio), sample offsets, pans and the edge rows.
// The expected values are worked out by hand from the format's arithmetic; the clock's
// sequences were checked once against libopenmpt.  Drives the rules tick by tick on the
// test's own engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/xm_writer.h"

namespace {

constexpr uint8_t c4 = 49;              // the cell's C-4
constexpr int32_t c4_period = 4608;     // its linear period (7680 - 64 x 48)
constexpr int32_t semitone = 64;        // linear period units
constexpr int32_t full_volume = 65536;  // final volume at volume 64, no envelope, no fade

NoteCell cell(uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect, uint8_t param) {
  return NoteCell{note, instrument, volume, effect, param};
}

// Two channels, one instrument with a looping 16-bit square wave, patterns of `rows` rows.
XmModule ft2_module(int patterns, uint16_t rows, std::vector<uint8_t> orders, uint16_t speed = 2) {
  XmModule module;
  module.tracker = "FastTracker v2.00";
  module.channels = 2;
  module.speed = speed;
  module.orders = std::move(orders);
  for (int p = 0; p < patterns; ++p) module.patterns.push_back(xm_pattern_make(rows, 2));
  XmInstrument instrument;
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < 64; ++i) sample.values.push_back(i < 32 ? 8000 : -8000);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 64;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return module;
}

class Ft2Rules : public ::testing::Test {
 protected:
  // Loads the module and starts it under the ft2 rules on the fixture's engine.
  Song* start(const XmModule& module) {
    image_ = xm_write(&module);
    song_ = test_load(image_);
    EXPECT_TRUE(song_ != nullptr);
    if (!song_) return nullptr;
    rules_ = replay_rules_named("ft2");
    EXPECT_NE(rules_, nullptr);
    engine_set_rate(engine_, 44100);
    EXPECT_EQ(song_start_rules(engine_, song_.get(), rules_), 1);
    return song_.get();
  }
  // The ft2 rules' channels in the engine.
  Ft2Channel* channels() { return ft2_state(engine_)->ft2_channels; }
  // "order:row" at each of the next `count` row starts (a repeat of a delayed row counts).
  std::vector<std::string> row_starts(int count) {
    std::vector<std::string> starts;
    for (int ticks = 0; ticks < 100000 && static_cast<int>(starts.size()) < count; ++ticks) {
      const bool row_start = engine_->clock.tick == 0;
      rules_->tick(engine_);
      if (row_start) {
        starts.push_back(std::to_string(engine_->clock.order) + ":" +
                         std::to_string(engine_->clock.row));
      }
    }
    return starts;
  }
  // A value of channel 0 after each of the next `count` ticks.
  template <typename Read>
  std::vector<int32_t> trace(int count, Read read) {
    std::vector<int32_t> values;
    for (int t = 0; t < count; ++t) {
      rules_->tick(engine_);
      values.push_back(read(channels()[0]));
    }
    return values;
  }
  std::vector<int32_t> volumes(int count) {
    return trace(count, [](const Ft2Channel& c) { return c.final_volume; });
  }
  std::vector<int32_t> periods(int count) {
    return trace(count, [](const Ft2Channel& c) { return c.final_period; });
  }

  std::vector<uint8_t> image_;
  // The song outlives the engine that plays it (the engine holds it until it is freed).
  SongHandle song_;
  EngineHandle engine_handle_ = test_engine_make();
  Engine* engine_ = engine_handle_.get();
  const ReplayRules* rules_ = nullptr;
};

// ---- The clock ----

struct ClockCase {
  const char* name;
  int patterns;
  std::vector<uint8_t> orders;
  uint16_t restart;
  std::vector<std::pair<int, NoteCell>> cells;  // (row, cell) of pattern 0, channel 0/1 by row
  std::vector<int> channels;                    // the channel of each cell
  std::vector<std::string> expected;
};

TEST_F(Ft2Rules, TheClockWalksBreaksJumpsLoopsAndDelaysAsFastTracker2) {
  const ClockCase cases[] = {
      {"break to the decimal row of the next order",
       2,
       {0, 1},
       0,
       {{1, cell(0, 0, 0, xm_fx_pattern_break, 0x02)}},
       {0},
       {"0:0", "0:1", "1:2", "1:3", "0:0"}},
      {"a break past row 63 goes to row 0",
       2,
       {0, 1},
       0,
       {{0, cell(0, 0, 0, xm_fx_pattern_break, 0x70)}},
       {0},
       {"0:0", "1:0", "1:1"}},
      {"jump to an order",
       3,
       {0, 1, 2},
       0,
       {{0, cell(0, 0, 0, xm_fx_position_jump, 2)}},
       {0},
       {"0:0", "2:0", "2:1", "2:2", "2:3", "0:0"}},
      {"a break before a jump on one row: the jump's order at row 0",
       3,
       {0, 1, 2},
       0,
       {{0, cell(0, 0, 0, xm_fx_pattern_break, 0x03)}, {0, cell(0, 0, 0, xm_fx_position_jump, 2)}},
       {0, 1},
       {"0:0", "2:0", "2:1"}},
      {"a jump before a break on one row: the jump's order at the break row",
       3,
       {0, 1, 2},
       0,
       {{0, cell(0, 0, 0, xm_fx_position_jump, 2)}, {0, cell(0, 0, 0, xm_fx_pattern_break, 0x01)}},
       {0, 1},
       {"0:0", "2:1", "2:2"}},
      {"a pattern loop plays its rows x + 1 times",
       2,
       {0, 1},
       0,
       {{1, cell(0, 0, 0, xm_fx_extended, 0x60)}, {2, cell(0, 0, 0, xm_fx_extended, 0x62)}},
       {0, 0},
       {"0:0", "0:1", "0:2", "0:1", "0:2", "0:1", "0:2", "0:3", "1:1"}},
      {"a pattern delay plays its row x + 1 times",
       1,
       {0},
       0,
       {{1, cell(0, 0, 0, xm_fx_extended, 0xE2)}},
       {0},
       {"0:0", "0:1", "0:1", "0:1", "0:2"}},
      {"the end of the song goes to the restart position",
       2,
       {0, 1},
       1,
       {},
       {},
       {"0:0", "0:1", "0:2", "0:3", "1:0", "1:1", "1:2", "1:3", "1:0"}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(c.patterns, 4, c.orders);
    module.restart = c.restart;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      xm_cell(&module.patterns[0], c.cells[i].first, c.channels[i]) = c.cells[i].second;
    }
    ASSERT_NE(start(module), nullptr);
    EXPECT_EQ(row_starts(static_cast<int>(c.expected.size())), c.expected);
  }
}

TEST_F(Ft2Rules, TheSongEndsAtTheFirstRowStartedTwiceOutsideALoop) {
  struct EndCase {
    const char* name;
    std::vector<std::pair<int, NoteCell>> cells;
    int rows_to_end;  // row starts up to and including the one that counts the end
  };
  const EndCase cases[] = {
      // 0:0..0:3, 1:0..1:3, then 0:0 again.
      {"at the wrap to the restart position", {}, 9},
      // 0:0, 0:1, then the jump back to order 0 starts 0:0 again.
      {"at a backward jump", {{1, cell(0, 0, 0, xm_fx_position_jump, 0)}}, 3},
      // The loop's repeats do not end the song: 0:0 0:1 0:2 0:1 0:2 0:3, then order 1 from
      // the loop's row (FastTracker 2 keeps it as the next pattern's first row), 1:1..1:3,
      // and 0:0.
      {"not inside a pattern loop",
       {{1, cell(0, 0, 0, xm_fx_extended, 0x60)}, {2, cell(0, 0, 0, xm_fx_extended, 0x61)}},
       10},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(2, 4, {0, 1});
    for (const auto& [row, value] : c.cells) xm_cell(&module.patterns[0], row, 0) = value;
    ASSERT_NE(start(module), nullptr);
    (void)row_starts(c.rows_to_end - 1);
    EXPECT_EQ(rules_->end_count(engine_), 0u);
    (void)row_starts(1);
    EXPECT_EQ(rules_->end_count(engine_), 1u);
    // The record starts over at each end: the next pass ends once more, not at every row.
    (void)row_starts(1);
    EXPECT_EQ(rules_->end_count(engine_), 1u);
  }
}

TEST_F(Ft2Rules, AFrontEndJumpGoesToRowZeroOfItsOrderAtTheNextRowStartAndIsNoEnd) {
  ASSERT_NE(start(ft2_module(3, 4, {0, 1, 2})), nullptr);
  EXPECT_EQ(row_starts(2), (std::vector<std::string>{"0:0", "0:1"}));
  rules_->jump(engine_, 2);
  rules_->jump(engine_, 3);  // past the song: ignored
  EXPECT_EQ(row_starts(2), (std::vector<std::string>{"2:0", "2:1"}));
  // Back to an order already played: the record starts over, so no end is counted.
  rules_->jump(engine_, 0);
  EXPECT_EQ(row_starts(3), (std::vector<std::string>{"0:0", "0:1", "0:2"}));
  EXPECT_EQ(rules_->end_count(engine_), 0u);
}

TEST_F(Ft2Rules, SpeedAndTempoComeFromF) {
  XmModule module = ft2_module(1, 4, {0});
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_speed_tempo, 3);
  xm_cell(&module.patterns[0], 1, 0) = cell(0, 0, 0, xm_fx_speed_tempo, 150);
  ASSERT_NE(start(module), nullptr);
  rules_->tick(engine_);
  EXPECT_EQ(engine_->clock.speed, 3);
  rules_->tick(engine_);
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 1
  EXPECT_EQ(engine_->clock.bpm, 150);
  EXPECT_EQ(engine_->clock.speed, 3);
  const EngineHandle reference = test_engine_make(44100);
  song_set_tempo(reference.get(), 150);  // the tick length both rule sets share
  EXPECT_EQ(engine_->clock.frames_per_tick, reference->clock.frames_per_tick);
}

// ---- Volumes ----

struct VolumeCase {
  const char* name;
  NoteCell first;                 // row 0
  NoteCell second;                // row 1
  XmEnvelope envelope;            // the instrument's volume envelope
  uint16_t fadeout;               // the file's value
  std::vector<int32_t> expected;  // final volume after each tick (speed 3)
};

XmEnvelope envelope_of(std::vector<EnvelopePoint> points, uint8_t type, uint8_t sustain = 0,
                       uint8_t loop_start = 0, uint8_t loop_end = 0) {
  XmEnvelope envelope;
  envelope.points = std::move(points);
  envelope.type = type;
  envelope.sustain = sustain;
  envelope.loop_start = loop_start;
  envelope.loop_end = loop_end;
  return envelope;
}

TEST_F(Ft2Rules, FinalVolumeFollowsSlidesEnvelopesFadeoutAndCuts) {
  constexpr int32_t v = full_volume / 64;  // one step of volume
  const NoteCell none = cell(0, 0, 0, 0, 0);
  const VolumeCase cases[] = {
      {"volume column sets the volume",
       cell(c4, 1, 0x30, 0, 0),
       none,
       {},
       0,
       {32 * v, 32 * v, 32 * v, 32 * v}},
      {"A slides on the ticks after the first, up wins",
       cell(c4, 1, 0x30, xm_fx_volume_slide, 0x21),
       cell(0, 0, 0, xm_fx_volume_slide, 0),
       {},
       0,
       {32 * v, 34 * v, 36 * v, 36 * v, 38 * v, 40 * v}},
      {"EA and EB act once per row",
       cell(c4, 1, 0x30, xm_fx_extended, 0xA4),
       cell(0, 0, 0, xm_fx_extended, 0xB2),
       {},
       0,
       {36 * v, 36 * v, 36 * v, 34 * v, 34 * v, 34 * v}},
      {"EC cuts at its tick",
       cell(c4, 1, 0, xm_fx_extended, 0xC2),
       none,
       {},
       0,
       {64 * v, 64 * v, 0, 0}},
      {"K keys off at its tick; without an envelope that silences",
       cell(c4, 1, 0, 0, 0),
       cell(0, 0, 0, xm_fx_key_off, 1),
       {},
       0,
       {64 * v, 64 * v, 64 * v, 64 * v, 0, 0}},
      {"a key-off note silences an instrument without envelope",
       cell(c4, 1, 0, 0, 0),
       cell(xm_note_key_off, 0, 0, 0, 0),
       {},
       0,
       {64 * v, 64 * v, 64 * v, 0, 0, 0}},
      {"the envelope interpolates between its points",
       cell(c4, 1, 0, 0, 0),
       none,
       envelope_of({{0, 64}, {4, 0}}, ENVELOPE_ON),
       0,
       {64 * v, 48 * v, 32 * v, 16 * v, 0, 0}},
      {"the envelope holds at its sustain point until the key-off",
       cell(c4, 1, 0, 0, 0),
       cell(xm_note_key_off, 0, 0, 0, 0),
       envelope_of({{0, 64}, {2, 32}, {4, 0}}, ENVELOPE_ON | ENVELOPE_SUSTAIN, 1),
       0,
       {64 * v, 48 * v, 32 * v, 32 * v, 16 * v, 0}},
      {"the envelope loops from its loop end to its loop start",
       cell(c4, 1, 0, 0, 0),
       none,
       envelope_of({{0, 64}, {2, 0}}, ENVELOPE_ON | ENVELOPE_LOOP, 0, 0, 1),
       0,
       {64 * v, 32 * v, 64 * v, 32 * v, 64 * v, 32 * v}},
      // 32768 less 4096 per tick after the key-off: 7/8, 6/8, ... of the volume.
      {"the fadeout lowers the volume after the key-off",
       cell(c4, 1, 0, 0, 0),
       cell(xm_note_key_off, 0, 0, 0, 0),
       envelope_of({{0, 64}, {1, 64}}, ENVELOPE_ON),
       4096,
       {64 * v, 64 * v, 64 * v, 56 * v, 48 * v, 40 * v}},
      // The file's fadeout is a 16-bit step from 32768 (case 9): 0x8000 and above silence
      // at once, where the doubled value would have lost its top bit and faded slowly.
      {"a fadeout of 0x8000 silences a released note at once",
       cell(c4, 1, 0, 0, 0),
       cell(xm_note_key_off, 0, 0, 0, 0),
       envelope_of({{0, 64}, {1, 64}}, ENVELOPE_ON),
       0x8000,
       {64 * v, 64 * v, 64 * v, 0, 0, 0}},
      {"G sets and H slides the global volume",
       cell(c4, 1, 0, xm_fx_global_volume, 32),
       cell(0, 0, 0, xm_fx_global_volume_slide, 0x04),
       {},
       0,
       {32 * v, 32 * v, 32 * v, 32 * v, 28 * v, 24 * v}},
      // On for x + 1 ticks, off for y + 1: tick 0 plays, ticks 1-2 on, 3-4 off.
      {"tremor switches the volume on and off",
       cell(c4, 1, 0, xm_fx_tremor, 0x11),
       cell(0, 0, 0, xm_fx_tremor, 0),
       {},
       0,
       {64 * v, 64 * v, 64 * v, 64 * v, 0, 0}},
      // T01: on 1 tick, off 2.  Row 1's tick 0 falls in the off phase: the volume set
      // waits for the tremor's next on tick.
      {"an off tremor keeps the note silent through a volume set on tick 0",
       cell(c4, 1, 0, xm_fx_tremor, 0x01),
       cell(0, 0, 0x30, xm_fx_tremor, 0x01),
       {},
       0,
       {64 * v, 64 * v, 0, 0, 0, 32 * v}},
      {"a key-off with an instrument restarts the tremor's count",
       cell(c4, 1, 0, xm_fx_tremor, 0x01),
       cell(xm_note_key_off, 1, 0, xm_fx_tremor, 0x01),
       envelope_of({{0, 64}, {10, 64}}, ENVELOPE_ON),
       0,
       {64 * v, 64 * v, 0, 64 * v, 64 * v, 0}},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0}, 3);
    module.instruments[0].volume = c.envelope;
    module.instruments[0].fadeout = c.fadeout;
    xm_cell(&module.patterns[0], 0, 0) = c.first;
    xm_cell(&module.patterns[0], 1, 0) = c.second;
    ASSERT_NE(start(module), nullptr);
    EXPECT_EQ(volumes(static_cast<int>(c.expected.size())), c.expected);
  }
}

// E90 uses no memory: on a row without a note it restarts the last note once, on the row's
// first tick (case 2), and the repeats of a row a pattern delay holds do not restart it again.
TEST_F(Ft2Rules, E90RestartsTheLastNoteOnceOnTheRowsFirstTick) {
  XmModule module = ft2_module(1, 4, {0}, 3);
  module.instruments[0].volume = envelope_of({{0, 64}, {8, 0}}, ENVELOPE_ON);
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, 0, 0);
  xm_cell(&module.patterns[0], 1, 0) = cell(0, 0, 0, xm_fx_extended, 0x90);
  xm_cell(&module.patterns[0], 2, 0) = cell(0, 0, 0, xm_fx_extended, 0x90);
  xm_cell(&module.patterns[0], 2, 1) = cell(0, 0, 0, xm_fx_extended, 0xE1);  // row 2 twice
  ASSERT_NE(start(module), nullptr);
  std::vector<int32_t> restarts;  // 1 where the tick handed the sound over to a new start
  std::vector<int32_t> envelope;
  for (int t = 0; t < 12; ++t) {
    const Voice* before = channels()[0].voice;
    rules_->tick(engine_);
    restarts.push_back(channels()[0].voice != before ? 1 : 0);
    envelope.push_back(channels()[0].vol_env_value >> 8);
  }
  // Row 0 (ticks 0-2), row 1 (3-5), row 2 (6-8) and its repeat (9-11).
  EXPECT_EQ(restarts, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(envelope, (std::vector<int32_t>{64, 56, 48, 64, 56, 48, 64, 56, 48, 40, 32, 24}));
}

// E9x's retrigger after a key-off (case 12): the sample and the envelope start over while the
// key stays released and the fadeout runs on; an instrument number on the row presses the key
// again.
TEST_F(Ft2Rules, ARetriggerAfterAKeyOffKeepsTheKeyReleasedUnlessTheRowNamesAnInstrument) {
  for (const bool with_instrument : {false, true}) {
    SCOPED_TRACE(with_instrument ? "key-off with an instrument" : "key-off alone");
    XmModule module = ft2_module(1, 4, {0}, 3);
    module.instruments[0].volume = envelope_of({{0, 64}, {1, 64}}, ENVELOPE_ON);
    module.instruments[0].fadeout = 4096;
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, 0, 0);
    xm_cell(&module.patterns[0], 1, 0) =
        cell(xm_note_key_off, with_instrument ? 1 : 0, 0, xm_fx_extended, 0x92);
    ASSERT_NE(start(module), nullptr);
    for (int t = 0; t < 4; ++t) rules_->tick(engine_);  // row 1, tick 0: the key-off
    const Voice* released = channels()[0].voice;
    EXPECT_EQ(channels()[0].sustain_active, 0);
    rules_->tick(engine_);
    rules_->tick(engine_);  // tick 2: the retrigger
    EXPECT_NE(channels()[0].voice, released) << "the sample starts over";
    if (with_instrument) {
      EXPECT_EQ(channels()[0].sustain_active, 1);
      EXPECT_EQ(channels()[0].final_volume, full_volume);
    } else {
      EXPECT_EQ(channels()[0].sustain_active, 0);
      EXPECT_EQ(channels()[0].fadeout, 32768 - 3 * 4096);
      EXPECT_EQ(channels()[0].final_volume, full_volume / 8 * 5);
    }
  }
}

// ---- Pitches ----

struct PitchCase {
  const char* name;
  NoteCell first;
  NoteCell second;
  uint16_t speed;
  std::vector<int32_t> expected;  // final period after each tick
};

TEST_F(Ft2Rules, PeriodsFollowPortamentoVibratoAndArpeggio) {
  const int32_t p = c4_period;
  const NoteCell none = cell(0, 0, 0, 0, 0);
  const PitchCase cases[] = {
      {"1 slides up 4 units per step on the ticks after the first",
       cell(c4, 1, 0, xm_fx_porta_up, 2),
       cell(0, 0, 0, xm_fx_porta_up, 0),
       3,
       {p, p - 8, p - 16, p - 16, p - 24, p - 32}},
      {"2 slides down from its own memory",
       cell(c4, 1, 0, xm_fx_porta_down, 1),
       cell(0, 0, 0, xm_fx_porta_down, 0),
       2,
       {p, p + 4, p + 4, p + 8}},
      {"E1 and E2 slide once per row",
       cell(c4, 1, 0, xm_fx_extended, 0x13),
       cell(0, 0, 0, xm_fx_extended, 0x21),
       2,
       {p - 12, p - 12, p - 8, p - 8}},
      {"X1 and X2 slide by single units",
       cell(c4, 1, 0, xm_fx_extra_fine_porta, 0x13),
       cell(0, 0, 0, xm_fx_extra_fine_porta, 0x21),
       2,
       {p - 3, p - 3, p - 2, p - 2}},
      // Up a whole tone (128 units) at 0x10 x 4 = 64 units per tick: there on the second.
      {"3 slides to the note and stops there",
       cell(c4, 1, 0, 0, 0),
       cell(c4 + 2, 0, 0, xm_fx_tone_porta, 0x10),
       3,
       {p, p, p, p, p - 64, p - 2 * semitone}},
      // At speed 6 the ticks left in the row pick the note: 5 the second, 4 the first.
      {"0 plays the second note first at speed 6",
       cell(c4, 1, 0, xm_fx_arpeggio, 0x37),
       none,
       6,
       {p, p - 7 * semitone, p - 3 * semitone, p, p - 7 * semitone, p - 3 * semitone}},
      // Speed 4 x 4 = 16 per tick: positions 0, 16, 32; the half sine at 0, 4, 8 of 32 steps
      // is 0, 97, 180, times depth 8 / 32.
      {"4 moves the period down the half sine first",
       cell(c4, 1, 0, xm_fx_vibrato, 0x48),
       none,
       4,
       {p, p, p + 24, p + 45}},
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0}, c.speed);
    xm_cell(&module.patterns[0], 0, 0) = c.first;
    xm_cell(&module.patterns[0], 1, 0) = c.second;
    ASSERT_NE(start(module), nullptr);
    EXPECT_EQ(periods(static_cast<int>(c.expected.size())), c.expected);
  }
}

// FastTracker 2 looks an arpeggio's notes up in a table of 16 finetune steps a semitone that
// ends at real note 96 (case 1): a note at or past it, its finetune's step counted, plays
// note 96 untuned (linear period 1536), also the arpeggio's 0 offset from a base note above
// it, which itself plays as it is.
TEST_F(Ft2Rules, AnArpeggioStopsAtNote96Untuned) {
  struct ArpeggioCase {
    const char* name;
    int8_t finetune;
    int8_t relative_note;
    uint8_t note;                   // the cell's note
    uint8_t param;                  // the arpeggio
    std::vector<int32_t> expected;  // final period at ticks 0, 1 and 2 (speed 3)
  };
  // Linear period of real note n at finetune f: 7680 - 64 n - 4 (f >> 3).
  const ArpeggioCase cases[] = {
      {"past note 96, and the 0 offset above it", 64, 12, 88, 0x05, {1312, 1536, 1536}},
      {"note 96 at finetune +64 lies past the table's end", 64, 0, 92, 0x55, {1824, 1536, 1536}},
      {"note 96 at finetune -64 lies inside it", -64, 0, 92, 0x55, {1888, 1568, 1568}},
      {"note 95 at finetune +64 lies inside it", 64, 0, 92, 0x44, {1824, 1568, 1568}},
  };
  for (const ArpeggioCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0}, 3);
    module.instruments[0].samples[0].finetune = c.finetune;
    module.instruments[0].samples[0].relative_note = c.relative_note;
    xm_cell(&module.patterns[0], 0, 0) = cell(c.note, 1, 0, xm_fx_arpeggio, c.param);
    ASSERT_NE(start(module), nullptr);
    EXPECT_EQ(periods(3), c.expected);
  }
}

// FastTracker 2 hears the finetune in 16ths of a semitone (8 of the file's 1/128 each): a
// finetune between two steps plays at the lower step, on both frequency tables.
TEST_F(Ft2Rules, FinetuneSoundsInSixteenStepsPerSemitone) {
  struct FinetuneCase {
    const char* name;
    int8_t finetune;
    int8_t same_as;  // the finetune on a step that must give the same period
    int32_t linear_shift;  // linear period change from finetune 0 (4 units a step)
  };
  const FinetuneCase cases[] = {
      {"a finetune under one step plays untuned", 7, 0, 0},
      {"one step up", 8, 8, -4},
      {"between the first and second steps", 13, 8, -4},
      {"-1 rounds down to the step below", -1, -8, 4},
      {"between two steps below", -9, -16, 8},
      {"the top of the range", 127, 120, -60},
  };
  const auto first_period = [&](int8_t finetune, uint16_t flags) {
    XmModule module = ft2_module(1, 4, {0});
    module.flags = flags;
    module.instruments[0].samples[0].finetune = finetune;
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, 0, 0);
    EXPECT_NE(start(module), nullptr);
    return periods(1)[0];
  };
  for (const FinetuneCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_period(c.finetune, SONG_LINEAR_FREQUENCIES), c4_period + c.linear_shift);
    EXPECT_EQ(first_period(c.finetune, 0), first_period(c.same_as, 0));
  }
  // The Amiga table does tell the steps apart.
  EXPECT_GT(first_period(0, 0), first_period(8, 0));
}

// FastTracker 2 reads a pattern's cells after the header length the file states (case 7):
// the ft2 rules play the stated reading, which the tolerant load keeps beside the player's,
// and refuse a song loaded without it; the player's rules read 9 bytes whatever the file
// says (here its cells are the header's zero padding: silence).
TEST_F(Ft2Rules, APatternsCellsLieAfterTheStatedHeaderLength) {
  XmModule module = ft2_module(1, 4, {0});
  module.patterns[0].header_length = 272;
  module.patterns[0].header_padded = true;
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0x30, 0, 0);
  const std::vector<uint8_t> image = xm_write(&module);
  SongHandle tolerant = test_load(image, SongLoad::tolerant);
  ASSERT_NE(tolerant, nullptr) << test_load_reason();
  ASSERT_EQ(song_start_rules(engine_, tolerant.get(), &replay_rules_ft2), 1);
  EXPECT_EQ(engine_->song, tolerant->other_reading);
  replay_rules_ft2.tick(engine_);
  EXPECT_EQ(channels()[0].real_volume, 32);
  EXPECT_EQ(channels()[0].final_period, c4_period);

  ASSERT_EQ(song_start_rules(engine_, tolerant.get(), &replay_rules_compact), 1);
  EXPECT_EQ(engine_->song, tolerant.get());
  EXPECT_EQ(tolerant->patterns[0].cells[0].note, 0);

  SongHandle player = test_load(image);
  ASSERT_NE(player, nullptr) << test_load_reason();
  EXPECT_EQ(song_start_rules(engine_, player.get(), &replay_rules_ft2), 0);
}

// The Amiga table's periods (case 8): one octave at the classic tracker's 16 finetunes, 32
// times over at octave 0 and halved, truncated, each octave up; FastTracker 2's odd finetune
// steps take the mean of the rows on either side.  Real note n, the cell's n + 1.
TEST_F(Ft2Rules, AmigaPeriodsComeFromTheFinetuneTableOfOneOctave) {
  struct AmigaCase {
    const char* name;
    uint8_t note;  // the cell's
    int8_t finetune;
    int32_t period;
  };
  const AmigaCase cases[] = {
      {"C-4 untuned: 856 x 32 / 16", 49, 0, 1712},
      {"C-4 one step up: the mean of finetunes 0 and +1", 49, 8, (856 + 850) * 16 / 16},
      {"C-4 at +1", 49, 16, 850 * 2},
      {"E-4 at +1, 675 where ProTracker's table has 674", 53, 16, 675 * 2},
      {"A-6 at +4, 494 where ProTracker's table has 495", 82, 64, 494 * 32 / 64},
      {"C-4 at the top step: the mean of +7 and C#'s 0", 49, 127, (814 + 808) * 16 / 16},
      {"B-4 at the top step keeps +7's period", 60, 127, 431 * 2},
      {"C-1 at the lowest step: -8's 907", 13, -128, 907 * 32 / 2},
  };
  for (const AmigaCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0});
    module.flags = 0;
    module.instruments[0].samples[0].finetune = c.finetune;
    xm_cell(&module.patterns[0], 0, 0) = cell(c.note, 1, 0, 0, 0);
    ASSERT_NE(start(module), nullptr);
    EXPECT_EQ(periods(1)[0], c.period);
  }
}

// FastTracker 2's period limits (case 11): a slide up holds at period 1, still sounding; a
// slide down is not limited, the 16-bit period wrapping around to the highest pitches.
TEST_F(Ft2Rules, ASlideUpHoldsAtPeriodOneAndASlideDownWrapsAt65536) {
  XmModule module = ft2_module(1, 24, {0}, 4);
  xm_cell(&module.patterns[0], 0, 0) = cell(96, 1, 0, xm_fx_porta_up, 0xFF);   // period 1600
  xm_cell(&module.patterns[0], 1, 0) = cell(1, 1, 0, xm_fx_porta_down, 0xFF);  // period 7680
  for (int row = 2; row < 24; ++row) {
    xm_cell(&module.patterns[0], row, 0) = cell(0, 0, 0, xm_fx_porta_down, 0);
  }
  ASSERT_NE(start(module), nullptr);
  EXPECT_EQ(periods(4), (std::vector<int32_t>{1600, 580, 1, 1}));
  EXPECT_EQ(channels()[0].final_volume, full_volume) << "period 1 still sounds";
  // Row 1 on: 7680 + 1020 on each tick but the first of a row; the 57th slide passes 65535.
  const std::vector<int32_t> down = periods(4 * 20);
  const int32_t slid = 7680 + 57 * 1020;
  ASSERT_GT(slid, 65535);
  // The tick of the k-th slide: 3 slides a row, on ticks 1 to 3 of rows of 4.
  const auto slide_tick = [](int k) {
    return static_cast<size_t>(4 * ((k - 1) / 3) + (k - 1) % 3 + 1);
  };
  EXPECT_EQ(down[slide_tick(56)], 7680 + 56 * 1020);
  EXPECT_EQ(down[slide_tick(57)], slid - 65536);
  EXPECT_EQ(channels()[0].final_volume, full_volume);
}

// A looped sound that would step over its whole loop in one frame stops until the next note:
// by the Amiga table period 1 plays 14317456 Hz, 324 values a frame over a loop of 64.
TEST_F(Ft2Rules, ALoopedSoundSteppingOverItsWholeLoopInOneFrameStops) {
  XmModule module = ft2_module(1, 4, {0}, 3);
  module.flags = 0;
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_porta_up, 0xFF);
  xm_cell(&module.patterns[0], 2, 0) = cell(c4, 1, 0, 0, 0);
  ASSERT_NE(start(module), nullptr);
  rules_->tick(engine_);
  rules_->tick(engine_);  // period 692: 20690 Hz, under one value a frame
  EXPECT_NE(channels()[0].voice->sample, nullptr);
  rules_->tick(engine_);  // period 1
  EXPECT_EQ(channels()[0].final_period, 1);
  EXPECT_EQ(channels()[0].voice->sample, nullptr);
  for (int t = 0; t < 3; ++t) rules_->tick(engine_);  // row 1: still silent
  EXPECT_EQ(channels()[0].voice->sample, nullptr);
  rules_->tick(engine_);  // row 2: a new note
  EXPECT_NE(channels()[0].voice->sample, nullptr);
}

// The linear conversion far below hearing, as libopenmpt's FastTracker 2 reading plays it:
// from period 9984 the sound stands still; from 14848 on the octave shift is taken modulo 32
// and the pitch comes back high every 24576 periods (15360 plays 535232 x 4 Hz).
TEST(Ft2Pitch, TheLinearConversionStandsStillThenWrapsAroundFarBelowHearing) {
  constexpr int32_t rate = 44100;
  constexpr uint64_t least = 1;
  auto step_hz = [](int32_t period) {
    return static_cast<double>(ft2_period_step(period, true, rate)) * rate / 4294967296.0;
  };
  EXPECT_NEAR(step_hz(4608), 8363.0, 0.01);
  EXPECT_NEAR(step_hz(9983), 8363.0 * std::pow(2.0, (4608.0 - 9983.0) / 768.0), 0.001);
  EXPECT_EQ(ft2_period_step(9984, true, rate), least);
  EXPECT_EQ(ft2_period_step(14847, true, rate), least);
  EXPECT_NEAR(step_hz(15360), 535232.0 * 4, 0.1);
  EXPECT_NEAR(step_hz(14848), 535232.0 * 4 * std::pow(2.0, -256.0 / 768.0), 0.1);
  EXPECT_NEAR(step_hz(15616), 535232.0 * 2 * std::pow(2.0, -256.0 / 768.0), 0.1);
  EXPECT_EQ(ft2_period_step(15360 + 24576, true, rate), ft2_period_step(15360, true, rate));
  // A period above 65535 plays as the 16-bit period it wraps to.
  EXPECT_EQ(ft2_period_step(65536 + 4608, true, rate), ft2_period_step(4608, true, rate));
}

// By the Amiga table the periods of a semitone are not evenly spread: the glissando turns to
// the next note at the pitch halfway (the geometric mean of the two periods), not at the
// period halfway.  Finetune -40 (FastTracker 2's step -5): C-4 1743, C#-4 1646, D-4 1553;
// between C# and D the pitch halfway lies at 1598.8, the period halfway at 1599.5.
TEST_F(Ft2Rules, AnAmigaGlissandoTurnsAtThePitchHalfway) {
  XmModule module = ft2_module(1, 48, {0}, 2);
  module.flags = 0;
  module.instruments[0].samples[0].finetune = -40;
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_extended, 0x31);
  xm_cell(&module.patterns[0], 1, 0) = cell(c4 + 12, 0, 0, xm_fx_tone_porta, 0x01);
  for (int row = 2; row < 48; ++row) {
    xm_cell(&module.patterns[0], row, 0) = cell(0, 0, 0, xm_fx_tone_porta, 0);
  }
  ASSERT_NE(start(module), nullptr);
  const std::vector<int32_t> heard = periods(76);
  // Row r's tick 1 slides by 4: after k slides the period is 1743 - 4 k, at tick 2 k + 1.
  EXPECT_EQ(heard[2 * 12 + 1], 1743) << "1695 lies nearer C-4 in pitch";
  EXPECT_EQ(heard[2 * 13 + 1], 1646) << "1691";
  EXPECT_EQ(heard[2 * 36 + 1], 1646) << "1599: nearer D-4 by period, C#-4 by pitch";
  EXPECT_EQ(heard[2 * 37 + 1], 1553) << "1595";
}

// ---- Sample offset, pan, edge rows ----

TEST_F(Ft2Rules, SampleOffsetStartsLaterKeepsItsMemoryAndSilencesPastTheEnd) {
  XmModule module = ft2_module(1, 4, {0});
  XmSample& sample = module.instruments[0].samples[0];
  sample.values.assign(2000, 1000);
  sample.loop_type = xm_loop_none;
  sample.loop_length = 0;
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_sample_offset, 3);
  xm_cell(&module.patterns[0], 1, 0) = cell(c4, 1, 0, xm_fx_sample_offset, 0);
  xm_cell(&module.patterns[0], 2, 0) = cell(c4, 1, 0, xm_fx_sample_offset, 8);
  ASSERT_NE(start(module), nullptr);
  rules_->tick(engine_);
  EXPECT_EQ(channels()[0].voice->sample, song_->instruments[0].samples[0]);
  EXPECT_EQ(channels()[0].voice->position, 3u * 256);
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 1: 900 takes the memory
  EXPECT_EQ(channels()[0].voice->position, 3u * 256);
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 2: 2048 lies past the 2000 values
  EXPECT_EQ(channels()[0].voice->sample, nullptr);
}

TEST_F(Ft2Rules, SampleOffsetMemoryComesFromEveryRowButATonePortamentos) {
  constexpr uint8_t column_porta_1 = xm_column_byte(xm_vc_tone_porta, 1);  // speed 1
  struct MemoryCase {
    const char* name;
    NoteCell second;  // row 1, between C-4 902 on row 0 and C-4 900 on row 2
    uint32_t start;   // where row 2's note starts
  };
  const MemoryCase cases[] = {
      {"a row without a note takes the parameter", cell(0, 0, 0, xm_fx_sample_offset, 1), 256},
      {"a tone portamento row keeps the memory", cell(0, 0, column_porta_1, xm_fx_sample_offset, 1),
       512},
      {"a tone portamento row with a note keeps it too",
       cell(c4, 0, column_porta_1, xm_fx_sample_offset, 1), 512},
      {"a row with a note takes it", cell(c4, 0, 0, xm_fx_sample_offset, 1), 256},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0});
    XmSample& sample = module.instruments[0].samples[0];
    sample.values.assign(2000, 1000);
    sample.loop_type = xm_loop_none;
    sample.loop_length = 0;
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_sample_offset, 2);
    xm_cell(&module.patterns[0], 1, 0) = c.second;
    xm_cell(&module.patterns[0], 2, 0) = cell(c4, 0, 0, xm_fx_sample_offset, 0);
    ASSERT_NE(start(module), nullptr);
    for (int t = 0; t < 5; ++t) rules_->tick(engine_);  // rows 0, 1 and row 2's tick 0
    ASSERT_NE(channels()[0].voice->sample, nullptr);
    EXPECT_EQ(channels()[0].voice->position, c.start);
  }
}

// FastTracker 2 keeps a looped sample only up to its loop end: an offset there or past it
// lies past the sample, whatever its length.
TEST_F(Ft2Rules, SampleOffsetAtOrPastALoopEndPlaysNothing) {
  struct LoopCase {
    const char* name;
    uint8_t loop_type;
    uint32_t loop_length;  // from 0, in a sample of 512 values
    uint8_t offset;        // 9xx, 256 values a step
    bool sounds;
  };
  const LoopCase cases[] = {
      {"inside a forward loop", xm_loop_forward, 384, 1, true},
      {"at a forward loop's end", xm_loop_forward, 256, 1, false},
      {"past a forward loop's end, inside the values", xm_loop_forward, 128, 1, false},
      {"at a ping-pong loop's end", xm_loop_pingpong, 256, 1, false},
      {"past the end of a sample without a loop", xm_loop_none, 0, 2, false},
      {"inside a sample without a loop", xm_loop_none, 0, 1, true},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0});
    XmSample& sample = module.instruments[0].samples[0];
    sample.values.assign(512, 1000);
    sample.loop_type = c.loop_type;
    sample.loop_length = c.loop_length;
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_sample_offset, c.offset);
    ASSERT_NE(start(module), nullptr);
    rules_->tick(engine_);
    EXPECT_EQ(channels()[0].voice->sample != nullptr, c.sounds);
    if (c.sounds) {
      EXPECT_EQ(channels()[0].voice->position, 256u * c.offset);
    }
  }
}

// FastTracker 2's 5 ms ramps: a note's start, a cut and the sound a new note replaces take
// 220 frames at 44100 Hz (rate / 200), so that two notes cross-fade without a rise; a slide
// glides over the whole tick; a change of the global volume alone is heard within 42 frames
// when it falls and 16 when it rises.
TEST_F(Ft2Rules, NotesCutsAndReplacedSoundsRampOverFiveMillisecondsSlidesOverTheTick) {
  constexpr uint32_t quick_frames = 44100 / 200;
  XmModule module = ft2_module(1, 8, {0}, 3);
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_volume_slide, 0x04);
  xm_cell(&module.patterns[0], 1, 0) = cell(0, 0, 0, xm_fx_extended, 0xC1);
  xm_cell(&module.patterns[0], 2, 0) = cell(c4, 1, 0, 0, 0);
  xm_cell(&module.patterns[0], 3, 0) = cell(c4, 1, 0, xm_fx_global_volume, 0x10);
  xm_cell(&module.patterns[0], 4, 1) = cell(0, 0, 0, xm_fx_global_volume, 0x40);
  ASSERT_NE(start(module), nullptr);
  rules_->tick(engine_);  // the note
  EXPECT_EQ(channels()[0].voice->ramp_frames_own, quick_frames);
  rules_->tick(engine_);  // the slide
  EXPECT_EQ(channels()[0].voice->ramp_frames_own,
            static_cast<uint32_t>(engine_->clock.frames_per_tick));
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 1, tick 0
  rules_->tick(engine_);  // the cut
  EXPECT_EQ(channels()[0].final_volume, 0);
  EXPECT_EQ(channels()[0].voice->ramp_frames_own, quick_frames);
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 2: a note again
  const Voice* sounding = channels()[0].voice;
  rules_->tick(engine_);
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 3: a note over a sounding one, and G10 on its own channel
  const Voice* replaced = sounding;
  ASSERT_NE(channels()[0].voice, replaced);
  EXPECT_EQ(replaced->volume, 0);
  EXPECT_EQ(replaced->ramp_frames_own, quick_frames) << "the replaced sound fades as fast";
  EXPECT_EQ(channels()[0].voice->ramp_frames_own, quick_frames) << "the note's start wins";
  rules_->tick(engine_);
  EXPECT_EQ(channels()[0].voice->ramp_frames_own,
            static_cast<uint32_t>(engine_->clock.frames_per_tick));
  rules_->tick(engine_);
  rules_->tick(engine_);  // row 4: G40 on channel 1, to the right: channel 0 hears it next tick
  EXPECT_EQ(channels()[0].voice->ramp_frames_own,
            static_cast<uint32_t>(engine_->clock.frames_per_tick));
  rules_->tick(engine_);
  EXPECT_EQ(channels()[0].voice->ramp_frames_own, 16u) << "a global volume rise";
  EXPECT_EQ(channels()[0].final_volume, full_volume);
}

TEST_F(Ft2Rules, AGlobalVolumeFallAloneRampsOver42Frames) {
  XmModule module = ft2_module(1, 4, {0}, 3);
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, 0, 0);
  xm_cell(&module.patterns[0], 1, 0) = cell(0, 0, 0, xm_fx_global_volume, 0x10);
  ASSERT_NE(start(module), nullptr);
  for (int t = 0; t < 4; ++t) rules_->tick(engine_);  // row 1, tick 0
  EXPECT_EQ(channels()[0].final_volume, full_volume / 4);
  EXPECT_EQ(channels()[0].voice->ramp_frames_own, 42u);
}

// FastTracker 2 works out each channel's volume as it reads the row from left to right: a
// global volume command reaches the channels to its right on its own tick, those to its left
// on the next one.
TEST_F(Ft2Rules, AGlobalVolumeCommandReachesTheChannelsToItsLeftATickLate) {
  XmModule module = ft2_module(1, 4, {0}, 3);
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, 0, 0);
  xm_cell(&module.patterns[0], 0, 1) = cell(c4, 1, 0, 0, 0);
  xm_cell(&module.patterns[0], 1, 1) = cell(0, 0, 0, xm_fx_global_volume, 0x20);
  xm_cell(&module.patterns[0], 2, 0) = cell(0, 0, 0, xm_fx_global_volume, 0x10);
  ASSERT_NE(start(module), nullptr);
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  for (int t = 0; t < 9; ++t) {
    rules_->tick(engine_);
    left.push_back(channels()[0].final_volume / (full_volume / 64));
    right.push_back(channels()[1].final_volume / (full_volume / 64));
  }
  EXPECT_EQ(left, (std::vector<int32_t>{64, 64, 64, 64, 32, 32, 16, 16, 16}));
  EXPECT_EQ(right, (std::vector<int32_t>{64, 64, 64, 32, 32, 32, 16, 16, 16}));
}

// FastTracker 2's square-root pan law, left = volume x LUT[256 - pan], right = volume x
// LUT[pan], LUT[n] = round(65536 x sqrt(n / 256)): the same power wherever a note stands,
// and no side ever silent but at pan 0.
TEST_F(Ft2Rules, PanSharesTheVolumeByTheSquareRootLawAndFollowsItsEnvelope) {
  struct PanCase {
    uint8_t pan;
    int32_t left;  // slot volumes at full volume, in 1/64 of the mixer's unit (6144 hard)
    int32_t right;
  };
  // 6144 x LUT[n] / 65536, truncated: LUT[128] = 46341, LUT[192] = 56756, LUT[64] = 32768,
  // LUT[255] = 65408, LUT[1] = 4096.
  const PanCase cases[] = {
      {0, 6144, 0}, {0x40, 5320, 3072}, {0x80, 4344, 4344}, {0xC0, 3072, 5320}, {0xFF, 384, 6132}};
  for (const PanCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pan));
    XmModule module = ft2_module(1, 4, {0});
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_set_pan, c.pan);
    ASSERT_NE(start(module), nullptr);
    rules_->tick(engine_);
    EXPECT_EQ(channels()[0].voice->volume0, c.left);
    EXPECT_EQ(channels()[0].voice->volume1, c.right);
  }
  // E8x sets the pan coarsely, x x 17.
  for (const uint8_t x : {uint8_t{0}, uint8_t{4}, uint8_t{15}}) {
    XmModule module = ft2_module(1, 4, {0});
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_extended, 0x80 | x);
    ASSERT_NE(start(module), nullptr);
    rules_->tick(engine_);
    EXPECT_EQ(channels()[0].final_pan, x * 17);
  }
  XmModule module = ft2_module(1, 8, {0});
  module.instruments[0].pan = envelope_of({{0, 64}, {2, 0}}, ENVELOPE_ON);
  xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0, xm_fx_set_pan, 128);
  ASSERT_NE(start(module), nullptr);
  // Pan 128 with the envelope at 64: 128 + 32 x 128 / 32 = 255 at most; then 128, then 0.
  const std::vector<int32_t> pans = trace(3, [](const Ft2Channel& c) { return c.final_pan; });
  EXPECT_EQ(pans, (std::vector<int32_t>{255, 128, 0}));
}

TEST_F(Ft2Rules, EdgeRowsKeepTheSoundingSampleOrPlayNothing) {
  struct EdgeCase {
    const char* name;
    NoteCell second;  // row 1, after a C-4 on instrument 1 at volume 32 (column 0x30)
    bool retriggers;  // row 1 starts a sample again (the sounding one is handed over)
    int32_t volume;   // the channel volume on row 1
    bool silent;      // row 1 leaves the channel's voice idle
  };
  const EdgeCase cases[] = {
      {"an instrument without a note restores the volume, the sample plays on", cell(0, 1, 0, 0, 0),
       false, 64, false},
      {"a note without an instrument keeps the volume", cell(c4 + 12, 0, 0, 0, 0), true, 32, false},
      // The song has one instrument: 9 is an empty one, whose sample has no values.
      {"an instrument number past the song's plays nothing", cell(c4, 9, 0, 0, 0), true, 0, true},
      {"a note past the keys is no note", cell(120, 0, 0, 0, 0), false, 32, false},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = ft2_module(1, 4, {0});
    xm_cell(&module.patterns[0], 0, 0) = cell(c4, 1, 0x30, 0, 0);
    xm_cell(&module.patterns[0], 1, 0) = c.second;
    ASSERT_NE(start(module), nullptr);
    rules_->tick(engine_);
    rules_->tick(engine_);
    const Voice* before = channels()[0].voice;
    ASSERT_NE(before->sample, nullptr);
    rules_->tick(engine_);  // row 1
    EXPECT_EQ(channels()[0].voice != before, c.retriggers);
    EXPECT_EQ(channels()[0].real_volume, c.volume);
    EXPECT_EQ(channels()[0].voice->sample == nullptr, c.silent);
  }
}

}  // namespace
