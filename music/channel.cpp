// Channel state: the process-wide channel array and the instrument reset.  Playback
// start clears and binds the records on the main thread; afterwards only the output
// thread touches them.
#include "music/channel.h"

#include "music/song.h"

Channel channels[channel_count];

namespace {
constexpr int32_t envelope_volume_full = 64;   // volume-envelope factor of a sounding note
constexpr int32_t fadeout_volume_full = 65536; // fadeout factor before any key-off
constexpr int32_t pan_envelope_centre = 32;    // envelope value that leaves the pan unchanged
}  // namespace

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
