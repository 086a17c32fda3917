// The ft2 rules' voice update: one channel's final volume, pan and period of the tick into
// its voice in the shared pool (a trigger with hand-over, the two slot volumes by
// FastTracker 2's square-root pan law, the step).  Owns the pan-law table, filled on the
// main thread by ft2_voice_prepare at the rules' start and read by the output thread.
#include "ft2/ft2_voice.h"

#include <cstdint>

#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"

namespace {

constexpr int32_t pan_steps = 256;  // pan 0..255; the table runs to 256 for the left slot
constexpr int pan_law_shift = 24;   // sqrt(i x 2^24) = sqrt(i / 256) x 2^16
// A slot's volume at final volume 65536 and a pan-law gain of 1.0 (the mixer plays a slot
// volume v at v / 255 of the sample's values).  Set so that one channel at full volume in
// the centre plays as loud as FastTracker 2 modules play in the reference players.
constexpr int64_t slot_volume_full = 96;
constexpr int slot_shift = 32;  // final volume (16 bits) x pan gain (16 bits)

uint32_t pan_law[pan_steps + 1];  // sqrt(i / 256) in units of 2^-16

// Largest r with r x r <= n.
uint32_t integer_sqrt(uint64_t n) {
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(root);
}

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

void ft2_voice_prepare() {
  for (int32_t i = 0; i <= pan_steps; ++i) {
    pan_law[i] = integer_sqrt(static_cast<uint64_t>(i) << pan_law_shift);
  }
}

void ft2_update_voice(const Song* song, Ft2Channel* channel) {
  Voice* voice = channel->voice;
  if (channel->flags & FT2_TRIGGER) {
    uint32_t position = channel->start_position;
    const Sample* sample = channel->sample != nullptr ? channel->sample : &empty_sample;
    // A start past the end plays nothing (the sound before it still fades out).
    const bool sounds = start_inside(sample, &position);
    voice = voice_start(voice, sounds ? sample : nullptr, sounds ? position : 0);
    channel->voice = voice;
    channel->flags = 0;
  }
  const int32_t pan = channel->final_pan;
  const int64_t volume = channel->final_volume;
  voice->volume = static_cast<int32_t>(volume);
  voice->pan = pan;
  // Slot 0 is the left output channel; pan 0 is full left.
  voice->volume0 =
      static_cast<int32_t>((volume * pan_law[pan_steps - pan] * slot_volume_full) >> slot_shift);
  voice->volume1 = static_cast<int32_t>((volume * pan_law[pan] * slot_volume_full) >> slot_shift);
  voice_set_frequency(
      voice, ft2_period_hz(channel->final_period, (song->flags & SONG_LINEAR_FREQUENCIES) != 0));
}
