// The it rules' clock: their start, the tick (a row's first tick, its repetitions by SEx,
// the ticks after), the walk from row to row and order to order with breaks, jumps,
// per-channel pattern loops, skipped orders (254) and the end marker (255), the song's end,
// the tick length with its fraction carried, the rules' state record and their table.
// The engine's rendering thread.
//
// Past the order list's end (255, or its last entry) the song goes on from its first order;
// it ends at the first row start whose (order, row) was started before while no pattern
// loop runs (so the usual song ends where it would start again).  The record is cleared at
// each end, so a renderer playing on counts one end per pass.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/row_cells.h"
#include "engine/rules.h"
#include "it/it_state.h"
#include "mixer/voice.h"
#include "music/it_info.h"
#include "music/song.h"

ItState* it_state(Engine* engine) {
  return static_cast<ItState*>(engine->rules_state);
}

const ItState* it_state(const Engine* engine) {
  return static_cast<const ItState*>(engine->rules_state);
}

namespace {

constexpr uint8_t order_skip = 254;
constexpr uint8_t order_end = 255;
constexpr int32_t rows_missing = 64;  // a pattern the file lacks plays 64 empty rows
constexpr uint8_t filter_open = 127;
constexpr int32_t tick_seconds_numerator = 5;  // a tick lasts 2.5 / tempo seconds
constexpr int32_t tick_seconds_denominator = 2;
constexpr uint32_t random_seed = 0x2545F491u;  // the song's random sequence starts here

int32_t pattern_rows(const Song* song, int32_t order) {
  if (order < 0 || order >= song->song_length) return rows_missing;
  const int32_t number = song->order_table[order];
  if (song->patterns == nullptr || number >= song->pattern_slots) return rows_missing;
  const int32_t rows = song->patterns[number].rows;
  return rows < 1 ? 1 : rows;
}

// The first order from `order` on that plays a pattern (254 skipped); -1 at the end marker
// or the end of the list.
int32_t playable_order(const Song* song, int32_t order) {
  for (; order >= 0 && order < song->song_length; ++order) {
    const uint8_t entry = song->order_table[order];
    if (entry == order_end) return -1;
    if (entry != order_skip) return order;
  }
  return -1;
}

bool loop_running(const ItState* state, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) {
    if (state->channels[c].loop_count != 0) return true;
  }
  return false;
}

void count_end(ItState* state) {
  ++state->clock.ends;
  std::memset(state->visited, 0, sizeof(state->visited));
}

// Records the row start; counts an end when it was started before outside a loop.
void visit_row(Engine* engine, ItState* state) {
  const int32_t order = engine->clock.order;
  const int32_t row = engine->clock.row;
  if (order < 0 || order >= song_max_orders || row < 0 || row >= it_rows_recorded) return;
  if (loop_running(state, seq_row_channels(engine))) return;
  uint64_t& word = state->visited[order][row / it_visit_bits];
  const uint64_t bit = uint64_t{1} << (row % it_visit_bits);
  if (word & bit) count_end(state);
  state->visited[order][row / it_visit_bits] |= bit;
}

// Where the next row lies, after the last repetition of the row.
void next_position(Engine* engine, ItState* state) {
  const Song* song = engine->song;
  SongClock* clock = &engine->clock;
  ItClock* it = &state->clock;
  int32_t order = clock->order;
  int32_t row = clock->row + 1;
  bool new_order = false;
  if (it->loop_jump_row >= 0) {
    row = it->loop_jump_row;
  } else if (it->jump_order >= 0) {
    order = it->jump_order;
    row = it->break_row >= 0 ? it->break_row : 0;
    new_order = true;
  } else if (it->break_row >= 0) {
    ++order;
    row = it->break_row;
    new_order = true;
  }
  if (!new_order && row >= pattern_rows(song, order)) {
    ++order;
    row = 0;
    new_order = true;
  }
  if (new_order) {
    const int32_t playable = playable_order(song, order);
    if (playable < 0) {
      // Past the last order the song goes on from its first (the row it reaches there, if
      // played before, is where the song ends: see visit_row).
      order = playable_order(song, 0);
      if (order < 0) order = 0;
    } else {
      order = playable;
    }
    if (row >= pattern_rows(song, order)) row = 0;
  }
  clock->next_order = order;
  clock->next_row = row;
}

void channel_start(ItChannel* channel, const ItInfo* it, int32_t index) {
  *channel = ItChannel{};
  channel->voice = it_no_voice;
  channel->note = it_note_first;  // the last-note memory starts at C-0
  const uint8_t pan = it->channel_pan[index];
  channel->muted = (pan & it_pan_disabled) != 0;
  const uint8_t value = pan & static_cast<uint8_t>(~it_pan_disabled);
  channel->surround = value == it_pan_surround;
  channel->pan = value > it_pan_full ? it_pan_centre : value * it_pan_scale;
  channel->channel_volume = it->channel_volume[index];
  channel->cutoff = filter_open;
  channel->cut_tick = -1;
  channel->delay_tick = -1;
}

