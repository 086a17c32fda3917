// The st3 rules' first tick of a row: the cell read into the channel through Scream
// Tracker 3's effect memories, the note, instrument and volume, and the effects' tick-0
// work (speed, tempo, jumps and breaks, fine slides, pans, loops, global volume).  No state
// of its own; the engine's rendering thread.
#include <cstdint>

#include "engine/engine.h"
#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "st3/st3_state.h"

namespace {

constexpr uint32_t offset_unit = 256;     // Oxx counts 256 sample frames
constexpr uint8_t tempo_lowest = 0x21;    // Scream Tracker 3 ignores a smaller Txx
constexpr uint8_t global_volume_max = 64;
constexpr uint8_t pan_x_max = 0x80;       // Xxx: 0x00..0x80 left to right
constexpr uint8_t pan_x_surround = 0xA4;  // Xxx's surround: played centred
constexpr int32_t pan_centre = 128;
constexpr int32_t pan_max = 255;
constexpr uint8_t wave_keep = 4;          // S3x/S4x +4: new notes keep the position
constexpr int32_t decimal_base = 10;      // Cxy's row is decimal
constexpr int32_t rows_per_pattern = 64;

// The effects whose zero parameter recalls the one shared memory (and whose non-zero
// parameter, like an empty command's, fills it).
bool shares_memory(uint8_t effect) {
  switch (effect) {
    case s3m_fx_volume_slide:
    case s3m_fx_porta_down:
    case s3m_fx_porta_up:
    case s3m_fx_tremor:
    case s3m_fx_arpeggio:
    case s3m_fx_vibrato_slide:
    case s3m_fx_tone_porta_slide:
    case s3m_fx_retrigger:
    case s3m_fx_tremolo:
    case s3m_fx_special:
      return true;
    default:
      return false;
  }
}

bool is_tone_porta(uint8_t effect) {
  return effect == s3m_fx_tone_porta || effect == s3m_fx_tone_porta_slide;
}

const Instrument* song_instrument(const Engine* engine, uint8_t number) {
  const Song* song = engine->song;
  if (number == 0 || number > song->num_instruments || song->instruments == nullptr) {
    return nullptr;
  }
  return &song->instruments[number - 1];
}

}  // namespace

void st3_row_channel(Engine* engine, St3Channel* channel, const NoteCell* cell) {
  channel->cell_note = cell->note;
  channel->cell_instrument = cell->instrument;
  channel->cell_volume = cell->volume;
  channel->effect = cell->effect;
  uint8_t param = cell->param;
  const uint8_t effect = cell->effect;
  // H and U fill the memory too, though a zero parameter of theirs recalls their own.
  const bool vibrato = effect == s3m_fx_vibrato || effect == s3m_fx_fine_vibrato;
  if (param != 0 && (effect == s3m_fx_none || shares_memory(effect) || vibrato)) {
    channel->memory = param;
  }
  if (param == 0 && shares_memory(effect)) param = channel->memory;
  switch (effect) {
    case s3m_fx_tone_porta:
      if (param != 0) channel->porta_memory = param;
      param = channel->porta_memory;
      break;
    case s3m_fx_vibrato:
    case s3m_fx_fine_vibrato: {
      // Speed and depth are remembered apart: a zero digit keeps the last one.
      uint8_t memory = channel->vibrato_memory;
      if (param & 0xF0) memory = static_cast<uint8_t>((memory & 0x0F) | (param & 0xF0));
      if (param & 0x0F) memory = static_cast<uint8_t>((memory & 0xF0) | (param & 0x0F));
      channel->vibrato_memory = memory;
      break;
    }
    case s3m_fx_offset:
      if (param != 0) channel->offset_memory = param;
      param = channel->offset_memory;
      break;
    default:
      break;
  }
  channel->param = param;
  channel->cut_tick = 0;
  channel->delay_tick = 0;
  if (effect == s3m_fx_special) {
    const uint8_t command = param >> 4;
    const uint8_t value = param & 0x0F;
    if (command == s3m_sx_note_delay && value != 0) channel->delay_tick = value;
    if (command == s3m_sx_note_cut && value != 0) channel->cut_tick = value;
  }
  if (effect != s3m_fx_arpeggio && effect != s3m_fx_porta_down && effect != s3m_fx_porta_up) {
    channel->arpeggio_held = false;
  }
  channel->out_period = channel->period;
  channel->out_volume = channel->volume;
  if (channel->delay_tick == 0) st3_play_cell(engine, channel);
  st3_effect_first_tick(engine, channel, false);
}

