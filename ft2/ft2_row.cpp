// Tick 0 of a row under FastTracker 2's rules: the cell's note, instrument, volume column
// and the effects that act once per row, with the order of work and the effect memories
// FastTracker 2 has.  Writes the ft2 channels, the ft2 clock and the engine's clock (speed,
// tempo, global volume).  The engine's rendering thread, inside the block renderer's
// sequencer tick.
#include <cstdint>

#include "engine/engine.h"
#include "ft2/ft2_channel.h"
#include "music/song.h"

namespace {

constexpr uint8_t cell_key_off = 97;    // the file's key-off note, as the ft2 channel keeps it
constexpr uint8_t notes_playable = 96;  // cell notes 1..96 name a key
constexpr int32_t real_notes = 120;     // note plus relative note must stay inside 1..119
constexpr uint8_t nibble = 0x0F;
constexpr int32_t volume_max = 64;
constexpr int32_t period_least = 1;        // a slide up stops here
constexpr int32_t period_wrap = 0xFFFF;    // a slide down wraps as the 16-bit period does
constexpr int32_t porta_unit = 4;          // period units per portamento parameter step
constexpr int32_t column_porta_shift = 6;  // volume column Fx: x x 64 period units per tick
constexpr int32_t effect_porta_shift = 2;  // 3xx: xx x 4 period units per tick
constexpr int32_t finetune_unit = 16;      // E5x: finetune (x - 8) x 16
constexpr int32_t finetune_bias = 128;
constexpr int32_t offset_unit = 256;     // 9xx: xx x 256 samples
constexpr int32_t break_row_limit = 63;  // Dxx beyond row 63 breaks to row 0
constexpr int32_t decimal_tens = 10;     // Dxx's parameter is decimal
constexpr int32_t pan_step_shift = 4;               // volume column Cx: pan x x 16
constexpr int32_t coarse_pan_step = 17;             // E8x: pan x x 17, 0 to 255
constexpr uint16_t envelope_restart_tick = 0xFFFF;  // the counter reaches 0 on the next tick
constexpr int32_t fadeout_full = 32768;
constexpr int32_t fixed8 = 8;                // 8.8 auto-vibrato depth
constexpr uint8_t wave_keep_vibrato = 0x04;  // E4x with 4..7: the position survives a note
constexpr uint8_t wave_keep_tremolo = 0x40;

const Instrument* channel_instrument(const Ft2Channel* channel) {
  return channel->instrument != nullptr ? channel->instrument : &empty_instrument;
}

// Tone portamento's target from the cell's note, with the sounding sample's relative note
// and finetune (FastTracker 2 does not look up the new note's sample here).
void tone_porta_setup(Engine* engine, Ft2Channel* channel, uint8_t note, uint8_t instrument) {
  if (note == cell_key_off) {
    ft2_key_off(channel);
  } else if (note != 0) {
    const int32_t real = note - 1 + channel->relative_note;
    if (real >= 0 && real < real_notes) {
      channel->want_period = ft2_note_period(real, channel->finetune,
                                             (engine->song->flags & SONG_LINEAR_FREQUENCIES) != 0);
      if (channel->want_period == channel->real_period) {
        channel->porta_direction = 0;
      } else if (channel->want_period > channel->real_period) {
        channel->porta_direction = 1;
      } else {
        channel->porta_direction = 2;
      }
    }
  }
  if (instrument != 0) {
    ft2_reset_volume(channel);
    if (note != cell_key_off) {
      channel->flags |= FT2_QUICK;
      ft2_restart_envelopes(channel);
    }
  }
}

void volume_column_row(Ft2Channel* channel) {
  const uint8_t column = channel->volume_column;
  const int32_t low = column & nibble;
  if (column >= xm_vc_volume_first && column <= xm_vc_volume_last) {
    ft2_channel_volume(channel, column - xm_vc_volume_first);
    channel->flags |= FT2_QUICK;
    return;
  }
  switch (xm_column_command(column)) {
    case xm_vc_fine_down:
      ft2_channel_volume(channel, channel->real_volume - low);
      break;
    case xm_vc_fine_up:
      ft2_channel_volume(channel, channel->real_volume + low);
      break;
    case xm_vc_vibrato_speed:
      if (low != 0) channel->vibrato_speed = static_cast<uint8_t>(low << 2);
      break;
    case xm_vc_set_pan:
      channel->out_pan = low << pan_step_shift;
      channel->flags |= FT2_QUICK;
      break;
    default:
      break;  // the others act between rows
  }
}

void extended_row(Engine* engine, Ft2Channel* channel) {
  Ft2Clock* clock = &ft2_state(engine)->ft2_clock;
  const uint8_t low = channel->param & nibble;
  switch (channel->param >> 4) {
    case xm_ex_fine_porta_up:
      if (low != 0) channel->fine_porta_up_memory = low;
      ft2_channel_period(channel, channel->real_period - porta_unit * channel->fine_porta_up_memory);
      break;
    case xm_ex_fine_porta_down:
      if (low != 0) channel->fine_porta_down_memory = low;
      ft2_channel_period(channel, channel->real_period + porta_unit * channel->fine_porta_down_memory);
      break;
    case xm_ex_glissando:
      channel->glissando = low;
      break;
    case xm_ex_vibrato_waveform:
      channel->wave_control = static_cast<uint8_t>((channel->wave_control & 0xF0) | low);
      break;
    case xm_ex_pattern_loop:
      if (low != 0 && channel->variant->pattern_loop == Ft2PatternLoop::modplug) {
        // One loop at a time: passed over while an earlier channel's loop jumps back or once
        // this one has run out (ft2_variant.h).
        if (clock->break_pending || channel->loop_done_at == engine->clock.row + 1) break;
      }
      if (low == 0) {
        channel->loop_row = static_cast<uint8_t>(engine->clock.row);
      } else if (channel->loop_count == 0) {
        channel->loop_count = low;
        clock->break_row = channel->loop_row;
        clock->break_pending = 1;
      } else if (--channel->loop_count != 0) {
        clock->break_row = channel->loop_row;
        clock->break_pending = 1;
      } else {
        channel->loop_done_at = static_cast<int16_t>(engine->clock.row + 1);
      }
      break;
    case xm_ex_tremolo_waveform:
      channel->wave_control = static_cast<uint8_t>((channel->wave_control & 0x0F) | (low << 4));
      break;
    case xm_ex_set_pan:
      // E8x sets the pan in 16 steps from 0 to 255, as the peer comparison's FastTracker 2
      // reference plays it (songs saved by FastTracker 2's successors use it).
      channel->out_pan = low * coarse_pan_step;
      channel->flags |= FT2_QUICK;
      break;
    case xm_ex_fine_volume_up:
      if (low != 0) channel->fine_volume_up_memory = low;
      ft2_channel_volume(channel, channel->real_volume + channel->fine_volume_up_memory);
      break;
    case xm_ex_fine_volume_down:
      if (low != 0) channel->fine_volume_down_memory = low;
      ft2_channel_volume(channel, channel->real_volume - channel->fine_volume_down_memory);
      break;
    case xm_ex_note_cut:
      if (low == 0) ft2_channel_volume(channel, 0);  // EC0 cuts at once; others between rows
      break;
    case xm_ex_pattern_delay:
      // A delay asked for on a repeat of a delayed row is not taken again.
      if (clock->delay_left == 0) clock->delay_rows = low + 1;
      break;
    default:
      break;
  }
}

// The volume column and the effects that act on tick 0.
void row_effects(Engine* engine, Ft2Channel* channel) {
  Ft2Clock* clock = &ft2_state(engine)->ft2_clock;
  volume_column_row(channel);
  if (channel->effect == xm_fx_vibrato || channel->effect == xm_fx_vibrato_slide ||
      xm_column_command(channel->volume_column) == xm_vc_vibrato) {
    ft2_vibrato_hold(channel);
  }
  if (channel->effect == xm_fx_tremolo) ft2_tremolo_hold(channel);
  if (channel->effect == xm_fx_tremor && (channel->flags & FT2_TRIGGER) == 0 &&
      channel->cell_instrument == 0) {
    ft2_tremor_hold(channel);
  }
  if (channel->effect == xm_fx_multi_retrigger && channel->cell_note == 0) {
    ft2_multi_retrigger_row(engine, channel);
  }
  const uint8_t param = channel->param;
  switch (channel->effect) {
    case xm_fx_set_pan:
      channel->out_pan = param;
      channel->flags |= FT2_QUICK;
      break;
    case xm_fx_position_jump:
      // The jump also resets a break row given earlier on the row: D then B goes to row 0.
      clock->position = static_cast<int32_t>(param) - 1;
      clock->break_row = 0;
      clock->jump_pending = 1;
      break;
    case xm_fx_set_volume:
      ft2_channel_volume(channel, param);
      channel->flags |= FT2_QUICK;
      break;
    case xm_fx_pattern_break: {
      const int32_t row = (param >> 4) * decimal_tens + (param & nibble);
      clock->break_row = row > break_row_limit ? 0 : row;
      clock->jump_pending = 1;
      break;
    }
    case xm_fx_extended:
      extended_row(engine, channel);
      break;
    case xm_fx_speed_tempo:
      // F00 would stop the song's clock; it is ignored, as careful players do.
      if (param == 0) break;
      if (param < xm_speed_tempo_split) {
        engine->clock.speed = param;
      } else {
        song_set_tempo(engine, param);
      }
      break;
    case xm_fx_global_volume:
      engine->clock.global_volume = param > volume_max ? volume_max : param;
      break;
    case xm_fx_envelope_position:
      ft2_set_envelope_position(channel, param);
      break;
    case xm_fx_extra_fine_porta: {
      const uint8_t low = param & nibble;
      if ((param >> 4) == 1) {
        if (low != 0) channel->extra_fine_up_memory = low;
        ft2_channel_period(channel, channel->real_period - channel->extra_fine_up_memory);
      } else if ((param >> 4) == 2) {
        if (low != 0) channel->extra_fine_down_memory = low;
        ft2_channel_period(channel, channel->real_period + channel->extra_fine_down_memory);
      }
      break;
    }
    default:
      break;  // the others act between rows
  }
}

}  // namespace

