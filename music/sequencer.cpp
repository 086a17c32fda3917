// The sequencer clock of the compact rules: their start, tempo to tick length, the
// tick/row/order walk, the wrap count, and the position queries.  Owns the position
// snapshot (written by the renderer on the output thread, read by the main thread),
// seq_wrap_count (output thread only) and the compact rules' table.
#include "music/sequencer.h"

#include <cassert>
#include <cstring>

#include "mixer/voice.h"
#include "music/channel.h"
#include "music/rules.h"
#include "music/song.h"
#include "music/tick_length.h"
#include "sound/rates.h"

// The snapshot is three (with the wrap count four) independent values, each stored and
// loaded whole; no ordering between them is needed, so relaxed atomics suffice.  They
// must never fall back to a lock: the renderer may not lock.
std::atomic<uint8_t> reported_order{0};
std::atomic<uint8_t> reported_row{0};
std::atomic<uint32_t> reported_time_ms{0};
std::atomic<uint32_t> reported_ends{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "8-bit snapshot values are lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "32-bit snapshot values are lock-free");

uint32_t seq_wrap_count = 0;

namespace {

// Set when a row start has pointed the pending order back at the restart position; the
// next row start that applies the pending order counts one wrap.  Output thread only.
bool seq_wrap_pending = false;

}  // namespace

void song_set_tempo(Song* song, int32_t bpm) {
  song->bpm = bpm;
  // Defined output: the x87 extended format's rounding of the intermediate steps, in
  // integers on every platform (music/tick_length.h); every rendered byte after the first
  // tempo change depends on it.
  song->frames_per_tick = tick_length_frames(mix_rate, bpm);
}

void seq_reset_snapshot() {
  reported_order.store(0, std::memory_order_relaxed);
  reported_row.store(0, std::memory_order_relaxed);
  reported_time_ms.store(0, std::memory_order_relaxed);
  reported_ends.store(0, std::memory_order_relaxed);
}

int seq_start(Song* song) {
  // More channels than there are channel records cannot be played (the loader refuses
  // them; this keeps a song built any other way from writing past the array).
  if (song->num_channels < 0 || song->num_channels > channel_count) return 0;
  // The player plays what its own loader reads: a damaged file, or another reading of
  // one, it refuses.
  if (!song_reads_whole(song, SONG_READING_PLAYER)) return 0;
  song->global_volume = song->default_global_volume;
  song->next_order = -1;
  song->next_row = -1;
  song->speed = song->default_speed;
  song_set_tempo(song, song->default_bpm);
  const int used = song->num_channels;
  std::memset(channels, 0, sizeof(Channel) * static_cast<size_t>(used));
  for (int i = 0; i < used; ++i) channels[i].voice = &voice_pool[i];
  seq_wrap_count = 0;
  seq_wrap_pending = false;
  return 1;
}

void seq_tick(Song* song) {
  if (song->tick != 0) {
    seq_process_effects(song);
  } else {
    // A row starts: move to the pending position (used once), then process the row.
    const bool wrapping = seq_wrap_pending;
    seq_wrap_pending = false;
    if (song->next_order >= 0) {
      song->order = song->next_order;
      if (wrapping) ++seq_wrap_count;
    }
    if (song->next_row >= 0) song->row = song->next_row;
    seq_process_row(song);

    song->next_row = song->row + 1;
    assert(song->order >= 0 && song->order < song_max_orders);
    const Pattern* pattern = &song->patterns[song->order_table[song->order]];
    if (!(song->row + 1 < pattern->rows)) {
      int32_t next_order = song->order + 1;
      if (!(next_order < song->song_length)) {
        // The loader keeps the restart position inside the song; a hand-built song that
        // does not still returns to an order that exists.
        const bool restart_valid =
            song->restart_position >= 0 && song->restart_position < song->song_length;
        next_order = restart_valid ? song->restart_position : 0;
        seq_wrap_pending = true;
      }
      song->next_order = next_order;
      song->next_row = 0;
    }
  }
  // A speed of 0 or below wraps the tick at once: every tick is a row tick, as at speed 1.
  song->tick = song->tick + 1;
  if (!(song->tick < song->speed)) song->tick = 0;
}

void seq_jump(Song* song, int32_t order) {
  if (order < 0 || order >= song->song_length) return;
  song->next_order = order;
  song->next_row = 0;
  seq_wrap_pending = false;
}

int song_get_order(const Song*) {
  return reported_order.load(std::memory_order_relaxed);
}

int song_get_row(const Song*) {
  return reported_row.load(std::memory_order_relaxed);
}

uint32_t song_get_time(const Song*) {
  return reported_time_ms.load(std::memory_order_relaxed);
}

uint32_t song_get_ends(const Song*) {
  return reported_ends.load(std::memory_order_relaxed);
}

namespace {
uint32_t seq_end_count(const Song*) {
  return seq_wrap_count;
}
}  // namespace

namespace {
constexpr int32_t player_end_order = 24;  // the player `sonovar` stops when it reaches order 24
}  // namespace

const ReplayRules replay_rules_compact = {"compact", seq_start,  seq_tick,
                                          seq_end_count, seq_jump, player_end_order};
