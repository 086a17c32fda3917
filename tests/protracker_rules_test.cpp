// The protracker replay rules on small MODs built with the MOD writer: which rules play a
// MOD (their own by default, ft2 as FastTracker 2 loads one, never the compact ones), the
// periods in quarter periods and the voice's step, the clock's walk (breaks beside jumps,
// a delayed break, loops against jumps in both dialects, F00, the song's end), the tempo's
// tick, sample offsets, the sample swap at the block's end, and the channels' pans.  The
// expected values are worked out from the format's arithmetic; the sequences and periods
// were checked once against libopenmpt.  Drives the rules tick by tick on the test's engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "music/song.h"
#include "protracker/pt_channel.h"
#include "support/module_fixtures.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/mod_writer.h"

namespace {

constexpr uint16_t c2 = 428;  // ProTracker's C-2
constexpr uint16_t g2 = 285;
constexpr int32_t rate = 44100;

ModSample looped_sine(int values = 64) {
  ModSample sample;
  for (int i = 0; i < values; ++i)
    sample.values.push_back(static_cast<int8_t>(i % 16 < 8 ? 60 : -60));
  sample.loop_start_words = 0;
  sample.loop_length_words = static_cast<uint16_t>(values / 2);
  return sample;
}

ModSample ramp(int values) {
  ModSample sample;
  for (int i = 0; i < values; ++i) sample.values.push_back(static_cast<int8_t>(i / 256));
  return sample;
}

ModModule mod_of(const char* tag, uint16_t channels, int patterns, std::vector<uint8_t> orders) {
  ModModule module;
  module.tag = tag;
  module.orders = std::move(orders);
  for (int p = 0; p < patterns; ++p) module.patterns.push_back(mod_pattern_make(channels));
  module.samples = {looped_sine(), ramp(16384), looped_sine(32)};
  return module;
}

class ProtrackerRules : public ::testing::Test {
 protected:
  // Loads the module and starts it by `rules` (its own when null) on the fixture's engine.
  bool start(const ModModule& module, const ReplayRules* rules = nullptr) {
    image_ = mod_write(&module);
    song_ = test_load_module(image_);
    if (song_ == nullptr) return false;
    if (rules == nullptr) rules = replay_rules_default(song_.get());
    return song_start_rules(engine_.get(), song_.get(), rules) != 0;
  }
  PtState* state() { return pt_state(engine_.get()); }
  void tick() { engine_->rules->tick(engine_.get()); }
  // The (order, row) starts of the first `ticks` ticks, up to the song's end.
  std::vector<std::pair<int, int>> row_starts(int ticks) {
    std::vector<std::pair<int, int>> rows;
    for (int t = 0; t < ticks; ++t) {
      tick();
      if (engine_->rules->end_count(engine_.get()) != 0) break;
      const std::pair<int, int> now{engine_->clock.order, engine_->clock.row};
      if (rows.empty() || rows.back() != now) rows.push_back(now);
    }
    return rows;
  }

  EngineHandle engine_ = test_engine_make(rate);
  std::vector<uint8_t> image_;
  SongHandle song_;
};

TEST_F(ProtrackerRules, AModPlaysByItsOwnRulesOrFastTracker2sNeverTheCompactOnes) {
  ModModule module = mod_of("M.K.", 4, 1, {0});
  mod_cell(&module.patterns[0], 0, 0) = ModCell{c2, 1, 0, 0};
  ASSERT_TRUE(start(module));
  EXPECT_STREQ(engine_->rules->name, "protracker");
  EXPECT_FALSE(start(module, &replay_rules_compact));
  // FastTracker 2 loads a MOD as notes on the Amiga table: the C-2 plays there too.
  ASSERT_TRUE(start(module, &replay_rules_ft2));
  for (int b = 0; b < 4; ++b) render_block(engine_.get());
  int peak = 0;
  for (int16_t v : engine_->output_buffer) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 1000);
  // An XM is no MOD: the protracker rules refuse it, and XMs play by ft2 when unnamed (the
  // variant of the tracker that wrote the file).
  SongHandle xm = test_load_module(fixture_module(FixtureWalk{}));
  ASSERT_NE(xm, nullptr) << test_load_reason();
  EXPECT_FALSE(song_start_rules(engine_.get(), xm.get(), &replay_rules_protracker));
  EXPECT_EQ(replay_rules_default(xm.get()), replay_rules_xm(xm.get()));
  EXPECT_TRUE(replay_rules_play_format(&replay_rules_ft2, "MOD"));
  EXPECT_FALSE(replay_rules_play_format(&replay_rules_protracker, "XM"));
  EXPECT_FALSE(replay_rules_play_format(&replay_rules_compact, "MOD"));
}

