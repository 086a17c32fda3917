// The subsong walks: which orders each subsong's walk reaches, and its length, on an engine
// the walk makes for itself.  No state outside the walk's own engine and the caller's list;
// the caller's thread.
#include "engine/subsongs.h"

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/rules.h"

namespace {

// Walks the song started on `engine` to its first end, its stop order (-1: none) or the cap,
// marking every order it plays in `reached` when that is not null.  Rules may pass over the
// order asked for (an S3M's skip and end markers, which the song never stands on): the
// subsong then begins where its first tick lands, and when an earlier walk reached that
// order it is no subsong of its own (`*repeated` set, the walk ends there).
Subsong subsong_walk(Engine* engine, int64_t cap_frames, int32_t stop_order, bool* reached,
                     bool* repeated) {
  const ReplayRules* rules = engine->rules;
  const SongClock& clock = engine->clock;
  Subsong result{engine->start_order, 0, false};
  bool first_tick = true;
  while (result.frames < cap_frames) {
    rules->tick(engine);
    if (first_tick && reached != nullptr && clock.order != result.start_order &&
        clock.order >= 0 && clock.order < song_max_orders) {
      result.start_order = clock.order;
      if (reached[clock.order]) {
        *repeated = true;
        return result;
      }
    }
    first_tick = false;
    if (rules->end_count(engine) != 0 || (stop_order >= 0 && clock.order == stop_order)) {
      result.ended = true;
      break;
    }
    if (reached != nullptr && clock.order >= 0 && clock.order < song_max_orders) {
      reached[clock.order] = true;
    }
    result.frames += control_tick_frames(engine);
  }
  return result;
}

Engine* subsong_engine(const SubsongWalk* walk) {
  Engine* engine = engine_create();
  if (engine == nullptr) return nullptr;
  engine_set_rate(engine, walk->rate);
  if (!control_set_tempo_factor(engine, walk->tempo_factor)) {
    (void)control_set_tempo_factor(engine, control_unity);
  }
  return engine;
}

}  // namespace

int subsongs_find(const Song* song, const SubsongWalk* walk, SubsongList* list) {
  list->count = 0;
  Engine* engine = subsong_engine(walk);
  if (engine == nullptr) return 0;
  bool reached[song_max_orders] = {};
  int ok = 1;
  for (int32_t order = 0; order < song->song_length; ++order) {
    if (reached[order]) continue;
    // The first order no earlier walk reached begins the next subsong.
    if (!song_start_at(engine, song, walk->rules, order)) {
      ok = 0;
      list->count = 0;
      break;
    }
    reached[order] = true;
    bool repeated = false;
    const Subsong subsong = subsong_walk(engine, walk->cap_frames, -1, reached, &repeated);
    if (!repeated) list->subsongs[list->count++] = subsong;
  }
  engine_free(engine);
  return ok;
}

int subsong_measure(const Song* song, const SubsongWalk* walk, int32_t start_order,
                    Subsong* out) {
  Engine* engine = subsong_engine(walk);
  if (engine == nullptr) return 0;
  const int ok = song_start_at(engine, song, walk->rules, start_order);
  if (ok) *out = subsong_walk(engine, walk->cap_frames, walk->stop_order, nullptr, nullptr);
  engine_free(engine);
  return ok;
}