void st3_play_cell(Engine* engine, St3Channel* channel) {
  const S3mInfo* info = st3_info(engine);
  const uint8_t note = channel->cell_note;
  const uint8_t number = channel->cell_instrument;
  // A tone portamento slides a note still sounding.  After a cut, or once a sample has run
  // out, the sample starts again at the period the channel stands at, and slides from there.
  const bool playing =
      channel->sounding && (channel->adlib || channel->voice->sample != nullptr);
  const bool tone_effect = is_tone_porta(channel->effect) && channel->period > 0;
  const bool tone = tone_effect && playing;
  const bool tone_restart = tone_effect && !playing;
  if (number != 0) {
    const Instrument* instrument = song_instrument(engine, number);
    const S3mInstrument* record =
        instrument != nullptr ? &info->instruments[number - 1] : nullptr;
    if (record != nullptr) channel->volume = record->volume;
    // A tone portamento keeps the sample playing; only the volume is the new instrument's.
    if (!tone) {
      const Sample* sample = instrument != nullptr ? instrument->samples[0] : &empty_sample;
      if (note == 0 && channel->sounding && sample != channel->sample) {
        // An instrument alone switches the sound to its sample where it stands, at the
        // same period.
        channel->flags |= ST3_SWAP;
      }
      channel->sample = sample;
      channel->instrument = number;
      if (note != 0 && record != nullptr) channel->c2spd = record->c2spd;
      if (note == 0 && record != nullptr && !channel->sounding) channel->c2spd = record->c2spd;
    }
  }
  // A finetune on the row of a note tunes that note.
  if (note != 0 && channel->effect == s3m_fx_special && (channel->param >> 4) == s3m_sx_finetune) {
    channel->c2spd = st3_finetune_c2spd(channel->param & 0x0F);
  }
  if (note == s3m_note_cut) {
    // "^^" ends the note and leaves the channel at volume 0 for the notes after it.
    channel->flags |= ST3_STOP;
    channel->sounding = false;
    channel->volume = 0;
  } else if (note != 0) {
    if (channel->c2spd == 0 && channel->instrument != 0) {
      const Instrument* instrument = song_instrument(engine, channel->instrument);
      if (instrument != nullptr) channel->c2spd = info->instruments[channel->instrument - 1].c2spd;
    }
    const int32_t period = st3_limit_period(engine, st3_note_period_for(engine, note, channel->c2spd));
    if (tone) {
      if (period > 0) channel->target_period = period;
      channel->note = note;
    } else if (period > 0) {
      channel->note = note;
      channel->glissando_period = 0;
      if (!tone_restart) channel->period = period;
      // Impulse Tracker's files: the note heard at its exact frequency until a slide moves it.
      const bool exact = info->writer == S3mWriter::impulse_tracker && !tone_restart;
      channel->note_frequency_q31 = exact ? st3_note_frequency_q31(note, channel->c2spd) : 0;
      channel->note_period = period;
      channel->target_period = period;
      channel->out_period = channel->period;
      uint32_t start = channel->last_offset;
      if (channel->effect == s3m_fx_offset) {
        start = uint32_t{channel->param} * offset_unit;
      } else if (number != 0) {
        start = 0;
      }
      channel->last_offset = start;
      channel->start_position = start;
      channel->flags |= ST3_TRIGGER;
      channel->flags &= static_cast<uint8_t>(~(ST3_STOP | ST3_SWAP));
      channel->sounding = true;
      channel->retrigger_count = 0;
      channel->tremor_count = 0;
      if ((channel->vibrato_wave & wave_keep) == 0) channel->vibrato_position = 0;
      if ((channel->tremolo_wave & wave_keep) == 0) channel->tremolo_position = 0;
    }
  }
  if (channel->cell_volume != s3m_volume_none) channel->volume = channel->cell_volume - 1;
  channel->out_volume = channel->volume;
  channel->out_period = channel->period;
}

