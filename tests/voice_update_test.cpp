// Unit tests of the voice update: frequency and 32.32 step, volume and pan splits, the
// trigger's hand-over between a channel's two voices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compact/channel.h"
#include "engine/engine.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/replay_fixture.h"

namespace {

// Sets up a channel, picks its update flags, calls channel_update_voice and checks what the
// engine's voice pool holds afterwards; one test calls voice_set_frequency directly instead. The
// flags select which of trigger, frequency, volume and pan reach the voice, so a channel field
// changed without its flag leaves the voice alone. Channel n uses voices n and n + 32, and
// channel->voice points at the current one. A trigger on a sounding voice moves the channel to the
// other, which is why tests look voices up by pool index as well as through the channel.
class VoiceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument selects linear periods; the frequency tests pass false there for Amiga
    // periods.
    replay_fixture_init(&fixture, 1, 1, true);
    instrument = replay_fixture_add_instrument(&fixture);
    sample = replay_fixture_add_sample(&fixture, instrument, 64);
  }
  // An audible channel 0 on voice 0, at full volume factors.
  Channel* audible_channel() {
    // These are full values, and together with a global volume of 64 they give a voice volume of
    // 127. Global volume is not set here, so tests expecting 127 rely on the fixture starting it
    // at 64.
    Channel* channel = &fixture.channels[0];
    channel->envelope_volume = 64;
    channel->volume = 64;
    channel->fadeout_volume = 65536;
    channel->pan = 128;
    // 32 is the centre of the pan envelope, so the voice takes the channel's pan unchanged.
    channel->pan_env_value = 32;
    return channel;
  }
  ReplayFixture fixture;
  // Tests that initialise the fixture again pass empty_sample rather than these two.
  Instrument* instrument = nullptr;
  Sample* sample = nullptr;
};

// The step is frequency x 2^32 / 44100 split into two 32-bit words: 8363 Hz gives 0 and 814485521,
// while a saturated 2^31 - 1 Hz gives 48695 and a fraction.
struct StepCase {
  const char* name;
  bool linear;
  int32_t period;
  int32_t period_offset;
  uint32_t step_int;
  uint32_t step_frac;
};

TEST_F(VoiceUpdate, PeriodTurnsIntoTheStepOfItsFrequencyAt44100) {
  // In linear mode 768 period units make an octave, so 4608 - 768 = 3840 doubles the frequency,
  // and 64 units make a semitone. A positive offset raises the pitch: 4608 with offset 64 acts as
  // 4544. The 100 Hz floor applies in both modes and gives the step 9739154.
  const StepCase cases[] = {
      {"linear 4608 is 8363 Hz", true, 4608, 0, 0, 814485521},
      {"linear 3840 is an octave up, 16726 Hz", true, 3840, 0, 0, 1628971042},
      {"linear 4544 is 8860 Hz", true, 4544, 0, 0, 862889121},
      {"linear 4608 with offset 64 is 8860 Hz as 4544 is", true, 4608, 64, 0, 862889121},
      {"Amiga 1712 is 8362 Hz", false, 1712, 0, 0, 814388129},
      {"Amiga 143360 is 99 Hz, raised to the 100 Hz floor", false, 143360, 0, 0, 9739154},
      {"linear period far down is floored at 100 Hz", true, 30000, 0, 0, 9739154},
      {"negative Amiga period is floored at 100 Hz", false, -1712, 0, 0, 9739154},
      {"linear frequency above 2^31 - 1 saturates", true, -30000, 0, 48695, 3325629213u},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The period mode is fixed at initialisation, so each case starts again from a new fixture.
    replay_fixture_init(&fixture, 1, 1, c.linear);
    Channel* channel = &fixture.channels[0];
    channel->period = c.period;
    channel->period_offset = c.period_offset;
    channel->update_flags = UPDATE_FREQUENCY;
    channel_update_voice(fixture.engine, channel, &empty_sample);
    EXPECT_EQ(fixture.engine->voice_pool[0].step_int, c.step_int);
    EXPECT_EQ(fixture.engine->voice_pool[0].step_frac, c.step_frac);
  }
}

TEST_F(VoiceUpdate, StepFractionCarriesTheWholeQuotientInTheLowWord) {
  struct Split {
    int32_t frequency;
    uint32_t step_int;
    uint32_t step_frac;
  };
  // 179801 is 4 x 44100 + 3401, and 3401 x 2^32 / 44100 is about 331228656.9999. The expected
  // 331228657 therefore rules out an exact truncating division of the remainder. Rounding to the
  // nearest integer fails as well, on the last case: 100 Hz gives about 9739154.86 and must stay
  // 9739154.
  const Split cases[] = {
      {179801, 4, 331228657},  // one above the exact fraction 331228656
      {44100, 1, 0},
      {88200, 2, 0},
      {100, 0, 9739154},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.frequency);
    Voice voice{};
    voice_set_frequency(&voice, c.frequency, 44100);
    EXPECT_EQ(voice.step_int, c.step_int);
    EXPECT_EQ(voice.step_frac, c.step_frac);
  }
}

