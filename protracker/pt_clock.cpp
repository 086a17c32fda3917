// The protracker rules' clock: their start (the dialect of the song's tracker, the gain, the
// channels' pans), the tick (a row's first tick, the repeats of a delayed row, the ticks
// between rows), ProTracker's position registers walked from row to row and order to order
// with breaks, jumps, loops and delays, the song's end, the rules' state record in the
// engine and the rules' table.  The engine's rendering thread.
//
// ProTracker moves its position on a row's first tick, after the channels read the row: the
// row advances; a requested pattern delay starts (the row plays again); a loop (E6x) goes to
// its row; past row 63 the next order is taken; a break or a jump (Dxx, Bxx) takes the next
// order, at the break row.  Because the jump follows the delay's bookkeeping, a delayed row
// with a break resumes one row after the break's target, as ProTracker plays it.  The song
// ends at the first row start whose (order, row) was started before while no loop runs (F00,
// which stops ProTracker, is a speed of 0 that changes nothing, as the reference reading
// plays it); the record is cleared at each end, so a renderer playing on counts one end per
// pass.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/row_cells.h"
#include "engine/rules.h"
#include "music/song.h"
#include "protracker/pt_channel.h"

PtState* pt_state(Engine* engine) {
  return static_cast<PtState*>(engine->rules_state);
}

const PtState* pt_state(const Engine* engine) {
  return static_cast<const PtState*>(engine->rules_state);
}

