// The lookup of the current row's cells for every rule set.  No state of its own; the
// engine's rendering thread.
#include "engine/row_cells.h"

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/song.h"

const NoteCell* seq_row_cells(const Engine* engine) {
  const Song* song = engine->song;
  const SongClock& clock = engine->clock;
  if (song->patterns == nullptr || clock.order < 0 || clock.order >= song_max_orders) {
    return nullptr;
  }
  const int32_t pattern_number = song->order_table[clock.order];
  if (pattern_number >= song->pattern_slots) return nullptr;
  const Pattern& pattern = song->patterns[pattern_number];
  // A pattern of 0 rows has no row 0: its one visited row touches no channel.
  if (pattern.cells == nullptr || clock.row < 0 || clock.row >= pattern.rows) return nullptr;
  const int32_t channels_per_row = song->num_channels > 0 ? song->num_channels : 0;
  return pattern.cells + static_cast<int64_t>(clock.row) * channels_per_row;
}

int32_t seq_row_channels(const Engine* engine) {
  const int32_t channels = engine->song->num_channels;
  const int32_t limit = engine->rules->channel_limit;
  if (channels <= 0) return 0;
  return channels < limit ? channels : limit;
}
