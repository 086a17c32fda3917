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
    // FastTracker 2 keeps the loop's row as the next pattern's start; ModPlug Tracker not.
    if (ft2_state(engine)->variant.pattern_loop == Ft2PatternLoop::modplug) ft2->break_row = 0;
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
    // ModPlug's loops: a new pattern starts them afresh.
    for (Ft2Channel& channel : ft2_state(engine)->ft2_channels) channel.loop_done_at = 0;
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

// The voice channel `c` drives first (ft2_channel.h).
int32_t channel_voice(int32_t c) {
  return c < ft2_channels_ft2 ? c : c + ft2_channels_ft2;
}

int ft2_start(Engine* engine) {
  // FastTracker 2 finds each pattern's cells after the header length the file states and
  // the next pattern after the stated packed size (case 7): the rules play that reading of
  // the file, which the loader keeps beside its own where the two differ, and refuse a
  // song loaded without it.
  const Song* song = song_reading(engine->song, SONG_READING_STATED);
  if (song == nullptr) return 0;
  engine->song = song;
  if (song->num_channels < 0 || song->num_channels > engine->rules->channel_limit) return 0;
  SongClock* clock = &engine->clock;
  Ft2State* state = ft2_state(engine);
  Ft2Clock* ft2 = &state->ft2_clock;
  // The variant of the row started (engine->rules), for the tracker it names.
  state->variant = ft2_variant_make(engine->rules, song);
  std::memset(state->ft2_channels, 0, sizeof(state->ft2_channels));
  for (int i = 0; i < ft2_channel_count; ++i) {
    state->ft2_channels[i].variant = &state->variant;
    state->ft2_channels[i].voice = &engine->voice_pool[channel_voice(i)];
    state->ft2_channels[i].instrument = &empty_instrument;
    state->ft2_channels[i].sample = &empty_sample;
    state->ft2_channels[i].sustain_active = 1;
    state->ft2_channels[i].out_pan = 128;
    state->ft2_channels[i].old_pan = 128;
    state->ft2_channels[i].final_pan = 128;
    state->ft2_channels[i].fadeout = 32768;
    state->ft2_channels[i].global_heard = state->variant.global_volume;
    state->ft2_channels[i].global_before = state->variant.global_volume;
  }
  std::memset(ft2, 0, sizeof(*ft2));
  ft2->user_jump_order = -1;
  ft2->repeat_row = -1;
  std::memset(state->visited, 0, sizeof(state->visited));
  // Full, or what the file stores for the variant (an OpenMPT song's starting global volume).
  clock->global_volume = state->variant.global_volume;
  clock->speed = song->default_speed;
  song_set_tempo(engine, song->default_bpm);
  clock->tick = 0;
  clock->row = 0;
  clock->order = 0;
  clock->next_row = -1;
  clock->next_order = -1;
  return 1;
}

// Under OpenMPT's alternative and modern tempo modes, the tick's length from the speed and
// tempo the tick leaves (classic: song_set_tempo has set it), the fraction of a frame carried
// to the next tick.
constexpr int64_t seconds_per_minute = 60;
void tempo_tick_length(Engine* engine) {
  Ft2State* state = ft2_state(engine);
  const Ft2Variant& variant = state->variant;
  if (variant.tempo == Ft2Tempo::classic) return;
  SongClock* clock = &engine->clock;
  const int64_t tempo = clock->bpm < 1 ? 1 : clock->bpm;
  const int64_t speed = clock->speed < 1 ? 1 : clock->speed;
  int64_t numerator = engine->mix_rate;
  int64_t divisor = tempo;
  if (variant.tempo == Ft2Tempo::modern) {
    numerator *= seconds_per_minute;
    divisor *= speed * variant.rows_per_beat;
  }
  int64_t* remainder = &state->ft2_clock.tick_remainder;
  if (*remainder >= divisor) *remainder %= divisor;  // the speed or tempo changed
  const int64_t total = numerator + *remainder;
  int64_t frames = total / divisor;
  *remainder = total % divisor;
  if (frames < 1) frames = 1;
  if (frames > INT32_MAX) frames = INT32_MAX;
  clock->frames_per_tick = static_cast<int32_t>(frames);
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
  tempo_tick_length(engine);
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

// FastTracker 2's rules and their variants (ft2/ft2_variant.h): one clock, one tick, the
// variant chosen by the row at the start.
const ReplayRules replay_rules_ft2 = {
    "ft2",         ft2_start,      ft2_tick,         ft2_end_count,    ft2_jump,
    no_stop_order, ft2_voices_ft2, ft2_channels_ft2, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM MOD", "XM", nullptr};
// FastTracker 2's own rules on more channels than it plays, for a file that carries its name
// and layout but more than 32 channels (R12: no FastTracker 2 saved it; libopenmpt plays it by
// FastTracker 2's rules all the same).  The variants play XM files alone, and are no format's
// own: the ft2 row's choice names them (replay_rules_xm).
const ReplayRules replay_rules_ft2_wide = {
    "ft2-wide",    ft2_start,       ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order, ft2_voices_wide, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM", nullptr, nullptr};
const ReplayRules replay_rules_milkytracker = {
    "milkytracker", ft2_start,       ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order,  ft2_voices_wide, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM", nullptr, nullptr};
const ReplayRules replay_rules_generic = {
    "generic",     ft2_start,       ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order, ft2_voices_wide, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM", nullptr, nullptr};
const ReplayRules replay_rules_modplug = {
    "modplug",     ft2_start,       ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order, ft2_voices_wide, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_modplug), "XM", nullptr, nullptr};
const ReplayRules replay_rules_openmpt = {
    "openmpt",     ft2_start,       ft2_tick,          ft2_end_count,    ft2_jump,
    no_stop_order, ft2_voices_wide, ft2_channel_count, sizeof(Ft2State), alignof(Ft2State),
    static_cast<int32_t>(ft2_slot_volume_full), "XM", nullptr, nullptr};
