// The ft2 rules' clock: their start, the tick (row start, pattern delay repeats, the ticks
// between rows), the walk from row to row and order to order with breaks, jumps, loops
// and delays, the song's end, and the rules' table.  Owns ft2_channels, ft2_clock and the
// record of row starts visited; the start runs on the main thread, everything else on the
// output thread.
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

#include "ft2/ft2_channel.h"
#include "ft2/ft2_pitch.h"
#include "mixer/voice.h"
#include "music/row.h"
#include "music/rules.h"
#include "music/sequencer.h"
#include "music/song.h"

Ft2Channel ft2_channels[ft2_channel_count];
Ft2Clock ft2_clock;

namespace {

constexpr int32_t rows_recorded = 256;  // a pattern has at most 256 rows
constexpr int bits_per_word = 64;
constexpr int32_t rows_missing = 64;  // rows of a pattern the song lacks
constexpr uint8_t global_volume_full = 64;

// One bit per (order, row) started since the last end.
uint64_t visited[song_max_orders][rows_recorded / bits_per_word];

int32_t pattern_rows(const Song* song, int32_t order) {
  if (song->patterns == nullptr || order < 0 || order >= song_max_orders) return rows_missing;
  const int32_t number = song->order_table[order];
  if (number >= song->pattern_slots) return rows_missing;
  const int32_t rows = song->patterns[number].rows;
  return rows < 1 ? 1 : rows;
}

bool loop_running(const Song* song) {
  const int32_t count = seq_row_channels(song);
  for (int32_t c = 0; c < count; ++c) {
    if (ft2_channels[c].loop_count != 0) return true;
  }
  return false;
}

// Records the row start; counts an end when it was started before outside a loop.
void visit_row(const Song* song) {
  const int32_t order = song->order;
  const int32_t row = song->row;
  if (order < 0 || order >= song_max_orders || row < 0 || row >= rows_recorded) return;
  if (loop_running(song)) return;
  uint64_t& word = visited[order][row / bits_per_word];
  const uint64_t bit = uint64_t{1} << (row % bits_per_word);
  if (word & bit) {
    ++ft2_clock.ends;
    std::memset(visited, 0, sizeof(visited));
  }
  visited[order][row / bits_per_word] |= bit;
}

// The last tick of a row: where the next row start goes.
void next_position(Song* song) {
  int32_t row = (ft2_clock.repeat_row >= 0 ? ft2_clock.repeat_row : song->row) + 1;
  ft2_clock.repeat_row = -1;
  int32_t order = song->order;
  if (ft2_clock.delay_rows != 0) {
    ft2_clock.delay_left = ft2_clock.delay_rows;
    ft2_clock.delay_rows = 0;
  }
  if (ft2_clock.delay_left != 0) {
    if (--ft2_clock.delay_left != 0) --row;  // the row plays again
  }
  if (ft2_clock.break_pending) {
    ft2_clock.break_pending = 0;
    row = ft2_clock.break_row;
  }
  if (row >= pattern_rows(song, order) || ft2_clock.jump_pending) {
    row = ft2_clock.break_row;
    ft2_clock.break_row = 0;
    ft2_clock.jump_pending = 0;
    int32_t position = ft2_clock.position + 1;
    if (position < 0 || position >= song->song_length) {
      const bool restart_valid =
          song->restart_position >= 0 && song->restart_position < song->song_length;
      position = restart_valid ? song->restart_position : 0;
    }
    ft2_clock.position = position;
    order = position;
    // A break row the new pattern lacks starts it from its first row.
    if (row >= pattern_rows(song, order)) row = 0;
  }
  song->next_row = row;
  song->next_order = order;
}

const NoteCell empty_cell = {0, 0, 0, 0, 0};

int ft2_start(Song* song) {
  if (song->num_channels < 0 || song->num_channels > ft2_channel_count) return 0;
  ft2_pitch_prepare();
  std::memset(ft2_channels, 0, sizeof(ft2_channels));
  for (int i = 0; i < ft2_channel_count; ++i) {
    ft2_channels[i].voice = &voice_pool[i];
    ft2_channels[i].instrument = &empty_instrument;
    ft2_channels[i].sample = &empty_sample;
    ft2_channels[i].sustain_active = 1;
    ft2_channels[i].out_pan = 128;
    ft2_channels[i].old_pan = 128;
    ft2_channels[i].final_pan = 128;
    ft2_channels[i].fadeout = 32768;
  }
  std::memset(&ft2_clock, 0, sizeof(ft2_clock));
  ft2_clock.user_jump_order = -1;
  ft2_clock.repeat_row = -1;
  std::memset(visited, 0, sizeof(visited));
  song->global_volume = global_volume_full;
  song->speed = song->default_speed;
  song_set_tempo(song, song->default_bpm);
  song->tick = 0;
  song->row = 0;
  song->order = 0;
  song->next_row = -1;
  song->next_order = -1;
  return 1;
}

void ft2_tick(Song* song) {
  const int32_t count = seq_row_channels(song);
  if (song->tick == 0) {
    if (ft2_clock.user_jump_order >= 0) {
      // The front end's jump: a fresh start of the record, not an end.
      song->next_order = ft2_clock.user_jump_order;
      song->next_row = 0;
      ft2_clock.position = ft2_clock.user_jump_order;
      ft2_clock.user_jump_order = -1;
      ft2_clock.delay_left = 0;
      ft2_clock.delay_rows = 0;
      ft2_clock.repeat_row = -1;
      ft2_clock.break_pending = 0;
      ft2_clock.jump_pending = 0;
      ft2_clock.break_row = 0;
      std::memset(visited, 0, sizeof(visited));
    }
    const bool repeat = ft2_clock.delay_left != 0;
    if (repeat && song->next_order == song->order && song->next_row >= 0) {
      // A repeat of the delayed row: it goes on showing, while the position FastTracker 2
      // walks on from is the one the row's loop or break chose.
      ft2_clock.repeat_row = song->next_row;
    } else {
      if (song->next_order >= 0) song->order = song->next_order;
      if (song->next_row >= 0) song->row = song->next_row;
    }
    song->next_order = -1;
    song->next_row = -1;
    if (ft2_clock.delay_left == 0) {
      visit_row(song);
      const NoteCell* cells = seq_row_cells(song);
      for (int32_t c = 0; c < count; ++c) {
        ft2_row_channel(song, &ft2_channels[c], cells != nullptr ? &cells[c] : &empty_cell);
      }
    } else {
      // A repeat of a delayed row reads no cell; its first tick runs the effects.
      for (int32_t c = 0; c < count; ++c) ft2_effects_channel(song, &ft2_channels[c]);
    }
  } else {
    for (int32_t c = 0; c < count; ++c) ft2_effects_channel(song, &ft2_channels[c]);
  }
  for (int32_t c = 0; c < count; ++c) {
    ft2_envelopes_channel(song, &ft2_channels[c]);
    ft2_update_voice(song, &ft2_channels[c]);
  }
  // A speed of 0 or below (only a damaged file gives one) plays as speed 1.
  const int32_t speed = song->speed < 1 ? 1 : song->speed;
  if (song->tick + 1 >= speed) {
    next_position(song);
    song->tick = 0;
  } else {
    song->tick = song->tick + 1;
  }
}

uint32_t ft2_end_count(const Song*) {
  return ft2_clock.ends;
}

void ft2_jump(Song* song, int32_t order) {
  if (order < 0 || order >= song->song_length) return;
  ft2_clock.user_jump_order = order;
}

}  // namespace

namespace {
constexpr int32_t no_stop_order = -1;  // the song's end alone stops a render
}  // namespace

const ReplayRules replay_rules_ft2 = {"ft2",         ft2_start, ft2_tick,
                                      ft2_end_count, ft2_jump,  no_stop_order};
