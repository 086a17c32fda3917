// The ticks between rows under FastTracker 2's rules: the volume column's continuous
// commands and the effects that act on every tick after tick 0 (slides, portamento,
// vibrato, tremolo, arpeggio, retriggers, cuts, delays, tremor, key-off at a tick).  Writes
// the ft2 channels and the engine clock's global volume.  The engine's rendering thread,
// inside the block renderer's sequencer tick.
//
// Vibrato and tremolo step a position 0..255 per tick by their speed (the parameter x 4);
// the waveform is read at position / 4 over 32 steps of a half cycle, the sign from the
// position's top bit.  Vibrato moves the period by waveform x depth / 32, tremolo the
// volume by waveform x depth / 64.
#include <cstdint>

#include "engine/engine.h"
#include "ft2/ft2_channel.h"
#include "music/song.h"

namespace {

constexpr uint8_t nibble = 0x0F;
constexpr int32_t volume_max = 64;
constexpr int32_t pan_max = 255;
constexpr int32_t porta_unit = 4;
constexpr uint8_t half_cycle_bit = 0x80;
constexpr int vibrato_depth_shift = 5;
constexpr int tremolo_depth_shift = 6;
constexpr uint8_t wave_square = 255;
constexpr int ramp_shift = 3;  // 32 steps of the ramp times 8: 0..248
constexpr int32_t pan_step_shift = 4;
// A pan slide moves one pan unit (of 256) per tick per parameter step.
// The arpeggio's table has 16 entries (0, 1, 2 repeated) indexed by the ticks left in the
// row; at 16 ticks and more FastTracker 2 reads the table after it, whose first value is 0
// and whose others select the second note.
constexpr int32_t arpeggio_table_entries = 16;
constexpr int32_t arpeggio_cycle = 3;

bool song_linear(const Engine* engine) {
  return (engine->song->flags & SONG_LINEAR_FREQUENCIES) != 0;
}

void tone_porta(const Engine* engine, Ft2Channel* channel) {
  if (channel->porta_direction == 0) return;
  if (channel->porta_direction > 1) {
    channel->real_period -= channel->porta_speed;
    if (channel->real_period <= channel->want_period) {
      channel->porta_direction = 1;
      channel->real_period = channel->want_period;
    }
  } else {
    channel->real_period += channel->porta_speed;
    if (channel->real_period >= channel->want_period) {
      channel->porta_direction = 1;
      channel->real_period = channel->want_period;
    }
  }
  // Glissando: the heard pitch moves in semitones while the slide goes on underneath.
  channel->out_period =
      channel->glissando != 0
          ? ft2_snap_period(channel->real_period, channel->finetune, song_linear(engine))
          : channel->real_period;
}

uint8_t waveform_value(uint8_t waveform, uint8_t position, uint8_t sign_position) {
  const uint8_t step = (position >> 2) & 0x1F;
  switch (waveform & 3) {
    case 0:
      return ft2_vibrato_table[step];
    case 1: {
      // The ramp falls over the cycle; its half is read from `sign_position`, which for
      // the tremolo is the vibrato's position (FastTracker 2's tremolo ramp does so).
      const uint8_t ramp = static_cast<uint8_t>(step << ramp_shift);
      return (sign_position & half_cycle_bit) ? static_cast<uint8_t>(~ramp) : ramp;
    }
    default:
      return wave_square;
  }
}

int32_t vibrato_offset(const Ft2Channel* channel) {
  const int32_t amount =
      (waveform_value(channel->wave_control, channel->vibrato_position, channel->vibrato_position) *
       channel->vibrato_depth) >>
      vibrato_depth_shift;
  return (channel->vibrato_position & half_cycle_bit) ? -amount : amount;
}

void vibrato_apply(Ft2Channel* channel) {
  channel->out_period = channel->real_period + vibrato_offset(channel);
  channel->vibrato_position =
      static_cast<uint8_t>(channel->vibrato_position + channel->vibrato_speed);
}

void vibrato(Ft2Channel* channel) {
  if (channel->param != 0) {
    if ((channel->param & nibble) != 0) channel->vibrato_depth = channel->param & nibble;
    if ((channel->param >> 4) != 0)
      channel->vibrato_speed = static_cast<uint8_t>((channel->param >> 4) << 2);
  }
  vibrato_apply(channel);
}

// The tremolo's volume at its position, with the parameter's depth and speed taken.
void tremolo_set(Ft2Channel* channel) {
  if (channel->param != 0) {
    if ((channel->param & nibble) != 0) channel->tremolo_depth = channel->param & nibble;
    if ((channel->param >> 4) != 0)
      channel->tremolo_speed = static_cast<uint8_t>((channel->param >> 4) << 2);
  }
  // In 1/64 of a volume step: the swing keeps its fraction (a depth of 8 swings by 31.875,
  // not 31), which the final volume hears; the whole part is the channel's volume.
  const int32_t amount_q6 = waveform_value(channel->wave_control >> 4, channel->tremolo_position,
                                           channel->vibrato_position) *
                            channel->tremolo_depth;
  const int32_t real_q6 = channel->real_volume << tremolo_depth_shift;
  int32_t volume_q6 =
      (channel->tremolo_position & half_cycle_bit) ? real_q6 - amount_q6 : real_q6 + amount_q6;
  constexpr int32_t volume_max_q6 = volume_max << tremolo_depth_shift;
  volume_q6 = volume_q6 < 0 ? 0 : (volume_q6 > volume_max_q6 ? volume_max_q6 : volume_q6);
  channel->out_volume = volume_q6 >> tremolo_depth_shift;
  channel->tremolo_volume_q6 = volume_q6;
  channel->flags |= FT2_FINE_VOLUME;
}

void tremolo(Ft2Channel* channel) {
  tremolo_set(channel);
  channel->tremolo_position =
      static_cast<uint8_t>(channel->tremolo_position + channel->tremolo_speed);
}

// Axy, and the slide half of 5xy and 6xy: one memory for the three.  With both nibbles set
// the upward slide wins.
void volume_slide(Ft2Channel* channel) {
  if (channel->param != 0) channel->volume_slide_memory = channel->param;
  const uint8_t memory = channel->volume_slide_memory;
  if ((memory >> 4) == 0) {
    ft2_channel_volume(channel, channel->real_volume - (memory & nibble));
  } else {
    ft2_channel_volume(channel, channel->real_volume + (memory >> 4));
  }
}

// 1xx and 2xx keep their speed apart (FastTracker 2), or in one memory (ModPlug Tracker).
void porta_remember(Ft2Channel* channel, uint8_t* memory, uint8_t param) {
  if (channel->variant->shared_porta_memory) {
    channel->porta_up_memory = param;
    channel->porta_down_memory = param;
  } else {
    *memory = param;
  }
}

void arpeggio(const Engine* engine, Ft2Channel* channel) {
  // Indexed by the ticks left in the row, so the order of the two notes depends on the
  // speed (at speed 6 the second note comes first).
  const int32_t left = engine->clock.speed - engine->clock.tick;
  int32_t phase;
  if (channel->variant->arpeggio == Ft2Arpeggio::tick) {
    phase = engine->clock.tick % arpeggio_cycle;  // ModPlug Tracker's order
  } else if (left < arpeggio_table_entries) {
    phase = left % arpeggio_cycle;
  } else {
    phase = left == arpeggio_table_entries ? 0 : 2;
  }
  if (phase == 0) {
    channel->out_period = channel->real_period;
    return;
  }
  const int32_t semitones = phase == 1 ? channel->param >> 4 : channel->param & nibble;
  channel->out_period =
      ft2_arpeggio_period(channel->real_period, semitones, channel->finetune, song_linear(engine));
}

// The volume column's set volume or set pan, which a retrigger takes again.
void column_retake(Ft2Channel* channel) {
  const uint8_t column = channel->volume_column;
  if (column >= xm_vc_volume_first && column <= xm_vc_volume_last) {
    ft2_channel_volume(channel, column - xm_vc_volume_first);
    channel->flags |= FT2_QUICK;
  } else if (xm_column_command(column) == xm_vc_set_pan) {
    channel->out_pan = (column & nibble) << pan_step_shift;
    channel->flags |= FT2_QUICK;
  }
}

void multi_retrigger(Engine* engine, Ft2Channel* channel) {
  if ((channel->param & nibble) != 0) channel->retrigger_speed = channel->param & nibble;
  if ((channel->param >> 4) != 0) channel->retrigger_volume = channel->param >> 4;
  if (++channel->retrigger_count < channel->retrigger_speed) return;
  channel->retrigger_count = 0;
  int32_t volume = channel->real_volume;
  switch (channel->retrigger_volume) {
    case 0x1:
      volume -= 1;
      break;
    case 0x2:
      volume -= 2;
      break;
    case 0x3:
      volume -= 4;
      break;
    case 0x4:
      volume -= 8;
      break;
    case 0x5:
      volume -= 16;
      break;
    case 0x6:
      volume = (volume >> 1) + (volume >> 3);  // FastTracker 2 takes 5/8 for "2/3"
      break;
    case 0x7:
      volume /= 2;
      break;
    case 0x9:
      volume += 1;
      break;
    case 0xA:
      volume += 2;
      break;
    case 0xB:
      volume += 4;
      break;
    case 0xC:
      volume += 8;
      break;
    case 0xD:
      volume += 16;
      break;
    case 0xE:
      volume = volume * 3 / 2;
      break;
    case 0xF:
      volume *= 2;
      break;
    default:
      break;
  }
  ft2_channel_volume(channel, volume);
  column_retake(channel);
  ft2_start_note(engine, channel, 0, 0, 0);
}

void tremor(Ft2Channel* channel) {
  if (channel->param != 0) channel->tremor_memory = channel->param;
  const uint8_t memory = channel->tremor_memory;
  uint8_t on = channel->tremor_position & half_cycle_bit;
  int32_t left = (channel->tremor_position & 0x7F) - 1;
  if (left < 0) {
    // The on time is the high nibble, the off time the low one, each one tick longer.
    if (on != 0) {
      on = 0;
      left = memory & nibble;
    } else {
      on = half_cycle_bit;
      left = memory >> 4;
    }
  }
  channel->tremor_position = static_cast<uint8_t>(on | (left & 0x7F));
  channel->out_volume = on != 0 ? channel->real_volume : 0;
  channel->flags |= FT2_QUICK;
}

void note_delay_trigger(Engine* engine, Ft2Channel* channel) {
  ft2_start_note(engine, channel, channel->cell_note, 0, 0);
  // A delayed key-off on an instrument with a volume envelope also restores the volume, as
  // an instrument number would (without the envelope the key-off has silenced the note).
  constexpr uint8_t cell_key_off = 97;
  const bool enveloped =
      channel->instrument != nullptr && (channel->instrument->volume_type & ENVELOPE_ON) != 0;
  if (channel->cell_instrument != 0 || (channel->cell_note == cell_key_off && enveloped)) {
    ft2_reset_volume(channel);
    channel->flags |= FT2_QUICK;
  }
  // Also after a delayed key-off: the envelopes start over and the key is held again.
  ft2_restart_envelopes(channel);
  column_retake(channel);
}

void extended_tick(Engine* engine, Ft2Channel* channel) {
  const uint8_t low = channel->param & nibble;
  switch (channel->param >> 4) {
    case xm_ex_retrigger:
      if (low != 0 && engine->clock.tick % low == 0) ft2_retrigger(engine, channel);
      break;
    case xm_ex_note_cut:
      if (engine->clock.tick == low) ft2_channel_volume(channel, 0);
      break;
    case xm_ex_note_delay:
      if (engine->clock.tick == low) note_delay_trigger(engine, channel);
      break;
    default:
      break;
  }
}

// Pxy and the volume column's Dx and Ex: the pan moves by the amount, within 0..255.
void pan_slide(Ft2Channel* channel, int32_t amount) {
  const int32_t pan = channel->out_pan + amount;
  channel->out_pan = pan < 0 ? 0 : (pan > pan_max ? pan_max : pan);
}

void volume_column_tick(const Engine* engine, Ft2Channel* channel) {
  const uint8_t low = channel->volume_column & nibble;
  switch (xm_column_command(channel->volume_column)) {
    case xm_vc_slide_down:
      ft2_channel_volume(channel, channel->real_volume - low);
      break;
    case xm_vc_slide_up:
      ft2_channel_volume(channel, channel->real_volume + low);
      break;
    case xm_vc_vibrato:
      if (low != 0) channel->vibrato_depth = low;
      vibrato_apply(channel);
      break;
    case xm_vc_pan_left:
      pan_slide(channel, -channel->variant->column_pan_slide_step * low);
      break;
    case xm_vc_pan_right:
      pan_slide(channel, channel->variant->column_pan_slide_step * low);
      break;
    case xm_vc_tone_porta:
      tone_porta(engine, channel);
      break;
    default:
      break;
  }
}

}  // namespace

