// Playback start and the output thread, against the scripted device.
#include "sound/playback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mixer/render.h"
#include "mixer/voice.h"
#include "music/channel.h"
#include "music/sequencer.h"
#include "music/song.h"
#include "sound/device.h"
#include "sound/rates.h"
#include "support/module_fixtures.h"
#include "support/scripted_dsp.h"
#include "support/test_song.h"

namespace {

// Checks what starting a song does to the shared playback state, and what the output thread sends
// to the device. The start tests prepare the global channel records, start a synthetic song and
// read the globals back. The thread test plays a fixture through the scripted device, stops and
// joins the thread, then renders the same image again and compares the bytes. Rate, channels, wrap
// count and output buffer are global, so each test sets the rate or opens the device before
// starting a song, and the thread must be joined before this one renders.
constexpr size_t block_bytes = 8192;

TEST(PlaybackStart, ClearsAndBindsOnlyTheSongsChannels) {
  sound_set_rate(44100);
  // A nonzero fill lets a field the start cleared be told from one it never wrote.
  std::memset(channels, 0x5A, sizeof(channels));
  TestSongShape shape;
  shape.channels = 4;
  Song* song = test_song_make(shape);
  ASSERT_EQ(song_start(song), 1);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(channels[c].voice, &voice_pool[c]) << "channel " << c;
    EXPECT_EQ(channels[c].volume, 0);
    EXPECT_EQ(channels[c].fadeout_volume, 0);
    EXPECT_EQ(channels[c].update_flags, 0);
  }
  Channel untouched;
  // The same fill over the whole record, padding included, makes memcmp a valid test for "not
  // written".
  std::memset(&untouched, 0x5A, sizeof(untouched));
  for (int c = 4; c < channel_count; ++c)
    EXPECT_EQ(std::memcmp(&channels[c], &untouched, sizeof(Channel)), 0) << "channel " << c;
  EXPECT_EQ(current_song, song);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mix_buffer) % 16, 0u);
  EXPECT_EQ(stop_requested.load(), 0);
  test_song_free(song);
}

TEST(PlaybackStart, RefusesMoreChannelsThanThereAreRecords) {
  sound_set_rate(44100);
  std::memset(channels, 0, sizeof(channels));
  TestSongShape shape;
  shape.channels = 33;
  Song* song = test_song_make(shape);
  EXPECT_EQ(song_start(song), 0);
  // The records were zeroed above, so a null voice here shows that the refused start did not bind
  // this record.
  EXPECT_EQ(channels[31].voice, nullptr);
  test_song_free(song);
}

TEST(PlaybackStart, NextSongStartsFromAClearReportAfterAWrap) {
  sound_set_rate(44100);
  TestSongShape shape;
  // One row, one order and speed 1 make every tick after the first wrap the song, so three blocks
  // are enough to leave a nonzero count and time behind.
  shape.pattern_rows = {1};
  shape.orders = {0};
  shape.default_speed = 1;
  Song* first = test_song_make(shape);
  ASSERT_EQ(song_start(first), 1);
  for (int block = 0; block < 3; ++block) render_block();
  ASSERT_GT(song_get_ends(first), 0u);
  ASSERT_GT(song_get_time(first), 0u);

  Song* second = test_song_make(shape);
  ASSERT_EQ(song_start(second), 1);
  EXPECT_EQ(song_get_ends(second), 0u);
  EXPECT_EQ(seq_wrap_count, 0u);
  EXPECT_EQ(song_get_time(second), 0u);
  EXPECT_EQ(song_get_order(second), 0);
  EXPECT_EQ(song_get_row(second), 0);
  render_block();  // the second song wraps afresh, counted from 0
  EXPECT_EQ(song_get_ends(second), seq_wrap_count);
  EXPECT_LT(seq_wrap_count, 10u);
  test_song_free(first);
  test_song_free(second);
}

TEST(OutputThread, WritesWholeRenderedBlocksToTheDeviceUntilStopped) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads has no output thread";
#endif
  scripted_dsp_reset();
  ASSERT_EQ(sound_open(44100), 1);
  const std::vector<uint8_t> image = fixture_reaches_order_24();
  Song* song = song_load(image.data(), image.size());
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(song_play(song), 1);
  ASSERT_TRUE(scripted_dsp_wait_writes(4, 10000));
  stop_requested.store(1);
  // The flag ends the thread's loop; the join must come before the song and the call log are read,
  // since the thread may still be finishing a block.
  ASSERT_EQ(pthread_join(output_thread, nullptr), 0);

  size_t writes = 0;
  for (const ScriptedCall& call : scripted_dsp_calls()) {
    // The log also holds calls that are not writes, such as the device set-up.
    if (call.kind != SCRIPTED_WRITE) continue;
    ++writes;
    EXPECT_EQ(call.fd, scripted_dsp_fd);
    EXPECT_EQ(call.bytes, block_bytes);
  }
  const std::vector<uint8_t> written = scripted_dsp_written();
  ASSERT_GE(writes, 4u);
  ASSERT_EQ(written.size(), writes * block_bytes);
  EXPECT_EQ(song_get_time(song), song->time_ms);

  // The same song rendered again on this thread gives the same blocks.
  Song* again = song_load(image.data(), image.size());
  ASSERT_NE(again, nullptr);
  sound_set_rate(44100);
  ASSERT_EQ(song_start(again), 1);
  for (size_t block = 0; block < writes; ++block) {
    render_block();
    // A block is 2048 frames x 2 slots x 2 bytes = 8192 bytes. The next render overwrites
    // output_buffer, so each block is compared at once.
    ASSERT_EQ(std::memcmp(written.data() + block * block_bytes, output_buffer, block_bytes), 0)
        << "block " << block;
  }
  song_free(again);
  song_free(song);
}

}  // namespace
