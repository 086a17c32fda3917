// The compact rules' voice update: turns one channel's state into the parameters of its
// voice at the end of the channel's tick (trigger with hand-over, volume, pan, 32.32 step).
// Reads the engine's rate and global volume; writes the channel's voice and, on a
// hand-over, its alternate.  The engine's rendering thread, between two mixing chunks.
#include <cstdint>
#include <cstdlib>

#include "compact/channel.h"
#include "engine/engine.h"
#include "mixer/voice.h"
#include "music/frequency_tables.h"
#include "music/song.h"

namespace {

// Volume: envelope (0..64) x volume (0..64) x fadeout (0..65536) x global (0..64) needs
// up to 35 bits; times 255 / 2^35 the loudest note is 127.5, which truncates to 127.
// Defined output: the product is exact in 64 bits and the scaling by 255 / 2^35 (the
// single-precision pattern 0x31FF0000, exact) truncates, so every build gives the same
// voice volume.
constexpr int64_t volume_scale_numerator = 255;
constexpr int volume_scale_shift = 35;

constexpr int32_t pan_max = 255;             // pan putting the whole volume into slot 0
constexpr int32_t pan_centre = 128;          // pan at which the envelope swings widest
constexpr int32_t pan_scale_divisor = 32;    // pan distance per step of envelope swing
constexpr int32_t pan_envelope_centre = 32;  // envelope value that leaves the pan unchanged

constexpr int64_t linear_base_period = 4608;  // period of the note that plays at 8363 Hz
constexpr int64_t amiga_clock = 14317056;     // Hz x period for the Amiga table
constexpr int32_t frequency_floor = 100;      // Hz; keeps the mixer's 8.24 step above 0

// Frequency in Hz of the channel's period and period offset (their sum is not 0).
int32_t channel_frequency(const Channel* channel, const Song* song) {
  int32_t frequency;
  if (song->flags & SONG_LINEAR_FREQUENCIES) {
    // A positive period_offset raises the pitch here: the arpeggio stores positive offsets.
    const int64_t units =
        linear_base_period - static_cast<int64_t>(channel->period) + channel->period_offset;
    // Defined output: x86-64 glibc's pow, from the table on every platform; a linear
    // frequency at or above 2^31 - 1 becomes 2^31 - 1.
    frequency = freq_linear_hz(units);
  } else {
    const int64_t period = static_cast<int64_t>(channel->period) + channel->period_offset;
    frequency = static_cast<int32_t>(amiga_clock / period);
  }
  return frequency < frequency_floor ? frequency_floor : frequency;
}

// Starts `sample` on the channel's voice from its first value (with the hand-over);
// returns the voice the channel drives now.
Voice* channel_trigger(Engine* engine, Channel* channel, const Sample* sample) {
  const int32_t index = static_cast<int32_t>(channel - compact_state(engine)->channels);
  channel->voice = voice_start(engine->voice_pool, channel->voice, sample, 0, index);
  return channel->voice;
}

// Slot volumes of `volume` at `pan`, truncating toward zero in 32-bit arithmetic.
void voice_split(Voice* voice) {
  voice->volume0 = voice->volume * voice->pan / pan_max;
  voice->volume1 = voice->volume * (pan_max - voice->pan) / pan_max;
}

}  // namespace

void channel_update_voice(Engine* engine, Channel* channel, const Sample* sample) {
  const Song* song = engine->song;
  // A period of 0 has no frequency (the Amiga formula would divide by it): the voice
  // keeps its step.
  if (static_cast<int64_t>(channel->period) + channel->period_offset == 0) {
    channel->update_flags &= static_cast<uint8_t>(~UPDATE_FREQUENCY);
  }
  const uint8_t flags = channel->update_flags;
  if (flags == 0) return;

  Voice* voice = channel->voice;
  if (flags & UPDATE_TRIGGER) voice = channel_trigger(engine, channel, sample);

  if (flags & UPDATE_VOLUME) {
    const int64_t product = static_cast<int64_t>(channel->envelope_volume) * channel->volume *
                            channel->fadeout_volume * engine->clock.global_volume;
    voice->volume =
        static_cast<int32_t>(product * volume_scale_numerator / (int64_t{1} << volume_scale_shift));
    voice_split(voice);  // with the pan the voice already has
  }

  if (flags & UPDATE_PAN) {
    // The swing is an integer before it multiplies: 4 at the centre, 0 near the edges.
    // The formula also holds for pans outside 0..255 (the swing can be 0 or negative);
    // the result is clamped afterwards.
    const int64_t pan = channel->pan;
    const int64_t swing = (pan_centre - std::llabs(pan - pan_centre)) / pan_scale_divisor;
    int64_t panned =
        pan + (static_cast<int64_t>(channel->pan_env_value) - pan_envelope_centre) * swing;
    if (panned < 0) panned = 0;
    if (panned > pan_max) panned = pan_max;
    voice->pan = static_cast<int32_t>(panned);
    voice_split(voice);
  }

  if (flags & UPDATE_FREQUENCY) {
    voice_set_frequency(voice, channel_frequency(channel, song), engine->mix_rate);
  }
}
