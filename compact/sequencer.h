// The compact rules' sequencer: their start, the tick/row/order walk with its wrap count,
// row and effect processing, and their jump.  Runs on the engine's rendering thread, inside
// the block renderer's ticks (the start before rendering).
#pragma once

#include <cstdint>

struct Engine;
struct Channel;

// The compact rules' start: global volume, speed and tempo from the song's defaults, no
// pending position, the first num_channels channels cleared and bound to voices 0..,
// the wrap count zeroed.  1, or 0 for a song with more channels than channel records.
[[nodiscard]] int seq_start(Engine* engine);

// Runs one tick: a row start on tick 0, effect processing otherwise.
void seq_tick(Engine* engine);

// Tick 0 of a row: every channel's cell.
void seq_process_row(Engine* engine);

// The ticks between rows.
void seq_process_effects(Engine* engine);

// The volume column's tick-0 part for one channel (volume byte non-zero).
void volume_column_row(Channel* channel, uint8_t volume);

// The compact rules' jump: row 0 of `order` at the next row start (an order outside the
// song is ignored); a wrap the pending position stood for is no longer counted.
void seq_jump(Engine* engine, int32_t order);
