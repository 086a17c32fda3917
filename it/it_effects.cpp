// The it rules' volume column and effect column: the first tick of a row or repetition and
// the ticks after it, with Impulse Tracker's effect memories, the Old Effects and Compatible
// Gxx flags, the LFOs (vibrato, tremolo, panbrello), tremor, retrigger, the S commands and
// the MIDI macros of Zxx.  Writes the channel records and the clock; the engine's rendering
// thread.
#include "music/it_effects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "it/it_state.h"
#include "mixer/voice.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr int32_t volume_max = 64;
constexpr int32_t global_volume_max = 128;
constexpr int32_t tempo_least = 32;
constexpr int32_t tempo_most = 255;
constexpr int32_t slide_units_per_step = 4;      // Exx, Fxx, Gxx: 4 units of 1/64 semitone a step
constexpr uint8_t fine_marker = 0xF0;            // EFx, FFx
constexpr uint8_t extra_fine_marker = 0xE0;      // EEx, FEx
constexpr int32_t lfo_speed_scale = 4;           // H, R: x advances the 256-step phase 4x a tick
constexpr int32_t lfo_depth_scale = 4;           // H and R depth y counts 4y
constexpr int32_t vibrato_shift = 6;             // table (-64..64) x depth / 64: 1/64 semitones
constexpr int32_t tremolo_shift = 7;             // table x depth / 128: volume units
constexpr int32_t panbrello_shift = 3;           // table x depth / 8: the 0..256 pan scale
constexpr int32_t column_porta_units = 4;        // the volume column's e/f: as Exx with 4x
constexpr int32_t pan_fine_step = it_pan_scale;  // one pan unit of the file's 0..64 scale
// Pxy: the direction each digit slides the pan.
constexpr int32_t pan_slide_high_digit = -1;  // Px0 slides left
constexpr int32_t pan_slide_low_digit = 1;    // P0x slides right
constexpr int32_t set_pan_scale_s8 = 256;     // S8x: x of 15 across the 0..256 scale
constexpr int32_t s8_steps = 15;

struct Slide {
  int32_t every_tick;  // change on the ticks after the first (and also on the first: both_first)
  int32_t first_tick;  // fine change on the first tick
};

// Dxy, Nxy, Wxy, Pxy's reading of a parameter (after its memory), in Impulse Tracker's order:
// Dx0 up, D0y down on the ticks after the first (D0F and DF0 on the first too), DxF fine up,
// DFy fine down; anything else does nothing.
Slide slide_of(uint8_t param) {
  const int32_t x = param >> 4;
  const int32_t y = param & 0x0F;
  if (y == 0) return {x, x == 0x0F ? x : 0};
  if (x == 0) return {-y, y == 0x0F ? -y : 0};
  if (y == 0x0F) return {0, x};
  if (x == 0x0F) return {0, -y};
  return {0, 0};
}

int32_t clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

uint8_t remember(uint8_t* memory, uint8_t param) {
  if (param != 0) *memory = param;
  return *memory;
}

const ItInfo* info_of(const Engine* engine) {
  return engine->song->it;
}

bool old_effects(const Engine* engine) {
  return (info_of(engine)->flags & IT_FLAG_OLD_EFFECTS) != 0;
}

ItVoice* voice_of(Engine* engine, ItChannel* channel) {
  ItVoice* voice = it_channel_voice(it_state(engine), channel);
  return voice != nullptr && it_voice_sounds(engine, voice) ? voice : nullptr;
}

// ---- Pitch ----

void pitch_slide(Engine* engine, ItChannel* channel, int32_t units) {
  if (voice_of(engine, channel) == nullptr) return;
  channel->frequency = std::clamp(it_slide(engine->song, channel->frequency, units),
                                  it_frequency_least, it_frequency_most);
}

