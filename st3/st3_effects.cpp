// The st3 rules' ticks after a row's first: volume slides, portamentos, tone portamento,
// vibrato, tremolo, tremor, arpeggio, retrigger, note cut and note delay, and the slides
// both kinds of tick share.  No state of its own; the engine's rendering thread.
#include <cstdint>

#include "engine/engine.h"
#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "st3/st3_state.h"

namespace {

constexpr int32_t volume_max = 64;
constexpr uint8_t fine_mark = 0xF;         // DxF, DFy, EFx, FFx
constexpr uint8_t extra_fine_first = 0xE0;  // EEx, FEx
constexpr uint8_t fine_first = 0xF0;
constexpr int32_t slide_unit = 4;  // E, F and G move by 4 periods a step
constexpr int arpeggio_steps = 3;
constexpr uint8_t wave_step = 4;   // positions a speed step advances
constexpr int vibrato_shift = 5;   // H: waveform x depth >> 5 periods
constexpr int fine_vibrato_shift = 7;  // U: a quarter of that
constexpr int tremolo_shift = 7;       // R: waveform x depth >> 7 volume steps

int32_t volume_clamp(int32_t volume) {
  return volume < 0 ? 0 : (volume > volume_max ? volume_max : volume);
}

// Qxy's volume change x.
int32_t retrigger_volume(int32_t volume, uint8_t change) {
  switch (change) {
    case 0x1: return volume - 1;
    case 0x2: return volume - 2;
    case 0x3: return volume - 4;
    case 0x4: return volume - 8;
    case 0x5: return volume - 16;
    case 0x6: return volume * 2 / 3;
    case 0x7: return volume / 2;
    case 0x9: return volume + 1;
    case 0xA: return volume + 2;
    case 0xB: return volume + 4;
    case 0xC: return volume + 8;
    case 0xD: return volume + 16;
    case 0xE: return volume * 3 / 2;
    case 0xF: return volume * 2;
    default: return volume;
  }
}

void tone_portamento(const Engine* engine, St3Channel* channel) {
  if (channel->target_period <= 0 || channel->period <= 0) return;
  const int32_t step = channel->porta_memory * slide_unit;
  // Under S1x the slide goes on from where it stands between the semitones it plays.
  const bool glide = channel->glissando != 0;
  int32_t period = glide && channel->glissando_period > 0 ? channel->glissando_period : channel->period;
  if (period < channel->target_period) {
    period += step;
    if (period > channel->target_period) period = channel->target_period;
  } else if (period > channel->target_period) {
    period -= step;
    if (period < channel->target_period) period = channel->target_period;
  }
  st3_set_period(engine, channel, period);
  channel->glissando_period = 0;
  if (glide && channel->period > 0) {
    channel->glissando_period = channel->period;
    st3_glissando(engine, channel);
    channel->period = channel->out_period;
  }
}

}  // namespace

void st3_glissando(const Engine* engine, St3Channel* channel) {
  // S1x: the slide is heard in semitones, each step the nearest note at or above its pitch.
  if (channel->glissando != 0 && channel->out_period > 0) {
    for (uint8_t note = s3m_note_first; note <= s3m_note_last; ++note) {
      const int32_t step = st3_note_period_for(engine, note, channel->c2spd);
      if (step > 0 && step <= channel->out_period) {
        channel->out_period = step;
        break;
      }
    }
  }
}

namespace {

void vibrato_at(St3Channel* channel, int shift) {
  const uint8_t depth = channel->vibrato_memory & 0x0F;
  const int32_t wave = st3_waveform(channel->vibrato_wave, channel->vibrato_position,
                                    &channel->random);
  if (channel->period > 0) channel->out_period = channel->period + ((wave * depth) >> shift);
}

void vibrato(St3Channel* channel, int shift) {
  vibrato_at(channel, shift);
  const uint8_t speed = channel->vibrato_memory >> 4;
  channel->vibrato_position = static_cast<uint8_t>(channel->vibrato_position + speed * wave_step);
}

void tremolo_at(St3Channel* channel) {
  const uint8_t depth = channel->param & 0x0F;
  const int32_t wave = st3_waveform(channel->tremolo_wave, channel->tremolo_position,
                                    &channel->random);
  channel->out_volume = volume_clamp(channel->volume + ((wave * depth) >> tremolo_shift));
}

void tremolo(St3Channel* channel) {
  tremolo_at(channel);
  const uint8_t speed = channel->param >> 4;
  channel->tremolo_position = static_cast<uint8_t>(channel->tremolo_position + speed * wave_step);
}

void tremor(St3Channel* channel) {
  const int32_t on = (channel->param >> 4) + 1;
  const int32_t off = (channel->param & 0x0F) + 1;
  if (channel->tremor_count >= on + off) channel->tremor_count = 0;
  if (channel->tremor_count >= on) channel->out_volume = 0;
  ++channel->tremor_count;
}

void arpeggio(const Engine* engine, St3Channel* channel, int32_t tick) {
  const int step = tick % arpeggio_steps;
  const int32_t semitones = step == 0 ? 0 : (step == 1 ? channel->param >> 4 : channel->param & 0x0F);
  const int32_t note = channel->note + semitones;
  const int32_t period =
      note <= s3m_note_last ? st3_note_period_for(engine, static_cast<uint8_t>(note), channel->c2spd) : 0;
  if (period > 0 && channel->period > 0) {
    channel->out_period = period;
    channel->arpeggio_held = true;
    channel->arpeggio_period = period;
  }
}

void retrigger(St3Channel* channel) {
  const uint8_t every = channel->param & 0x0F;
  ++channel->retrigger_count;
  if (every == 0 || channel->retrigger_count < every) return;
  channel->retrigger_count = 0;
  // A cut note stays cut.
  if (!channel->sounding) return;
  channel->volume = volume_clamp(retrigger_volume(channel->volume, channel->param >> 4));
  channel->out_volume = channel->volume;
  // An AdLib note is not struck again: its envelope runs on (as libopenmpt plays it).
  if (channel->adlib) return;
  channel->start_position = channel->last_offset;
  channel->flags |= ST3_TRIGGER;
}

}  // namespace

