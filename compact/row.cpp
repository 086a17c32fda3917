// Row processing of the compact rules: the work of tick 0 of every row (notes, instruments,
// the volume column, key-off, the tick-0 part of the effects).  Writes the channels and the
// clock's pending position, speed and tempo.  The engine's rendering thread, inside the
// block renderer's sequencer tick.
#include <cstdint>

#include "compact/channel.h"
#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/row_cells.h"
#include "music/frequency_tables.h"
#include "music/song.h"
#include "music/xm_effects.h"

namespace {

// Linear periods: 768 per octave, 64 per semitone; real note 0 is period 7680.
constexpr int32_t linear_top_period = 7680;
constexpr int32_t linear_semitone = 64;

// The volume column's amount, the low digit of its byte.
constexpr uint8_t column_low_mask = 0x0F;
constexpr int column_pan_unit = 16;  // 0xC0..0xCF set the pan in steps of 16

void seq_process_row_channel(Engine* engine, Channel* channel, const NoteCell& cell) {
  const Song* song = engine->song;
  const bool has_note = cell.note != 0 && cell.note != note_key_off;
  // Tone portamento keeps the sounding instrument, note and pitch; this player slides
  // nothing for it, but the note still triggers.
  const bool portamento = cell.effect == xm_fx_tone_porta || cell.effect == xm_fx_tone_porta_slide;

  if (cell.instrument != 0 && !portamento) {
    channel->instrument_index = static_cast<uint8_t>(cell.instrument - 1);
  }
  if (has_note && !portamento) channel->note = static_cast<uint8_t>(cell.note - 1);

  // Resolved from the latched values, which may be older than this cell.
  const ChannelSource source = channel_resolve(channel, song);
  const Sample* sample = source.sample;
  const Instrument* instrument = source.instrument;

  channel->update_flags = 0;
  if (has_note) {
    // The cell's own note, also when portamento kept it from being latched; modulo 256.
    const uint8_t real_note = static_cast<uint8_t>(cell.note + sample->relative_note - 1);
    if (song->flags & SONG_LINEAR_FREQUENCIES) {
      channel->target_period =
          linear_top_period - linear_semitone * real_note - sample->finetune / 2;
    } else {
      // Songs without linear frequencies play in tune from an Amiga period: 1712 at real
      // note 48, halving per octave (music/frequency_tables.h).
      channel->target_period = freq_amiga_period(real_note, sample->finetune);
    }
    if (!portamento) channel->period = channel->target_period;
    channel->update_flags = UPDATE_TRIGGER;
  }
  // Every channel is refreshed on every row, also for an empty cell.
  channel->update_flags |= UPDATE_FREQUENCY | UPDATE_VOLUME;
  channel->period_offset = 0;

  // The reset comes before the volume column, so a column volume or pan overrides the
  // sample's defaults; with portamento the sample is the old instrument and note's.
  if (cell.instrument != 0) channel_reset_instrument(channel, sample);
  if (cell.volume != 0) volume_column_row(channel, cell.volume);

  // After the reset, which clears key_off: an instrument with a key-off ends silent.
  if (cell.note == note_key_off || cell.effect == xm_fx_key_off) channel->key_off = 1;
  if (channel->key_off) channel->envelope_volume = 0;

  // After the reset and the key-off: a new envelope steps on its own row tick, and a
  // key-off releases a sustain point on the same tick.
  channel_step_envelopes(channel, instrument);

  switch (cell.effect) {
    case xm_fx_porta_down:
      if (cell.param != 0) channel->porta_down_memory = cell.param;
      break;
    case xm_fx_volume_slide:
      if (cell.param != 0) channel->volume_slide_memory = cell.param;
      break;
    case xm_fx_speed_tempo:
      // 0 included: a speed of 0 makes every tick a row tick.
      if (cell.param < xm_speed_tempo_split) {
        engine->clock.speed = cell.param;
      } else {
        song_set_tempo(engine, cell.param);
      }
      break;
    default:
      break;  // every other effect does nothing on tick 0
  }

  channel_update_voice(engine, channel, sample);
}

}  // namespace

void seq_process_row(Engine* engine) {
  // No effect of this player sets a position, so the clock always moves to the next row.
  engine->clock.next_row = -1;
  engine->clock.next_order = -1;
  const NoteCell* cells = seq_row_cells(engine);
  if (cells == nullptr) return;
  Channel* channels = compact_state(engine)->channels;
  const int32_t count = seq_row_channels(engine);
  for (int32_t c = 0; c < count; ++c) seq_process_row_channel(engine, &channels[c], cells[c]);
}

void volume_column_row(Channel* channel, uint8_t volume) {
  const int32_t low = volume & column_low_mask;
  if (volume >= xm_vc_volume_first && volume <= xm_vc_volume_last) {
    channel->volume = volume - xm_vc_volume_first;
    channel->update_flags |= UPDATE_VOLUME;
    return;
  }
  switch (xm_column_command(volume)) {
    case xm_vc_slide_down:
    case xm_vc_fine_down:
      channel_volume_slide_down(channel, low);
      channel->update_flags |= UPDATE_VOLUME;
      break;
    case xm_vc_slide_up:
    case xm_vc_fine_up:
      channel_volume_slide_up(channel, low);
      channel->update_flags |= UPDATE_VOLUME;
      break;
    case xm_vc_set_pan:
      channel->pan = low * column_pan_unit;
      channel->update_flags |= UPDATE_PAN;
      break;
    case xm_vc_pan_left:
      channel->pan -= low;  // not clamped here: the voice update clamps the result
      channel->update_flags |= UPDATE_PAN;
      break;
    case xm_vc_pan_right:
      channel->pan += low;
      channel->update_flags |= UPDATE_PAN;
      break;
    case xm_vc_tone_porta:
      // This player slides nothing here: the note changes the pitch without restarting
      // the sample.
      channel->update_flags &= static_cast<uint8_t>(~UPDATE_TRIGGER);
      break;
    default:
      break;  // 0x01..0x0F, 0x51..0x5F, 0xA0..0xBF: nothing
  }
}