// Exx / Fxx on the first tick: the fine and extra fine forms.
void porta_first(Engine* engine, ItChannel* channel, uint8_t param, int32_t direction) {
  if ((param & 0xF0) == fine_marker) {
    pitch_slide(engine, channel, direction * slide_units_per_step * (param & 0x0F));
  } else if ((param & 0xF0) == extra_fine_marker) {
    pitch_slide(engine, channel, direction * (param & 0x0F));
  }
}

void porta_other(Engine* engine, ItChannel* channel, uint8_t param, int32_t direction) {
  if (param >= extra_fine_marker) return;
  pitch_slide(engine, channel, direction * slide_units_per_step * param);
}

// Gxx's memory: its own, also under Compatible Gxx, as libopenmpt's reading keeps it.
uint8_t& porta_memory(Engine*, ItChannel* channel) {
  return channel->mem_porta;
}

// One tick of tone portamento toward the target, `speed` steps of 4 units.
void tone_porta(Engine* engine, ItChannel* channel, int32_t speed) {
  if (channel->porta_target <= 0.0 || voice_of(engine, channel) == nullptr) return;
  const double target = channel->porta_target;
  const int32_t units = speed * slide_units_per_step;
  if (channel->frequency < target) {
    channel->frequency = it_slide(engine->song, channel->frequency, units);
    if (channel->frequency >= target) channel->frequency = target;
  } else if (channel->frequency > target) {
    channel->frequency = it_slide(engine->song, channel->frequency, -units);
    if (channel->frequency <= target) channel->frequency = target;
  }
  if (channel->frequency == target) channel->porta_target = 0.0;
}

// ---- LFOs ----

int32_t oscillator_value(ItClock* clock, ItOscillator* lfo, bool hold_random) {
  if ((lfo->wave & 3) == 3) {
    if (!hold_random || lfo->hold == 0) {
      lfo->held = static_cast<int8_t>(it_random_wave(clock));
      lfo->hold = lfo->speed;
    }
    if (lfo->hold > 0) --lfo->hold;
    return lfo->held;
  }
  return it_wave_value(lfo->wave, lfo->position);
}

void vibrato_tick(Engine* engine, ItChannel* channel, bool first) {
  const bool old = old_effects(engine);
  if (first && old) {
    // Old Effects: the first tick moves nothing on; the pitch stays where the last left it.
    channel->vibrato_offset += channel->vibrato_held;
    return;
  }
  ItClock* clock = &it_state(engine)->clock;
  // The position moves on before the value is read (a note's first tick reads one step in).
  channel->vibrato.position =
      static_cast<uint8_t>(channel->vibrato.position + channel->vibrato.speed);
  int32_t value = oscillator_value(clock, &channel->vibrato, false);
  int32_t offset = value * channel->vibrato.depth >> vibrato_shift;
  if (old) offset = -offset;  // inverted (the depth was doubled where it was set)
  channel->vibrato_offset += offset;
  channel->vibrato_held = offset;
}

void tremolo_tick(Engine* engine, ItChannel* channel, bool first) {
  if (first && old_effects(engine)) return;
  ItClock* clock = &it_state(engine)->clock;
  const int32_t value = oscillator_value(clock, &channel->tremolo, false);
  channel->tremolo_offset = value * channel->tremolo.depth >> tremolo_shift;
  channel->tremolo.position =
      static_cast<uint8_t>(channel->tremolo.position + channel->tremolo.speed);
}

void panbrello_tick(Engine* engine, ItChannel* channel) {
  ItClock* clock = &it_state(engine)->clock;
  const int32_t value = oscillator_value(clock, &channel->panbrello, true);
  channel->panbrello_offset = value * channel->panbrello.depth >> panbrello_shift;
  channel->panbrello.position =
      static_cast<uint8_t>(channel->panbrello.position + channel->panbrello.speed);
}

