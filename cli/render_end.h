// Where a render ends, one definition for sonovar-render, the library's sv_length and
// sv_ended, and through them sonovar-play and the page: the song is rendered in blocks of
// 2048 frames, and the render stops after the first block at whose end the song stands at
// the stop order (the rules' own, 24 under the compact rules where the player stops, or
// the one asked for) or has ended more than `loops` times by its rules.  No state.
#pragma once

#include <cmath>
#include <cstdint>

constexpr int32_t render_block_frames = 2048;  // the engine's block, at every rate
constexpr int64_t render_loops_forever = -1;   // no end of the song stops the render

// The order that stops a render by rules whose own stop order is `rules_stop_order` (-1:
// none): theirs, unless no end is to stop it.
constexpr int32_t render_stop_order(int32_t rules_stop_order, int64_t loops) {
  return loops == render_loops_forever ? -1 : rules_stop_order;
}

// Whether the render stops after a block whose end shows `order` and `ends`.
constexpr bool render_end_reached(int32_t order, uint32_t ends, int32_t stop_order, int64_t loops) {
  return (stop_order >= 0 && order == stop_order) ||
         (loops >= 0 && static_cast<int64_t>(ends) > loops);
}

// The frames of a render (loops 0) whose song reaches its stop order, or ends, at the tick
// that runs before frame `tick_frame` (what song_measure_length counts): the block holding
// that frame is the last one.  A stop order left again within that same block (a jump on
// a row of one tick) goes unseen at the block's end, and the render goes on past it.
constexpr int64_t render_frames_to_tick(int64_t tick_frame) {
  return (tick_frame / render_block_frames + 1) * render_block_frames;
}

// --seconds S at `rate` Hz as whole blocks, rounded up.
inline int64_t render_blocks_for_seconds(double seconds, int32_t rate) {
  return static_cast<int64_t>(std::ceil(seconds * rate / render_block_frames));
}