TEST_F(VoiceUpdate, PeriodSumOfZeroKeepsTheVoiceStepAndDropsTheFrequencyFlag) {
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "Amiga");
    replay_fixture_init(&fixture, 1, 1, linear);
    // Recognisable values, so that a step recomputed from any frequency, the 100 Hz floor
    // included, would show.
    fixture.engine->voice_pool[0].step_int = 3;
    fixture.engine->voice_pool[0].step_frac = 12345;
    Channel* channel = &fixture.channels[0];
    channel->period = 192;
    // The check is on period plus offset, here 192 - 192 = 0, in linear mode too, although there
    // the offset otherwise lowers the period.
    channel->period_offset = -192;
    channel->update_flags = UPDATE_FREQUENCY;
    channel_update_voice(fixture.engine, channel, &empty_sample);
    EXPECT_EQ(fixture.engine->voice_pool[0].step_int, 3u);
    EXPECT_EQ(fixture.engine->voice_pool[0].step_frac, 12345u);
    // The flag must go even though no step was written; otherwise the request would stay pending.
    EXPECT_EQ(channel->update_flags & UPDATE_FREQUENCY, 0);
  }
}

TEST_F(VoiceUpdate, VolumeIsTheTruncatedProductScaledTo127AndSplitByTheVoicePan) {
  struct VolumeCase {
    const char* name;
    int32_t envelope_volume, volume, fadeout_volume, global_volume, voice_pan;
    int32_t expected, volume0, volume1;
  };
  // The split is volume x pan / 255 for slot 0 and volume x (255 - pan) / 255 for slot 1, both
  // truncated: 127 at pan 128 gives 63.7 and 63.2, so 63 each. The volume of 80 expects 159, above
  // 127 x 80 / 64 = 158.75, so the scale before truncation lies slightly over 127 and cannot be
  // replaced by a plain factor of 127.
  const VolumeCase cases[] = {
      {"every factor at its top gives 127, centre split 63/63", 64, 64, 65536, 64, 128, 127, 63,
       63},
      {"half the channel volume gives 63", 64, 32, 65536, 64, 128, 63, 31, 31},
      {"key-off (envelope 0) gives 0", 0, 64, 65536, 64, 128, 0, 0, 0},
      {"pan 255 puts everything into slot 0", 64, 64, 65536, 64, 255, 127, 127, 0},
      {"pan 0 puts everything into slot 1", 64, 64, 65536, 64, 0, 127, 0, 127},
      {"half the fadeout gives 63", 64, 64, 32768, 64, 128, 63, 31, 31},
      {"a default volume of 80 is taken unclamped", 64, 80, 65536, 64, 128, 159, 79, 79},
      {"global volume 32 halves", 64, 64, 65536, 32, 128, 63, 31, 31},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Channel* channel = audible_channel();
    channel->envelope_volume = c.envelope_volume;
    channel->volume = c.volume;
    channel->fadeout_volume = c.fadeout_volume;
    fixture.engine->clock.global_volume = c.global_volume;
    // The pan goes into the voice, not the channel, whose pan stays 128. With only the volume flag
    // set, the split has to use the voice's own value.
    fixture.engine->voice_pool[0].pan = c.voice_pan;
    channel->update_flags = UPDATE_VOLUME;
    channel_update_voice(fixture.engine, channel, sample);
    EXPECT_EQ(fixture.engine->voice_pool[0].volume, c.expected);
    EXPECT_EQ(fixture.engine->voice_pool[0].volume0, c.volume0);
    EXPECT_EQ(fixture.engine->voice_pool[0].volume1, c.volume1);
    EXPECT_EQ(fixture.engine->voice_pool[0].pan,
              c.voice_pan);  // the volume step keeps the voice's pan
  }
}

TEST_F(VoiceUpdate, VolumeSixtyFourAtCentreSplitsThirtyTwoAndThirtyOne) {
  Voice* voice = &fixture.engine->voice_pool[0];
  // The channel's own factors would give 127, so the slots below show that a pan update splits the
  // volume already in the voice. 64 x 128 / 255 is 32.1 and 64 x 127 / 255 is 31.9; truncation
  // makes the slots add up to 63, not 64.
  voice->volume = 64;
  Channel* channel = audible_channel();
  channel->update_flags = UPDATE_PAN;
  channel_update_voice(fixture.engine, channel, sample);
  EXPECT_EQ(voice->pan, 128);
  EXPECT_EQ(voice->volume0, 32);
  EXPECT_EQ(voice->volume1, 31);
}

