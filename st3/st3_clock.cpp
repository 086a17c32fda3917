// The st3 rules' clock: their start, the tick (a row's first tick, SEx's repeats of it,
// the ticks between), the walk from row to row and order to order with breaks, jumps,
// loops and skip markers, the song's end, the rules' state record in the engine and the
// rules' table.  The engine's rendering thread.
//
// Scream Tracker 3 decides where the next row lies at the end of a row: SBx goes back
// within the pattern, Bxx and Cxx leave it (the order from B, the row from C), and the
// end of the pattern goes on to the next order, past "+++" markers, back to the first
// after the last.  Each pattern entered starts its loops at row 0.  The song ends at the
// first row start whose (order, row) was started before while no loop runs; the record is
// cleared at each end, so a renderer playing on counts one end per pass.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/row_cells.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "st3/st3_state.h"

St3State* st3_state(Engine* engine) {
  return static_cast<St3State*>(engine->rules_state);
}

const St3State* st3_state(const Engine* engine) {
  return static_cast<const St3State*>(engine->rules_state);
}

const S3mInfo* st3_info(const Engine* engine) {
  return engine->song->s3m;
}

namespace {

constexpr int32_t rows_per_pattern = 64;
constexpr uint8_t order_skip = 254;  // "+++"
constexpr uint8_t order_end = 255;   // "---": the song ends
constexpr uint32_t random_seed = 0x53334D21;
// A tick lasts 2.5 / tempo seconds: rate x 5 / (2 x tempo) frames.
constexpr int64_t tick_numerator = 5;
constexpr int64_t tick_divisor = 2;

const NoteCell empty_cell = {0, 0, 0, 0, 0};

bool loop_running(const Engine* engine) {
  return st3_state(engine)->clock.loop_count != 0;
}

// Records the row start; counts an end when it was started before outside a loop.
void visit_row(Engine* engine) {
  St3State* state = st3_state(engine);
  const int32_t order = engine->clock.order;
  const int32_t row = engine->clock.row;
  if (order < 0 || order >= song_max_orders || row < 0 || row >= st3_rows_recorded) return;
  if (loop_running(engine)) return;
  const uint64_t bit = uint64_t{1} << row;
  if (state->visited[order] & bit) {
    ++state->clock.ends;
    std::memset(state->visited, 0, sizeof(state->visited));
  }
  state->visited[order] |= bit;
}

// The order a pattern change lands on from `order`: past skip markers, the first order
// after the last, an end marker or a jump past the last; -1 when the song holds no pattern.
int32_t playable_order(const Song* song, int32_t order) {
  if (order < 0 || order >= song->song_length) order = 0;
  bool restarted = false;
  for (int32_t step = 0; step <= 2 * song->song_length; ++step) {
    const uint8_t entry = song->order_table[order];
    if (entry == order_end && !restarted) {
      // The song ends: it starts again from its first order (once; an end marker met on
      // the way from there is passed over, so that a song beginning with one still plays).
      order = 0;
      restarted = true;
    } else if (entry == order_skip || entry == order_end) {
      order = order + 1 >= song->song_length ? 0 : order + 1;
    } else {
      return order;
    }
  }
  return -1;
}

// The end of a row: where the next row start goes.
void next_position(Engine* engine) {
  const Song* song = engine->song;
  SongClock* clock = &engine->clock;
  St3State* state = st3_state(engine);
  St3Clock* st3 = &state->clock;
  int32_t row = clock->row + 1;
  int32_t order = clock->order;
  bool new_pattern = false;
  if (st3->loop_target >= 0) {
    row = st3->loop_target;
  } else if (st3->jump_order >= 0 || st3->break_row >= 0) {
    order = st3->jump_order >= 0 ? st3->jump_order : order + 1;
    row = st3->break_row >= 0 ? st3->break_row : 0;
    new_pattern = true;
  } else if (row >= rows_per_pattern) {
    order = order + 1;
    row = 0;
    new_pattern = true;
  }
  if (new_pattern) {
    const int32_t landed = playable_order(song, order);
    order = landed < 0 ? 0 : landed;
    if (row >= rows_per_pattern) row = 0;
    // Entering a pattern starts its loops at row 0.
    st3->loop_row = 0;
  }
  clock->next_row = row;
  clock->next_order = order;
}

// The first SEx of the row in Scream Tracker 3's channel order sets the row's repeats.
int32_t row_delay(const St3State* state, int32_t count) {
  for (int8_t column : state->delay_order) {
    if (column < 0 || column >= count) continue;
    const St3Channel& channel = state->channels[column];
    // SE0 is no delay, and leaves the choice to the channels after it.
    if (channel.effect == s3m_fx_special && (channel.param >> 4) == s3m_sx_pattern_delay &&
        (channel.param & 0x0F) != 0) {
      return channel.param & 0x0F;
    }
  }
  return 0;
}

// The ticks every S6x of the row adds to it, together.
int32_t row_extra_ticks(const St3State* state, int32_t count) {
  int32_t ticks = 0;
  for (int32_t c = 0; c < count; ++c) {
    const St3Channel& channel = state->channels[c];
    if (channel.effect == s3m_fx_special && (channel.param >> 4) == s3m_sx_fine_delay) {
      ticks += channel.param & 0x0F;
    }
  }
  return ticks;
}

// The frames of the tick just run: 2.5 / tempo seconds, the fraction of a frame dropped,
// every tick alike, as libopenmpt's reading of Scream Tracker 3 times its rows.
void tick_length(Engine* engine) {
  SongClock* clock = &engine->clock;
  const int64_t tempo = clock->bpm < 1 ? 1 : clock->bpm;
  const int64_t divisor = tick_divisor * tempo;
  const int64_t frames = int64_t{engine->mix_rate} * tick_numerator / divisor;
  clock->frames_per_tick = static_cast<int32_t>(frames);
}

int st3_start(Engine* engine) {
  const Song* song = engine->song;
  const S3mInfo* info = song->s3m;
  if (info == nullptr || song->num_channels < 1 || song->num_channels > st3_channel_count) return 0;
  SongClock* clock = &engine->clock;
  St3State* state = st3_state(engine);
  std::memset(state->channels, 0, sizeof(state->channels));
  for (int i = 0; i < st3_channel_count; ++i) {
    St3Channel* channel = &state->channels[i];
    const uint8_t setting = info->channel_settings[i];
    channel->voice = &engine->voice_pool[i];
    channel->column = i;
    channel->setting = setting;
    channel->adlib = s3m_channel_is_adlib(setting);
    channel->muted = setting == s3m_channel_unused || (setting & s3m_channel_disabled) != 0;
    channel->sample = &empty_sample;
    channel->pan = info->channel_pans[i];
    channel->random = random_seed + static_cast<uint32_t>(i);
  }
  // Left channels first, then right ones, then the rest.
  int n = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (int c = 0; c < st3_channel_count; ++c) {
      const uint8_t setting = info->channel_settings[c];
      const uint8_t kind = setting & s3m_channel_kind_mask;
      const int group = setting == s3m_channel_unused       ? 2
                        : kind < s3m_channel_right_first    ? 0
                        : kind < s3m_channel_adlib_first    ? 1
                                                            : 2;
      if (group == pass) state->delay_order[n++] = static_cast<int8_t>(c);
    }
  }
  std::memset(&state->clock, 0, sizeof(state->clock));
  state->clock.break_row = -1;
  state->clock.jump_order = -1;
  state->clock.loop_target = -1;
  state->clock.user_jump_order = -1;
  std::memset(state->visited, 0, sizeof(state->visited));
  clock->global_volume = info->global_volume;
  clock->speed = song->default_speed;
  song_set_tempo(engine, song->default_bpm);
  clock->tick = 0;
  clock->row = 0;
  const int32_t first = playable_order(song, 0);
  clock->order = first < 0 ? 0 : first;
  clock->next_row = -1;
  clock->next_order = -1;
  st3_adlib_start(engine);
  return 1;
}

