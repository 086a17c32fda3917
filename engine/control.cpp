// The listener's live control of an engine: the setters, the channel gains they derive and
// the tick length under the tempo factor.  Touches only the engine it is given, on its
// rendering thread.
#include "engine/control.h"

#include "engine/engine.h"

namespace {

// Solo picks the channels heard; mute silences a channel whatever the solo says.
void control_update_gains(EngineControl* control) {
  bool any_solo = false;
  for (int c = 0; c < control_channels; ++c) any_solo = any_solo || control->solo[c] != 0;
  bool unity = true;
  for (int c = 0; c < control_channels; ++c) {
    const bool heard = control->muted[c] == 0 && (!any_solo || control->solo[c] != 0);
    control->gains[c] = heard ? control->volume[c] : 0;
    unity = unity && control->gains[c] == control_unity;
  }
  control->gains_unity = unity;
  ++control->changes;
}

bool control_channel_valid(int32_t channel) {
  return channel >= 0 && channel < control_channels;
}

bool control_factor_valid(uint32_t factor) {
  return factor >= control_factor_min && factor <= control_factor_max;
}

}  // namespace

void control_reset(Engine* engine) {
  EngineControl* control = &engine->control;
  control->tempo_factor = control_unity;
  control->pitch_factor = control_unity;
  for (int c = 0; c < control_channels; ++c) {
    control->volume[c] = control_unity;
    control->muted[c] = 0;
    control->solo[c] = 0;
  }
  control_update_gains(control);
}

int control_set_mute(Engine* engine, int32_t channel, bool muted) {
  if (!control_channel_valid(channel)) return 0;
  engine->control.muted[channel] = muted ? 1 : 0;
  control_update_gains(&engine->control);
  return 1;
}

int control_set_solo(Engine* engine, int32_t channel, bool solo) {
  if (!control_channel_valid(channel)) return 0;
  engine->control.solo[channel] = solo ? 1 : 0;
  control_update_gains(&engine->control);
  return 1;
}

int control_set_volume(Engine* engine, int32_t channel, uint32_t volume) {
  if (!control_channel_valid(channel) || volume > control_unity) return 0;
  engine->control.volume[channel] = volume;
  control_update_gains(&engine->control);
  return 1;
}

int control_set_tempo_factor(Engine* engine, uint32_t factor) {
  if (!control_factor_valid(factor)) return 0;
  engine->control.tempo_factor = factor;
  ++engine->control.changes;
  return 1;
}

int control_set_pitch_factor(Engine* engine, uint32_t factor) {
  if (!control_factor_valid(factor)) return 0;
  engine->control.pitch_factor = factor;
  ++engine->control.changes;
  return 1;
}

int32_t control_tick_frames(const Engine* engine) {
  const int64_t frames = engine->clock.frames_per_tick;
  const uint32_t factor = engine->control.tempo_factor;
  // At factor 1 the rules' own length; the quotient of the others is at most 4 x theirs.  A
  // record never reset (factor 0) plays at factor 1.
  const int64_t scaled =
      factor == control_unity || factor == 0 ? frames : frames * control_unity / factor;
  return scaled < tick_frames_min ? tick_frames_min : static_cast<int32_t>(scaled);
}
