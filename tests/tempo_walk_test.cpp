// The tempo walk fixture (21, 35, 42, 70 BPM) played by the block renderer: each tempo is
// reached and plays with the tick length the extended format gives at 44100 Hz, under
// every rule set this build has.  CI renders the same module on every build and compares
// the bytes; this test makes sure the module does what that comparison relies on.  Test
// thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "music/song.h"
#include "support/module_fixtures.h"
#include "support/songs.h"
#include "support/test_engine.h"

namespace {

constexpr int32_t walk_rate = 44100;
constexpr int walk_blocks_max = 400;  // the walk takes about 300 blocks of 2048 frames

// Frames per tick at 44100 Hz: rate x 5 / (2 x tempo), truncated, except where the
// extended format's rounded steps land one frame short (35 and 70 BPM).
const std::map<int32_t, int32_t> walk_expected_ticks = {
    {21, 5250}, {35, 3149}, {42, 2625}, {70, 1574}};

}  // namespace

TEST(TempoWalk, EachTempoPlaysWithTheExtendedFormatsTickLength) {
  for (const char* rules_name : {"compact", "ft2"}) {
    const ReplayRules* rules = replay_rules_named(rules_name);
    if (rules == nullptr) continue;  // a rule set this build does not have
    SCOPED_TRACE(rules_name);
    const EngineHandle engine = test_engine_make(walk_rate);
    SongHandle song = test_load(fixture_tempo_walk());
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song_start_rules(engine.get(), song.get(), rules), 1);
    std::map<int32_t, int32_t> seen;  // tempo -> frames per tick
    for (int block = 0; block < walk_blocks_max && seen.size() < walk_expected_ticks.size();
         ++block) {
      render_block(engine.get());
      seen[engine->clock.bpm] = engine->clock.frames_per_tick;
    }
    EXPECT_EQ(seen, walk_expected_ticks);
  }
}