void st3_vibrato_hold(St3Channel* channel, bool fine) {
  vibrato_at(channel, fine ? fine_vibrato_shift : vibrato_shift);
}

void st3_tremolo_hold(St3Channel* channel) {
  tremolo_at(channel);
}

int32_t st3_limit_period(const Engine* engine, int32_t period) {
  if (period <= 0 || !st3_info(engine)->amiga_limits) return period;
  if (period < st3_amiga_period_min) return st3_amiga_period_min;
  if (period > st3_amiga_period_max) return st3_amiga_period_max;
  return period;
}

void st3_set_period(const Engine* engine, St3Channel* channel, int32_t period) {
  const S3mInfo* info = st3_info(engine);
  if (info->amiga_limits) {
    if (period < st3_amiga_period_min) period = st3_amiga_period_min;
    if (period > st3_amiga_period_max) period = st3_amiga_period_max;
  }
  if (period <= 0) {
    // A slide past the highest pitch ends the note.
    channel->period = 0;
    channel->out_period = 0;
    channel->sounding = false;
    channel->flags |= ST3_STOP;
    return;
  }
  if (period > st3_period_max) period = st3_period_max;
  channel->period = period;
  channel->out_period = period;
}

void st3_volume_slide(const Engine* engine, St3Channel* channel, uint8_t param, bool first) {
  const uint8_t up = param >> 4;
  const uint8_t down = param & 0x0F;
  // D0F and DF0 slide on every tick, the first too.
  const bool full_slide = (down == fine_mark && up == 0) || (up == fine_mark && down == 0);
  const bool every_tick = !first || full_slide || st3_info(engine)->fast_slides;
  int32_t volume = channel->volume;
  if (down == fine_mark && up != 0) {
    if (first) volume += up;
  } else if (up == fine_mark && down != 0) {
    if (first) volume -= down;
  } else if (every_tick) {
    if (down != 0) {
      volume -= down;
    } else {
      volume += up;
    }
  }
  channel->volume = volume_clamp(volume);
  channel->out_volume = channel->volume;
}

void st3_portamento(const Engine* engine, St3Channel* channel, uint8_t param, bool down,
                    bool first) {
  int32_t delta = 0;
  if (param >= fine_first) {
    if (first) delta = (param & 0x0F) * slide_unit;
  } else if (param >= extra_fine_first) {
    if (first) delta = param & 0x0F;
  } else if (!first) {
    delta = param * slide_unit;
  }
  if (delta == 0 || channel->period <= 0) return;
  // After an arpeggio the slide goes on from the step it last played.
  if (channel->arpeggio_held) {
    channel->period = channel->arpeggio_period;
    channel->arpeggio_held = false;
  }
  st3_set_period(engine, channel, channel->period + (down ? delta : -delta));
}

void st3_effect_tick(Engine* engine, St3Channel* channel, int32_t tick) {
  const uint8_t param = channel->param;
  channel->out_period = channel->period;
  channel->out_volume = channel->volume;
  switch (channel->effect) {
    case s3m_fx_volume_slide:
      st3_volume_slide(engine, channel, param, false);
      break;
    case s3m_fx_porta_down:
    case s3m_fx_porta_up:
      st3_portamento(engine, channel, param, channel->effect == s3m_fx_porta_down, false);
      break;
    case s3m_fx_tone_porta:
      tone_portamento(engine, channel);
      break;
    case s3m_fx_vibrato:
      vibrato(channel, vibrato_shift);
      break;
    case s3m_fx_fine_vibrato:
      vibrato(channel, fine_vibrato_shift);
      break;
    case s3m_fx_tremor:
      tremor(channel);
      break;
    case s3m_fx_arpeggio:
      arpeggio(engine, channel, tick);
      break;
    case s3m_fx_vibrato_slide:
      // K goes on with a plain vibrato, whatever H or U set it up.
      st3_volume_slide(engine, channel, param, false);
      vibrato(channel, vibrato_shift);
      break;
    case s3m_fx_tone_porta_slide:
      st3_volume_slide(engine, channel, param, false);
      tone_portamento(engine, channel);
      break;
    case s3m_fx_retrigger:
      retrigger(channel);
      break;
    case s3m_fx_tremolo:
      if (tick != 0) tremolo(channel);
      break;
    case s3m_fx_special: {
      const uint8_t command = param >> 4;
      if (command == s3m_sx_note_cut && channel->cut_tick != 0 && tick == channel->cut_tick) {
        channel->sounding = false;
        channel->flags |= ST3_STOP;
      }
      if (command == s3m_sx_note_delay && channel->delay_tick != 0 &&
          tick == channel->delay_tick) {
        st3_play_cell(engine, channel);
      }
      break;
    }
    default:
      break;
  }
}
