// The st3 rules' voice update: one channel's result of the tick into its voice in the
// engine's pool (a trigger with hand-over, a stop, a sample switched in place, the two
// slot volumes by the linear pan law, the step of the period at the engine's rate), or
// into the AdLib chip for an AdLib channel.  No state of its own; the engine's rendering
// thread.
#include <cstdint>

#include "engine/engine.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "st3/st3_state.h"

namespace {

constexpr int32_t pan_steps = 256;  // pan 0..255 against 256: the left slot takes 256 - pan
constexpr int32_t global_volume_full = 64;
// Volume ramps as libopenmpt plays them: a rise over 363 us (16 frames at 44100 Hz), a fall,
// and the sound a new note or a stop replaces, over 952 us (42 frames).
constexpr int64_t rise_microseconds = 363;
constexpr int64_t fall_microseconds = 952;
constexpr int64_t microseconds_per_second = 1000000;
// A slot's volume at volume 64 and global volume 64, hard to one side (the mixer plays a
// slot volume v at v / 255 of the sample's values): twice the master volume (96 at its
// usual 48), and in a mono song 8/11 of that, as Scream Tracker 3's mixer plays stereo
// 11/8 louder than mono.
constexpr int64_t master_volume_factor = 2;
constexpr int64_t stereo_gain = 11;
constexpr int64_t mono_gain = 8;
constexpr int64_t gain_divisor = 11;
constexpr int32_t master_volume_least = 16;  // a smaller master volume plays as 16
// Slot volumes count in 1/64 of the mixer's volume unit, so that quiet notes keep their level.
constexpr uint32_t slot_volume_shift = 6;
// volume (6 bits) x global (6) x pan (8), less the finer units
constexpr int slot_shift = 6 + 6 + 8 - static_cast<int>(slot_volume_shift);

// Whether a trigger's start lies inside the sound (a looped sample's loop end, else its end).
bool start_inside(const Sample* sample, uint32_t position) {
  if (sample == nullptr || sample->data == nullptr) return false;
  const bool looped = sample->loop_mode != LOOP_NONE;
  const uint32_t end = looped ? sample->loop_start + sample->loop_length : sample->length;
  return position < end;
}

// A start at or past a looped sample's loop end (an offset): Scream Tracker 3's
// SoundBlaster driver plays nothing, its UltraSound driver plays on in the loop as though
// the sample had run there, and so does libopenmpt for files other trackers saved.
uint32_t start_position(const S3mInfo* info, const Sample* sample, uint32_t position) {
  const bool looped = sample != nullptr && sample->loop_mode != LOOP_NONE && sample->loop_length != 0;
  const uint32_t loop_end = looped ? sample->loop_start + sample->loop_length : 0;
  if (!looped || position < loop_end) return position;
  const bool stops = info->writer == S3mWriter::scream_tracker && !info->gus_driver;
  if (stops) return position;
  return sample->loop_start + (position - sample->loop_start) % sample->loop_length;
}

int64_t ramp_frames(const Engine* engine, bool rises) {
  const int64_t microseconds = rises ? rise_microseconds : fall_microseconds;
  return (microseconds * engine->mix_rate + microseconds_per_second / 2) / microseconds_per_second;
}

// Moves `channel` to `voice`; the sound it leaves fades out as a fall does.
void hand_over(Engine* engine, St3Channel* channel, Voice* voice) {
  if (voice != channel->voice) voice_set_ramp(channel->voice, ramp_frames(engine, false));
  channel->voice = voice;
}

}  // namespace

void st3_update_voice(Engine* engine, St3Channel* channel) {
  if (channel->adlib) {
    st3_adlib_update(engine, channel);
    channel->flags = 0;
    return;
  }
  Voice* voice = channel->voice;
  const uint8_t flags = channel->flags;
  channel->flags = 0;
  if (flags & ST3_TRIGGER) {
    const Sample* sample = channel->sample;
    // A start past the end plays nothing: the note ends there.
    const uint32_t start = start_position(st3_info(engine), sample, channel->start_position);
    const bool sounds = start_inside(sample, start);
    voice = voice_start(engine->voice_pool, voice, sounds ? sample : nullptr, sounds ? start : 0,
                        channel->column);
    if (!sounds) channel->sounding = false;
    hand_over(engine, channel, voice);
  } else if (flags & ST3_STOP) {
    if (voice->sample != nullptr) {
      voice = voice_start(engine->voice_pool, voice, nullptr, 0, channel->column);
      hand_over(engine, channel, voice);
    }
  } else if ((flags & ST3_SWAP) && voice->sample != nullptr) {
    const Sample* sample = channel->sample;
    if (start_inside(sample, voice->position)) {
      voice->sample = sample;
    } else {
      voice = voice_start(engine->voice_pool, voice, nullptr, 0, channel->column);
      hand_over(engine, channel, voice);
      channel->sounding = false;
    }
  }
  const int64_t volume = channel->muted ? 0 : channel->out_volume;
  const int64_t global = engine->clock.global_volume < global_volume_full
                             ? engine->clock.global_volume
                             : global_volume_full;
  const int32_t pan = channel->pan;
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = slot_volume_shift;
  voice->pan = pan;
  // Slot 0 is the left output channel; pan 0 is full left.
  const S3mInfo* info = st3_info(engine);
  const int64_t master =
      info->master_volume < master_volume_least ? master_volume_least : info->master_volume;
  const int64_t scaled =
      volume * global * master * master_volume_factor * (info->stereo ? stereo_gain : mono_gain);
  constexpr int64_t divisor = gain_divisor << slot_shift;
  const int32_t volume0 = static_cast<int32_t>(scaled * (pan_steps - pan) / divisor);
  const int32_t volume1 = static_cast<int32_t>(scaled * pan / divisor);
  // A started note rises from silence.
  const bool rises = (flags & ST3_TRIGGER) != 0 || volume0 > voice->volume0 || volume1 > voice->volume1;
  voice_set_ramp(voice, ramp_frames(engine, rises));
  voice->volume0 = volume0;
  voice->volume1 = volume1;
  int32_t period = channel->out_period;
  if (period < st3_period_min) period = st3_period_min;
  if (period > st3_period_max) period = st3_period_max;
  if (channel->note_frequency_q31 != 0 && channel->out_period == channel->note_period) {
    // 2^-31 Hz over the rate is a step in units of 2^-31: one bit more for 32.32.
    voice_set_step(voice, (channel->note_frequency_q31 << 1) / static_cast<uint64_t>(engine->mix_rate));
  } else {
    voice_set_step(voice, st3_period_step(period, engine->mix_rate));
  }
}
