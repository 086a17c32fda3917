// The sequencer clock: tick length arithmetic and the walk through ticks, rows and orders.
#include "compact/sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "compact/channel.h"
#include "engine/engine.h"
#include "music/song.h"
#include "support/started_song.h"
#include "support/test_song.h"

namespace {

// One row of the tempo table: an output rate and a tempo, with the whole number of frames one tick
// must last.
struct TempoCase {
  int32_t rate;
  int32_t bpm;
  int32_t frames;
};

TEST(TickLength, TempoTableInExtendedPrecisionIncluding35And70OneFrameShort) {
  // The quotient is rate * 5 / 2 / bpm, rounded down: 48000 Hz at 125 gives 120000 / 125 = 960. At
  // 44100 Hz, 35 and 70 divide exactly into 3150 and 1575, yet the expected lengths are 3149 and
  // 1574.
  const TempoCase cases[] = {
      {44100, 32, 3445}, {44100, 35, 3149},  {44100, 64, 1722}, {44100, 70, 1574},
      {44100, 98, 1125}, {44100, 100, 1102}, {44100, 125, 882}, {44100, 128, 861},
      {44100, 150, 735}, {44100, 255, 432},  {48000, 125, 960}, {22050, 125, 441},
  };
  const EngineHandle engine = test_engine_make();
  for (const TempoCase& c : cases) {
    // One engine serves all cases, so each sets both rate and tempo before the tick length is
    // read.
    engine_set_rate(engine.get(), c.rate);
    song_set_tempo(engine.get(), c.bpm);
    EXPECT_EQ(engine->clock.bpm, c.bpm);
    EXPECT_EQ(engine->clock.frames_per_tick, c.frames) << "rate " << c.rate << " bpm " << c.bpm;
  }
}

TEST(TickLength, EveryOtherTempoAt44100IsTheFlooredQuotient) {
  const EngineHandle engine = test_engine_make(44100);
  for (int32_t bpm = 32; bpm <= 255; ++bpm) {
    // These two quotients are whole, but the tick comes out one frame shorter, so the floor
    // formula does not hold for them; the table above pins their values.
    if (bpm == 35 || bpm == 70) continue;
    song_set_tempo(engine.get(), bpm);
    EXPECT_EQ(engine->clock.frames_per_tick, 110250 / bpm) << "bpm " << bpm;
  }
}

// The clock keeps the tempo it was given, even 0 or -5; only the length calculation treats it as
// 1, which gives 110250 / 1 frames and avoids a division by zero.
TEST(TickLength, TempoBelowOnePlaysAtTheTickLengthOfTempoOne) {
  const EngineHandle engine = test_engine_make(44100);
  for (int32_t bpm : {0, -5}) {
    song_set_tempo(engine.get(), bpm);
    EXPECT_EQ(engine->clock.bpm, bpm);
    EXPECT_EQ(engine->clock.frames_per_tick, 110250);
  }
}

// One row start as the clock leaves it.
struct RowStart {
  int32_t tick_count;  // ticks run before this one
  int32_t order;
  int32_t row;
  bool operator==(const RowStart&) const = default;
};

// Lets a failed comparison of row lists print readable ticks, orders and rows.
std::ostream& operator<<(std::ostream& out, const RowStart& s) {
  return out << "{tick " << s.tick_count << ", order " << s.order << ", row " << s.row << "}";
}

// Runs `ticks` ticks from playback start and lists the row starts.
std::vector<RowStart> walk(Engine* engine, int ticks) {
  std::vector<RowStart> starts;
  for (int i = 0; i < ticks; ++i) {
    // Read before the tick runs, because seq_tick moves the counter on; order and row are read
    // after it, because the row's first tick is what puts them in place.
    const bool row_tick = engine->clock.tick == 0;
    seq_tick(engine);
    // The index counts from this call, not from the start of the song: a second walk goes on from
    // where the clock stands but numbers its ticks from 0 again.
    if (row_tick) starts.push_back({i, engine->clock.order, engine->clock.row});
  }
  return starts;
}

class Clock : public StartedSongTest {};

// At speed 3, order 0 takes 2 * 3 = 6 ticks, order 1 takes 9 and order 2 takes 6, so the first
// return falls on tick 21. The loop of orders 1 and 2 lasts 15 ticks, which puts the second return
// on tick 36, the last of the 37 walked.
TEST_F(Clock, RowsLastSpeedTicksAndOrdersFollowPatternLengthsThenRestart) {
  TestSongShape shape;
  shape.pattern_rows = {2, 3};
  shape.orders = {0, 1, 0};
  shape.restart_position = 1;
  shape.default_speed = 3;
  Engine* engine = start(shape);
  const std::vector<RowStart> expected = {
      {0, 0, 0},  {3, 0, 1},  {6, 1, 0},  {9, 1, 1},  {12, 1, 2}, {15, 2, 0}, {18, 2, 1},
      {21, 1, 0}, {24, 1, 1}, {27, 1, 2}, {30, 2, 0}, {33, 2, 1}, {36, 1, 0},
  };
  EXPECT_EQ(walk(engine, 37), expected);
  // Two returns to the restart position; the plain order steps counted none.
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 2u);
}