void st3_effect_first_tick(Engine* engine, St3Channel* channel, bool repeat) {
  const S3mInfo* info = st3_info(engine);
  St3State* state = st3_state(engine);
  SongClock* clock = &engine->clock;
  const uint8_t param = channel->param;
  const uint8_t high = param >> 4;
  const uint8_t low = param & 0x0F;
  // Files saved by Scream Tracker 3 itself run K and L on no first tick; other trackers'
  // files run their fine slides there.
  const bool combined_first = info->writer != S3mWriter::scream_tracker;
  channel->out_period = channel->period;
  channel->out_volume = channel->volume;
  switch (channel->effect) {
    case s3m_fx_speed:
      if (param != 0) clock->speed = param;
      break;
    case s3m_fx_jump:
      if (!repeat) state->clock.jump_order = param;
      break;
    case s3m_fx_break:
      if (!repeat) {
        const int32_t row = high * decimal_base + low;
        state->clock.break_row = row < rows_per_pattern ? row : 0;
      }
      break;
    case s3m_fx_volume_slide:
      st3_volume_slide(engine, channel, param, true);
      break;
    case s3m_fx_porta_down:
    case s3m_fx_porta_up:
      st3_portamento(engine, channel, param, channel->effect == s3m_fx_porta_down, true);
      break;
    case s3m_fx_vibrato_slide:
      if (combined_first) st3_volume_slide(engine, channel, param, true);
      st3_vibrato_hold(channel, false);
      break;
    case s3m_fx_tone_porta_slide:
      if (combined_first) st3_volume_slide(engine, channel, param, true);
      st3_glissando(engine, channel);
      break;
    case s3m_fx_tone_porta:
      st3_glissando(engine, channel);
      break;
    case s3m_fx_tremor:
    case s3m_fx_arpeggio:
      st3_effect_tick(engine, channel, 0);
      break;
    case s3m_fx_retrigger:
      // The count runs through the row starts, but not through a note's own first tick.
      if (channel->cell_note == 0 || repeat) st3_effect_tick(engine, channel, 0);
      break;
    case s3m_fx_vibrato:
    case s3m_fx_fine_vibrato:
      // The first tick plays the vibrato where it stands, without moving it on.
      st3_vibrato_hold(channel, channel->effect == s3m_fx_fine_vibrato);
      break;
    case s3m_fx_tremolo:
      st3_tremolo_hold(channel);
      break;
    case s3m_fx_special:
      switch (high) {
        case s3m_sx_glissando:
          channel->glissando = low;
          break;
        case s3m_sx_finetune:
          channel->c2spd = st3_finetune_c2spd(low);
          break;
        case s3m_sx_vibrato_wave:
          channel->vibrato_wave = low;
          break;
        case s3m_sx_tremolo_wave:
          channel->tremolo_wave = low;
          break;
        case s3m_sx_pan:
          channel->pan = low * s3m_pan_unit;
          break;
        case s3m_sx_loop: {
          if (repeat) break;
          St3Clock* flow = &state->clock;
          if (low == 0) {
            flow->loop_row = clock->row;
          } else if (flow->loop_count == 0) {
            flow->loop_count = low;
            flow->loop_target = flow->loop_row;
          } else if (--flow->loop_count != 0) {
            flow->loop_target = flow->loop_row;
          } else {
            // The loop is done: a later SBx starts from the row after it.
            flow->loop_row = clock->row + 1;
          }
          break;
        }
        default:
          break;
      }
      break;
    case s3m_fx_tempo:
      if (param >= tempo_lowest) song_set_tempo(engine, param);
      break;
    case s3m_fx_global_volume:
      if (param <= global_volume_max) clock->global_volume = param;
      break;
    case s3m_fx_pan:
      if (param <= pan_x_max) {
        const int32_t pan = param * 2;
        channel->pan = pan > pan_max ? pan_max : pan;
      } else if (param == pan_x_surround) {
        channel->pan = pan_centre;
      }
      break;
    default:
      break;
  }
}