// The quarter periods the rules play, against the periods the reference reading measured.
TEST_F(ProtrackerRules, PeriodsInQuarterPeriods) {
  ModModule pt = mod_of("M.K.", 4, 1, {0});
  ASSERT_TRUE(start(pt));
  const PtDialect protracker = state()->dialect;
  ModModule pc = mod_of("4CHN", 4, 1, {0});
  ASSERT_TRUE(start(pc));
  const PtDialect wide = state()->dialect;
  struct PeriodCase {
    const char* name;
    const PtDialect* dialect;
    int index;
    int finetune;
    int32_t quarters;
  };
  const PeriodCase cases[] = {
      {"C-2", &protracker, 12, 0, 428 * 4},
      {"B-2 of finetune 0, the table's whole period", &protracker, 23, 0, 226 * 4},
      {"B-3 of finetune 0 in a ProTracker file", &protracker, 35, 0, 453},
      {"B-3 of finetune 0 in a PC one", &wide, 35, 0, 113 * 4},
      {"D-2 of finetune +1: C-1's octave halved", &protracker, 14, 1, 757 * 2},
      {"B-3 of +4, held at 113 in a ProTracker file", &protracker, 35, 4, 113 * 4},
      {"B-3 of +4 in a PC one", &wide, 35, 4, 441},
      {"C-4, finetune 0: C-3 halved and truncated", &protracker, 36, 0, 107 * 4},
      {"G#4, finetune 0", &protracker, 44, 0, 67 * 4},
      {"C-0", &protracker, -12, 0, 1712 * 4},
      {"C-0 of +3", &wide, -12, 3, 838 * 8},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pt_period(*c.dialect, c.index, c.finetune), c.quarters);
  }
  // The voice's step: 3546894.6 / period values a second.
  mod_cell(&pt.patterns[0], 0, 0) = ModCell{c2, 1, 0, 0};
  ASSERT_TRUE(start(pt));
  tick();
  const Voice* voice = state()->channels[0].voice;
  const double step = voice->step_int + voice->step_frac / 4294967296.0;
  EXPECT_NEAR(step, 3546894.6 / 428 / rate, 1e-9);
}

TEST_F(ProtrackerRules, BreaksBesideJumpsAndADelayedBreak) {
  // Row 2: D05 left of B02 (the jump clears its row); order 2 row 6: B01 left of D03.
  ModModule module = mod_of("M.K.", 4, 3, {0, 1, 2});
  mod_cell(&module.patterns[0], 0, 0) = ModCell{0, 0, mod_fx_speed_tempo, 1};
  mod_cell(&module.patterns[0], 2, 1) = ModCell{0, 0, mod_fx_pattern_break, 0x05};
  mod_cell(&module.patterns[0], 2, 2) = ModCell{0, 0, mod_fx_position_jump, 2};
  mod_cell(&module.patterns[2], 1, 1) = ModCell{0, 0, mod_fx_position_jump, 1};
  mod_cell(&module.patterns[2], 1, 2) = ModCell{0, 0, mod_fx_pattern_break, 0x03};
  // Order 1, row 4: a break to row 10 of the next order under a pattern delay: ProTracker
  // resumes one row after the target.
  mod_cell(&module.patterns[1], 4, 0) = ModCell{0, 0, mod_fx_pattern_break, 0x10};
  mod_cell(&module.patterns[1], 4, 1) = ModCell{0, 0, mod_fx_extended, 0xE1};
  mod_cell(&module.patterns[2], 12, 0) = ModCell{0, 0, mod_fx_position_jump, 0};
  ASSERT_TRUE(start(module));
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2},  {2, 0}, {2, 1},
                                                     {1, 3}, {1, 4}, {2, 11}, {2, 12}};
  EXPECT_EQ(row_starts(40), expected);
}