int32_t ft2_volume_clamp(int32_t volume) {
  return volume < 0 ? 0 : (volume > volume_max ? volume_max : volume);
}

void ft2_channel_volume(Ft2Channel* channel, int32_t volume) {
  channel->real_volume = ft2_volume_clamp(volume);
  channel->out_volume = channel->real_volume;
}

void ft2_channel_period(Ft2Channel* channel, int32_t period) {
  // FastTracker 2 holds a slide up at period 1, still sounding, but lets a slide down run on
  // through the 16-bit period, which wraps around to the highest pitches (case 11).
  if (period < period_least) period = period_least;
  period &= period_wrap;
  channel->real_period = period;
  channel->out_period = period;
}

void ft2_key_off(Ft2Channel* channel) {
  channel->sustain_active = 0;
  const Instrument* instrument = channel_instrument(channel);
  // FastTracker 2 moves the panning envelope's counter back only when that envelope is off,
  // which changes nothing: a panning envelope held at its sustain point stays there after
  // the key is released.
  if ((instrument->volume_type & ENVELOPE_ON) != 0) {
    const int32_t point = channel->vol_env_point;
    const uint16_t point_tick =
        point >= 0 && point < envelope_max_points ? instrument->volume_envelope[point].tick : 0;
    // One tick before the point, so the next tick meets it again and walks on past sustain.
    if (channel->vol_env_tick >= point_tick) {
      channel->vol_env_tick = static_cast<uint16_t>(point_tick - 1);
    }
  } else {
    // Without a volume envelope the key-off silences the note at once.
    ft2_channel_volume(channel, 0);
  }
}

