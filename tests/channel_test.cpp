// The instrument reset of a channel: what a cell naming an instrument restarts, and what
// it leaves alone.
#include "compact/channel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mixer/voice.h"
#include "music/song.h"

namespace {

// The voice the busy channel drives; only its address matters here.
Voice bound_voice{};

// A channel in the middle of playing: keyed off, faded, with memories and a period.
Channel busy_channel() {
  Channel channel;
  std::memset(&channel, 0, sizeof(channel));
  channel.note = 40;
  channel.update_flags = UPDATE_TRIGGER | UPDATE_FREQUENCY;
  channel.voice = &bound_voice;
  channel.period = 4608;
  channel.volume = 12;
  channel.pan = 300;
  channel.period_offset = 192;
  channel.envelope_volume = 0;
  channel.pan_env_tick = 17;
  channel.pan_env_point = 5;
  channel.pan_env_fixed = 40 << 16;
  channel.pan_env_value = 40;
  channel.pan_env_step = -1234;
  channel.pan_env_done = 1;
  channel.fadeout_volume = 1000;
  channel.key_off = 1;
  channel.instrument_index = 7;
  channel.target_period = 4616;
  channel.porta_down_memory = 0x10;
  channel.volume_slide_memory = 0x0F;
  return channel;
}

TEST(ChannelReset, RestartsVolumePanEnvelopeAndFadeoutFromTheSample) {
  struct ResetCase {
    const char* name;
    uint8_t default_volume;
    uint32_t default_pan;
  };
  // 80 is taken as it is: nothing clamps a default volume at the reset.
  const ResetCase cases[] = {{"ordinary", 48, 200}, {"loud", 80, 0}, {"hard right", 64, 255}};
  for (const ResetCase& c : cases) {
    Sample sample{};
    sample.default_volume = c.default_volume;
    sample.default_pan = c.default_pan;
    Channel channel = busy_channel();
    channel_reset_instrument(&channel, &sample);
    EXPECT_EQ(channel.volume, c.default_volume) << c.name;
    EXPECT_EQ(channel.pan, static_cast<int32_t>(c.default_pan)) << c.name;
    EXPECT_EQ(channel.envelope_volume, 64) << c.name;
    EXPECT_EQ(channel.fadeout_volume, 65536) << c.name;
    EXPECT_EQ(channel.key_off, 0) << c.name;
    EXPECT_EQ(channel.pan_env_value, 32) << c.name;
    EXPECT_EQ(channel.pan_env_point, 0) << c.name;
    EXPECT_EQ(channel.pan_env_tick, 0) << c.name;
    EXPECT_EQ(channel.pan_env_step, 0) << c.name;
    EXPECT_EQ(channel.pan_env_done, 0) << c.name;
  }
}

TEST(ChannelReset, KeepsPitchMemoriesVoiceAndTheEnvelopesFixedValue) {
  Sample sample{};
  sample.default_volume = 30;
  Channel channel = busy_channel();
  const Channel before = channel;
  channel_reset_instrument(&channel, &sample);
  EXPECT_EQ(channel.note, before.note);
  EXPECT_EQ(channel.instrument_index, before.instrument_index);
  EXPECT_EQ(channel.period, before.period);
  EXPECT_EQ(channel.target_period, before.target_period);
  EXPECT_EQ(channel.period_offset, before.period_offset);
  EXPECT_EQ(channel.voice, before.voice);
  EXPECT_EQ(channel.porta_down_memory, before.porta_down_memory);
  EXPECT_EQ(channel.volume_slide_memory, before.volume_slide_memory);
  // The next envelope starts from what the last one left until it reaches its first point.
  EXPECT_EQ(channel.pan_env_fixed, before.pan_env_fixed);
  // Volume and pan are raised, a trigger raised earlier in the row stays.
  EXPECT_EQ(channel.update_flags, UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN);
}

TEST(ChannelReset, EmptySampleGivesVolumeAndPanZero) {
  Channel channel = busy_channel();
  channel_reset_instrument(&channel, &empty_sample);
  EXPECT_EQ(channel.volume, 0);
  EXPECT_EQ(channel.pan, 0);
  EXPECT_EQ(channel.envelope_volume, 64);
}

}  // namespace