// A loop and a jump on one row: the loop first, the jump after its last pass (as the
// reference reading plays both dialects).
TEST_F(ProtrackerRules, LoopsBeforeJumps) {
  for (const char* tag : {"M.K.", "4CHN"}) {
    SCOPED_TRACE(tag);
    ModModule module = mod_of(tag, 4, 2, {0, 1});
    mod_cell(&module.patterns[0], 0, 0) = ModCell{0, 0, mod_fx_speed_tempo, 1};
    mod_cell(&module.patterns[0], 1, 1) = ModCell{0, 0, mod_fx_extended, 0x60};
    mod_cell(&module.patterns[0], 2, 1) = ModCell{0, 0, mod_fx_extended, 0x62};
    mod_cell(&module.patterns[0], 2, 2) = ModCell{0, 0, mod_fx_position_jump, 1};
    mod_cell(&module.patterns[1], 0, 0) = ModCell{0, 0, mod_fx_position_jump, 0};
    ASSERT_TRUE(start(module));
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 1},
                                                       {0, 2}, {0, 1}, {0, 2}, {1, 0}};
    EXPECT_EQ(row_starts(40), expected);
  }
}

// F00 stops ProTracker; the reference reading plays on at the speed it has, and so do these
// rules; the song ends where it would play a row again.
TEST_F(ProtrackerRules, F00ChangesNothingAndTheSongEndsAtARowPlayedBefore) {
  ModModule module = mod_of("M.K.", 4, 1, {0});
  mod_cell(&module.patterns[0], 0, 0) = ModCell{0, 0, mod_fx_speed_tempo, 1};
  mod_cell(&module.patterns[0], 2, 1) = ModCell{0, 0, mod_fx_speed_tempo, 0};
  mod_cell(&module.patterns[0], 4, 0) = ModCell{0, 0, mod_fx_position_jump, 0};
  ASSERT_TRUE(start(module));
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  EXPECT_EQ(row_starts(40), expected);
  EXPECT_EQ(engine_->rules->end_count(engine_.get()), 1u);
  EXPECT_EQ(engine_->clock.speed, 1);
}

// ProTracker's timer takes a tempo after the tick that sets it; the PC trackers at once.
TEST_F(ProtrackerRules, TempoHeardFromTheNextTickInProTrackerAtOnceElsewhere) {
  for (const char* tag : {"M.K.", "4CHN"}) {
    SCOPED_TRACE(tag);
    ModModule module = mod_of(tag, 4, 1, {0});
    mod_cell(&module.patterns[0], 0, 0) = ModCell{0, 0, mod_fx_speed_tempo, 0x40};
    ASSERT_TRUE(start(module));
    tick();
    const int32_t first = engine_->clock.frames_per_tick;
    tick();
    const int32_t second = engine_->clock.frames_per_tick;
    const int32_t at_64 = rate * 5 / (2 * 64);
    EXPECT_EQ(second, at_64);
    EXPECT_EQ(first, std::string(tag) == "M.K." ? 882 : at_64);
  }
}

