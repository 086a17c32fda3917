// The ft2 rules' voice update: one channel's final volume, pan and period of the tick into
// its voice in the shared pool (a trigger with hand-over, the two slot volumes by the linear
// pan law, the step).  No process-wide values of its own;
// output thread only.

#include <cstdint>

#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "sound/rates.h"

namespace {

constexpr int32_t pan_steps = 256;  // pan 0..255 against 256: the left slot takes 256 - pan
// The short ramp lasts 5 ms (220 frames at 44100 Hz), FastTracker 2's quick volume ramp.
constexpr int32_t quick_ramp_per_second = 200;
// A fall to silence takes a quarter of the rate's ramp (32 frames, 0.7 ms, at 44100 Hz).
constexpr uint32_t cut_ramp_divisor = 4;
// A slot's volume at final volume 65536, hard to one side (the mixer plays a slot volume v
// at v / 255 of the sample's values): 3/8 of full scale, whatever the song's width, as the
// reference player renders FastTracker 2 modules.  A song of many loud channels can
// saturate the output, as it does there.
constexpr int64_t slot_volume_full = 96;
// Slot volumes count in 1/64 of the mixer's volume unit: 6144 steps at full scale instead of
// 96, so that quiet notes, fades and slides keep their level (a volume of 11 must not play
// as 10).
constexpr uint32_t slot_volume_shift = 6;
// final volume (16 bits) x pan (8), less the finer units
constexpr int slot_shift = 16 + 8 - static_cast<int>(slot_volume_shift);

// The play position of a trigger inside what the mixer may read: past a sample without
// loop the note is silent; past the loop end of a looped sample it starts where the loop
// would have carried it.
bool start_inside(const Sample* sample, uint32_t* position) {
  if (*position >= sample->length) return false;
  if (sample->loop_mode != LOOP_NONE && sample->loop_length != 0) {
    const uint32_t end = sample->loop_start + sample->loop_length;
    if (*position >= end) {
      *position = sample->loop_start + (*position - sample->loop_start) % sample->loop_length;
    }
  }
  return true;
}

}  // namespace

void ft2_update_voice(const Song* song, Ft2Channel* channel) {
  Voice* voice = channel->voice;
  const bool triggered = (channel->flags & FT2_TRIGGER) != 0;
  const bool quick = triggered || (channel->flags & FT2_QUICK) != 0;
  channel->flags = 0;
  if (triggered) {
    uint32_t position = channel->start_position;
    const Sample* sample = channel->sample != nullptr ? channel->sample : &empty_sample;
    // A start past the end plays nothing (the sound before it still fades out).
    const bool sounds = start_inside(sample, &position);
    voice = voice_start(voice, sounds ? sample : nullptr, sounds ? position : 0);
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
    // A fall to silence is quicker still: a cut or a key-off stops at once.
    const int32_t quick_frames = volume == 0 ? static_cast<int32_t>(ramp_length / cut_ramp_divisor)
                                             : mix_rate / quick_ramp_per_second;
    const uint32_t frames = static_cast<uint32_t>(quick_frames < 1 ? 1 : quick_frames);
    voice->ramp_frames_own = frames;
    voice->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
  } else {
    const uint32_t frames =
        static_cast<uint32_t>(song->frames_per_tick < 1 ? 1 : song->frames_per_tick);
    voice->ramp_frames_own = frames;
    voice->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
  }
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = slot_volume_shift;
  voice->pan = pan;
  // Slot 0 is the left output channel; pan 0 is full left.
  // The linear pan law: the two slots share the volume as pan : 256 - pan.
  const int64_t scaled = volume * slot_volume_full;
  voice->volume0 = static_cast<int32_t>((scaled * (pan_steps - pan)) >> slot_shift);
  voice->volume1 = static_cast<int32_t>((scaled * pan) >> slot_shift);
  // The step straight from the period, without rounding to whole hertz: a long sample
  // played for minutes would drift audibly from where the song's rows expect it.
  voice_set_step(
      voice, ft2_period_step(channel->final_period, (song->flags & SONG_LINEAR_FREQUENCIES) != 0));
}