TEST_F(VoiceUpdate, PanEnvelopeSwingsByAnIntegerScaleAndIsClamped) {
  struct PanCase {
    const char* name;
    int32_t pan, envelope_value, expected;
  };
  // The expected pan is pan + (envelope - 32) x scale, clamped to 0..255, where scale is (128 -
  // |pan - 128|) / 32 truncated toward zero. Pan 160 gives 96 / 32 = 3 and pan 161 gives 95 / 32 =
  // 2. Pan 300 gives -44 / 32 = -1, hence 300 - 68 = 232; rounding down to -2 would give 164.
  const PanCase cases[] = {
      {"centre with envelope 64 clamps 256 to 255", 128, 64, 255},
      {"centre with envelope 0 reaches 0", 128, 0, 0},
      {"pan 100 swings by 3 per unit", 100, 40, 124},
      {"pan 160 still swings by 3", 160, 40, 184},
      {"pan 161 swings by 2", 161, 40, 177},
      {"pan 0 has no swing", 0, 64, 0},
      {"pan 255 has no swing", 255, 0, 255},
      {"envelope centre leaves the pan", 77, 32, 77},
      {"a pan slid to -3 clamps to 0", -3, 32, 0},
      {"a pan slid to 274 clamps to 255", 274, 32, 255},
      {"beyond the range the scale turns negative", 300, 100, 232},
      {"far below the range a negative scale turns a low envelope up", -40, -100, 92},
  };
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Channel* channel = audible_channel();
    channel->pan = c.pan;
    channel->pan_env_value = c.envelope_value;
    channel->update_flags = UPDATE_VOLUME | UPDATE_PAN;
    channel_update_voice(fixture.engine, channel, sample);
    const Voice& voice = fixture.engine->voice_pool[0];
    EXPECT_EQ(voice.pan, c.expected);
    // Volume and pan together: the slot volumes come from the new volume and new pan.
    EXPECT_EQ(voice.volume, 127);
    EXPECT_EQ(voice.volume0, 127 * c.expected / 255);
    EXPECT_EQ(voice.volume1, 127 * (255 - c.expected) / 255);
  }
}

TEST_F(VoiceUpdate, TriggerOnAnIdleVoiceRestartsTheSameVoice) {
  Channel* channel = audible_channel();
  Voice* voice = &fixture.engine->voice_pool[0];
  // Leftovers from an earlier sound, so the zeros expected below can only come from the trigger.
  voice->position = 99;
  voice->ramp_level0 = 5000;
  voice->ramp_frames_left = 17;
  channel->update_flags = UPDATE_TRIGGER;
  channel_update_voice(fixture.engine, channel, sample);
  EXPECT_EQ(channel->voice, voice);
  EXPECT_EQ(voice->sample, sample);
  EXPECT_EQ(voice->position, 0u);
  EXPECT_EQ(voice->position_frac, 0u);
  EXPECT_EQ(voice->direction, VOICE_FORWARD);
  EXPECT_EQ(voice->ramp_level0, 0);
  EXPECT_EQ(voice->ramp_level1, 0);
  EXPECT_EQ(voice->ramp_frames_left, 0);
  // The voice had no sample, so nothing needed to fade out and the partner voice was not used.
  EXPECT_EQ(fixture.engine->voice_pool[32].sample, nullptr);
}