// 9xx: ProTracker starts the note at the offset and leaves the start twice as far in, for
// a later note of no sample number and for a 9xx without a note; the PC trackers move it
// for that note alone.
TEST_F(ProtrackerRules, SampleOffsetsByDialect) {
  struct OffsetCase {
    const char* tag;
    uint32_t second;  // where the note of row 2 starts
    uint32_t third;   // where the note of row 4 starts, after a 904 alone on row 3
  };
  const OffsetCase cases[] = {{"M.K.", 2 * 0x10 * 256, 2 * 0x10 * 256 + 0x04 * 256},
                              {"4CHN", 0, 0}};
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.tag);
    ModModule module = mod_of(c.tag, 4, 1, {0});
    mod_cell(&module.patterns[0], 0, 0) = ModCell{c2, 2, mod_fx_sample_offset, 0x10};
    mod_cell(&module.patterns[0], 2, 0) = ModCell{c2, 0, 0, 0};
    mod_cell(&module.patterns[0], 3, 0) = ModCell{0, 0, mod_fx_sample_offset, 0x04};
    mod_cell(&module.patterns[0], 4, 0) = ModCell{c2, 0, 0, 0};
    ASSERT_TRUE(start(module));
    std::vector<uint32_t> starts;
    for (int t = 0; t < 6 * 5; ++t) {
      const bool row_tick = engine_->clock.tick == 0;
      tick();
      const int row = engine_->clock.row;
      if (row_tick && (row == 0 || row == 2 || row == 4)) {
        starts.push_back(state()->channels[0].voice->position);
      }
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0x10u * 256);
    EXPECT_EQ(starts[1], c.second);
    EXPECT_EQ(starts[2], c.third);
  }
}

// A lone sample number in a ProTracker file: the playing loop ends, and the voice goes on
// into the new sample's loop at that very frame (through the splice); in a PC file the new
// sample waits for a note.
TEST_F(ProtrackerRules, LoneSampleNumberSwapsAtTheBlockEnd) {
  for (const char* tag : {"M.K.", "4CHN"}) {
    SCOPED_TRACE(tag);
    ModModule module = mod_of(tag, 4, 1, {0});
    mod_cell(&module.patterns[0], 0, 0) = ModCell{c2, 1, 0, 0};
    mod_cell(&module.patterns[0], 1, 0) = ModCell{0, 3, 0, 0};
    ASSERT_TRUE(start(module));
    const Sample* first = song_->instruments[0].samples[0];
    const Sample* swapped = song_->instruments[2].samples[0];
    for (int t = 0; t < 8; ++t) {
      tick();
      render_block(engine_.get());  // more than a tick's frames: the voice moves on
    }
    const Voice* voice = state()->channels[0].voice;
    ASSERT_NE(voice->sample, nullptr);
    if (std::string(tag) == "M.K.") {
      EXPECT_EQ(voice->sample->data, swapped->data);
      EXPECT_EQ(voice->sample->loop_length, swapped->loop_length);
    } else {
      EXPECT_EQ(voice->sample->data, first->data);
    }
  }
}

TEST_F(ProtrackerRules, PansLeftRightRightLeftAnd8xxE8x) {
  ModModule module = mod_of("8CHN", 8, 1, {0});
  mod_cell(&module.patterns[0], 0, 1) = ModCell{0, 0, mod_fx_set_pan, 0xFF};
  mod_cell(&module.patterns[0], 0, 2) = ModCell{0, 0, mod_fx_extended, 0x88};
  ASSERT_TRUE(start(module));
  tick();
  const int32_t expected[8] = {64, 255, 137, 64, 64, 192, 192, 64};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(state()->channels[c].pan, expected[c]) << c;
  // Where no 8xx passes 0x80, 0x40 is the centre.
  mod_cell(&module.patterns[0], 0, 1) = ModCell{0, 0, mod_fx_set_pan, 0x40};
  ASSERT_TRUE(start(module));
  tick();
  EXPECT_EQ(state()->channels[1].pan, 128);
}

}  // namespace