void ft2_reset_volume(Ft2Channel* channel) {
  channel->real_volume = channel->old_volume;
  channel->out_volume = channel->old_volume;
  channel->out_pan = channel->old_pan;
}

void ft2_restart_envelopes(Ft2Channel* channel) {
  if ((channel->wave_control & wave_keep_vibrato) == 0) channel->vibrato_position = 0;
  if ((channel->wave_control & wave_keep_tremolo) == 0) channel->tremolo_position = 0;
  channel->retrigger_count = 0;
  channel->tremor_position = 0;
  channel->sustain_active = 1;
  const Instrument* instrument = channel_instrument(channel);
  if (instrument->volume_type & ENVELOPE_ON) {
    channel->vol_env_tick = envelope_restart_tick;
    channel->vol_env_point = 0;
  }
  if (instrument->pan_type & ENVELOPE_ON) {
    channel->pan_env_tick = envelope_restart_tick;
    channel->pan_env_point = 0;
  }
  channel->fadeout = fadeout_full;
  // FastTracker 2 takes the file's 16-bit fadeout from 32768 each tick once the key is off:
  // 0x8000 and above silence a released note at once.  (The doubled value the song also
  // holds loses the top bit there.)
  channel->fadeout_speed = instrument->fadeout_step;
  channel->autovib_position = 0;
  if (instrument->vibrato_sweep != 0) {
    channel->autovib_amount = 0;
    channel->autovib_sweep = (instrument->vibrato_depth << fixed8) / instrument->vibrato_sweep;
  } else {
    channel->autovib_amount = instrument->vibrato_depth << fixed8;
    channel->autovib_sweep = 0;
  }
}

