// Unit tests of envelope stepping: the value sequences of sustained, looped, flat and
// late-starting envelopes, and defined results on damaged envelope data.
#include "compact/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compact/channel.h"
#include "music/song.h"

namespace {

struct EnvelopeCase {
  const char* name;
  std::vector<EnvelopePoint> points;
  uint8_t type;
  uint8_t sustain, loop_start, loop_end;
  int key_off_tick;             // key released before this envelope tick's step; -1 never
  std::vector<int32_t> values;  // pan_env_value after each step
  int done_tick;                // step after which pan_env_done is 1; -1 never
};

// A channel just reset by an instrument (pan_env_fixed as a fresh channel has it).
Channel fresh_channel() {
  Channel channel{};
  channel.pan_env_value = 32;
  return channel;
}

void step_once(Channel* channel, const Instrument& instrument) {
  envelope_step(channel, &channel->pan_env_point, &channel->pan_env_tick, &channel->pan_env_value,
                &channel->pan_env_fixed, &channel->pan_env_done, &channel->pan_env_step,
                instrument.pan_type, instrument.pan_points, instrument.pan_envelope,
                instrument.pan_loop_end, instrument.pan_loop_start, instrument.pan_sustain,
                UPDATE_PAN);
}

Instrument instrument_with(const EnvelopeCase& c) {
  Instrument instrument{};
  for (size_t i = 0; i < c.points.size(); ++i) instrument.pan_envelope[i] = c.points[i];
  instrument.pan_points = static_cast<uint8_t>(c.points.size());
  instrument.pan_type = c.type;
  instrument.pan_sustain = c.sustain;
  instrument.pan_loop_start = c.loop_start;
  instrument.pan_loop_end = c.loop_end;
  return instrument;
}

constexpr uint8_t on = ENVELOPE_ON;
constexpr uint8_t on_sustain = ENVELOPE_ON | ENVELOPE_SUSTAIN;
constexpr uint8_t on_loop = ENVELOPE_ON | ENVELOPE_LOOP;

TEST(EnvelopeStep, ValueSequencesFollowPointsSustainAndLoops) {
  // clang-format off
  const EnvelopeCase cases[] = {
      {"rise then fall: a falling segment truncates toward zero, above the line",
       {{0, 32}, {10, 64}, {20, 0}},
       on, 0, 0, 0, -1,
       {32, 35, 38, 41, 44, 47, 51, 54, 57, 60, 64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0},
       20},
      {"sustain holds at point 1 until the key-off on tick 8",
       {{0, 0}, {4, 64}, {8, 32}},
       on_sustain, 1, 0, 0, 8,
       {0, 16, 32, 48, 64, 64, 64, 64, 64, 56, 48, 40, 32},
       12},
      {"sustain without a key-off holds for ever",
       {{0, 0}, {4, 64}, {8, 32}},
       on_sustain, 1, 0, 0, -1,
       {0, 16, 32, 48, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
       -1},
      {"loop from point 1 to 2 repeats and never outputs point 2",
       {{0, 0}, {4, 64}, {8, 32}},
       on_loop, 0, 1, 2, -1,
       {0, 16, 32, 48, 64, 56, 48, 40, 64, 56, 48, 40, 64, 56, 48, 40},
       -1},
      {"points whose ticks do not rise hold the value and never end",
       {{0, 32}, {4, 64}, {4, 0}, {8, 32}},
       on, 0, 0, 0, -1,
       {32, 40, 48, 56, 64, 64, 64, 64, 64, 64, 64, 64, 64},
       -1},
      {"a first point after tick 0 outputs the old fixed value until reached",
       {{3, 64}, {6, 0}},
       on, 0, 0, 0, -1,
       {0, 0, 0, 64, 42, 21, 0},
       6},
      {"a point value above 32767: wrapped between points, raw at the point",
       {{0, 0}, {2, 40000}},
       on, 0, 0, 0, -1,
       {0, -12768, 40000},
       2},
  };
  // clang-format on
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Instrument instrument = instrument_with(c);
    Channel channel = fresh_channel();
    std::vector<int32_t> values;
    int done_tick = -1;
    for (size_t tick = 0; tick < c.values.size(); ++tick) {
      if (static_cast<int>(tick) == c.key_off_tick) channel.key_off = 1;
      ASSERT_EQ(channel.pan_env_done, 0) << "stepped after the end, tick " << tick;
      channel.update_flags = 0;
      step_once(&channel, instrument);
      EXPECT_EQ(channel.update_flags, UPDATE_PAN) << "tick " << tick;
      values.push_back(channel.pan_env_value);
      if (channel.pan_env_done && done_tick < 0) done_tick = static_cast<int>(tick);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(done_tick, c.done_tick);
  }
}

TEST(EnvelopeStep, OnlyTheRequestedFlagIsRaisedAndOthersKept) {
  Instrument instrument{};
  instrument.pan_envelope[0] = {0, 10};
  instrument.pan_envelope[1] = {5, 20};
  instrument.pan_points = 2;
  instrument.pan_type = ENVELOPE_ON;
  Channel channel = fresh_channel();
  channel.update_flags = UPDATE_TRIGGER;
  envelope_step(&channel, &channel.pan_env_point, &channel.pan_env_tick, &channel.pan_env_value,
                &channel.pan_env_fixed, &channel.pan_env_done, &channel.pan_env_step,
                instrument.pan_type, instrument.pan_points, instrument.pan_envelope, 0, 0, 0,
                UPDATE_VOLUME);
  EXPECT_EQ(channel.update_flags, UPDATE_TRIGGER | UPDATE_VOLUME);
  EXPECT_EQ(channel.pan_env_value, 10);
}

TEST(EnvelopeStep, DamagedSlopeWrapsInsteadOfTrapping) {
  // (5, 0) to (4, 32768): the numerator 32768 x 65536 wraps to -2^31 and the span is -1;
  // the quotient 2^31 wraps back to -2^31, so the next value is -32768.
  Instrument instrument{};
  instrument.pan_envelope[0] = {5, 0};
  instrument.pan_envelope[1] = {4, 32768};
  instrument.pan_envelope[2] = {9, 0};
  instrument.pan_points = 3;
  instrument.pan_type = ENVELOPE_ON;
  Channel channel = fresh_channel();
  channel.pan_env_tick = 5;
  step_once(&channel, instrument);
  EXPECT_EQ(channel.pan_env_step, INT32_MIN);
  EXPECT_EQ(channel.pan_env_value, 0);
  step_once(&channel, instrument);
  EXPECT_EQ(channel.pan_env_fixed, INT32_MIN);
  EXPECT_EQ(channel.pan_env_value, -32768);
  step_once(&channel, instrument);  // -2^31 + -2^31 wraps to 0
  EXPECT_EQ(channel.pan_env_fixed, 0);
  EXPECT_EQ(channel.pan_env_value, 0);
}

TEST(EnvelopeStep, HighPointValuesWrapTheFixedValueAndReadAsSigned) {
  // 65535 x 65536 is -65536 as a signed 32-bit value: between points the output is -1.
  Instrument instrument{};
  instrument.pan_envelope[0] = {0, 65535};
  instrument.pan_envelope[1] = {4, 65535};
  instrument.pan_points = 2;
  instrument.pan_type = ENVELOPE_ON;
  Channel channel = fresh_channel();
  step_once(&channel, instrument);
  EXPECT_EQ(channel.pan_env_fixed, -65536);
  EXPECT_EQ(channel.pan_env_value, -1);
  EXPECT_EQ(channel.pan_env_step, 0);
}

TEST(EnvelopeStep, CountsAndLoopIndexesPastTheRoomReadNothingOutsideTheInstrument) {
  // 255 points and a loop back to point 200: reads beyond the 20 points of room see
  // (0, 0), as the unused room does; the sanitizer builds catch any stray read.
  Instrument instrument{};
  instrument.pan_envelope[0] = {0, 32};
  instrument.pan_envelope[1] = {2, 48};
  instrument.pan_points = 255;
  instrument.pan_type = ENVELOPE_ON | ENVELOPE_LOOP | ENVELOPE_SUSTAIN;
  instrument.pan_loop_end = 1;
  instrument.pan_loop_start = 200;
  instrument.pan_sustain = 250;
  Channel channel = fresh_channel();
  std::vector<int32_t> values;
  for (int tick = 0; tick < 40; ++tick) {
    step_once(&channel, instrument);
    values.push_back(channel.pan_env_value);
  }
  EXPECT_EQ(values[0], 32);
  EXPECT_EQ(values[1], 40);
  // At tick 2 the loop jumps to point 200, a (0, 0) point: the value drops to 0 and holds.
  EXPECT_EQ(values[2], 0);
  EXPECT_EQ(values[39], 0);
  EXPECT_EQ(channel.pan_env_done, 0);
}

}  // namespace
