// Subsongs and lengths without a start: fixtures with one, two and three subsongs and with a
// jump back past an earlier subsong's start, counted, started and measured under the ft2
// rules; each subsong's length is the frame at which the render from its start first
// ends; the walks leave a playing engine untouched.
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
#include "support/test_engine.h"

namespace {

constexpr int64_t row_frames = 6 * 882;  // speed 6 at 125 BPM, 44100 Hz
constexpr int64_t hour_frames = int64_t{3600} * 44100;

struct Loaded {
  Song* song = nullptr;
  explicit Loaded(const std::vector<uint8_t>& image) {
    char reason[song_reason_bytes];
    song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  }
  ~Loaded() { song_free(song); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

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
    const Loaded song(subsong_fixture(c.fixture));
    ASSERT_NE(song.song, nullptr);
    const SubsongWalk walk = walk_of("ft2");
    SubsongList list;
    ASSERT_EQ(subsongs_find(song.song, &walk, &list), 1);
    ASSERT_EQ(list.count, static_cast<int32_t>(c.subsongs.size()));
    for (size_t k = 0; k < c.subsongs.size(); ++k) {
      EXPECT_EQ(list.subsongs[k].start_order, c.subsongs[k].start_order) << "subsong " << k;
      EXPECT_TRUE(list.subsongs[k].ended) << "subsong " << k;
      EXPECT_EQ(list.subsongs[k].frames, c.subsongs[k].rows * row_frames) << "subsong " << k;
      Subsong alone{};
      ASSERT_EQ(subsong_measure(song.song, &walk, c.subsongs[k].start_order, &alone), 1);
      EXPECT_EQ(alone.frames, list.subsongs[k].frames);
    }
  }
}

TEST(Subsongs, LengthIsWhereTheRenderFromTheSubsongStartFirstEnds) {
  const Loaded song(subsong_fixture(SubsongFixture::jump_back));
  ASSERT_NE(song.song, nullptr);
  for (uint32_t factor : {control_unity, control_unity * 5 / 4}) {
    SCOPED_TRACE(factor);
    const SubsongWalk walk = walk_of("ft2", factor);
    Subsong measured{};
    ASSERT_EQ(subsong_measure(song.song, &walk, 1, &measured), 1);
    ASSERT_TRUE(measured.ended);
    // The render from order 1 with the same tempo factor: its end count rises in the block
    // holding the measured frame, at the tick the record shows there.
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(control_set_tempo_factor(engine.get(), factor), 1);
    ASSERT_EQ(song_start_at(engine.get(), song.song, &replay_rules_ft2, 1), 1);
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
  const Loaded song(subsong_fixture(SubsongFixture::three));
  ASSERT_NE(song.song, nullptr);
  EngineHandle playing = test_engine_make(44100);
  EngineHandle alone = test_engine_make(44100);
  ASSERT_EQ(song_start_at(playing.get(), song.song, &replay_rules_ft2, 0), 1);
  ASSERT_EQ(song_start_at(alone.get(), song.song, &replay_rules_ft2, 0), 1);
  for (int b = 0; b < 20; ++b) {
    render_block(playing.get());
    render_block(alone.get());
    if (b == 5) {
      const SubsongWalk walk = walk_of("ft2");
      SubsongList list;
      ASSERT_EQ(subsongs_find(song.song, &walk, &list), 1);
    }
    ASSERT_EQ(std::vector<int16_t>(playing->output_buffer, playing->output_buffer + 4096),
              std::vector<int16_t>(alone->output_buffer, alone->output_buffer + 4096))
        << "block " << b;
  }
}

TEST(Subsongs, AWalkStopsAtItsCapAndARefusedSongListsNone) {
  // A cap of 5 rows on a song of 12: the walk stops within the tick after it.
  const Loaded song(subsong_fixture(SubsongFixture::one));
  ASSERT_NE(song.song, nullptr);
  SubsongWalk walk = walk_of("ft2");
  walk.cap_frames = 5 * row_frames + 100;
  Subsong measured{};
  ASSERT_EQ(subsong_measure(song.song, &walk, 0, &measured), 1);
  EXPECT_FALSE(measured.ended);
  EXPECT_GE(measured.frames, walk.cap_frames);
  EXPECT_LT(measured.frames, walk.cap_frames + 882);

  // The compact rules refuse a module of more channels than theirs.
  const Loaded wide(subsong_fixture(SubsongFixture::wide));
  ASSERT_NE(wide.song, nullptr);
  const SubsongWalk compact = walk_of("compact");
  SubsongList list;
  EXPECT_EQ(subsongs_find(wide.song, &compact, &list), 0);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
