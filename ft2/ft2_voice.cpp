// The ft2 rules' voice update: one channel's final volume, pan and period of the tick into
// its voice in the engine's pool (a trigger with hand-over, the two slot volumes by the
// linear pan law, the step at the engine's rate).  No state of its own; the engine's
// rendering thread.

#include <cstdint>

#include "engine/engine.h"
#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"

namespace {

constexpr int32_t pan_steps = 256;  // pan 0..255 against 256: the left slot takes 256 - pan
// The short ramp for a new note, an outright set, a rise from or a fall to silence is a
// quarter of the rate's ramp (32 frames, 0.7 ms, at 44100 Hz): a one-tick click of an
// instrument keeps its full attack, as FastTracker 2 plays it.
constexpr uint32_t quick_ramp_divisor = 4;
// Slot volumes count in 1/64 of the mixer's volume unit: 6144 steps at full scale instead of
// 96, so that quiet notes, fades and slides keep their level (a volume of 11 must not play
// as 10).
constexpr uint32_t slot_volume_shift = 6;
// final volume (16 bits) x pan (8), less the finer units
constexpr int slot_shift = 16 + 8 - static_cast<int>(slot_volume_shift);

// Whether a trigger's start lies inside the sound: FastTracker 2 keeps a looped sample
// (forward or ping-pong) only up to its loop end, so a start at or past the loop end plays
// nothing, as one past the end of a sample without a loop does.
bool start_inside(const Sample* sample, uint32_t position) {
  const bool looped = sample->loop_mode != LOOP_NONE && sample->loop_length != 0;
  const uint32_t end = looped ? sample->loop_start + sample->loop_length : sample->length;
  return position < end && position < sample->length;
}

}  // namespace

void ft2_update_voice(Engine* engine, Ft2Channel* channel) {
  Voice* voice = channel->voice;
  const bool triggered = (channel->flags & FT2_TRIGGER) != 0;
  const bool quick = triggered || (channel->flags & FT2_QUICK) != 0;
  channel->flags = 0;
  if (triggered) {
    const uint32_t position = channel->start_position;
    const Sample* sample = channel->sample != nullptr ? channel->sample : &empty_sample;
    // A start past the end plays nothing (the sound before it still fades out).
    const bool sounds = start_inside(sample, position);
    voice =
        voice_start(engine->voice_pool, voice, sounds ? sample : nullptr, sounds ? position : 0);
    channel->voice = voice;
  }
  const int32_t pan = channel->final_pan;
  const int64_t volume = channel->final_volume;
  // A short ramp for a new note, a volume or pan set outright (C, 8, the volume column, an
  // instrument, tremor) and a fall to or rise from silence (a cut, a key-off, an envelope
  // through 0); every other change glides over the whole tick, as FastTracker 2's
  // mixer moves the volume between ticks, so slides, tremolo, envelopes, fades and pan
  // slides sound smooth rather than stepped.
  if (quick || volume == 0 || voice->volume == 0) {
    const uint32_t quick_frames = engine->ramp_length / quick_ramp_divisor;
    const uint32_t frames = quick_frames < 1 ? 1 : quick_frames;
    voice->ramp_frames_own = frames;
    voice->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
  } else {
    const int32_t tick_frames = engine->clock.frames_per_tick;
    const uint32_t frames = static_cast<uint32_t>(tick_frames < 1 ? 1 : tick_frames);
    voice->ramp_frames_own = frames;
    voice->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
  }
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = slot_volume_shift;
  voice->pan = pan;
  // Slot 0 is the left output channel; pan 0 is full left.
  // The linear pan law: the two slots share the volume as pan : 256 - pan.
  const int64_t scaled = volume * ft2_slot_volume_full;
  voice->volume0 = static_cast<int32_t>((scaled * (pan_steps - pan)) >> slot_shift);
  voice->volume1 = static_cast<int32_t>((scaled * pan) >> slot_shift);
  // The step straight from the period, without rounding to whole hertz: a long sample
  // played for minutes would drift audibly from where the song's rows expect it.
  const bool linear = (engine->song->flags & SONG_LINEAR_FREQUENCIES) != 0;
  voice_set_step(voice, ft2_period_step(channel->final_period, linear, engine->mix_rate));
}