void set_lfo(ItOscillator* lfo, uint8_t param, int32_t speed_scale, int32_t depth_scale) {
  if (param >> 4) lfo->speed = static_cast<uint8_t>((param >> 4) * speed_scale);
  if (param & 0x0F) lfo->depth = static_cast<uint8_t>((param & 0x0F) * depth_scale);
}

// ---- Volume and pan ----

// A note volume change of `amount` steps of the file's 0..64 scale.
void volume_slide(ItChannel* channel, int32_t amount) {
  channel->volume = clamp(channel->volume + amount * it_volume_scale, 0, it_volume_max);
}

void pan_set(ItChannel* channel, int32_t pan) {
  channel->quick = true;
  channel->pan = clamp(pan, 0, it_pan_max);
  channel->surround = false;
  channel->panbrello_offset = 0;
}

void pan_slide(ItChannel* channel, int32_t amount) {
  if (channel->surround) return;  // a surround channel ignores pan effects
  channel->pan = clamp(channel->pan + amount * pan_fine_step, 0, it_pan_max);
}

// Pxy as a slide: the high digit slides one way, the low one the other.
Slide pan_slide_of(uint8_t param) {
  const Slide s = slide_of(param);
  // slide_of counts the high digit up and the low digit down.
  const int32_t high = pan_slide_high_digit;
  const int32_t low = -pan_slide_low_digit;
  auto map = [&](int32_t v) { return v > 0 ? v * high : v * low; };
  return {map(s.every_tick), map(s.first_tick)};
}

// ---- Retrigger ----

