// Subsongs and lengths measured without starting a song: each subsong begins at the first
// order the walks of the earlier ones did not reach (the first at order 0) and lasts until
// its rules count its first end.  The walks run tick by tick, without mixing, on an engine
// of their own that the caller's thread makes and releases: a playing engine is never
// touched, and nothing here starts a thread.
#pragma once

#include <cstdint>

#include "music/song.h"

struct ReplayRules;

struct Subsong {
  int32_t start_order;  // its first order
  int64_t frames;       // its length: the frames before the tick of its first end
  bool ended;           // false: no end (nor stop order) within the walk's cap
};

struct SubsongList {
  int32_t count;  // 1..song_max_orders (0 only when the walk could not run)
  Subsong subsongs[song_max_orders];
};

// What a walk plays by: the rules, the rate, the tempo factor (65536 is 1), the most frames
// one subsong's walk covers and an order whose first tick ends it as an end of the song
// does (-1: none; a render's stop order).
struct SubsongWalk {
  const ReplayRules* rules;
  int32_t rate;
  uint32_t tempo_factor;
  int64_t cap_frames;
  int32_t stop_order = -1;
};

// Every subsong of `song` under `walk` (whose stop order is not used: a subsong's walk
// goes on to its end).  1 on success; 0 when memory ran out or the rules
// refuse the song (the list is then empty).  The caller's thread; allocates an engine.
[[nodiscard]] int subsongs_find(const Song* song, const SubsongWalk* walk, SubsongList* list);

// The length of the song played from `start_order` under `walk`, on an engine of its own.
// 1 on success, 0 as for subsongs_find.
[[nodiscard]] int subsong_measure(const Song* song, const SubsongWalk* walk, int32_t start_order,
                                  Subsong* out);
