// Tick 0 of a row under ProTracker's rules: the cell's sample number (loaded at once, its
// data heard from the trigger, or from the end of the playing block where the sample swaps),
// its note (the finetune row's period, tone portamento's target, the delayed note) and the
// effects that act on a row's first tick, in ProTracker's order of work.  Writes the
// channels, the position registers and the engine's clock (speed, tempo).  The engine's
// rendering thread, inside the block renderer's sequencer tick.
#include <cstdint>

#include "engine/engine.h"
#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "protracker/pt_channel.h"

namespace {

constexpr uint8_t nibble = 0x0F;
constexpr int32_t volume_most = 64;
constexpr uint32_t offset_unit = 256;    // 9xx: xx x 256 values
constexpr uint32_t one_word = 2;         // values in a word
constexpr int32_t break_row_limit = 63;  // Dxy past row 63 breaks to row 0
constexpr int32_t decimal_tens = 10;     // Dxy is decimal, its digits unchecked
constexpr uint8_t wave_keep = 0x04;      // E4x/E7x with 4..7: the position survives a note
constexpr int tremolo_shift = 4;         // the tremolo's waveform in wave_control's high nibble

bool note_in_table(uint8_t note) {
  return note >= amiga_first_note && note < amiga_first_note + amiga_notes;
}

// Tone portamento's target from the cell.  ProTracker takes the first entry of the
// channel's own finetune row at or below the cell's period (the last when none is), one
// entry back for a negative finetune (so a B-3 of negative finetune slides to A#-3); the
// note's own period elsewhere.  Cleared when the voice already stands there.
void set_porta_target(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  channel->porta_target = pt_note_period(dialect, channel->note, channel->finetune);
  if (dialect.amiga_limits && note_in_table(channel->note)) {
    const int32_t period = pt_period(dialect, channel->note - amiga_first_note, 0);
    int index = pt_period_index(dialect, period, channel->finetune);
    if (index >= amiga_notes) index = amiga_notes - 1;
    if (channel->finetune < 0 && index != 0) --index;
    channel->porta_target = pt_period(dialect, index, channel->finetune);
  }
  if (channel->porta_target == channel->period) channel->porta_target = 0;
}

// A sample number with data on a channel standing on an empty sample (ProTracker files):
// the sample starts from its start at the channel's period.
bool starts_after_empty(const Engine* engine, const PtChannel* channel) {
  return pt_state(engine)->dialect.sample_swap && channel->on_empty &&
         channel->sample_number != 0 && channel->sample != nullptr &&
         channel->sample->data != nullptr && channel->period != 0;
}

void restart_oscillators(PtChannel* channel) {
  if ((channel->wave_control & wave_keep) == 0) channel->vibrato_position = 0;
  if (((channel->wave_control >> tremolo_shift) & wave_keep) == 0) channel->tremolo_position = 0;
}

// 9xx: the start moves by the offset where it lies inside the block, else the block is one
// word long.  The parameter is remembered; 900 takes the last one.
void sample_offset(PtChannel* channel) {
  if (channel->param != 0) channel->offset_memory = channel->param;
  const uint32_t offset = channel->offset_memory * offset_unit;
  if (offset < channel->length) {
    channel->start += offset;
    channel->length -= offset;
  } else {
    channel->length = one_word;
  }
}

void position_jump(Engine* engine, PtChannel* channel) {
  PtClock* clock = &pt_state(engine)->clock;
  clock->jump_order = channel->param;
  clock->break_position = 0;
  clock->jump_flag = 1;
}

void pattern_break(Engine* engine, PtChannel* channel) {
  PtClock* clock = &pt_state(engine)->clock;
  const int32_t row = (channel->param >> 4) * decimal_tens + (channel->param & nibble);
  clock->break_position = row > break_row_limit ? 0 : row;
  clock->jump_flag = 1;
}

void speed_tempo(Engine* engine, PtChannel* channel) {
  const PtState* state = pt_state(engine);
  PtClock* clock = &pt_state(engine)->clock;
  const uint8_t value = channel->param;
  // F00 stops ProTracker; the reference reading plays on at the speed it has, as here.
  if (value == 0) return;
  if (value < mod_speed_tempo_split || !state->dialect.tempo_effects) {
    engine->clock.speed = value;
    return;
  }
  // ProTracker's timer takes the new tempo after the tick that sets it.
  if (state->dialect.tempo_next_tick) {
    clock->pending_bpm = value;
  } else {
    song_set_tempo(engine, value);
  }
}

// 8xx's pan (0..256): the parameter as it is, or doubled where the file's pans run to 0x80
// ("surround", 0xA4, as the centre).
int32_t pan_of(const PtDialect& dialect, uint8_t param) {
  constexpr int32_t centre = 128;
  constexpr int32_t right = 256;
  if (!dialect.pan_to_0x80) return param;
  if (param == mod_pan_surround) return centre;
  return param >= mod_pan_7bit_right ? right : param * 2;
}

// The effects of a row's first tick; the tick sounds the channel's period (ProTracker leaves
// the last pitch heard after 9, B, C, D, E and F; the reference reading plays the period).
void row_effects(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  switch (channel->effect) {
    case mod_fx_sample_offset:
      // Without a note only ProTracker moves the start (the PC trackers keep none).
      if (dialect.offset_twice) sample_offset(channel);
      break;
    case mod_fx_position_jump:
      position_jump(engine, channel);
      break;
    case mod_fx_pattern_break:
      pattern_break(engine, channel);
      break;
    case mod_fx_extended:
      pt_extended(engine, channel, 0);
      break;
    case mod_fx_speed_tempo:
      speed_tempo(engine, channel);
      break;
    case mod_fx_set_volume:
      pt_set_volume(channel, channel->param > volume_most ? volume_most : channel->param);
      break;
    case mod_fx_set_pan:
      if (dialect.pan_effects && dialect.pan_8xx) {
        channel->pan = pan_of(dialect, channel->param);
        channel->flags |= PT_QUICK;
      }
      break;
    default:
      break;
  }
  if (!channel->delay_waiting) channel->out_period = channel->period;
}

}  // namespace