// Qxy's volume change x on the 0..256 scale: the steps are the file's volume units; "2/3"
// is 5/8, as libopenmpt's reading of Impulse Tracker multiplies.
void retrigger_volume(ItChannel* channel, uint8_t change) {
  constexpr int32_t steps[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
  int32_t v = channel->volume + steps[change & 0x0F] * it_volume_scale;
  if (change == 6) v = v * 5 / 8;
  if (change == 7) v = v / 2;
  if (change == 14) v = v * 3 / 2;
  if (change == 15) v = v * 2;
  channel->volume = clamp(v, 0, it_volume_max);
}

// Qxy counts the ticks down from y and retriggers where the count reaches 0: a count left
// running from earlier rows goes on through row starts; a new note starts it afresh, its own
// tick not counted.
void retrigger_tick(Engine* engine, ItChannel* channel) {
  const uint8_t param = channel->mem_retrigger;
  const uint8_t every = (param & 0x0F) == 0 ? 1 : param & 0x0F;
  if (channel->retrigger_count == 0) {
    channel->retrigger_count = every;
    return;
  }
  if (--channel->retrigger_count != 0) return;
  channel->retrigger_count = every;
  ItVoice* voice = voice_of(engine, channel);
  if (voice == nullptr) return;
  ItState* state = it_state(engine);
  const int32_t at = static_cast<int32_t>(voice - state->voices);
  Voice* mixed = &engine->voice_pool[at];
  if (voice->sample == nullptr || voice->sample->sustained == nullptr) return;
  // The sound the retrigger ends fades out on a voice of its own, as a cut note's does,
  // while the note starts again from silence.
  const int32_t spare = it_voice_take(engine, voice->channel);
  if (spare != it_no_voice) {
    state->voices[spare] = *voice;
    state->voices[spare].foreground = false;
    engine->voice_pool[spare] = *mixed;
    engine->voice_pool[spare].index = spare;
    it_voice_cut(engine, &state->voices[spare]);
  }
  mixed->sample = voice->key_on ? voice->sample->sustained : voice->sample->released;
  mixed->position = 0;
  mixed->position_frac = 0;
  mixed->direction = VOICE_FORWARD;
  mixed->looped = 0;
  mixed->ramp_level0 = 0;
  mixed->ramp_level1 = 0;
  mixed->ramp_frames_left = 0;
  voice->quick = true;
  retrigger_volume(channel, param >> 4);
}

void tremor_tick(Engine* engine, ItChannel* channel) {
  const uint8_t param = channel->mem_tremor;
  const int32_t extra = old_effects(engine) ? 1 : 0;
  int32_t on = param >> 4;
  int32_t off = param & 0x0F;
  if (!extra) {
    if (on == 0) on = 1;
    if (off == 0) off = 1;
  } else {
    on += extra;
    off += extra;
  }
  if (channel->tremor_count == 0) {
    channel->quick = true;
    channel->tremor_on = !channel->tremor_on;
    channel->tremor_count = static_cast<uint8_t>(channel->tremor_on ? on : off);
  }
  --channel->tremor_count;
}

// ---- The volume column ----

void column_first(Engine* engine, ItChannel* channel, int32_t byte) {
  if (byte < 0) return;
  if (byte <= it_vc_volume_last) {
    channel->volume = byte * it_volume_scale;
    channel->quick = true;
  } else if (byte >= it_vc_pan && byte <= it_vc_pan_last) {
    pan_set(channel, (byte - it_vc_pan) * it_pan_scale);
  } else if (byte >= it_vc_fine_up && byte < it_vc_fine_up + it_vc_amounts) {
    volume_slide(channel,
                 remember(&channel->mem_column_slide, static_cast<uint8_t>(byte - it_vc_fine_up)));
  } else if (byte >= it_vc_fine_down && byte < it_vc_fine_down + it_vc_amounts) {
    volume_slide(channel, -remember(&channel->mem_column_slide,
                                    static_cast<uint8_t>(byte - it_vc_fine_down)));
  } else if (byte >= it_vc_slide_up && byte < it_vc_slide_up + it_vc_amounts) {
    remember(&channel->mem_column_slide, static_cast<uint8_t>(byte - it_vc_slide_up));
  } else if (byte >= it_vc_slide_down && byte < it_vc_slide_down + it_vc_amounts) {
    remember(&channel->mem_column_slide, static_cast<uint8_t>(byte - it_vc_slide_down));
  } else if (byte >= it_vc_porta_down && byte < it_vc_porta_up + it_vc_amounts) {
    const int32_t amount = byte < it_vc_porta_up ? byte - it_vc_porta_down : byte - it_vc_porta_up;
    remember(&channel->mem_pitch, static_cast<uint8_t>(amount * column_porta_units));
  } else if (byte >= it_vc_tone_porta && byte < it_vc_tone_porta + it_vc_amounts) {
    remember(&porta_memory(engine, channel), it_vc_porta_speeds[byte - it_vc_tone_porta]);
  } else if (byte >= it_vc_vibrato && byte < it_vc_vibrato + it_vc_amounts) {
    const int32_t depth = byte - it_vc_vibrato;
    if (depth != 0) channel->vibrato.depth = static_cast<uint8_t>(depth * lfo_depth_scale);
  }
}

// The column's part on every tick (vibrato) or the ticks after the first (slides).
void column_tick(Engine* engine, ItChannel* channel, int32_t byte, bool first) {
  if (byte < 0) return;
  if (byte >= it_vc_vibrato && byte < it_vc_vibrato + it_vc_amounts) {
    vibrato_tick(engine, channel, first);
    return;
  }
  if (first) return;
  if (byte >= it_vc_slide_up && byte < it_vc_slide_up + it_vc_amounts) {
    volume_slide(channel, channel->mem_column_slide);
  } else if (byte >= it_vc_slide_down && byte < it_vc_slide_down + it_vc_amounts) {
    volume_slide(channel, -channel->mem_column_slide);
  } else if (byte >= it_vc_porta_down && byte < it_vc_porta_down + it_vc_amounts) {
    pitch_slide(engine, channel, -slide_units_per_step * channel->mem_pitch);
  } else if (byte >= it_vc_porta_up && byte < it_vc_porta_up + it_vc_amounts) {
    pitch_slide(engine, channel, slide_units_per_step * channel->mem_pitch);
  } else if (byte >= it_vc_tone_porta && byte < it_vc_tone_porta + it_vc_amounts) {
    tone_porta(engine, channel, porta_memory(engine, channel));
  }
}

// ---- The S commands ----

void special_first(Engine* engine, ItChannel* channel, int32_t index, uint8_t param) {
  ItState* state = it_state(engine);
  ItClock* clock = &state->clock;
  const uint8_t x = param & 0x0F;
  switch (param >> 4) {
    case it_sx_vibrato_wave:
      if (x <= 3) channel->vibrato.wave = x;
      break;
    case it_sx_tremolo_wave:
      if (x <= 3) channel->tremolo.wave = x;
      break;
    case it_sx_panbrello_wave:
      if (x <= 3) channel->panbrello.wave = x;
      break;
    case it_sx_tick_delay:
      if (clock->first_repetition && clock->repetition_tick == 0) clock->tick_delay += x;
      break;
    case it_sx_instrument: {
      ItVoice* voice = voice_of(engine, channel);
      if (x <= it_s7_past_fade) {
        for (ItVoice& v : state->voices) {
          if (!v.active || v.ending || v.foreground || v.channel != index) continue;
          if (x == it_s7_past_cut) it_voice_cut(engine, &v);
          if (x == it_s7_past_off) it_voice_release(&v);
          if (x == it_s7_past_fade) it_voice_fade(&v);
        }
      } else if (x <= it_s7_nna_fade) {
        if (voice != nullptr) voice->nna = static_cast<uint8_t>(x - it_s7_nna_cut);
      } else if (voice != nullptr) {
        const bool on = (x - it_s7_volume_env_off) % 2 == 1;
        ItEnvelopePlay* envelope = x <= it_s7_volume_env_on ? &voice->volume_envelope
                                   : x <= it_s7_pan_env_on  ? &voice->pan_envelope
                                                            : &voice->pitch_envelope;
        envelope->paused = !on;
      }
      break;
    }
    case it_sx_pan:
      pan_set(channel, (x * set_pan_scale_s8 + s8_steps / 2) / s8_steps);
      break;
    case it_sx_sound:
      if (x == it_s9_surround_on) channel->surround = true;
      if (x == it_s9_surround_off) channel->surround = false;
      break;
    case it_sx_high_offset:
      break;  // taken before the note
    case it_sx_pattern_loop:
      if (!clock->first_repetition || clock->repetition_tick != 0) break;
      if (x == 0) {
        channel->loop_row = static_cast<uint8_t>(engine->clock.row);
      } else if (channel->loop_count == 0) {
        channel->loop_count = x;
        clock->loop_jump_row = channel->loop_row;
        clock->jump_order = -1;  // a loop to the right of a jump wins
      } else if (--channel->loop_count != 0) {
        clock->loop_jump_row = channel->loop_row;
        clock->jump_order = -1;
      } else {
        // A finished loop starts after its end next time.
        channel->loop_row = static_cast<uint8_t>(engine->clock.row + 1);
      }
      break;
    case it_sx_note_cut:
      channel->cut_tick = x == 0 ? 1 : x;
      break;
    case it_sx_row_delay:
      if (clock->first_repetition && clock->repetition_tick == 0 && !clock->row_delay_set) {
        clock->row_delay_set = true;
        clock->repetitions = x;
      }
      break;
    case it_sx_macro_select:
      channel->macro = x;
      break;
    default:
      break;  // S0x, S1x, S2x: nothing on IT samples
  }
}

}  // namespace