void ft2_retrigger(Engine* engine, Ft2Channel* channel) {
  // A released key stays released (the envelopes start over, the fadeout runs on) unless the
  // row names an instrument, which presses the key again.
  const bool stays_released = channel->sustain_active == 0 && channel->cell_instrument == 0;
  const int32_t fadeout = channel->fadeout;
  const int32_t fadeout_speed = channel->fadeout_speed;
  ft2_start_note(engine, channel, 0, 0, 0);
  ft2_restart_envelopes(channel);
  if (stays_released) {
    channel->sustain_active = 0;
    channel->fadeout = fadeout;
    channel->fadeout_speed = fadeout_speed;
  }
}

void ft2_start_note(Engine* engine, Ft2Channel* channel, uint8_t note, uint8_t effect,
                    uint8_t param) {
  if (note == cell_key_off) {
    ft2_key_off(channel);
    return;
  }
  // Without a note (a retrigger, a delayed empty cell) the last note plays again.
  if (note == 0) note = channel->note;
  if (note == 0 || note > notes_playable) return;
  channel->note = note;

  const int32_t number = channel->instrument_number;
  const Instrument* instrument = number >= 1 && number <= engine->song->num_instruments
                                     ? &engine->song->instruments[number - 1]
                                     : &empty_instrument;
  channel->instrument = instrument;
  const uint8_t slot = instrument->keymap[note - 1];
  const Sample* sample = slot < instrument_max_samples ? instrument->samples[slot] : nullptr;
  if (sample == nullptr) sample = &empty_sample;
  channel->sample = sample;
  channel->relative_note = sample->relative_note;

  // A note that the relative note moves out of the table does not sound.
  const int32_t real = note - 1 + sample->relative_note;
  if (real < 0 || real >= real_notes - 1) return;

  channel->old_volume = ft2_volume_clamp(sample->default_volume);
  channel->old_pan = static_cast<int32_t>(sample->default_pan & 0xFF);
  if (effect == xm_fx_extended && (param >> 4) == xm_ex_set_finetune) {
    channel->finetune = static_cast<int8_t>((param & nibble) * finetune_unit - finetune_bias);
  } else {
    channel->finetune = sample->finetune;
  }
  const int32_t period = ft2_note_period(real, channel->finetune,
                                         (engine->song->flags & SONG_LINEAR_FREQUENCIES) != 0);
  channel->real_period = period;
  channel->out_period = period;
  channel->flags |= FT2_TRIGGER;
  // Every note restarts the vibrato and tremolo waveforms (unless E4x/E7x keep them), also
  // without an instrument number.
  if ((channel->wave_control & wave_keep_vibrato) == 0) channel->vibrato_position = 0;
  if ((channel->wave_control & wave_keep_tremolo) == 0) channel->tremolo_position = 0;
  if (effect == xm_fx_sample_offset) {
    // The row has taken a non-zero parameter into the memory already.
    channel->start_position = static_cast<uint32_t>(channel->offset_memory) * offset_unit;
  } else {
    channel->start_position = 0;
  }
}

