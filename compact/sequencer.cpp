// The sequencer clock of the compact rules: their start, the tick/row/order walk, the wrap
// count, and the rules' table.  Reads and writes the engine's clock and the compact state
// record (channels, wrap count); the engine's rendering thread alone.
#include "compact/sequencer.h"

#include <cassert>
#include <cstring>

#include "compact/channel.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/song.h"

int seq_start(Engine* engine) {
  const Song* song = engine->song;
  // More channels than there are channel records cannot be played (this keeps a song with
  // more, which the loader reads for other rule sets, from writing past the array).
  if (song->num_channels < 0 || song->num_channels > channel_count) return 0;
  // The player plays what its own loader reads: a damaged file, or another reading of
  // one, it refuses.
  if (!song_reads_whole(song, SONG_READING_PLAYER)) return 0;
  SongClock* clock = &engine->clock;
  CompactState* state = compact_state(engine);
  clock->global_volume = song->default_global_volume;
  clock->next_order = -1;
  clock->next_row = -1;
  clock->speed = song->default_speed;
  song_set_tempo(engine, song->default_bpm);
  const int used = song->num_channels;
  std::memset(state->channels, 0, sizeof(Channel) * static_cast<size_t>(used));
  for (int i = 0; i < used; ++i) state->channels[i].voice = &engine->voice_pool[i];
  state->seq_wrap_count = 0;
  state->seq_wrap_pending = false;
  return 1;
}

void seq_tick(Engine* engine) {
  const Song* song = engine->song;
  SongClock* clock = &engine->clock;
  CompactState* state = compact_state(engine);
  if (clock->tick != 0) {
    seq_process_effects(engine);
  } else {
    // A row starts: move to the pending position (used once), then process the row.
    const bool wrapping = state->seq_wrap_pending;
    state->seq_wrap_pending = false;
    if (clock->next_order >= 0) {
      clock->order = clock->next_order;
      if (wrapping) ++state->seq_wrap_count;
    }
    if (clock->next_row >= 0) clock->row = clock->next_row;
    seq_process_row(engine);

    clock->next_row = clock->row + 1;
    assert(clock->order >= 0 && clock->order < song_max_orders);
    const Pattern* pattern = &song->patterns[song->order_table[clock->order]];
    if (!(clock->row + 1 < pattern->rows)) {
      int32_t next_order = clock->order + 1;
      if (!(next_order < song->song_length)) {
        // The loader keeps the restart position inside the song; a hand-built song that
        // does not still returns to an order that exists.
        const bool restart_valid =
            song->restart_position >= 0 && song->restart_position < song->song_length;
        next_order = restart_valid ? song->restart_position : 0;
        state->seq_wrap_pending = true;
      }
      clock->next_order = next_order;
      clock->next_row = 0;
    }
  }
  // A speed of 0 or below wraps the tick at once: every tick is a row tick, as at speed 1.
  clock->tick = clock->tick + 1;
  if (!(clock->tick < clock->speed)) clock->tick = 0;
}

void seq_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return;
  engine->clock.next_order = order;
  engine->clock.next_row = 0;
  compact_state(engine)->seq_wrap_pending = false;
}

namespace {

uint32_t seq_end_count(const Engine* engine) {
  return compact_state(engine)->seq_wrap_count;
}

constexpr int32_t player_end_order = 24;  // the player `sonovar` stops when it reaches order 24

}  // namespace

const ReplayRules replay_rules_compact = {
    "compact",        seq_start,   seq_tick,      seq_end_count,        seq_jump,
    player_end_order, voice_mixed, channel_count, sizeof(CompactState), alignof(CompactState),
    compact_slot_volume_full, "XM", nullptr, nullptr};
