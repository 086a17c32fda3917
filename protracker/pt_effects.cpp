// The ticks between rows under ProTracker's rules (and every tick of a delayed row's
// repeats): arpeggio, the slides, tone portamento with glissando, vibrato and tremolo with
// ProTracker's waveforms, the volume slide, and the E commands, each of which looks at the
// tick itself.  Writes the channels, the position registers and the engine's clock.  The
// engine's rendering thread, inside the block renderer's sequencer tick.
#include <cstdint>

#include "engine/engine.h"
#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "protracker/pt_channel.h"

namespace {

constexpr uint8_t nibble = 0x0F;
constexpr int32_t volume_most = 64;
constexpr int arpeggio_steps = 3;  // the tick's place in the arpeggio: base, x, y
// ProTracker's sine: half a cycle in 32 steps, the sign from the position's bit 7.
constexpr uint8_t vibrato_sine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                      224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                      212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr int wave_sine = 0;
constexpr int wave_ramp = 1;  // ramp down; 2 and 3 are both a square
constexpr uint8_t wave_square = 255;
constexpr uint8_t wave_mask = 0x03;
constexpr uint8_t half_cycle = 0x80;  // the second half of the oscillator's cycle
constexpr int oscillator_index_shift = 2;
constexpr int oscillator_steps = 31;
constexpr int ramp_step = 8;           // the ramp's rise per table step
constexpr int speed_to_position = 4;   // the position moves by 4 x the speed a tick
constexpr int vibrato_shift = 7;       // vibrato: wave x depth / 128 periods
constexpr int tremolo_shift = 6;       // tremolo: wave x depth / 64 volume steps
constexpr int tremolo_wave_shift = 4;  // the tremolo's waveform in wave_control's high nibble
constexpr int finetune_sign = 8;
// EFx: the invert loop's rates.
constexpr uint8_t funk_table[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};
constexpr int32_t pan_full = 256;  // E8x: x / 15 of the way to the right
constexpr int32_t pan_nibble_last = 15;

// The oscillator's waveform at `position`; `sign_position` decides the ramp's direction.
int32_t wave_value(int waveform, uint8_t position, uint8_t sign_position) {
  const int index = (position >> oscillator_index_shift) & oscillator_steps;
  if (waveform == wave_sine) return vibrato_sine[index];
  if (waveform == wave_ramp) {
    const int32_t ramp = (index * ramp_step) & 0xFF;
    return (sign_position & half_cycle) ? 0xFF - ramp : ramp;
  }
  return wave_square;
}

void vibrato(PtChannel* channel) {
  const int waveform = channel->wave_control & wave_mask;
  // In quarter periods: ProTracker's whole periods lose the two bits the reference reading
  // keeps.
  const int32_t delta =
      (wave_value(waveform, channel->vibrato_position, channel->vibrato_position) *
       channel->vibrato_depth) >>
      (vibrato_shift - pt_quarters_shift);
  channel->out_period =
      (channel->vibrato_position & half_cycle) ? channel->period - delta : channel->period + delta;
  channel->vibrato_position =
      static_cast<uint8_t>(channel->vibrato_position + channel->vibrato_speed * speed_to_position);
}

void tremolo(PtChannel* channel) {
  const int waveform = (channel->wave_control >> tremolo_wave_shift) & wave_mask;
  // The ramp's direction comes from the vibrato's position, as ProTracker reads it.
  const int32_t delta =
      (wave_value(waveform, channel->tremolo_position, channel->vibrato_position) *
       channel->tremolo_depth) >>
      tremolo_shift;
  int32_t volume =
      (channel->tremolo_position & half_cycle) ? channel->volume - delta : channel->volume + delta;
  if (volume < 0) volume = 0;
  if (volume > volume_most) volume = volume_most;
  channel->out_volume = volume;
  channel->tremolo_position =
      static_cast<uint8_t>(channel->tremolo_position + channel->tremolo_speed * speed_to_position);
}

void volume_slide(PtChannel* channel, uint8_t param) {
  const int32_t up = param >> 4;
  pt_set_volume(channel, up != 0 ? channel->volume + up : channel->volume - (param & nibble));
}

void arpeggio(const Engine* engine, PtChannel* channel) {
  const int step = engine->clock.tick % arpeggio_steps;
  if (step == 0) {
    channel->out_period = channel->period;
    return;
  }
  const int semitones = step == 1 ? channel->param >> 4 : channel->param & nibble;
  channel->out_period =
      pt_arpeggio_period(pt_state(engine)->dialect, channel->period, channel->finetune, semitones);
}

void tone_porta(const Engine* engine, PtChannel* channel) {
  if (channel->effect == mod_fx_tone_porta && channel->param != 0) {
    channel->porta_speed = channel->param;
  }
  if (channel->porta_target == 0) return;
  if (channel->period < channel->porta_target) {
    channel->period += channel->porta_speed * pt_quarters;
    if (channel->period >= channel->porta_target) {
      channel->period = channel->porta_target;
      channel->porta_target = 0;
    }
  } else {
    channel->period -= channel->porta_speed * pt_quarters;
    if (channel->period <= channel->porta_target) {
      channel->period = channel->porta_target;
      channel->porta_target = 0;
    }
  }
  channel->out_period =
      channel->glissando != 0
          ? pt_glissando_period(pt_state(engine)->dialect, channel->period, channel->finetune)
          : channel->period;
}

void store_vibrato(PtChannel* channel) {
  if ((channel->param >> 4) != 0) channel->vibrato_speed = channel->param >> 4;
  if ((channel->param & nibble) != 0) channel->vibrato_depth = channel->param & nibble;
}

void store_tremolo(PtChannel* channel) {
  if ((channel->param >> 4) != 0) channel->tremolo_speed = channel->param >> 4;
  if ((channel->param & nibble) != 0) channel->tremolo_depth = channel->param & nibble;
}

void pattern_loop(Engine* engine, PtChannel* channel, int32_t count) {
  PtClock* clock = &pt_state(engine)->clock;
  if (count == 0) {
    channel->loop_row = static_cast<uint8_t>(engine->clock.row);
    return;
  }
  if (channel->loop_count == 0) {
    channel->loop_count = static_cast<uint8_t>(count);
  } else if (--channel->loop_count == 0) {
    return;
  }
  clock->loop_position = channel->loop_row;
  clock->loop_flag = 1;
}

}  // namespace

