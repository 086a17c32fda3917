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

// The table index of the cell's note: its place in ProTracker's three octaves.  Below C-1
// the lookup finds C-1 (every period above 856 takes its first entry), above B-3 nothing
// (the row's trailing 0).
int note_index(uint8_t note) {
  const int index = note - amiga_first_note;
  if (index < 0) return 0;
  return index > amiga_notes ? amiga_notes : index;
}

// The period the cell's note names at finetune 0: the table's inside its range, the wider
// octaves' outside it.
int32_t cell_period(uint8_t note) {
  return static_cast<int32_t>(amiga_note_period(note));
}

// Tone portamento's target from the cell: the first entry of the channel's own finetune row
// at or below the cell's period (the last when none is), one entry back for a negative
// finetune, cleared when the voice already stands there.
void set_porta_target(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  const int32_t period = cell_period(channel->note);
  if (!dialect.amiga_limits) {
    // The PC trackers slide to the note's own period at the channel's finetune.
    channel->porta_target = pt_note_period(channel, note_index(channel->note));
    if (channel->note < amiga_first_note || channel->note >= amiga_first_note + amiga_notes) {
      channel->porta_target = period;
    }
  } else {
    const uint16_t* row = amiga_period_row(channel->finetune);
    int index = amiga_notes - 1;
    for (int i = 0; i < amiga_notes; ++i) {
      if (row[i] <= period) {
        index = i;
        break;
      }
    }
    if (channel->finetune < 0 && index != 0) --index;
    channel->porta_target = row[index];
  }
  if (channel->porta_target == channel->period) channel->porta_target = 0;
}

// The note's period into the channel; the oscillators start over (unless E4x/E7x keep them).
void set_note_period(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  const bool inside = channel->note >= amiga_first_note &&
                      channel->note < amiga_first_note + amiga_notes;
  if (dialect.amiga_limits || inside) {
    channel->period = pt_note_period(channel, note_index(channel->note));
  } else {
    // The PC trackers' octaves beyond ProTracker's: the note's period as it stands.
    channel->period = cell_period(channel->note);
  }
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
  // The order before xx: the jump's bookkeeping steps on to xx itself.
  clock->song_position = channel->param - 1;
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
  if (value == 0) {
    if (state->dialect.stop_on_f00) clock->stopped = 1;
    return;
  }
  if (value < mod_speed_tempo_split || !state->dialect.tempo_effects) {
    engine->clock.speed = value;
    return;
  }
  // The tempo is heard from the tick after this one.
  clock->pending_bpm = value;
}

// The effects of a row's first tick.  Those that set or jump (9, B, C, D, E, F) leave the
// heard pitch as it is; the others sound the channel's period.
void row_effects(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  switch (channel->effect) {
    case mod_fx_sample_offset:
      sample_offset(channel);
      return;
    case mod_fx_position_jump:
      position_jump(engine, channel);
      return;
    case mod_fx_pattern_break:
      pattern_break(engine, channel);
      return;
    case mod_fx_extended:
      pt_extended(engine, channel, 0);
      return;
    case mod_fx_speed_tempo:
      speed_tempo(engine, channel);
      return;
    case mod_fx_set_volume:
      pt_set_volume(channel, channel->param > volume_most ? volume_most : channel->param);
      return;
    case mod_fx_set_pan:
      if (dialect.pan_effects) channel->pan = channel->param;
      break;
    default:
      break;
  }
  channel->out_period = channel->period;
}

}  // namespace

int32_t pt_note_period(const PtChannel* channel, int index) {
  return amiga_period_row(channel->finetune)[index < 0 ? 0 : index];
}

void pt_row_channel(Engine* engine, PtChannel* channel, const NoteCell* cell) {
  channel->note = cell->note;
  channel->sample_number = cell->instrument;
  channel->effect = cell->effect;
  channel->param = cell->param;
  if (channel->sample_number != 0) pt_load_sample(engine, channel, channel->sample_number);
  if (channel->note == 0) {
    row_effects(engine, channel);
    return;
  }
  const uint8_t command = channel->param >> 4;
  if (channel->effect == mod_fx_extended && command == mod_ex_set_finetune) {
    pt_extended(engine, channel, 0);  // the finetune before the note's lookup
  }
  if (channel->effect == mod_fx_tone_porta || channel->effect == mod_fx_tone_porta_slide) {
    set_porta_target(engine, channel);
    row_effects(engine, channel);
    return;
  }
  set_note_period(engine, channel);
  if (channel->effect == mod_fx_extended && command == mod_ex_note_delay) {
    // The note waits for its tick (pt_extended triggers it there).
    row_effects(engine, channel);
    return;
  }
  if (channel->effect == mod_fx_sample_offset) sample_offset(channel);
  restart_oscillators(channel);
  pt_trigger(channel);
  channel->out_period = channel->period;
  // 9xx runs again with the row's effects: the start stays moved twice (ProTracker), the
  // PC trackers move it once.
  if (channel->effect == mod_fx_sample_offset && !pt_state(engine)->dialect.offset_twice) {
    channel->out_period = channel->period;
    return;
  }
  row_effects(engine, channel);
  channel->out_period = channel->period;
}