TEST_F(Clock, WrapIsCountedWhenTheRestartOrderIsAppliedNotWhenItIsScheduled) {
  TestSongShape shape;
  shape.pattern_rows = {2};
  shape.orders = {0, 0};
  shape.default_speed = 2;
  Engine* engine = start(shape);
  walk(engine, 7);  // ticks 0..6: up to the start of order 1's last row
  EXPECT_EQ(engine->clock.order, 1);
  EXPECT_EQ(engine->clock.row, 1);
  // The return is already scheduled during the last row, while the count is still 0; it rises at
  // tick 8, when order 0 begins.
  EXPECT_EQ(engine->clock.next_order, 0);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 0u);
  walk(engine, 1);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 0u);  // tick 7, the last row's second tick
  walk(engine, 1);
  EXPECT_EQ(engine->clock.order, 0);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 1u);
}

TEST_F(Clock, SongLengthOneRepeatsItsOrderAndCountsEveryReturn) {
  TestSongShape shape;
  shape.pattern_rows = {2};
  shape.orders = {0};
  shape.default_speed = 1;
  Engine* engine = start(shape);
  const std::vector<RowStart> expected = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0},
                                          {3, 0, 1}, {4, 0, 0}, {5, 0, 1}};
  EXPECT_EQ(walk(engine, 6), expected);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 2u);
}

TEST_F(Clock, JumpGoesToRowZeroOfTheOrderAtTheNextRowStartAndIsNoWrap) {
  TestSongShape shape;
  shape.pattern_rows = {2, 2, 2};
  shape.orders = {0, 1, 2};
  shape.default_speed = 2;
  Engine* engine = start(shape);
  // Ticks 0 to 10 end on the first tick of order 2's row 1. One tick of that row remains, so the
  // next walk sees its first row start at index 1.
  walk(engine, 11);  // into the last row of the last order: the restart is pending
  ASSERT_EQ(engine->clock.order, 2);
  ASSERT_EQ(engine->clock.next_order, 0);
  seq_jump(engine, 1);
  // The song has orders 0 to 2. The ignored call must also leave the pending jump to order 1 in
  // place.
  seq_jump(engine, 3);  // outside the song: ignored
  const std::vector<RowStart> expected = {{1, 1, 0}, {3, 1, 1}, {5, 2, 0}};
  EXPECT_EQ(walk(engine, 6), expected);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 0u);
}

TEST_F(Clock, SpeedZeroMakesEveryTickARowTickLikeSpeedOne) {
  TestSongShape shape;
  shape.pattern_rows = {3, 2};
  shape.orders = {0, 1};
  shape.default_speed = 1;
  Engine* engine = start(shape);
  const std::vector<RowStart> at_speed_one = walk(engine, 12);
  test_song_free(song_);

  shape.default_speed = 0;
  engine = start(shape);
  const std::vector<RowStart> at_speed_zero = walk(engine, 12);
  // The size is checked as well, since two equal lists that were both too short would pass the
  // comparison alone.
  EXPECT_EQ(at_speed_zero.size(), 12u);
  EXPECT_EQ(at_speed_zero, at_speed_one);
  EXPECT_EQ(engine->clock.tick, 0);
}

TEST_F(Clock, PatternOfZeroRowsLastsOneRowThenTheNextOrderStarts) {
  TestSongShape shape;
  shape.pattern_rows = {0, 2};
  shape.orders = {0, 1};
  shape.default_speed = 2;
  Engine* engine = start(shape);
  // The empty pattern still holds row 0 for the full two ticks of the speed, so order 1 begins at
  // tick 2.
  const std::vector<RowStart> expected = {{0, 0, 0}, {2, 1, 0}, {4, 1, 1}, {6, 0, 0}};
  EXPECT_EQ(walk(engine, 7), expected);
}

TEST_F(Clock, RestartPositionOutsideTheSongReturnsToOrderZero) {
  TestSongShape shape;
  shape.pattern_rows = {1};
  shape.orders = {0, 0, 0};
  shape.default_speed = 1;
  // The first index past the three orders, a negative one and one far outside.
  for (int16_t restart : {int16_t{3}, int16_t{-1}, int16_t{200}}) {
    shape.restart_position = restart;
    Engine* engine = start(shape);
    const std::vector<RowStart> expected = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 0}};
    EXPECT_EQ(walk(engine, 4), expected) << "restart " << restart;
    EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 1u);
    test_song_free(song_);
    // Leaves no pointer to the freed song behind after the last round.
    song_ = nullptr;
  }
}

TEST_F(Clock, PlaybackStartTakesTheSongDefaultsAndClearsTheReport) {
  TestSongShape shape;
  shape.default_speed = 4;
  shape.default_bpm = 70;
  Engine* engine = start(shape);
  EXPECT_EQ(engine->clock.speed, 4);
  EXPECT_EQ(engine->clock.bpm, 70);
  EXPECT_EQ(engine->clock.frames_per_tick, 1574);
  EXPECT_EQ(engine->clock.global_volume, 64);
  // -1 means nothing is pending; 0 could not serve, being a real order and row.
  EXPECT_EQ(engine->clock.next_order, -1);
  EXPECT_EQ(engine->clock.next_row, -1);
  EXPECT_EQ(song_get_order(engine), 0);
  EXPECT_EQ(song_get_row(engine), 0);
  EXPECT_EQ(song_get_time(engine), 0u);
  EXPECT_EQ(song_get_ends(engine), 0u);
}

}  // namespace