void pt_row_channel(Engine* engine, PtChannel* channel, const NoteCell* cell) {
  channel->note = cell->note;
  channel->sample_number = cell->instrument;
  channel->effect = cell->effect;
  channel->param = cell->param;
  channel->out_volume = channel->volume;  // the tremolo's swing ends with its row
  channel->delay_waiting = 0;
  channel->empty_delayed = 0;
  if (channel->sample_number != 0) pt_load_sample(engine, channel, channel->sample_number);
  const uint8_t command = channel->param >> 4;
  if (channel->note == 0) {
    if (starts_after_empty(engine, channel)) {
      // Before the row's effects: a 9xx of the row moves the registers only.
      if (channel->effect == mod_fx_extended && command == mod_ex_note_delay) {
        channel->empty_delayed = 1;
      } else {
        pt_trigger(channel);
      }
    }
    row_effects(engine, channel);
    return;
  }
  if (channel->effect == mod_fx_extended && command == mod_ex_set_finetune) {
    pt_extended(engine, channel, 0);  // the finetune before the note's lookup
  }
  if (channel->effect == mod_fx_tone_porta || channel->effect == mod_fx_tone_porta_slide) {
    if (starts_after_empty(engine, channel)) pt_trigger(channel);  // at the old pitch
    set_porta_target(engine, channel);
    row_effects(engine, channel);
    return;
  }
  channel->period = pt_note_period(pt_state(engine)->dialect, channel->note, channel->finetune);
  if (channel->effect == mod_fx_extended && command == mod_ex_note_delay) {
    // The note waits for its tick (pt_extended triggers it there); until then the sound
    // playing keeps its pitch.
    channel->delay_waiting = 1;
    row_effects(engine, channel);
    return;
  }
  restart_oscillators(channel);
  if (channel->effect == mod_fx_sample_offset && !pt_state(engine)->dialect.offset_twice) {
    // The PC trackers start this note at the offset and leave the sample's start alone.
    const uint32_t start = channel->start;
    const uint32_t length = channel->length;
    sample_offset(channel);
    pt_trigger(channel);
    channel->start = start;
    channel->length = length;
    channel->out_period = channel->period;
    return;
  }
  // ProTracker moves the start before the trigger and again with the row's effects: the note
  // starts at the offset, later ones twice as far in.
  if (channel->effect == mod_fx_sample_offset) sample_offset(channel);
  pt_trigger(channel);
  row_effects(engine, channel);
  channel->out_period = channel->period;
}
