// The sequencer clock of the compact rules: their start, tempo to tick length, the
// tick/row/order walk, the wrap count, and the position queries.  Owns the position
// snapshot (written by the renderer on the output thread, read by the main thread),
// seq_wrap_count (output thread only) and the compact rules' table.
#include "music/sequencer.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "mixer/voice.h"
#include "music/channel.h"
#include "music/rules.h"
#include "music/song.h"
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

// Defined output: the tick length is computed in the x87 extended format.  The rounding of
// its intermediate steps makes tempi 35 and 70 come out one frame shorter than the exact
// quotient (3149 and 1574 at 44100 Hz); double precision would not, and every rendered
// byte after the first tempo change depends on it.
using tick_real = long double;
static_assert(std::numeric_limits<tick_real>::digits == 64,
              "the tick length needs a 64-bit significand (x87 extended precision)");

// Ticks per second are bpm x 2 / 5 (50 at 125 BPM, a 20 ms tick).
constexpr tick_real tick_rate_numerator = 2.0L;
constexpr tick_real tick_rate_denominator = 5.0L;
constexpr tick_real ms_per_second = 1000.0L;

// A tempo below 1 has no tick length (only a damaged file can give one); such a tempo
// plays as tempo 1, the longest tick the formula knows.
constexpr int32_t tempo_min = 1;

}  // namespace

void song_set_tempo(Song* song, int32_t bpm) {
  song->bpm = bpm;
  const tick_real tempo = static_cast<tick_real>(bpm < tempo_min ? tempo_min : bpm);
  // Exactly this order of operations, each step rounded to the extended format.
  const tick_real tempo_doubled = tick_rate_numerator * tempo;
  const tick_real ticks_per_second = tempo_doubled / tick_rate_denominator;
  const tick_real ms_per_tick = ms_per_second / ticks_per_second;
  const tick_real frames_thousandths = static_cast<tick_real>(mix_rate) * ms_per_tick;
  const tick_real frames = frames_thousandths / ms_per_second;
  // A rate far beyond any device cannot overflow the 32-bit tick length.
  constexpr tick_real frames_max = static_cast<tick_real>(std::numeric_limits<int32_t>::max());
  song->frames_per_tick =
      frames >= frames_max ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(frames);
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