TEST_F(VoiceUpdate, TriggerOnASoundingVoiceHandsItOverAndTheOldSoundKeepsPlayingAtZero) {
  Sample* second = replay_fixture_add_sample(&fixture, instrument, 32);
  Channel* channel = audible_channel();
  channel->period = 4608;
  channel->update_flags = UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN;
  channel_update_voice(fixture.engine, channel, sample);
  ASSERT_EQ(channel->voice, &fixture.engine->voice_pool[0]);
  fixture.engine->voice_pool[0].position = 40;  // as if mixed for a while
  // A ramp level is a slot volume times 256; this one matches volume0 of 63.
  fixture.engine->voice_pool[0].ramp_level0 = 63 * 256;

  // Second note: channel 0 moves to voice 32, voice 0 fades out with its sound intact.
  channel->period = 3840;
  channel->update_flags = UPDATE_TRIGGER | UPDATE_FREQUENCY;
  channel_update_voice(fixture.engine, channel, second);
  const Voice& old_voice = fixture.engine->voice_pool[0];
  const Voice& new_voice = fixture.engine->voice_pool[32];
  EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[32]);
  EXPECT_EQ(new_voice.index, 32);
  EXPECT_EQ(old_voice.index, 0);
  EXPECT_EQ(old_voice.sample, sample);
  EXPECT_EQ(old_voice.position, 40u);
  EXPECT_EQ(old_voice.step_frac, 814485521u);
  // The old voice keeps its ramp level while its target volumes drop to 0, which leaves the mixer
  // a level to fade down from. Clearing the level here would cut the sound off at once.
  EXPECT_EQ(old_voice.ramp_level0, 63 * 256);
  EXPECT_EQ(old_voice.volume, 0);
  EXPECT_EQ(old_voice.volume0, 0);
  EXPECT_EQ(old_voice.volume1, 0);
  EXPECT_EQ(new_voice.sample, second);
  EXPECT_EQ(new_voice.position, 0u);
  EXPECT_EQ(new_voice.ramp_level0, 0);
  // Twice the old voice's step, since period 3840 is an octave above 4608; the old voice keeps its
  // own.
  EXPECT_EQ(new_voice.step_frac, 1628971042u);
  // No volume flag on this tick: the new note keeps the slot volumes of the old voice.
  EXPECT_EQ(new_voice.volume, 127);
  EXPECT_EQ(new_voice.volume0, 63);
  EXPECT_EQ(new_voice.volume1, 63);

  // Third note: back from voice 32 to voice 0, cutting off whatever was fading there.
  channel->update_flags = UPDATE_TRIGGER;
  channel_update_voice(fixture.engine, channel, sample);
  EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[0]);
  EXPECT_EQ(fixture.engine->voice_pool[0].index, 0);
  EXPECT_EQ(fixture.engine->voice_pool[0].sample, sample);
  // The volume has now been carried over twice without a volume flag, from voice 0 to 32 and back.
  EXPECT_EQ(fixture.engine->voice_pool[0].volume, 127);
  EXPECT_EQ(fixture.engine->voice_pool[32].sample, second);
  EXPECT_EQ(fixture.engine->voice_pool[32].volume, 0);
}

TEST_F(VoiceUpdate, ChannelThirtyOneMovesBetweenVoicesThirtyOneAndSixtyThree) {
  replay_fixture_init(&fixture, 32, 1, true);
  Channel* channel = &fixture.channels[31];
  ASSERT_EQ(channel->voice, &fixture.engine->voice_pool[31]);
  // The first trigger finds voice 31 idle and stays on it; the later ones find a sample there and
  // switch, 31 + 32 = 63 and back.
  for (int expected : {31, 63, 31}) {
    channel->update_flags = UPDATE_TRIGGER;
    channel_update_voice(fixture.engine, channel, &empty_sample);
    EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[expected]);
    EXPECT_EQ(channel->voice->index, expected);
  }
}

TEST_F(VoiceUpdate, EmptySampleCountsAsASoundingVoiceForTheHandOver) {
  Channel* channel = audible_channel();
  channel->update_flags = UPDATE_TRIGGER;
  channel_update_voice(fixture.engine, channel, &empty_sample);
  ASSERT_EQ(channel->voice, &fixture.engine->voice_pool[0]);
  // A voice is idle only when its sample pointer is null. empty_sample is a real record, so the
  // next trigger moves on to voice 32.
  EXPECT_EQ(fixture.engine->voice_pool[0].sample, &empty_sample);
  channel->update_flags = UPDATE_TRIGGER;
  channel_update_voice(fixture.engine, channel, sample);
  EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[32]);
}

TEST_F(VoiceUpdate, NullSampleReachingATriggerLeavesTheVoiceIdle) {
  Channel* channel = audible_channel();
  channel->update_flags = UPDATE_TRIGGER;
  channel_update_voice(fixture.engine, channel, sample);
  // The volume flag comes along so that the volume step also runs with a null sample.
  channel->update_flags = UPDATE_TRIGGER | UPDATE_VOLUME;
  channel_update_voice(fixture.engine, channel, nullptr);
  EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[32]);
  EXPECT_EQ(fixture.engine->voice_pool[32].sample, nullptr);
  EXPECT_EQ(fixture.engine->voice_pool[0].sample, sample);  // the old sound still fades out
}

TEST_F(VoiceUpdate, NoFlagChangesNothing) {
  Channel* channel = audible_channel();
  // The period and the channel's volumes differ from what the voice holds, so an update that
  // ignored the flags would change it.
  channel->period = 4608;
  const Voice before = fixture.engine->voice_pool[0];
  channel->update_flags = 0;
  channel_update_voice(fixture.engine, channel, sample);
  // Comparing the whole record also catches a change to a field the other tests do not look at.
  EXPECT_EQ(std::memcmp(&before, &fixture.engine->voice_pool[0], sizeof(Voice)), 0);
  EXPECT_EQ(channel->voice, &fixture.engine->voice_pool[0]);
}

}  // namespace
