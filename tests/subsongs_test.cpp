// Subsongs and lengths without a start: fixtures with one, two and three subsongs and with a
// jump back past an earlier subsong's start, counted, started and measured under the ft2
// rules; each subsong's length is the frame at which the render from its start first
// ends; the walks leave a playing engine untouched; an S3M's order markers begin no
// subsong under the st3 rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "engine/subsongs.h"
#include "music/format.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "support/subsong_fixtures.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/s3m_writer.h"

namespace {

constexpr int64_t row_frames = 6 * 882;  // speed 6 at 125 BPM, 44100 Hz
constexpr int64_t hour_frames = int64_t{3600} * 44100;

SubsongWalk walk_of(const char* rules, uint32_t tempo_factor = control_unity) {
  return SubsongWalk{replay_rules_named(rules), 44100, tempo_factor, hour_frames};
}

TEST(Subsongs, CountStartAndLengthOfEachUnderTheFt2Rules) {
  struct Expected {
    int32_t start_order;
    int64_t rows;  // the subsong's length in rows (4 rows a pattern)
  };
  struct Case {
    const char* name;
    SubsongFixture fixture;
    std::vector<Expected> subsongs;
  };
  const Case cases[] = {
      {"one song, every order in turn", SubsongFixture::one, {{0, 12}}},
      // Order 0 loops on itself; order 1 plays 1, 2, then the restart (0) and its loop.
      {"two subsongs", SubsongFixture::two, {{0, 4}, {1, 12}}},
      // Orders 0 and 1 each loop on themselves; 2 and 3 loop on each other.
      {"three subsongs", SubsongFixture::three, {{0, 4}, {1, 4}, {2, 8}}},
      // The second subsong's last order jumps back to order 0, before its own start.
      {"a jump back past an earlier start", SubsongFixture::jump_back, {{0, 4}, {1, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SongHandle song = test_load(subsong_fixture(c.fixture), SongLoad::tolerant);
    ASSERT_NE(song.get(), nullptr);
    const SubsongWalk walk = walk_of("ft2");
    SubsongList list;
    ASSERT_EQ(subsongs_find(song.get(), &walk, &list), 1);
    ASSERT_EQ(list.count, static_cast<int32_t>(c.subsongs.size()));
    for (size_t k = 0; k < c.subsongs.size(); ++k) {
      EXPECT_EQ(list.subsongs[k].start_order, c.subsongs[k].start_order) << "subsong " << k;
      EXPECT_TRUE(list.subsongs[k].ended) << "subsong " << k;
      EXPECT_EQ(list.subsongs[k].frames, c.subsongs[k].rows * row_frames) << "subsong " << k;
      Subsong alone{};
      ASSERT_EQ(subsong_measure(song.get(), &walk, c.subsongs[k].start_order, &alone), 1);
      EXPECT_EQ(alone.frames, list.subsongs[k].frames);
    }
  }
}

// An S3M's skip (254) and end (255) markers are orders the song never stands on: they begin
// no subsong, but a skip marker before an order no walk reached begins one there.
TEST(Subsongs, AnS3msMarkersBeginNoSubsongOfTheirOwn) {
  if (replay_rules_named("st3") == nullptr) GTEST_SKIP() << "this build has no st3 rules";
  struct Case {
    const char* name;
    std::vector<uint8_t> orders;
    std::vector<int32_t> starts;
  };
  const Case cases[] = {
      // 0, then 1 past the skip; the end marker and the stored ones after it start again at 0.
      {"markers inside and after one song", {0, 254, 1, 255, 255}, {0}},
      // The end after order 0 leaves 3 unreached; the skip at 2 begins its subsong there.
      {"a skip marker before an unreached order", {0, 255, 254, 1}, {0, 3}},
  };
  for (const Case& c : cases) {
    S3mModule module;
    module.orders = c.orders;
    module.patterns = {s3m_pattern_make(2), s3m_pattern_make(2)};
    const SongHandle song = test_load_module(s3m_write(module), SongLoad::tolerant);
    ASSERT_NE(song, nullptr) << c.name;
    const SubsongWalk walk = walk_of("st3");
    SubsongList list;
    ASSERT_EQ(subsongs_find(song.get(), &walk, &list), 1) << c.name;
    std::vector<int32_t> starts;
    for (int32_t k = 0; k < list.count; ++k) {
      starts.push_back(list.subsongs[k].start_order);
      EXPECT_TRUE(list.subsongs[k].ended) << c.name;
    }
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

TEST(Subsongs, LengthIsWhereTheRenderFromTheSubsongStartFirstEnds) {
  const SongHandle song = test_load(subsong_fixture(SubsongFixture::jump_back), SongLoad::tolerant);
  ASSERT_NE(song.get(), nullptr);
  for (uint32_t factor : {control_unity, control_unity * 5 / 4}) {
    SCOPED_TRACE(factor);
    const SubsongWalk walk = walk_of("ft2", factor);
    Subsong measured{};
    ASSERT_EQ(subsong_measure(song.get(), &walk, 1, &measured), 1);
    ASSERT_TRUE(measured.ended);
    // The render from order 1 with the same tempo factor: its end count rises in the block
    // holding the measured frame, at the tick the record shows there.
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(control_set_tempo_factor(engine.get(), factor), 1);
    ASSERT_EQ(song_start_at(engine.get(), song.get(), &replay_rules_ft2, 1), 1);
    int64_t end_frame = -1;
    for (int64_t b = 0; b < 400 && end_frame < 0; ++b) {
      render_block(engine.get());
      for (int32_t e = 0; e < engine->block_tick_count; ++e) {
        if (engine->block_ticks[e].ends != 0) {
          end_frame = b * engine->block_frames + engine->block_ticks[e].frame;
          break;
        }
      }
    }
    EXPECT_EQ(end_frame, measured.frames);
  }
}

TEST(Subsongs, TheWalkLeavesAPlayingEngineAsItWas) {
  const SongHandle song = test_load(subsong_fixture(SubsongFixture::three), SongLoad::tolerant);
  ASSERT_NE(song.get(), nullptr);
  EngineHandle playing = test_engine_make(44100);
  EngineHandle alone = test_engine_make(44100);
  ASSERT_EQ(song_start_at(playing.get(), song.get(), &replay_rules_ft2, 0), 1);
  ASSERT_EQ(song_start_at(alone.get(), song.get(), &replay_rules_ft2, 0), 1);
  for (int b = 0; b < 20; ++b) {
    render_block(playing.get());
    render_block(alone.get());
    if (b == 5) {
      const SubsongWalk walk = walk_of("ft2");
      SubsongList list;
      ASSERT_EQ(subsongs_find(song.get(), &walk, &list), 1);
    }
    ASSERT_EQ(std::vector<int16_t>(playing->output_buffer, playing->output_buffer + 4096),
              std::vector<int16_t>(alone->output_buffer, alone->output_buffer + 4096))
        << "block " << b;
  }
}

TEST(Subsongs, AWalkStopsAtItsCapAndARefusedSongListsNone) {
  // A cap of 5 rows on a song of 12: the walk stops within the tick after it.
  const SongHandle song = test_load(subsong_fixture(SubsongFixture::one), SongLoad::tolerant);
  ASSERT_NE(song.get(), nullptr);
  SubsongWalk walk = walk_of("ft2");
  walk.cap_frames = 5 * row_frames + 100;
  Subsong measured{};
  ASSERT_EQ(subsong_measure(song.get(), &walk, 0, &measured), 1);
  EXPECT_FALSE(measured.ended);
  EXPECT_GE(measured.frames, walk.cap_frames);
  EXPECT_LT(measured.frames, walk.cap_frames + 882);

  // The compact rules refuse a module of more channels than theirs.
  const SongHandle wide = test_load(subsong_fixture(SubsongFixture::wide), SongLoad::tolerant);
  ASSERT_NE(wide.get(), nullptr);
  const SubsongWalk compact = walk_of("compact");
  SubsongList list;
  EXPECT_EQ(subsongs_find(wide.get(), &compact, &list), 0);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