namespace {

constexpr int32_t order_mask = pt_orders - 1;  // the order wraps at 128
constexpr uint8_t global_volume_full = 64;
constexpr int32_t pan_left = 64;    // the Amiga's left and right channels, as the reference
constexpr int32_t pan_right = 192;  // reading at full width places them (of 256)
// B-3 and C-1: ProTracker's slides stop there (quarter periods).
constexpr int32_t amiga_period_least = 113 * pt_quarters;
constexpr int32_t amiga_period_most = 856 * pt_quarters;
// The PC trackers' slides run over their wider octaves: B-7 to C-0 of the song model.
constexpr int32_t wide_period_least = 28 * pt_quarters;
constexpr int32_t wide_period_most = 6848 * pt_quarters;
// The slot volume of volume 64 hard to one side with one or two channels: the sample's full
// scale (mixer volume 255 in 1/64 units).  The reference reading lowers the mix as the
// channels grow, to half at four and a quarter from eight on.
constexpr int32_t slot_units_full = 255 << pt_slot_volume_shift;
constexpr int32_t gain_channels_least = 2;
constexpr int32_t gain_channels_most = 8;
const NoteCell empty_cell = {0, 0, 0, 0, 0};

PtDialect pt_dialect_of(const Song* song) {
  const uint8_t dialect =
      song->mod != nullptr ? song->mod->dialect : static_cast<uint8_t>(mod_dialect_pc);
  PtDialect d{};
  d.pan_to_0x80 = song->mod != nullptr && song->mod->pan_to_0x80 != 0;
  if (dialect == mod_dialect_pc) {
    d.sample_swap = false;
    d.offset_twice = false;
    d.pan_effects = true;
    d.pan_8xx = true;
    d.tempo_effects = true;
    d.tempo_next_tick = false;
    d.amiga_limits = false;
    d.period_least = wide_period_least;
    d.period_most = wide_period_most;
    return d;
  }
  d.sample_swap = true;
  d.offset_twice = true;
  // ProTracker ignores 8xx and E8x; the reference reading pans by them in any MOD, but for
  // 8xx in a file whose every 8xx is 800.
  d.pan_effects = true;
  d.pan_8xx = song->mod == nullptr || song->mod->pans_all_zero == 0;
  d.tempo_effects = dialect != mod_dialect_soundtracker;
  d.tempo_next_tick = true;
  d.amiga_limits = true;
  d.period_least = amiga_period_least;
  d.period_most = amiga_period_most;
  return d;
}

// A loop runs while a channel's count is not spent, also through the orders a break inside
// it visits (the reference reading ends the song there no sooner).
bool loop_running(const PtState* state, int32_t count) {
  for (int32_t c = 0; c < count; ++c) {
    if (state->channels[c].loop_count != 0) return true;
  }
  return false;
}

void clear_visits(PtState* state) {
  std::memset(state->visited, 0, sizeof(state->visited));
}

// Records the row start; counts an end when it was started before outside a loop.
void visit_row(Engine* engine, int32_t count) {
  PtState* state = pt_state(engine);
  const int32_t order = engine->clock.order;
  const int32_t row = engine->clock.row;
  if (order < 0 || order >= pt_orders || row < 0 || row >= pt_rows) return;
  if (loop_running(state, count)) return;
  const uint64_t bit = uint64_t{1} << row;
  if (state->visited[order] & bit) {
    ++state->clock.ends;
    clear_visits(state);
  }
  state->visited[order] |= bit;
}

// The next order after the current one: past the song's length the restart order (0 for
// ProTracker, which ignores the restart byte).
void next_position(const Song* song, PtClock* pt) {
  pt->pattern_position = pt->break_position;
  pt->break_position = 0;
  pt->jump_flag = 0;
  pt->song_position = (pt->jump_order >= 0 ? pt->jump_order : pt->song_position + 1) & order_mask;
  pt->jump_order = -1;
  if (pt->song_position >= song->song_length) {
    const bool restart_valid =
        song->restart_position >= 0 && song->restart_position < song->song_length;
    pt->song_position = restart_valid ? song->restart_position : 0;
  }
}

// The bookkeeping after a row's first tick (and each repeat's): where the next row lies.
void advance_position(const Song* song, PtClock* pt) {
  ++pt->pattern_position;
  if (pt->delay_time != 0) {
    pt->delay_left = pt->delay_time;
    pt->delay_time = 0;
  }
  if (pt->delay_left != 0 && --pt->delay_left != 0) --pt->pattern_position;  // plays again
  if (pt->loop_flag) {
    // The loop first: the row's break or jump waits for the loop's last pass.
    pt->loop_flag = 0;
    pt->pattern_position = pt->loop_position;
    pt->jump_flag = 0;
    pt->jump_order = -1;
    pt->break_position = 0;
  }
  if (pt->pattern_position >= pt_rows) next_position(song, pt);
  if (pt->jump_flag) next_position(song, pt);
}

void start_channels(Engine* engine, PtState* state) {
  std::memset(state->channels, 0, sizeof(state->channels));
  // A voice still sounding from a song played before on this engine may read a view: none
  // goes on through the start that clears them.
  for (int i = 0; i < voice_mixed; ++i) engine->voice_pool[i].sample = nullptr;
  std::memset(state->views, 0, sizeof(state->views));
  for (int i = 0; i < pt_channel_count; ++i) {
    PtChannel* channel = &state->channels[i];
    channel->voice = &engine->voice_pool[i];
    channel->index = i;
    channel->sample = nullptr;  // no sample named yet (a note plays nothing)
    // Left, right, right, left, and again every four channels.
    const int place = i % 4;
    channel->pan = place == 0 || place == 3 ? pan_left : pan_right;
  }
}

int pt_start(Engine* engine) {
  const Song* song = engine->song;
  if (song->num_channels < 1 || song->num_channels > pt_channel_count) return 0;
  PtState* state = pt_state(engine);
  state->dialect = pt_dialect_of(song);
  int32_t width = song->num_channels;
  if (width < gain_channels_least) width = gain_channels_least;
  if (width > gain_channels_most) width = gain_channels_most;
  state->gain_units = slot_units_full * gain_channels_least / width;
  start_channels(engine, state);
  std::memset(&state->clock, 0, sizeof(state->clock));
  state->clock.user_jump_order = -1;
  state->clock.jump_order = -1;
  clear_visits(state);
  SongClock* clock = &engine->clock;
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

// A row's first tick: the front end's jump, then the row (or a repeat of the delayed one)
// and the bookkeeping of the position.
void pt_row_tick(Engine* engine, int32_t count) {
  SongClock* clock = &engine->clock;
  PtState* state = pt_state(engine);
  PtClock* pt = &state->clock;
  if (pt->user_jump_order >= 0) {
    // The front end's jump: a fresh start of the record, not an end.
    pt->song_position = pt->user_jump_order;
    pt->pattern_position = 0;
    pt->user_jump_order = -1;
    pt->delay_left = 0;
    pt->delay_time = 0;
    pt->jump_flag = 0;
    pt->jump_order = -1;
    pt->loop_flag = 0;
    pt->break_position = 0;
    clear_visits(state);
  }
  if (pt->delay_left == 0) {
    clock->order = pt->song_position;
    clock->row = pt->pattern_position;
    visit_row(engine, count);
    const NoteCell* cells = seq_row_cells(engine);
    for (int32_t c = 0; c < count; ++c) {
      pt_row_channel(engine, &state->channels[c], cells != nullptr ? &cells[c] : &empty_cell);
    }
  } else {
    // A repeat of a delayed row reads no cell; every effect acts on its first tick.
    for (int32_t c = 0; c < count; ++c) pt_effects_channel(engine, &state->channels[c]);
  }
  advance_position(engine->song, pt);
}

void pt_tick(Engine* engine) {
  SongClock* clock = &engine->clock;
  PtState* state = pt_state(engine);
  PtClock* pt = &state->clock;
  const int32_t count = seq_row_channels(engine);
  // A tempo set on the last tick is heard from this one.
  if (pt->pending_bpm != 0) {
    song_set_tempo(engine, pt->pending_bpm);
    pt->pending_bpm = 0;
  }
  if (clock->tick == 0) {
    pt_row_tick(engine, count);
  } else {
    for (int32_t c = 0; c < count; ++c) pt_effects_channel(engine, &state->channels[c]);
  }
  for (int32_t c = 0; c < count; ++c) pt_update_voice(engine, &state->channels[c]);
  // A speed of 0 (only a damaged file gives one) plays as speed 1.
  const int32_t speed = clock->speed < 1 ? 1 : clock->speed;
  clock->tick = clock->tick + 1 >= speed ? 0 : clock->tick + 1;
}

uint32_t pt_end_count(const Engine* engine) {
  return pt_state(engine)->clock.ends;
}

void pt_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return;
  pt_state(engine)->clock.user_jump_order = order;
}

constexpr int32_t no_stop_order = -1;  // the song's end alone stops a render

}  // namespace

// The level meter's full scale: a four-channel file's note at volume 64, hard to one side
// (the slot volume in 1/255 of the sample's values; fewer channels play louder, more softer).
constexpr int32_t meter_channels = 4;
constexpr int32_t slot_volume_full_four =
    (slot_units_full * gain_channels_least / meter_channels) >> pt_slot_volume_shift;

// clang-format off
const ReplayRules replay_rules_protracker = {
    "protracker",          pt_start,        pt_tick,          pt_end_count,    pt_jump,
    no_stop_order,         voice_mixed,     pt_channel_count, sizeof(PtState), alignof(PtState),
    slot_volume_full_four, mod_format_name, mod_format_name, nullptr};
// clang-format on