void pt_set_volume(PtChannel* channel, int32_t volume) {
  channel->volume = volume < 0 ? 0 : (volume > volume_most ? volume_most : volume);
  channel->out_volume = channel->volume;
  channel->flags |= PT_QUICK;
}

void pt_slide_period(Engine* engine, PtChannel* channel, int32_t delta) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  int32_t period = channel->period + delta * pt_quarters;
  if (period < dialect.period_least) period = dialect.period_least;
  if (period > dialect.period_most) period = dialect.period_most;
  channel->period = period;
  channel->out_period = period;
}

void pt_extended(Engine* engine, PtChannel* channel, int32_t tick) {
  const uint8_t value = channel->param & nibble;
  PtState* state = pt_state(engine);
  switch (channel->param >> 4) {
    case mod_ex_filter:
      break;  // the Amiga's output filter: no filter is emulated
    case mod_ex_fine_porta_up:
      if (tick == 0) pt_slide_period(engine, channel, -value);
      break;
    case mod_ex_fine_porta_down:
      if (tick == 0) pt_slide_period(engine, channel, value);
      break;
    case mod_ex_glissando:
      channel->glissando = value;
      break;
    case mod_ex_vibrato_waveform:
      channel->wave_control = static_cast<uint8_t>((channel->wave_control & 0xF0) | value);
      break;
    case mod_ex_set_finetune:
      channel->finetune =
          static_cast<int8_t>(value & finetune_sign ? value - 2 * finetune_sign : value);
      break;
    case mod_ex_pattern_loop:
      if (tick == 0) pattern_loop(engine, channel, value);
      break;
    case mod_ex_tremolo_waveform:
      channel->wave_control = static_cast<uint8_t>((channel->wave_control & nibble) | value << 4);
      break;
    case mod_ex_set_pan:
      // 16 pans from left to right, rounded to the nearest of 256.
      if (tick == 0 && state->dialect.pan_effects) {
        channel->pan = (value * pan_full + pan_nibble_last / 2) / pan_nibble_last;
        channel->flags |= PT_QUICK;
      }
      break;
    case mod_ex_retrigger:
      // Never on the first tick of a row with a note: the note itself started there.
      if (value == 0 || (tick == 0 && channel->note != 0)) break;
      if (tick % value == 0) pt_trigger(channel);
      break;
    case mod_ex_fine_volume_up:
      if (tick == 0) pt_set_volume(channel, channel->volume + value);
      break;
    case mod_ex_fine_volume_down:
      if (tick == 0) pt_set_volume(channel, channel->volume - value);
      break;
    case mod_ex_note_cut:
      if (tick == value) pt_set_volume(channel, 0);
      break;
    case mod_ex_note_delay:
      if (tick == value && (channel->note != 0 || channel->empty_delayed)) {
        pt_trigger(channel);
        channel->delay_waiting = 0;
        channel->empty_delayed = 0;
        channel->out_period = channel->period;
      }
      break;
    case mod_ex_pattern_delay:
      if (tick == 0 && state->clock.delay_left == 0) state->clock.delay_time = value + 1;
      break;
    case mod_ex_invert_loop:
      channel->funk_speed = funk_table[value];
      break;
    default:
      break;
  }
}

void pt_effects_channel(Engine* engine, PtChannel* channel) {
  const int32_t tick = engine->clock.tick;
  channel->out_volume = channel->volume;
  // Each tick sounds the channel's period with this tick's swing, as the reference reading
  // plays it (ProTracker leaves a vibrato's last pitch where no effect writes one); a note
  // waiting for its delay leaves the sound playing as it is.
  if (!channel->delay_waiting) channel->out_period = channel->period;
  if (channel->effect == 0 && channel->param == 0) {
    channel->out_period = channel->period;
    return;
  }
  switch (channel->effect) {
    case mod_fx_arpeggio:
      arpeggio(engine, channel);
      return;
    case mod_fx_porta_up:
      pt_slide_period(engine, channel, -channel->param);
      return;
    case mod_fx_porta_down:
      pt_slide_period(engine, channel, channel->param);
      return;
    case mod_fx_tone_porta:
      tone_porta(engine, channel);
      return;
    case mod_fx_vibrato:
      store_vibrato(channel);
      vibrato(channel);
      return;
    case mod_fx_tone_porta_slide:
      tone_porta(engine, channel);
      volume_slide(channel, channel->param);
      return;
    case mod_fx_vibrato_slide:
      vibrato(channel);
      volume_slide(channel, channel->param);
      return;
    case mod_fx_extended:
      pt_extended(engine, channel, tick);
      return;
    default:
      break;
  }
  channel->out_period = channel->period;
  if (channel->effect == mod_fx_tremolo) {
    store_tremolo(channel);
    tremolo(channel);
  } else if (channel->effect == mod_fx_volume_slide) {
    volume_slide(channel, channel->param);
  }
}
