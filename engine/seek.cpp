// The exact seek, the search for an order and row and the front end's jump.  A render's
// state at a frame depends on every chunk before it (a ramp cut by a chunk end keeps its
// level rounded to the voice's record), so the seek reproduces the blocks before the
// target one by one, with the same ticks and chunks, only without mixing.  Touches only the
// engine it is given, on its rendering thread.
#include "engine/seek.h"

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"

namespace {

// True while the engine's state is that of the render from its start: nothing left it and
// no control changed since then.
bool seek_follows_start(const Engine* engine) {
  return !engine->diverged && engine->control.changes == engine->control_changes_at_start;
}

}  // namespace

int32_t song_seek_frame(Engine* engine, int64_t frame, LevelMeter* meter) {
  if (frame < 0) frame = 0;
  const int64_t block_frames = engine->block_frames;
  const int64_t target_block = frame / block_frames;
  // The block rendered last is blocks_done - 1: going on reaches the target when it lies
  // ahead of it.
  if (!(seek_follows_start(engine) && engine->blocks_done <= target_block)) {
    // The same song, rules, start order and rate: the start cannot be refused now.
    (void)song_start_at(engine, engine->song, engine->rules, engine->start_order);
  }
  while (engine->blocks_done < target_block) render_block_advance(engine);
  render_block(engine, meter);
  return static_cast<int32_t>(frame - target_block * block_frames);
}

int64_t song_find_row(Engine* engine, int32_t order, int32_t row, int64_t cap_frames) {
  if (!song_start_at(engine, engine->song, engine->rules, engine->start_order)) return -1;
  const ReplayRules* rules = engine->rules;
  const SongClock& clock = engine->clock;
  // The ticks run here without their frames: the state follows no render any more.
  engine->diverged = true;
  int64_t frames = 0;
  while (frames <= cap_frames) {
    const bool row_start = clock.tick == 0;
    rules->tick(engine);
    if (rules->end_count(engine) != 0) return -1;
    if (row_start && clock.order == order && clock.row == row) return frames;
    frames += control_tick_frames(engine);
  }
  return -1;
}

int song_jump(Engine* engine, int32_t order) {
  if (order < 0 || order >= engine->song->song_length) return 0;
  engine->rules->jump(engine, order);
  engine->diverged = true;
  return 1;
}
