// The exact seek: an engine brought to any frame of its song, so that the block it then
// holds and every block after it are byte for byte those of the render from the start;
// the seek to an order and row (the frame at which the song first reaches it); and the
// front end's jump.  Works on the engine it is given, on its rendering thread; no state of
// its own (the engine's start order, block count and control change count are its input).
#pragma once

#include <cstdint>

struct Engine;
struct LevelMeter;

// Brings the started engine to `frame` (0 or more) of the render from its start (its start
// order, at its rate, with its controls as they stand): renders the block holding `frame`
// into the output buffer and returns the frame's place in it (0..block_frames - 1); the
// blocks after it follow as render_block renders them.  The blocks before it are run
// without mixing (render_block_advance): from the engine's present state when it still
// follows the render from the start and lies at or before the target, else from a fresh
// start.  The block holding `frame` is rendered with `meter` when one is given.
int32_t song_seek_frame(Engine* engine, int64_t frame, LevelMeter* meter = nullptr);

// The first frame of the render from the start at which the song reaches row `row` of
// order `order` (its row start), or -1 when it does not before its rules count its first
// end (nor within cap_frames).  The engine's play state is spent: seek or start it again.
int64_t song_find_row(Engine* engine, int32_t order, int32_t row, int64_t cap_frames);

// The front end's jump: row 0 of `order` at the next row start (the rules' jump), after
// which the engine no longer follows the render from the start.  0 for an order outside
// the song.
[[nodiscard]] int song_jump(Engine* engine, int32_t order);
