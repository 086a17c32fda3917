// Playback start on an engine and the output thread, against the scripted device.
#include "sound/playback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compact/channel.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "sound/device.h"
#include "support/module_fixtures.h"
#include "support/scripted_dsp.h"
#include "support/test_engine.h"
#include "support/test_song.h"

namespace {

// Starts songs on an engine and checks what the start leaves behind: bound channels, a refusal, or
// a report set back to zero. The last test lets the output thread write to the scripted device,
// joins it, then renders the same song on a second engine and compares the bytes. Songs are freed
// by hand after the last render, since an engine holds a pointer to its song.
constexpr size_t block_bytes = 8192;

TEST(PlaybackStart, ClearsAndBindsOnlyTheSongsChannels) {
  const EngineHandle engine = test_engine_make(44100);
  Channel* channels = compact_state(engine.get())->channels;
  // A nonzero fill lets the checks tell a field that song_start cleared from one it never touched;
  // channels 4 and up must still hold it.
  std::memset(channels, 0x5A, sizeof(Channel) * channel_count);
  TestSongShape shape;
  shape.channels = 4;
  Song* song = test_song_make(shape);
  ASSERT_EQ(song_start(engine.get(), song), 1);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(channels[c].voice, &engine->voice_pool[c]) << "channel " << c;
    EXPECT_EQ(channels[c].volume, 0);
    EXPECT_EQ(channels[c].fadeout_volume, 0);
    EXPECT_EQ(channels[c].update_flags, 0);
  }
  Channel untouched;
  // Filled as a whole, padding included, so that memcmp over the full record compares known bytes.
  std::memset(&untouched, 0x5A, sizeof(untouched));
  for (int c = 4; c < channel_count; ++c)
    EXPECT_EQ(std::memcmp(&channels[c], &untouched, sizeof(Channel)), 0) << "channel " << c;
  EXPECT_EQ(engine->song, song);
  EXPECT_EQ(engine->rules, &replay_rules_compact);
  EXPECT_EQ(engine->voices_mixed, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(engine->mix_buffer) % 16, 0u);
  test_song_free(song);
}

TEST(PlaybackStart, BothRuleSetsRefuseMoreChannelsThanTheirRecords) {
  for (const ReplayRules* rules : {&replay_rules_compact, &replay_rules_ft2}) {
    SCOPED_TRACE(rules->name);
    const EngineHandle engine = test_engine_make(44100);
    TestSongShape shape;
    shape.channels = 33;
    Song* song = test_song_make(shape);
    EXPECT_EQ(rules->channel_limit, 32);
    EXPECT_EQ(song_start_rules(engine.get(), song, rules), 0);
    EXPECT_EQ(engine->song, nullptr);  // nothing to render
    // The state read here belongs to the compact rules. A null voice in the last of the 32 records
    // shows that the refusal came before that channel was bound.
    if (rules == &replay_rules_compact) {
      EXPECT_EQ(compact_state(engine.get())->channels[31].voice, nullptr);
    }
    test_song_free(song);
  }
}

TEST(PlaybackStart, NextSongStartsFromAClearReportAfterAWrap) {
  const EngineHandle handle = test_engine_make(44100);
  Engine* engine = handle.get();
  TestSongShape shape;
  shape.pattern_rows = {1};
  shape.orders = {0};
  // One order of one row at one tick per row returns the song to its start at each tick, so three
  // blocks are enough to count an end.
  shape.default_speed = 1;
  Song* first = test_song_make(shape);
  ASSERT_EQ(song_start(engine, first), 1);
  for (int block = 0; block < 3; ++block) render_block(engine);
  ASSERT_GT(song_get_ends(engine), 0u);
  ASSERT_GT(song_get_time(engine), 0u);

  Song* second = test_song_make(shape);
  ASSERT_EQ(song_start(engine, second), 1);
  // A reference, so the comparison after the next block reads the count as it is then.
  const uint32_t& wraps = compact_state(engine)->seq_wrap_count;
  EXPECT_EQ(song_get_ends(engine), 0u);
  EXPECT_EQ(wraps, 0u);
  EXPECT_EQ(song_get_time(engine), 0u);
  EXPECT_EQ(song_get_order(engine), 0);
  EXPECT_EQ(song_get_row(engine), 0);
  render_block(engine);  // the second song wraps afresh, counted from 0
  EXPECT_EQ(song_get_ends(engine), wraps);
  EXPECT_LT(wraps, 10u);
  test_song_free(first);
  test_song_free(second);
}

TEST(OutputThread, WritesWholeRenderedBlocksToTheDeviceUntilStopped) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads has no output thread";
#endif
  scripted_dsp_reset();
  const EngineHandle player = test_engine_make();
  ASSERT_EQ(sound_open(player.get(), 44100), 1);
  const std::vector<uint8_t> image = fixture_reaches_order_24();
  Song* song = song_load(image.data(), image.size());
  ASSERT_NE(song, nullptr);
  stop_requested.store(1);  // song_play clears the stop flag
  ASSERT_EQ(song_play(player.get(), song), 1);
  EXPECT_EQ(stop_requested.load(), 0);
  ASSERT_TRUE(scripted_dsp_wait_writes(4, 10000));
  stop_requested.store(1);
  // Once the thread is joined it can no longer write to the device or move the player's clock, so
  // the calls and the time can be read without a race.
  ASSERT_EQ(pthread_join(output_thread, nullptr), 0);

  size_t writes = 0;
  for (const ScriptedCall& call : scripted_dsp_calls()) {
    if (call.kind != SCRIPTED_WRITE) continue;
    ++writes;
    EXPECT_EQ(call.fd, scripted_dsp_fd);
    EXPECT_EQ(call.bytes, block_bytes);
  }
  const std::vector<uint8_t> written = scripted_dsp_written();
  ASSERT_GE(writes, 4u);
  ASSERT_EQ(written.size(), writes * block_bytes);
  EXPECT_EQ(song_get_time(player.get()), player->clock.time_ms);

  // The same song rendered again on this thread, on an engine of its own, gives the same
  // blocks.
  const EngineHandle again = test_engine_make(44100);
  ASSERT_EQ(song_start(again.get(), song), 1);
  for (size_t block = 0; block < writes; ++block) {
    render_block(again.get());
    // Block 2, for example, starts at byte 16384 of the capture. Both engines begin at the song's
    // start, so equal block numbers cover the same stretch of it.
    ASSERT_EQ(std::memcmp(written.data() + block * block_bytes, again->output_buffer, block_bytes),
              0)
        << "block " << block;
  }
  song_free(song);
}

}  // namespace
