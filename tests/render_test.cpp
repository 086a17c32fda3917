// The block renderer: chunking of blocks at tick boundaries, the play-time count, the
// position snapshot, the mix buffer and the saturating 16-bit conversion.
#include "mixer/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mixer/voice.h"
#include "music/sequencer.h"
#include "music/song.h"
#include "sound/playback.h"
#include "sound/rates.h"
#include "support/test_song.h"

namespace {

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override { sound_set_rate(44100); }
  void TearDown() override { test_song_free(song_); }
  Song* start(const TestSongSpec& spec) {
    song_ = test_song_make(spec);
    EXPECT_EQ(song_start(song_), 1);
    return song_;
  }
  Song* song_ = nullptr;
};

// At speed 1 every tick starts a row, so the row counts the ticks run so far.
TEST_F(Renderer, BlocksSplitAtTicksOf882FramesAndCarryTheRestOfTheTick) {
  TestSongSpec spec;
  spec.default_speed = 1;
  spec.default_bpm = 125;
  Song* song = start(spec);
  ASSERT_EQ(song->frames_per_tick, 882);
  // Chunks 882 882 284 | 598 882 568 | 314 882 852 | 30 882 882 254: the ticks run at the
  // chunk starts that find the previous tick used up, and each chunk's time truncates.
  struct BlockCase {
    int32_t frames_left;
    int32_t row;
    uint32_t time_ms;
  };
  const BlockCase blocks[] = {{598, 2, 44}, {314, 4, 88}, {30, 6, 133}, {628, 9, 176}};
  for (const BlockCase& expected : blocks) {
    render_block();
    EXPECT_EQ(song->tick_frames_left, expected.frames_left);
    EXPECT_EQ(song->row, expected.row);
    EXPECT_EQ(song->time_ms, expected.time_ms);
  }
}

TEST_F(Renderer, TickEndingOnTheBlockBoundaryRunsAtTheStartOfTheNextBlock) {
  TestSongSpec spec;
  spec.default_speed = 1;
  spec.default_bpm = 215;
  Song* song = start(spec);
  ASSERT_EQ(song->frames_per_tick, 512);  // four ticks fill a block exactly
  render_block();
  EXPECT_EQ(song->tick_frames_left, 0);
  EXPECT_EQ(song->row, 3);  // ticks at frames 0, 512, 1024, 1536; none at 2048
  render_block();
  EXPECT_EQ(song->tick_frames_left, 0);
  EXPECT_EQ(song->row, 7);
}

TEST_F(Renderer, PlayTimeRunsSlowWithTheSinglePrecisionInverseRate) {
  TestSongSpec spec;
  Song* song = start(spec);
  render_block();
  EXPECT_EQ(song_get_time(song), 44u);  // 46.4 ms of audio
  render_block();
  EXPECT_EQ(song_get_time(song), 88u);
  for (int block = 2; block < 1292; ++block) render_block();
  EXPECT_EQ(song_get_time(song), 57000u);  // 60 seconds of audio
}

TEST_F(Renderer, TickShorterThanOneFrameLastsOneFrame) {
  sound_set_rate(100);  // 2.5 x 100 / 255 frames: the formula gives 0
  TestSongSpec spec;
  spec.pattern_rows = {4096};
  spec.default_speed = 1;
  spec.default_bpm = 255;
  Song* song = start(spec);
  ASSERT_EQ(song->frames_per_tick, 0);
  render_block();
  EXPECT_EQ(song->row, 2047);
  EXPECT_EQ(song->tick_frames_left, 0);
}

TEST_F(Renderer, SnapshotShowsTheEndOfEachBlockKeepingTheLow8BitsOfTheRow) {
  TestSongSpec spec;
  spec.pattern_rows = {300};
  spec.default_speed = 1;
  spec.default_bpm = 255;  // 432 frames per tick, four or five rows a block
  Song* song = start(spec);
  EXPECT_EQ(song_get_row(song), 0);
  bool passed_255 = false;
  while (song->row < 290) {
    render_block();
    ASSERT_EQ(song_get_row(song), song->row & 0xFF);
    ASSERT_EQ(song_get_order(song), song->order);
    ASSERT_EQ(song_get_time(song), song->time_ms);
    passed_255 = passed_255 || song->row > 255;
  }
  EXPECT_TRUE(passed_255);
}

TEST_F(Renderer, WrapCountIsPublishedWithTheSnapshotOfItsBlock) {
  TestSongSpec spec;
  spec.pattern_rows = {3};
  spec.orders = {0, 0};
  spec.default_speed = 1;
  spec.default_bpm = 255;  // 432-frame rows: the seventh row (the wrap) starts at frame 2592
  Song* song = start(spec);
  render_block();
  EXPECT_EQ(song_get_wraps(song), 0u);
  EXPECT_EQ(song_get_order(song), 1);
  render_block();
  EXPECT_EQ(song_get_wraps(song), 1u);
  EXPECT_EQ(seq_wrap_count, 1u);
}

TEST_F(Renderer, SilentSongGivesAWholeBlockOfZerosWhateverTheBuffersHeld) {
  TestSongSpec spec;
  start(spec);
  ASSERT_NE(mix_buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mix_buffer) % 16, 0u);
  for (int i = 0; i < 2 * 2048; ++i) mix_buffer[i] = 1000.0f;
  for (int16_t& sample : output_buffer) sample = 77;
  render_block();
  for (int i = 0; i < 2 * 2048; ++i) ASSERT_EQ(output_buffer[i], 0) << "sample " << i;
}

TEST(ClipCopy, RoundsHalfToEvenAndReplacesValuesPastThe16BitRange) {
  struct ClipCase {
    float in;
    int16_t out;
  };
  const ClipCase cases[] = {
      {0.0f, 0},
      {0.5f, 0},
      {1.5f, 2},
      {2.5f, 2},
      {-0.5f, 0},
      {-1.5f, -2},
      {-2.5f, -2},
      {100.49f, 100},
      {32767.0f, 32767},
      {32767.4f, 32767},
      {32767.5f, 32727},
      {32768.0f, 32727},
      {40000.0f, 32727},
      {-32768.0f, -32768},
      {-32768.5f, -32768},
      {-32768.6f, -32728},
      {-32769.0f, -32728},
      {-1e30f, -32728},
      {1e30f, 32727},
      {std::numeric_limits<float>::infinity(), 32727},
      {-std::numeric_limits<float>::infinity(), -32728},
  };
  constexpr int count = sizeof(cases) / sizeof(cases[0]);
  // Pairs of values make frames; an odd count gets a zero partner.
  float source[count + 1] = {};
  int16_t destination[count + 1];
  for (int i = 0; i < count; ++i) source[i] = cases[i].in;
  std::memset(destination, 0x55, sizeof(destination));
  mixer_clip_copy(destination, source, (count + 1) / 2);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(destination[i], cases[i].out) << "input " << cases[i].in;
}

TEST(ClipCopy, ConvertsExactlyTwiceTheFrameCount) {
  const float source[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  int16_t destination[6] = {-9, -9, -9, -9, -9, -9};
  mixer_clip_copy(destination, source, 2);
  const int16_t expected[6] = {1, 2, 3, 4, -9, -9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(destination[i], expected[i]) << "index " << i;
}

}  // namespace