void ft2_vibrato_hold(Ft2Channel* channel) {
  if (channel->effect == xm_fx_vibrato && channel->param != 0) {
    if ((channel->param & nibble) != 0) channel->vibrato_depth = channel->param & nibble;
    if ((channel->param >> 4) != 0) {
      channel->vibrato_speed = static_cast<uint8_t>((channel->param >> 4) << 2);
    }
  }
  if (xm_column_command(channel->volume_column) == xm_vc_vibrato &&
      (channel->volume_column & nibble) != 0) {
    channel->vibrato_depth = channel->volume_column & nibble;
  }
  channel->out_period = channel->real_period + vibrato_offset(channel);
}

void ft2_multi_retrigger_row(Engine* engine, Ft2Channel* channel) {
  multi_retrigger(engine, channel);
}

void ft2_tremor_hold(Ft2Channel* channel) {
  // Position 0 is a tremor not yet counted (a note or an instrument left it so): it holds
  // nothing, its first counted tick turns it on.
  if (channel->tremor_position == 0 || (channel->tremor_position & half_cycle_bit) != 0) return;
  channel->out_volume = 0;
  channel->flags |= FT2_QUICK;
}

void ft2_tremolo_hold(Ft2Channel* channel) {
  tremolo_set(channel);
}

void ft2_effects_channel(Engine* engine, Ft2Channel* channel) {
  volume_column_tick(engine, channel);
  const uint8_t param = channel->param;
  switch (channel->effect) {
    case xm_fx_arpeggio:
      if (param != 0) arpeggio(engine, channel);
      break;
    case xm_fx_porta_up:
      if (param != 0) porta_remember(channel, &channel->porta_up_memory, param);
      ft2_channel_period(channel, channel->real_period - porta_unit * channel->porta_up_memory);
      break;
    case xm_fx_porta_down:
      if (param != 0) porta_remember(channel, &channel->porta_down_memory, param);
      ft2_channel_period(channel, channel->real_period + porta_unit * channel->porta_down_memory);
      break;
    case xm_fx_tone_porta:
      tone_porta(engine, channel);
      break;
    case xm_fx_vibrato:
      vibrato(channel);
      break;
    case xm_fx_tone_porta_slide:
      tone_porta(engine, channel);
      volume_slide(channel);
      break;
    case xm_fx_vibrato_slide:
      vibrato_apply(channel);
      volume_slide(channel);
      break;
    case xm_fx_tremolo:
      tremolo(channel);
      break;
    case xm_fx_volume_slide:
      volume_slide(channel);
      break;
    case xm_fx_extended:
      extended_tick(engine, channel);
      break;
    case xm_fx_global_volume_slide: {
      if (param != 0) channel->global_slide_memory = param;
      const uint8_t memory = channel->global_slide_memory;
      int32_t volume = engine->clock.global_volume;
      volume = (memory >> 4) != 0 ? volume + (memory >> 4) : volume - (memory & nibble);
      engine->clock.global_volume = ft2_volume_clamp(volume);
      break;
    }
    case xm_fx_key_off:
      if (engine->clock.tick == param) ft2_key_off(channel);
      break;
    case xm_fx_pan_slide: {
      if (param != 0) channel->pan_slide_memory = param;
      const uint8_t memory = channel->pan_slide_memory;
      const int32_t step = channel->variant->pan_slide_step;
      pan_slide(channel, (memory >> 4) != 0 ? step * (memory >> 4) : -step * (memory & nibble));
      break;
    }
    case xm_fx_multi_retrigger:
      multi_retrigger(engine, channel);
      break;
    case xm_fx_tremor:
      tremor(channel);
      break;
    default:
      break;
  }
}
