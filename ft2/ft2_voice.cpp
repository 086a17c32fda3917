// The ft2 rules' voice update: one channel's final volume, pan and period of the tick into
// its voice in the engine's pool (a trigger with hand-over, the two slot volumes by the
// variant's pan law and loudness, each change's ramp length, the step at the engine's
// rate).  Owns the pan laws' and the loudness's constant tables; no other state.  The
// engine's rendering thread.

#include <cstdint>
#include <iterator>

#include "engine/control.h"
#include "engine/engine.h"
#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"

namespace {

constexpr int32_t pan_steps = 256;  // pan 0..255 against 256: the left side takes 256 - pan
// The pan law's gains in units of 1/65536: round(65536 x sqrt(n / 256)), n = 0..256.  A
// centred note sounds at 0.707 of a hard-panned one on each side (the same power), pan 0x40
// puts the far side at 0.577 of the near one, and no pan silences a side altogether (0xFF
// leaves the left at 1/16).  Integer square roots at compile time: the same table on every
// platform, whatever its libm.
constexpr int pan_gain_bits = 16;
constexpr int64_t pan_gain_unit = int64_t{1} << pan_gain_bits;
constexpr int pan_root_shift = 2 * pan_gain_bits - 8;  // 65536^2 / 256: n x 2^24 under the root

constexpr int64_t integer_root(int64_t value) {
  int64_t root = 0;
  for (int64_t bit = int64_t{1} << 30; bit != 0; bit >>= 1) {
    if ((root + bit) * (root + bit) <= value) root += bit;
  }
  return root;
}

struct PanLaw {
  int32_t gain[pan_steps + 1];
};

constexpr PanLaw pan_law_make() {
  PanLaw law{};
  for (int32_t n = 0; n <= pan_steps; ++n) {
    const int64_t square = int64_t{n} << pan_root_shift;
    const int64_t root = integer_root(square);
    // Rounded to the nearest: root + 1/2 squared lies above the value (never exactly on it).
    law.gain[n] = static_cast<int32_t>(root * root + root < square ? root + 1 : root);
  }
  return law;
}

constexpr PanLaw pan_law = pan_law_make();
static_assert(pan_law.gain[0] == 0 && pan_law.gain[pan_steps] == pan_gain_unit);
static_assert(pan_law.gain[1] == 4096 && pan_law.gain[64] == 32768 && pan_law.gain[128] == 46341);

// The linear pan law in the same units: (n / 256) x 65536.
constexpr int32_t linear_gain(int32_t n) {
  return static_cast<int32_t>(int64_t{n} * pan_gain_unit / pan_steps);
}
static_assert(linear_gain(128) == 32768 && linear_gain(pan_steps) == pan_gain_unit);

// ModPlug Tracker's loudness by the song's width, in 1/128 of its loudest (which is
// ft2_slot_volume_modplug), for 0-1, 2-3, ... 28-29 channels and from 30 on: measured against
// libopenmpt's reading of ModPlug Tracker's files of 1 to 64 channels (a note hard-panned,
// level within a 16-bit step).
constexpr int32_t modplug_width_unit = 128;
constexpr int32_t modplug_width_gain[] = {128, 128, 128, 109, 96, 90, 85, 80,
                                          76,  74,  73,  71,  69, 68, 66, 65};
constexpr int32_t modplug_width_pair = 2;  // channels per entry

// A slot's full volume in 1/128 of the mixer's unit (ft2_slot_volume_full and the ModPlug
// loudness's share of it at the song's width), so that FastTracker 2's 96 stays exact.
constexpr int32_t slot_full_fraction_bits = 7;
int64_t slot_full_q7(const Engine* engine, Ft2Loudness loudness) {
  if (loudness == Ft2Loudness::ft2) return ft2_slot_volume_full << slot_full_fraction_bits;
  constexpr int32_t entries = static_cast<int32_t>(std::size(modplug_width_gain));
  int32_t entry = engine->song->num_channels / modplug_width_pair;
  if (entry >= entries) entry = entries - 1;
  return ft2_slot_volume_modplug * modplug_width_gain[entry];
}
static_assert(modplug_width_unit == 1 << slot_full_fraction_bits);

// Slot volumes count in 1/64 of the mixer's volume unit: 6144 steps at full scale instead of
// 96, so that quiet notes, fades and slides keep their level (a volume of 11 must not play
// as 10).
constexpr uint32_t slot_volume_shift = 6;
// final volume (16 bits) x pan gain (16) x the full volume's fraction (7), less the finer
// units
constexpr int slot_shift =
    16 + pan_gain_bits + slot_full_fraction_bits - static_cast<int>(slot_volume_shift);

// The ramps FastTracker 2 files are heard with, in time whatever the engine's rate: a note's
// start, an outright volume or pan set, a cut, a key-off, a change to or from silence, and
// the sound a new note replaces, over 5 ms (220 frames at 44100 Hz); a global volume fall
// within 0.95 ms (42 frames), a rise within 0.36 ms (16 frames).  Every other change (slides,
// envelopes, fadeout, tremolo, pan slides) glides over the whole tick.
constexpr int32_t quick_ramps_per_second = 200;
constexpr int32_t global_fall_frames_44100 = 42;
constexpr int32_t global_rise_frames_44100 = 16;
constexpr int32_t ramp_reference_rate = 44100;
// The mixer's short ramps, which every other writer's files are heard with for every outright
// change (the peer comparison's reference for them): rising within 363 us (16 frames at
// 44100 Hz), falling within 952 us (41 frames), the frames truncated.
constexpr int64_t mixer_rise_us = 363;
constexpr int64_t mixer_fall_us = 952;
constexpr int64_t us_per_second = 1000000;
constexpr int step_fraction_bits = 32;  // a voice step is 32.32 samples per frame

int64_t quick_frames(const Engine* engine) {
  return engine->mix_rate / quick_ramps_per_second;
}

int64_t mixer_frames(const Engine* engine, int64_t us) {
  return us * engine->mix_rate / us_per_second;
}

// The ramp of a sound a new note replaces: it fades out as the note fades in.
int64_t handover_frames(const Engine* engine, Ft2Ramps ramps) {
  return ramps == Ft2Ramps::ft2 ? quick_frames(engine) : mixer_frames(engine, mixer_fall_us);
}

int32_t pan_gain(Ft2PanLaw law, int32_t n) {
  return law == Ft2PanLaw::square_root ? pan_law.gain[n] : linear_gain(n);
}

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
  const Ft2Variant& variant = *channel->variant;
  Voice* voice = channel->voice;
  const bool triggered = (channel->flags & FT2_TRIGGER) != 0;
  const bool quick = triggered || (channel->flags & FT2_QUICK) != 0;
  channel->flags = 0;
  if (triggered) {
    const uint32_t position = channel->start_position;
    const Sample* sample = channel->sample != nullptr ? channel->sample : &empty_sample;
    // A start past the end plays nothing (the sound before it still fades out).
    const bool sounds = start_inside(sample, position);
    Voice* before = voice;
    const int32_t index = static_cast<int32_t>(channel - ft2_state(engine)->ft2_channels);
    voice = voice_start(engine->voice_pool, voice, sounds ? sample : nullptr, sounds ? position : 0,
                        index);
    channel->voice = voice;
    // The sound the note replaces fades out over the same ramp as the note fades in, so that
    // the two add up to no more than either.
    if (voice != before) voice_set_ramp(before, handover_frames(engine, variant.ramps));
  }
  const int32_t pan = channel->final_pan;
  const int64_t volume = channel->final_volume;
  // Slot 0 is the left output channel; pan 0 is full left.
  const int64_t scaled = volume * slot_full_q7(engine, variant.loudness);
  const int32_t volume0 =
      static_cast<int32_t>((scaled * pan_gain(variant.pan_law, pan_steps - pan)) >> slot_shift);
  const int32_t volume1 =
      static_cast<int32_t>((scaled * pan_gain(variant.pan_law, pan)) >> slot_shift);
  const int32_t global_step = channel->global_heard - channel->global_before;
  const bool outright = quick || global_step != 0 || volume == 0 || voice->volume == 0;
  if (variant.ramps == Ft2Ramps::mixer) {
    if (outright) {
      const bool rising = volume0 > voice->volume0 || volume1 > voice->volume1;
      voice_set_ramp(voice, mixer_frames(engine, rising ? mixer_rise_us : mixer_fall_us));
    } else {
      // Over the tick as it plays: the tempo factor's length, not the rules' own.
      voice_set_ramp(voice, control_tick_frames(engine));
    }
  } else if (quick) {
    voice_set_ramp(voice, quick_frames(engine));
  } else if (global_step != 0) {
    const int64_t frames = global_step < 0 ? global_fall_frames_44100 : global_rise_frames_44100;
    voice_set_ramp(voice, frames * engine->mix_rate / ramp_reference_rate);
  } else if (volume == 0 || voice->volume == 0) {
    voice_set_ramp(voice, quick_frames(engine));
  } else {
    // Over the tick as it plays: the tempo factor's length, not the rules' own.
    voice_set_ramp(voice, control_tick_frames(engine));
  }
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = slot_volume_shift;
  voice->pan = pan;
  voice->volume0 = volume0;
  voice->volume1 = volume1;
  // The step straight from the period, without rounding to whole hertz: a long sample
  // played for minutes would drift audibly from where the song's rows expect it.
  const bool linear = (engine->song->flags & SONG_LINEAR_FREQUENCIES) != 0;
  const uint64_t step = ft2_period_step(channel->final_period, linear, engine->mix_rate);
  voice_set_step(voice, step);
  // A looped sound that would step over its whole loop in one frame stops until the next note
  // (a slide up to period 1 by the Amiga table, or down into the linear table's wrapped
  // highest pitches), as the peer comparison's FastTracker 2 reference plays it.
  const Sample* sample = voice->sample;
  if (sample != nullptr && sample->loop_mode != LOOP_NONE &&
      step > (uint64_t{sample->loop_length} << step_fraction_bits)) {
    voice->sample = nullptr;
  }
}
