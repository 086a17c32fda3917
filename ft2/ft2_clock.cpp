// The ft2 rules' clock: their start, the tick (row start, pattern delay repeats, the ticks
// between rows), the walk from row to row and order to order with breaks, jumps, loops
// and delays, the song's end, the rules' state record in the engine (channels, clock, the
// record of row starts visited) and the rules' table.  The engine's rendering thread.
//
// FastTracker 2 decides where the next row lies on the last tick of a row: a pattern
// delay repeats the row, a loop (E6x) goes back within the pattern, a break or a jump
// (Dxx, Bxx) leaves the pattern, and the end of the pattern goes on to the next order at
// the break row.  The break row is not cleared by a loop, so a pattern after a loop
// starts at the loop's row.  The song ends at the first row start whose (order, row) was
// started before while no pattern loop runs; the record is cleared at each end, so a
// renderer playing on counts one end per pass.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/row_cells.h"
#include "engine/rules.h"
#include "ft2/ft2_channel.h"
#include "mixer/voice.h"
#include "music/song.h"

Ft2State* ft2_state(Engine* engine) {
  return static_cast<Ft2State*>(engine->rules_state);
}

const Ft2State* ft2_state(const Engine* engine) {
  return static_cast<const Ft2State*>(engine->rules_state);
}