void it_effects_first(Engine* engine, ItChannel* channel, int32_t index, bool column) {
  ItState* state = it_state(engine);
  ItClock* clock = &state->clock;
  const NoteCell& cell = channel->cell;
  const int32_t byte = it_column_byte(cell.volume);
  channel->quick = false;
  channel->vibrato_offset = 0;
  channel->tremolo_offset = 0;
  channel->arpeggio = 0;
  if (column) column_first(engine, channel, byte);
  if (!channel->delay_dropped && channel->delay_tick < 0) column_tick(engine, channel, byte, true);

  const uint8_t param = cell.param;
  switch (cell.effect) {
    case it_fx_speed:
      if (param != 0) engine->clock.speed = param;
      break;
    case it_fx_jump:
      if (clock->first_repetition) {
        clock->jump_order = param;
        clock->loop_jump_row = -1;  // a jump to the right of a loop cancels it
        if (clock->break_row < 0) clock->break_row = 0;
      }
      break;
    case it_fx_break:
      if (clock->first_repetition) clock->break_row = param;
      break;
    case it_fx_volume_slide: {
      const Slide s = slide_of(remember(&channel->mem_volume_slide, param));
      volume_slide(channel, s.first_tick);
      break;
    }
    case it_fx_porta_down:
      porta_first(engine, channel, remember(&channel->mem_pitch, param), -1);
      break;
    case it_fx_porta_up:
      porta_first(engine, channel, remember(&channel->mem_pitch, param), 1);
      break;
    case it_fx_tone_porta:
      remember(&porta_memory(engine, channel), param);
      break;
    case it_fx_vibrato:
      set_lfo(&channel->vibrato, param, lfo_speed_scale,
              lfo_depth_scale * (old_effects(engine) ? 2 : 1));
      vibrato_tick(engine, channel, true);
      break;
    case it_fx_fine_vibrato:
      set_lfo(&channel->vibrato, param, lfo_speed_scale, old_effects(engine) ? 2 : 1);
      vibrato_tick(engine, channel, true);
      break;
    case it_fx_tremor:
      remember(&channel->mem_tremor, param);
      tremor_tick(engine, channel);
      break;
    case it_fx_arpeggio:
      remember(&channel->mem_arpeggio, param);
      break;
    case it_fx_vibrato_slide: {
      vibrato_tick(engine, channel, true);
      const Slide s = slide_of(remember(&channel->mem_volume_slide, param));
      volume_slide(channel, s.first_tick);
      break;
    }
    case it_fx_porta_slide: {
      const Slide s = slide_of(remember(&channel->mem_volume_slide, param));
      volume_slide(channel, s.first_tick);
      break;
    }
    case it_fx_channel_volume:
      if (param <= volume_max) channel->channel_volume = param;
      channel->quick = true;
      break;
    case it_fx_channel_slide: {
      const Slide s = slide_of(remember(&channel->mem_channel_slide, param));
      channel->channel_volume = clamp(channel->channel_volume + s.first_tick, 0, volume_max);
      break;
    }
    case it_fx_pan_slide: {
      const Slide s = pan_slide_of(remember(&channel->mem_pan_slide, param));
      pan_slide(channel, s.first_tick);
      break;
    }
    case it_fx_retrigger:
      if (param != 0) channel->mem_retrigger = param;
      retrigger_tick(engine, channel);
      break;
    case it_fx_tremolo:
      set_lfo(&channel->tremolo, param, lfo_speed_scale, lfo_depth_scale);
      tremolo_tick(engine, channel, true);
      break;
    case it_fx_special:
      special_first(engine, channel, index, remember(&channel->mem_special, param));
      break;
    case it_fx_tempo:
      remember(&channel->mem_tempo, param);
      if (param >= it_tempo_first) engine->clock.bpm = param;
      break;
    case it_fx_global_volume:
      if (param <= global_volume_max) engine->clock.global_volume = param;
      break;
    case it_fx_global_slide: {
      const Slide s = slide_of(remember(&channel->mem_global_slide, param));
      engine->clock.global_volume =
          clamp(engine->clock.global_volume + s.first_tick, 0, global_volume_max);
      break;
    }
    case it_fx_pan:
      pan_set(channel, param);
      break;
    case it_fx_panbrello:
      set_lfo(&channel->panbrello, param, 1, 1);
      panbrello_tick(engine, channel);
      break;
    case it_fx_macro:
      it_macro_run(engine, channel, param);
      break;
    default:
      break;
  }
}

