// The block renderer: chunking of blocks at tick boundaries, the play-time count, the
// position snapshot, the mix buffer and the saturating 16-bit conversion.
#include "engine/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "compact/channel.h"
#include "engine/engine.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/started_song.h"
#include "support/test_sample.h"
#include "support/test_song.h"

namespace {

// Starts small songs on the fixture's engine, renders them in blocks of 2048 stereo frames and
// compares the clock, the published snapshot and the output with figures worked out by hand or
// with a second mix. Where sound is needed, a test starts the song first, then places voices in
// the pool and mixes copies of them directly, because mixing advances the voice it is given. The
// clip tests need no engine: they pick a mixing path and run the conversion on plain arrays.
class Renderer : public StartedSongTest {};

// At speed 1 every tick starts a row, so the row counts the ticks run so far.
TEST_F(Renderer, BlocksSplitAtTicksOf882FramesAndCarryTheRestOfTheTick) {
  TestSongShape shape;
  shape.default_speed = 1;
  shape.default_bpm = 125;
  Engine* engine = start(shape);
  ASSERT_EQ(engine->clock.frames_per_tick, 882);
  // Chunks 882 882 284 | 598 882 568 | 314 882 852 | 30 882 882 254: the ticks run at the
  // chunk starts that find the previous tick used up, and each chunk's time truncates.
  struct BlockCase {
    int32_t frames_left;
    int32_t row;
    uint32_t time_ms;
  };
  // The first block counts 19 + 19 + 6 = 44 ms: a full tick is 20 ms, but the inverse rate in
  // single precision puts the product just under 20, and truncation makes it 19. The last block
  // starts ticks at frames 30, 912 and 1794, which are rows 7, 8 and 9, and its final chunk of 254
  // frames leaves 882 - 254 = 628.
  const BlockCase blocks[] = {{598, 2, 44}, {314, 4, 88}, {30, 6, 133}, {628, 9, 176}};
  for (const BlockCase& expected : blocks) {
    render_block(engine_);
    EXPECT_EQ(engine->clock.tick_frames_left, expected.frames_left);
    EXPECT_EQ(engine->clock.row, expected.row);
    EXPECT_EQ(engine->clock.time_ms, expected.time_ms);
  }
}

TEST_F(Renderer, TickEndingOnTheBlockBoundaryRunsAtTheStartOfTheNextBlock) {
  TestSongShape shape;
  shape.default_speed = 1;
  shape.default_bpm = 215;
  Engine* engine = start(shape);
  // 44100 x 5 / (2 x 215) is 512.8, truncated to 512.
  ASSERT_EQ(engine->clock.frames_per_tick, 512);  // four ticks fill a block exactly
  render_block(engine_);
  // Zero left means the next tick is due but has not run. Running it eagerly here would show row 4
  // one block too soon.
  EXPECT_EQ(engine->clock.tick_frames_left, 0);
  EXPECT_EQ(engine->clock.row, 3);  // ticks at frames 0, 512, 1024, 1536; none at 2048
  render_block(engine_);
  EXPECT_EQ(engine->clock.tick_frames_left, 0);
  EXPECT_EQ(engine->clock.row, 7);
}

TEST_F(Renderer, PlayTimeRunsSlowWithTheSinglePrecisionInverseRate) {
  TestSongShape shape;
  Engine* engine = start(shape);
  render_block(engine_);
  EXPECT_EQ(song_get_time(engine), 44u);  // 46.4 ms of audio
  render_block(engine_);
  EXPECT_EQ(song_get_time(engine), 88u);
  // Two blocks are already rendered, so this makes 1292 in all, or 2646016 frames. That is 3000
  // ticks of 882 frames at 19 ms each, and 16 frames over that add nothing. A tick split by a
  // block's end still loses its millisecond, as in 6 + 13 for 284 + 598 frames.
  for (int block = 2; block < 1292; ++block) render_block(engine_);
  EXPECT_EQ(song_get_time(engine), 57000u);  // 60 seconds of audio
}

TEST_F(Renderer, TickShorterThanOneFrameLastsOneFrame) {
  // The rate has to be set before the song starts, since the tick length is checked straight after
  // the start.
  engine_set_rate(engine_, 100);  // 2.5 x 100 / 255 frames: the formula gives 0
  TestSongShape shape;
  // One block runs 2048 ticks, each a row at speed 1, so the pattern must be longer than that for
  // the row to count them without wrapping.
  shape.pattern_rows = {4096};
  shape.default_speed = 1;
  shape.default_bpm = 255;
  Engine* engine = start(shape);
  ASSERT_EQ(engine->clock.frames_per_tick, 0);
  render_block(engine_);
  EXPECT_EQ(engine->clock.row, 2047);
  EXPECT_EQ(engine->clock.tick_frames_left, 0);
}

TEST_F(Renderer, SnapshotShowsTheEndOfEachBlockKeepingTheLow8BitsOfTheRow) {
  TestSongShape shape;
  shape.pattern_rows = {300};
  shape.default_speed = 1;
  shape.default_bpm = 255;  // 432 frames per tick, four or five rows a block
  Engine* engine = start(shape);
  EXPECT_EQ(song_get_row(engine), 0);
  bool passed_255 = false;
  // At most five rows start in a block, so the loop ends by row 294, inside the 300-row pattern,
  // and the row never falls back to 0.
  while (engine->clock.row < 290) {
    render_block(engine_);
    // Row 256 is published as 0 and row 290 as 34, while the clock keeps the full number.
    ASSERT_EQ(song_get_row(engine), engine->clock.row & 0xFF);
    ASSERT_EQ(song_get_order(engine), engine->clock.order);
    ASSERT_EQ(song_get_time(engine), engine->clock.time_ms);
    // Without this the test could pass on rows below 256 alone, where the mask changes nothing.
    passed_255 = passed_255 || engine->clock.row > 255;
  }
  EXPECT_TRUE(passed_255);
}

TEST_F(Renderer, WrapCountIsPublishedWithTheSnapshotOfItsBlock) {
  TestSongShape shape;
  shape.pattern_rows = {3};
  shape.orders = {0, 0};
  shape.default_speed = 1;
  shape.default_bpm = 255;  // 432-frame rows: the seventh row (the wrap) starts at frame 2592
  Engine* engine = start(shape);
  render_block(engine_);
  EXPECT_EQ(song_get_ends(engine), 0u);
  // Ticks at frames 0, 432, 864, 1296 and 1728 play three rows of order 0 and two of order 1, so
  // the first block stops short of the wrap.
  EXPECT_EQ(song_get_order(engine), 1);
  render_block(engine_);
  EXPECT_EQ(song_get_ends(engine), 1u);
  EXPECT_EQ(compact_state(engine_)->seq_wrap_count, 1u);
}

TEST_F(Renderer, SilentSongGivesAWholeBlockOfZerosWhateverTheBuffersHeld) {
  TestSongShape shape;
  start(shape);
  ASSERT_NE(engine_->mix_buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(engine_->mix_buffer) % 16, 0u);
  // Stale values in either buffer would show: an uncleared mix buffer would come out as 1000, an
  // unwritten output as 77.
  for (int i = 0; i < 2 * 2048; ++i) engine_->mix_buffer[i] = 1000.0f;
  for (int16_t& sample : engine_->output_buffer) sample = 77;
  render_block(engine_);
  for (int i = 0; i < 2 * 2048; ++i) ASSERT_EQ(engine_->output_buffer[i], 0) << "sample " << i;
}

// A voice at rest on a looping sample, sounding in both slots.
Voice steady_voice(int index, const Sample* sample, int32_t volume, uint32_t step_frac) {
  // Current volumes, ramp targets and ramp levels all agree and no ramp frames are left, so the
  // gain stays constant from the first frame. Levels carry 8 fraction bits: volume 90 is stored as
  // 23040. The step is 1 + step_frac / 2^32, so 0x40000000 gives 1.25 values a frame.
  Voice voice{};
  voice.index = index;
  voice.sample = sample;
  voice.volume = volume;
  voice.volume0 = voice.volume1 = volume;
  voice.ramp_target0 = voice.ramp_target1 = volume;
  voice.ramp_level0 = voice.ramp_level1 = volume * 256;
  voice.direction = VOICE_FORWARD;
  voice.step_int = 1;
  voice.step_frac = step_frac;
  return voice;
}

// One whole sine period over `count` values. The value at `count` itself is left out, so looping
// the full length joins without a repeated value.
std::vector<int16_t> sine_values(int count, double amplitude) {
  std::vector<int16_t> values(count);
  for (int i = 0; i < count; ++i)
    values[i] =
        static_cast<int16_t>(std::lround(amplitude * std::sin(6.283185307179586 * i / count)));
  return values;
}

TEST_F(Renderer, MixesVoices0To63InIndexOrderAndNeverThoseAbove) {
  start(TestSongShape{});  // the compact rules mix voices 0..63
  const auto sample = test_sample_make(sine_values(50, 9000.0), LOOP_FORWARD, 0, 50);
  const int sounding[] = {0, 17, 63};
  for (int index : sounding)
    engine_->voice_pool[index] = steady_voice(index, &sample->sample, 90, 0x40000000u);
  for (int index : {64, 100, 255})
    engine_->voice_pool[index] = steady_voice(index, &sample->sample, 90, 0x40000000u);
  Voice copies[3];
  // Copies are taken before anything is mixed, so both mixes begin from the same positions.
  for (int i = 0; i < 3; ++i) copies[i] = engine_->voice_pool[sounding[i]];

  constexpr int32_t frames = 300;
  const MixSetup setup = engine_mix_setup(engine_);
  std::vector<float> expected(2 * frames, 0.0f);
  // Float sums depend on the order of addition, so the copies are added in ascending index to
  // allow an exact comparison.
  for (Voice& copy : copies)
    mixer_mix_voice(&setup, frames, expected.data(), expected.data() + expected.size(), &copy);
  std::vector<float> mixed(2 * frames, 0.0f);
  mixer_mix_voices(engine_, mixed.data(), frames);

  for (int i = 0; i < 2 * frames; ++i) ASSERT_EQ(mixed[i], expected[i]) << "value " << i;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(engine_->voice_pool[sounding[i]].position, copies[i].position);
  // A mixed voice would have moved on, so position 0 shows these were skipped, not just inaudible.
  for (int index : {64, 100, 255}) EXPECT_EQ(engine_->voice_pool[index].position, 0u) << index;
}

// A voice that no channel drives keeps sounding through the block's tick chunks; the
// chunks must lie end to end, so the block equals one uninterrupted stretch of the voice.
TEST_F(Renderer, ChunksBetweenTicksLieEndToEndInTheBlock) {
  TestSongShape shape;
  shape.default_speed = 1;
  shape.default_bpm = 255;  // chunks of 432 frames and the rest
  start(shape);
  const auto sample = test_sample_make(sine_values(64, 12000.0), LOOP_FORWARD, 0, 64);
  engine_->voice_pool[40] = steady_voice(40, &sample->sample, 100, 0x2C000000u);
  // The copy is kept across the three blocks, so each stretch resumes where the last one ended and
  // a gap between blocks would show as well.
  Voice copy = engine_->voice_pool[40];
  const MixSetup setup = engine_mix_setup(engine_);

  for (int block = 0; block < 3; ++block) {
    std::vector<float> stretch(2 * 2048, 0.0f);
    mixer_mix_voice(&setup, 2048, stretch.data(), stretch.data() + stretch.size(), &copy);
    std::vector<int16_t> expected(2 * 2048);
    // The expected values go through the engine's own conversion loops, leaving the chunking as
    // the only difference between the two sides.
    mixer_clip_copy(&engine_->mix_loops, expected.data(), stretch.data(), 2048);
    render_block(engine_);
    bool sounding = false;
    for (int i = 0; i < 2 * 2048; ++i) {
      ASSERT_EQ(engine_->output_buffer[i], expected[i]) << "block " << block << " value " << i;
      sounding = sounding || engine_->output_buffer[i] != 0;
    }
    // Two silent blocks would also compare equal, so each block must hold some sound.
    EXPECT_TRUE(sounding);
  }
}

TEST(ClipCopy, RoundsHalfToEvenAndReplacesValuesPastThe16BitRange) {
  struct ClipCase {
    float in;
    int16_t out;
  };
  // The range is judged after rounding: 32767.5 rounds to 32768 and is replaced, while -32768.5
  // rounds to the even -32768 and stays. The replacements lie 40 inside the limits, at 32727 and
  // -32728, not at the limits themselves.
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
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    MixLoops loops{};
    // A path that cannot be used here is skipped, so the number of paths tested depends on the
    // machine.
    if (!mixer_use_path(&loops, path)) continue;
    SCOPED_TRACE(mixer_path_name(path));
    // Each value becomes 0x5555, or 21845, which no case expects. A value left unwritten therefore
    // fails instead of passing on the previous path's result.
    std::memset(destination, 0x55, sizeof(destination));
    mixer_clip_copy(&loops, destination, source, (count + 1) / 2);
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(destination[i], cases[i].out) << "input " << cases[i].in;
  }
}

TEST(ClipCopy, ConvertsExactlyTwiceTheFrameCount) {
  const float source[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  MixLoops loops{};
  ASSERT_EQ(mixer_use_path(&loops, mixer_best_path()), 1);
  int16_t destination[6] = {-9, -9, -9, -9, -9, -9};
  // Two frames are four values. The source holds six, so a loop that ran too far would overwrite
  // the -9 markers with 5 and 6.
  mixer_clip_copy(&loops, destination, source, 2);
  const int16_t expected[6] = {1, 2, 3, 4, -9, -9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(destination[i], expected[i]) << "index " << i;
}

}  // namespace