namespace {

constexpr int32_t rows_missing = 64;  // rows of a pattern the song lacks
constexpr uint8_t global_volume_full = 64;

int32_t pattern_rows(const Song* song, int32_t order) {
  if (song->patterns == nullptr || order < 0 || order >= song_max_orders) return rows_missing;
  const int32_t number = song->order_table[order];
  if (number >= song->pattern_slots) return rows_missing;
  const int32_t rows = song->patterns[number].rows;
  return rows < 1 ? 1 : rows;
}

bool loop_running(const Engine* engine) {
  const Ft2Channel* channels = ft2_state(engine)->ft2_channels;
  const int32_t count = seq_row_channels(engine);
  for (int32_t c = 0; c < count; ++c) {
    if (channels[c].loop_count != 0) return true;
  }
  return false;
}

// Records the row start; counts an end when it was started before outside a loop.
void visit_row(Engine* engine) {
  Ft2State* state = ft2_state(engine);
  const int32_t order = engine->clock.order;
  const int32_t row = engine->clock.row;
  if (order < 0 || order >= song_max_orders || row < 0 || row >= ft2_rows_recorded) return;
  if (loop_running(engine)) return;
  uint64_t& word = state->visited[order][row / ft2_visit_bits];
  const uint64_t bit = uint64_t{1} << (row % ft2_visit_bits);
  if (word & bit) {
    ++state->ft2_clock.ends;
    std::memset(state->visited, 0, sizeof(state->visited));
  }
  state->visited[order][row / ft2_visit_bits] |= bit;
}

// The last tick of a row: where the next row start goes.
void next_position(Engine* engine) {
  const Song* song = engine->song;
  SongClock* clock = &engine->clock;
  Ft2Clock* ft2 = &ft2_state(engine)->ft2_clock;
  int32_t row = (ft2->repeat_row >= 0 ? ft2->repeat_row : clock->row) + 1;
  ft2->repeat_row = -1;
  int32_t order = clock->order;
  if (ft2->delay_rows != 0) {
    ft2->delay_left = ft2->delay_rows;
    ft2->delay_rows = 0;
  }
  if (ft2->delay_left != 0) {
    if (--ft2->delay_left != 0) --row;  // the row plays again
  }
  if (ft2->break_pending) {
    ft2->break_pending = 0;
    row = ft2->break_row;
  }
  if (row >= pattern_rows(song, order) || ft2->jump_pending) {
    row = ft2->break_row;
    ft2->break_row = 0;
    ft2->jump_pending = 0;
    int32_t position = ft2->position + 1;
    if (position < 0 || position >= song->song_length) {
      const bool restart_valid =
          song->restart_position >= 0 && song->restart_position < song->song_length;
      position = restart_valid ? song->restart_position : 0;
    }
    ft2->position = position;
    order = position;
    // A break row the new pattern lacks starts it from its first row.
    if (row >= pattern_rows(song, order)) row = 0;
  }
  clock->next_row = row;
  clock->next_order = order;
}

const NoteCell empty_cell = {0, 0, 0, 0, 0};

// The rest of a channel's tick, right after its row or its effects and before the next
// channel's: FastTracker 2 works out each channel's volume as it reads the channels from left
// to right, so a global volume command reaches the channels to its left a tick late.
void ft2_finish_channel(Engine* engine, Ft2Channel* channel) {
  ft2_envelopes_channel(engine, channel);
  ft2_update_voice(engine, channel);
}

int ft2_start(Engine* engine) {
  // FastTracker 2 finds each pattern's cells after the header length the file states and
  // the next pattern after the stated packed size (case 7): the rules play that reading of
  // the file, which the loader keeps beside its own where the two differ, and refuse a
  // song loaded without it.
  const Song* song = song_reading(engine->song, SONG_READING_STATED);
  if (song == nullptr) return 0;
  engine->song = song;
  if (song->num_channels < 0 || song->num_channels > ft2_channel_count) return 0;
  SongClock* clock = &engine->clock;
  Ft2State* state = ft2_state(engine);
  Ft2Clock* ft2 = &state->ft2_clock;
  std::memset(state->ft2_channels, 0, sizeof(state->ft2_channels));
  for (int i = 0; i < ft2_channel_count; ++i) {
    state->ft2_channels[i].voice = &engine->voice_pool[i];
    state->ft2_channels[i].instrument = &empty_instrument;
    state->ft2_channels[i].sample = &empty_sample;
    state->ft2_channels[i].sustain_active = 1;
    state->ft2_channels[i].out_pan = 128;
    state->ft2_channels[i].old_pan = 128;
    state->ft2_channels[i].final_pan = 128;
    state->ft2_channels[i].fadeout = 32768;
    state->ft2_channels[i].global_heard = global_volume_full;
    state->ft2_channels[i].global_before = global_volume_full;
  }
  std::memset(ft2, 0, sizeof(*ft2));
  ft2->user_jump_order = -1;
  ft2->repeat_row = -1;
  std::memset(state->visited, 0, sizeof(state->visited));
  clock->global_volume = global_volume_full;
  clock->speed = song->default_speed;
  song_set_tempo(engine, song->default_bpm);
  clock->tick = 0;
  clock->row = 0;
  clock->order = 0;
  clock->next_row = -1;
  clock->next_order = -1;
  return 1;
}

void ft2_tick(Engine* engine) {
  SongClock* clock = &engine->clock;
  Ft2State* state = ft2_state(engine);
  Ft2Clock* ft2 = &state->ft2_clock;
  const int32_t count = seq_row_channels(engine);
  if (clock->tick == 0) {
    if (ft2->user_jump_order >= 0) {
      // The front end's jump: a fresh start of the record, not an end.
      clock->next_order = ft2->user_jump_order;
      clock->next_row = 0;
      ft2->position = ft2->user_jump_order;
      ft2->user_jump_order = -1;
      ft2->delay_left = 0;
      ft2->delay_rows = 0;
      ft2->repeat_row = -1;
      ft2->break_pending = 0;
      ft2->jump_pending = 0;
      ft2->break_row = 0;
      std::memset(state->visited, 0, sizeof(state->visited));
    }
    const bool repeat = ft2->delay_left != 0;
    if (repeat && clock->next_order == clock->order && clock->next_row >= 0) {
      // A repeat of the delayed row: it goes on showing, while the position FastTracker 2
      // walks on from is the one the row's loop or break chose.
      ft2->repeat_row = clock->next_row;
    } else {
      if (clock->next_order >= 0) clock->order = clock->next_order;
      if (clock->next_row >= 0) clock->row = clock->next_row;
    }
    clock->next_order = -1;
    clock->next_row = -1;
    const bool read_row = ft2->delay_left == 0;
    const NoteCell* cells = nullptr;
    if (read_row) {
      visit_row(engine);
      cells = seq_row_cells(engine);
    }
    for (int32_t c = 0; c < count; ++c) {
      Ft2Channel* channel = &state->ft2_channels[c];
      if (read_row) {
        ft2_row_channel(engine, channel, cells != nullptr ? &cells[c] : &empty_cell);
      } else {
        // A repeat of a delayed row reads no cell; its first tick runs the effects.
        ft2_effects_channel(engine, channel);
      }
      ft2_finish_channel(engine, channel);
    }
  } else {
    for (int32_t c = 0; c < count; ++c) {
      ft2_effects_channel(engine, &state->ft2_channels[c]);
      ft2_finish_channel(engine, &state->ft2_channels[c]);
    }
  }
  // A speed of 0 or below (only a damaged file gives one) plays as speed 1.
  const int32_t speed = clock->speed < 1 ? 1 : clock->speed;
  if (clock->tick + 1 >= speed) {
    next_position(engine);
    clock->tick = 0;
  } else {
    clock->tick = clock->tick + 1;
  }
}

uint32_t ft2_end_count(const Engine* engine) {
  return ft2_state(engine)->ft2_clock.ends;
}

void ft2_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return;
  ft2_state(engine)->ft2_clock.user_jump_order = order;
}

}  // namespace

namespace {
constexpr int32_t no_stop_order = -1;  // the song's end alone stops a render
}  // namespace

const ReplayRules replay_rules_ft2 = {
    "ft2",         ft2_start,   ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order, voice_mixed, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM MOD", "XM", nullptr};