void st3_tick(Engine* engine) {
  SongClock* clock = &engine->clock;
  St3State* state = st3_state(engine);
  St3Clock* st3 = &state->clock;
  const int32_t count = seq_row_channels(engine);
  const int32_t speed_now = clock->speed < 1 ? 1 : clock->speed;
  if (st3->row_ticks == 0) {
    if (st3->user_jump_order >= 0) {
      // The front end's jump: a fresh start of the record, not an end.
      clock->next_order = st3->user_jump_order;
      clock->next_row = 0;
      st3->user_jump_order = -1;
      std::memset(state->visited, 0, sizeof(state->visited));
    }
    if (clock->next_order >= 0) clock->order = clock->next_order;
    if (clock->next_row >= 0) clock->row = clock->next_row;
    clock->next_order = -1;
    clock->next_row = -1;
    st3->break_row = -1;
    st3->jump_order = -1;
    st3->loop_target = -1;
    visit_row(engine);
    const NoteCell* cells = seq_row_cells(engine);
    for (int32_t c = 0; c < count; ++c) {
      // A disabled or unused channel plays nothing, its effects included.
      St3Channel* channel = &state->channels[c];
      const bool heard = cells != nullptr && !channel->muted;
      st3_row_channel(engine, channel, heard ? &cells[c] : &empty_cell);
    }
    st3->delay_rows = row_delay(state, count);
    st3->extra_ticks = row_extra_ticks(state, count);
  } else {
    // Each repeat of the row lasts its speed and S6x's ticks.
    const int32_t tick = st3->row_ticks % (speed_now + st3->extra_ticks);
    for (int32_t c = 0; c < count; ++c) {
      if (tick == 0) {
        st3_effect_first_tick(engine, &state->channels[c], true);
      } else {
        st3_effect_tick(engine, &state->channels[c], tick);
      }
    }
  }
  for (int32_t c = 0; c < count; ++c) st3_update_voice(engine, &state->channels[c]);
  // The row's length is read after its tick: an Axx on the row counts for it.
  const int32_t speed = clock->speed < 1 ? 1 : clock->speed;
  st3->row_ticks = st3->row_ticks + 1;
  if (st3->row_ticks >= (speed + st3->extra_ticks) * (1 + st3->delay_rows)) {
    next_position(engine);
    st3->row_ticks = 0;
  }
  clock->tick = st3->row_ticks % speed;
  tick_length(engine);
}

uint32_t st3_end_count(const Engine* engine) {
  return st3_state(engine)->clock.ends;
}

void st3_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return;
  const int32_t landed = playable_order(engine->song, order);
  if (landed >= 0) st3_state(engine)->clock.user_jump_order = landed;
}

void st3_mix(Engine* engine, float* start, int32_t frames) {
  st3_adlib_mix(engine, start, frames);
}

constexpr int32_t no_stop_order = -1;  // the song's end alone stops a render

}  // namespace

// The level meter's full scale: the slot volume of a note at full volume hard to one side
// in a stereo song at the usual master volume, 48 (twice it; st3_voice.cpp).
constexpr int32_t st3_slot_volume_full = 96;

const ReplayRules replay_rules_st3 = {
    "st3",         st3_start,   st3_tick,          st3_end_count,    st3_jump,
    no_stop_order, voice_mixed, st3_channel_count, sizeof(St3State), alignof(St3State),
    st3_slot_volume_full, s3m_format_name, s3m_format_name, st3_mix};
