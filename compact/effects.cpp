// Effect ticks of the compact rules: the work of every tick of a row after tick 0 (pan
// envelope, fadeout, the volume column's slides, arpeggio, portamento down, volume slide).
// Writes the channels only; nothing is latched here.  The engine's rendering thread,
// inside the block renderer's sequencer tick.
#include <cstdint>

#include "compact/channel.h"
#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/row_cells.h"
#include "music/song.h"
#include "music/xm_effects.h"

namespace {

constexpr int32_t arpeggio_cycle = 3;    // base note, +x, +y
constexpr int32_t linear_semitone = 64;  // period units per semitone
constexpr int32_t porta_down_unit = 4;   // period units per tick per parameter step

constexpr uint8_t nibble_mask = 0x0F;

void seq_effects_channel(Engine* engine, Channel* channel, const NoteCell& cell) {
  const Song* song = engine->song;
  const ChannelSource source = channel_resolve(channel, song);
  const Instrument* instrument = source.instrument;

  channel->period_offset = 0;
  channel->update_flags = 0;

  channel_step_envelopes(channel, instrument);

  // The volume column's continuous half; 0x8x and 0x9x acted once, on tick 0.
  const int32_t low = cell.volume & nibble_mask;
  switch (xm_column_command(cell.volume)) {
    case xm_vc_slide_down:
      channel_volume_slide_down(channel, low);
      channel->update_flags |= UPDATE_VOLUME;
      break;
    case xm_vc_slide_up:
      channel_volume_slide_up(channel, low);
      channel->update_flags |= UPDATE_VOLUME;
      break;
    case xm_vc_pan_left:
      channel->pan -= low;  // not clamped here: the voice update clamps the result
      channel->update_flags |= UPDATE_PAN;
      break;
    case xm_vc_pan_right:
      channel->pan += low;
      channel->update_flags |= UPDATE_PAN;
      break;
    default:
      break;
  }

  switch (cell.effect) {
    case xm_fx_arpeggio:
      // Parameter 0 is no effect at all.
      if (cell.param != 0) {
        // Offsets only in linear songs; the flag is raised in both, the pitch returns to
        // the base note on every third tick.
        if (song->flags & SONG_LINEAR_FREQUENCIES) {
          const int32_t phase = engine->clock.tick % arpeggio_cycle;
          if (phase == 1) channel->period_offset = (cell.param >> 4) * linear_semitone;
          if (phase == 2) channel->period_offset = (cell.param & nibble_mask) * linear_semitone;
        }
        channel->update_flags |= UPDATE_FREQUENCY;
      }
      break;
    case xm_fx_porta_down: {
      // From the memory, also for a parameter of 0.  The period has no musical upper
      // bound; it saturates at the 32-bit limit instead of overflowing after hours.
      const int64_t period =
          static_cast<int64_t>(channel->period) + porta_down_unit * channel->porta_down_memory;
      channel->period = period > INT32_MAX ? INT32_MAX : static_cast<int32_t>(period);
      channel->update_flags |= UPDATE_FREQUENCY;
      break;
    }
    case xm_fx_volume_slide: {
      // The upper nibble wins when both are set; the flag is raised even for memory 0.
      const uint8_t memory = channel->volume_slide_memory;
      if ((memory >> 4) != 0) {
        channel_volume_slide_up(channel, memory >> 4);
      } else if ((memory & nibble_mask) != 0) {
        channel_volume_slide_down(channel, memory & nibble_mask);
      }
      channel->update_flags |= UPDATE_VOLUME;
      break;
    }
    default:
      break;  // every other effect does nothing between rows
  }

  channel_update_voice(engine, channel, source.sample);
}

}  // namespace

void seq_process_effects(Engine* engine) {
  const NoteCell* cells = seq_row_cells(engine);
  if (cells == nullptr) return;
  Channel* channels = compact_state(engine)->channels;
  const int32_t count = seq_row_channels(engine);
  for (int32_t c = 0; c < count; ++c) seq_effects_channel(engine, &channels[c], cells[c]);
}