void it_effects_other(Engine* engine, ItChannel* channel, int32_t index) {
  ItState* state = it_state(engine);
  ItClock* clock = &state->clock;
  const NoteCell& cell = channel->cell;
  channel->quick = false;
  channel->vibrato_offset = 0;
  channel->tremolo_offset = 0;
  channel->arpeggio = 0;
  // A delayed note arrives on its tick, with its volume column.
  if (channel->delay_tick == clock->repetition_tick) {
    channel->delay_tick = -1;
    it_note_channel(engine, channel, index);
    if (channel->ignored) return;
    column_first(engine, channel, it_column_byte(cell.volume));
    column_tick(engine, channel, it_column_byte(cell.volume), true);
  } else if (channel->ignored) {
    return;
  } else if (channel->delay_tick < 0 && !channel->delay_dropped) {
    column_tick(engine, channel, it_column_byte(cell.volume), false);
  }
  if (channel->cut_tick == clock->repetition_tick) {
    ItVoice* voice = voice_of(engine, channel);
    if (voice != nullptr) it_voice_cut(engine, voice);
  }

  const uint8_t param = cell.param;
  switch (cell.effect) {
    case it_fx_volume_slide:
      volume_slide(channel, slide_of(channel->mem_volume_slide).every_tick);
      break;
    case it_fx_porta_down:
      porta_other(engine, channel, channel->mem_pitch, -1);
      break;
    case it_fx_porta_up:
      porta_other(engine, channel, channel->mem_pitch, 1);
      break;
    case it_fx_tone_porta:
      tone_porta(engine, channel, porta_memory(engine, channel));
      break;
    case it_fx_vibrato:
    case it_fx_fine_vibrato:
      vibrato_tick(engine, channel, false);
      break;
    case it_fx_tremor:
      tremor_tick(engine, channel);
      break;
    case it_fx_arpeggio: {
      const int32_t step = clock->repetition_tick % 3;
      const uint8_t memory = channel->mem_arpeggio;
      channel->arpeggio = step == 0 ? 0 : (step == 1 ? memory >> 4 : memory & 0x0F);
      break;
    }
    case it_fx_vibrato_slide:
      vibrato_tick(engine, channel, false);
      volume_slide(channel, slide_of(channel->mem_volume_slide).every_tick);
      break;
    case it_fx_porta_slide:
      tone_porta(engine, channel, porta_memory(engine, channel));
      volume_slide(channel, slide_of(channel->mem_volume_slide).every_tick);
      break;
    case it_fx_channel_slide:
      channel->channel_volume = clamp(
          channel->channel_volume + slide_of(channel->mem_channel_slide).every_tick, 0, volume_max);
      break;
    case it_fx_pan_slide:
      pan_slide(channel, pan_slide_of(channel->mem_pan_slide).every_tick);
      break;
    case it_fx_retrigger:
      retrigger_tick(engine, channel);
      break;
    case it_fx_tremolo:
      tremolo_tick(engine, channel, false);
      break;
    case it_fx_tempo: {
      const uint8_t memory = channel->mem_tempo;
      if (memory >= it_tempo_first) break;
      const int32_t change = (memory >> 4) == 1 ? (memory & 0x0F) : -(memory & 0x0F);
      engine->clock.bpm = clamp(engine->clock.bpm + change, tempo_least, tempo_most);
      break;
    }
    case it_fx_global_slide:
      engine->clock.global_volume =
          clamp(engine->clock.global_volume + slide_of(channel->mem_global_slide).every_tick, 0,
                global_volume_max);
      break;
    case it_fx_panbrello:
      panbrello_tick(engine, channel);
      break;
    default:
      break;
  }
  (void)param;
}