void ft2_row_channel(Engine* engine, Ft2Channel* channel, const NoteCell* cell) {
  // The file's note 97 arrives as the model's key-off; notes past the keys are no note.
  uint8_t note = cell->note;
  if (note == note_key_off) {
    note = cell_key_off;
  } else if (note > notes_playable) {
    note = 0;
  }
  // The offsets of the previous row's arpeggio or vibrato (the effect's or the volume
  // column's) end with it; a vibrato that goes on keeps its offset through tick 0.
  const bool arpeggio = channel->effect == xm_fx_arpeggio && channel->param != 0;
  const bool vibrato = channel->effect == xm_fx_vibrato || channel->effect == xm_fx_vibrato_slide ||
                       xm_column_command(channel->volume_column) == xm_vc_vibrato;
  const bool vibrato_goes_on = cell->effect == xm_fx_vibrato ||
                               cell->effect == xm_fx_vibrato_slide ||
                               xm_column_command(cell->volume) == xm_vc_vibrato;
  if (arpeggio || (vibrato && !vibrato_goes_on)) channel->out_period = channel->real_period;
  // Likewise the volume of a tremolo ends with its row (a tremor's does not: a tremor that
  // stops in its off phase leaves the note silent until a volume is set).
  if (channel->effect == xm_fx_tremolo && cell->effect != xm_fx_tremolo) {
    channel->out_volume = channel->real_volume;
  }
  channel->volume_column = cell->volume;
  channel->effect = cell->effect;
  channel->param = cell->param;
  channel->cell_note = note;
  channel->cell_instrument = cell->instrument;

  // Numbers past 128 are no instrument; numbers past the song's select an empty one.
  uint8_t instrument = cell->instrument;
  if (instrument > 128) instrument = 0;
  if (instrument != 0) channel->instrument_number = instrument;

  const uint8_t param = channel->param;
  // A note delay does nothing on tick 0: the whole cell acts on the delayed tick.  (The
  // instrument number is taken now, so the delayed note plays the cell's instrument.)
  if (channel->effect == xm_fx_extended && (param >> 4) == xm_ex_note_delay &&
      (param & nibble) != 0) {
    return;
  }

  // E90 starts a note as a plain cell would (every other effect may take the cell over), and on
  // a row without a note restarts the last one, once (case 2): E9x with x = 0 is no retrigger
  // between rows and keeps no memory.
  const bool retrigger_zero = channel->effect == xm_fx_extended && param == 0x90;
  if (!retrigger_zero) {
    const bool column_porta = xm_column_command(channel->volume_column) == xm_vc_tone_porta;
    const bool effect_porta =
        channel->effect == xm_fx_tone_porta || channel->effect == xm_fx_tone_porta_slide;
    if (column_porta && (channel->volume_column & nibble) != 0) {
      channel->porta_speed = (channel->volume_column & nibble) << column_porta_shift;
    }
    // 5xy's parameter is the volume slide's: the portamento keeps its speed.
    if (!column_porta && channel->effect == xm_fx_tone_porta && param != 0) {
      channel->porta_speed = param << effect_porta_shift;
    }
    // 9xx keeps its parameter on every row but a tone portamento's, with a note or
    // without: a later 900 starts where the last such row said.
    if (channel->effect == xm_fx_sample_offset && param != 0 && !column_porta && !effect_porta) {
      channel->offset_memory = param;
    }
    // The note of a tone portamento is only its target, also on a silent channel.
    if (column_porta || effect_porta) {
      tone_porta_setup(engine, channel, note, instrument);
      row_effects(engine, channel);
      return;
    }
    if (channel->effect == xm_fx_key_off && param == 0) {
      // K00 is a key-off on tick 0, whatever the cell's note (its instrument's volume glides
      // in, as with a key-off note).
      ft2_key_off(channel);
      if (instrument != 0) ft2_reset_volume(channel);
      row_effects(engine, channel);
      return;
    }
    if (note == 0) {
      // An instrument without a note restores the volume and restarts the envelopes of
      // the sound that plays; the sample does not change.
      if (instrument != 0) {
        ft2_reset_volume(channel);
        channel->flags |= FT2_QUICK;
        ft2_restart_envelopes(channel);
      }
      row_effects(engine, channel);
      return;
    }
  }
  if (note != 0) ft2_start_note(engine, channel, note, channel->effect, param);
  // After a key-off on the row too: the key stays released while the sound starts over.
  if (retrigger_zero && (note == 0 || note == cell_key_off)) ft2_retrigger(engine, channel);
  if (instrument != 0) {
    ft2_reset_volume(channel);
    // A key-off with an instrument takes the instrument's volume, gliding to it over the
    // tick as a slide does, but stays released; its tremor counts afresh all the same (the
    // instrument number restarts it).
    if (note != cell_key_off) {
      channel->flags |= FT2_QUICK;
      ft2_restart_envelopes(channel);
    } else {
      channel->tremor_position = 0;
    }
  }
  row_effects(engine, channel);
}