// A tick lasts rate x 2.5 / tempo frames, the fraction dropped (as libopenmpt's reading of
// Impulse Tracker counts them: no fraction is carried to the next tick).
void set_tick_frames(Engine* engine) {
  SongClock* clock = &engine->clock;
  const int64_t bpm = clock->bpm < 1 ? 1 : clock->bpm;
  const int64_t numerator = static_cast<int64_t>(engine->mix_rate) * tick_seconds_numerator;
  clock->frames_per_tick = static_cast<int32_t>(numerator / (bpm * tick_seconds_denominator));
}

int it_start(Engine* engine) {
  const Song* song = engine->song;
  const ItInfo* it = song->it;
  if (it == nullptr || song->num_channels < 0 || song->num_channels > it_channels) return 0;
  ItState* state = it_state(engine);
  std::memset(state, 0, sizeof(*state));
  for (int32_t c = 0; c < it_channels; ++c) channel_start(&state->channels[c], it, c);
  ItClock* clock = &state->clock;
  clock->first_repetition = true;
  clock->break_row = -1;
  clock->jump_order = -1;
  clock->loop_jump_row = -1;
  clock->user_jump_order = -1;
  clock->random = random_seed;
  voice_pool_reset(engine->voice_pool);
  SongClock* song_clock = &engine->clock;
  song_clock->global_volume = it->global_volume;
  song_clock->speed = song->default_speed;
  song_clock->bpm = song->default_bpm;
  song_clock->tick = 0;
  song_clock->row = 0;
  const int32_t first = playable_order(song, 0);
  song_clock->order = first < 0 ? 0 : first;
  song_clock->next_order = -1;
  song_clock->next_row = -1;
  if (first < 0) clock->ends = 1;  // nothing to play: the song ends at once
  set_tick_frames(engine);
  return 1;
}

const NoteCell empty_cell = {0, 0, 0, 0, 0};

void it_tick(Engine* engine) {
  SongClock* clock = &engine->clock;
  ItState* state = it_state(engine);
  ItClock* it = &state->clock;
  const int32_t channels = seq_row_channels(engine);
  if (it->repetition_tick == 0) {
    if (it->first_repetition) {
      if (it->user_jump_order >= 0) {
        // The front end's jump: a fresh start of the record, not an end.
        clock->next_order = it->user_jump_order;
        clock->next_row = 0;
        it->user_jump_order = -1;
        std::memset(state->visited, 0, sizeof(state->visited));
      }
      if (clock->next_order >= 0) clock->order = clock->next_order;
      if (clock->next_row >= 0) clock->row = clock->next_row;
      clock->next_order = -1;
      clock->next_row = -1;
      visit_row(engine, state);
      it->tick_delay = 0;
      it->repetitions = 0;
      it->row_delay_set = false;
      it->break_row = -1;
      it->jump_order = -1;
      it->loop_jump_row = -1;
    }
    const NoteCell* cells = seq_row_cells(engine);
    for (int32_t c = 0; c < channels; ++c)
      it_row_channel(engine, &state->channels[c], c, cells != nullptr ? &cells[c] : &empty_cell);
    if (it->first_repetition) {
      // The row's length as its speed and S6x leave it; a note delayed past it never plays
      // (its instrument number is remembered).
      it->row_ticks = (clock->speed < 1 ? 1 : clock->speed) + it->tick_delay;
      for (int32_t c = 0; c < channels; ++c) {
        ItChannel* channel = &state->channels[c];
        if (channel->delay_tick < it->row_ticks) continue;
        channel->delay_tick = -1;
        channel->delay_dropped = true;
        if (channel->cell.instrument != 0) channel->instrument_number = channel->cell.instrument;
      }
    }
  } else {
    for (int32_t c = 0; c < channels; ++c) it_effects_other(engine, &state->channels[c], c);
  }
  it_voices_tick(engine);
  if (++it->repetition_tick >= it->row_ticks) {
    it->repetition_tick = 0;
    if (it->repetitions > 0) {
      --it->repetitions;
      it->first_repetition = false;
    } else {
      it->first_repetition = true;
      next_position(engine, state);
    }
  }
  // The tick the next call plays, as every rule set shows it (0: a row, or a repetition of
  // one, starts), so that the seek and the comparisons find row starts alike.
  clock->tick = it->repetition_tick;
  ++it->ticks;
  set_tick_frames(engine);
}

uint32_t it_end_count(const Engine* engine) {
  return it_state(engine)->clock.ends;
}

void it_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return;
  const int32_t playable = playable_order(engine->song, order);
  if (playable < 0) return;
  it_state(engine)->clock.user_jump_order = playable;
}

constexpr int32_t no_stop_order = -1;  // the song's end alone stops a render
// The level meter's full scale: a note at full volume hard to one side plays its sample
// whole in that slot at mix volume 128 (a song's own mix volume scales what it reads).
constexpr int32_t it_slot_volume_full = 255;

}  // namespace

const ReplayRules replay_rules_it = {
    "it",          it_start,       it_tick,        it_end_count,
    it_jump,       no_stop_order,  it_voice_count, it_channels,
    sizeof(ItState), alignof(ItState), it_slot_volume_full, it_format_name,
    it_format_name, nullptr};
