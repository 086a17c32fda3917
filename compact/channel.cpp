// Channel state: the compact rules' state record in the engine, the instrument reset, the
// resolution of a channel's instrument and sample, the per-tick envelope step and the
// volume slides.  The rules' start clears and binds the records; afterwards the engine's
// rendering thread alone touches them.
#include "compact/channel.h"

#include "compact/envelope.h"
#include "engine/engine.h"
#include "music/song.h"

CompactState* compact_state(Engine* engine) {
  return static_cast<CompactState*>(engine->rules_state);
}

const CompactState* compact_state(const Engine* engine) {
  return static_cast<const CompactState*>(engine->rules_state);
}

namespace {
constexpr int32_t envelope_volume_full = 64;    // volume-envelope factor of a sounding note
constexpr int32_t fadeout_volume_full = 65536;  // fadeout factor before any key-off
constexpr int32_t pan_envelope_centre = 32;     // envelope value that leaves the pan unchanged
constexpr int32_t channel_volume_max = 64;      // loudest channel volume a slide up reaches
constexpr int32_t fadeout_volume_silent = 0;    // the fadeout factor never falls below silence
}  // namespace

ChannelSource channel_resolve(const Channel* channel, const Song* song) {
  if (channel->instrument_index >= song->num_instruments) {
    return {&empty_instrument, &empty_sample};
  }
  const Instrument* instrument = &song->instruments[channel->instrument_index];
  // A latched note of 96 or more (cell notes 97..254) has no keymap entry: empty_sample.
  if (channel->note >= instrument_keymap_notes) return {instrument, &empty_sample};
  const uint8_t slot = instrument->keymap[channel->note];
  if (slot >= instrument_max_samples) return {instrument, &empty_sample};
  // A slot left empty by a damaged module plays nothing rather than crashing.
  const Sample* sample = instrument->samples[slot];
  return {instrument, sample != nullptr ? sample : &empty_sample};
}

void channel_volume_slide_up(Channel* channel, int32_t amount) {
  // Clamps one way only: the cap applies even to a slide by 0, so a default of 80 drops to 64.
  channel->volume += amount;
  if (channel->volume > channel_volume_max) channel->volume = channel_volume_max;
}

void channel_volume_slide_down(Channel* channel, int32_t amount) {
  // Clamps one way only: the floor is 0, and a default above 64 stays above 64.
  channel->volume -= amount;
  if (channel->volume < 0) channel->volume = 0;
}

void channel_step_envelopes(Channel* channel, const Instrument* instrument) {
  if ((instrument->pan_type & ENVELOPE_ON) && channel->pan_env_done == 0) {
    envelope_step(channel, &channel->pan_env_point, &channel->pan_env_tick, &channel->pan_env_value,
                  &channel->pan_env_fixed, &channel->pan_env_done, &channel->pan_env_step,
                  instrument->pan_type, instrument->pan_points, instrument->pan_envelope,
                  instrument->pan_loop_end, instrument->pan_loop_start, instrument->pan_sustain,
                  UPDATE_PAN);
  }
  if (channel->key_off) {
    channel->fadeout_volume -= instrument->fadeout;
    if (channel->fadeout_volume < fadeout_volume_silent) {
      channel->fadeout_volume = fadeout_volume_silent;
    }
    channel->update_flags |= UPDATE_VOLUME;
  }
}

void channel_reset_instrument(Channel* channel, const Sample* sample) {
  channel->volume = sample->default_volume;
  channel->pan = static_cast<int32_t>(sample->default_pan);
  channel->envelope_volume = envelope_volume_full;
  // The pan envelope starts over; pan_env_fixed keeps its value, so an envelope whose
  // first point lies after tick 0 outputs what the previous one left until it gets there.
  channel->pan_env_value = pan_envelope_centre;
  channel->pan_env_point = 0;
  channel->pan_env_tick = 0;
  channel->pan_env_step = 0;
  channel->pan_env_done = 0;
  channel->key_off = 0;
  channel->fadeout_volume = fadeout_volume_full;
  channel->update_flags |= UPDATE_VOLUME | UPDATE_PAN;
}
