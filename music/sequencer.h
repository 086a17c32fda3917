// The sequencer clock, row and effect processing, and the position snapshot.  The
// clock runs on the output thread; the snapshot is published by the renderer once per
// block and read by the main thread, each value whole (relaxed atomics).
#pragma once

#include <atomic>
#include <cstdint>

struct Song;
struct Channel;

// Position snapshot, written once per block by the renderer.
extern std::atomic<uint8_t> reported_order;     // low 8 bits of order
extern std::atomic<uint8_t> reported_row;       // low 8 bits of row
extern std::atomic<uint32_t> reported_time_ms;  // play time in milliseconds
extern std::atomic<uint32_t> reported_ends;     // ends of the song so far (its rules' count)

// Returns to the restart position counted by the clock (output thread): the compact
// rules' end count, published into reported_ends with the snapshot.
extern uint32_t seq_wrap_count;

// Zeroes the position snapshot, so that a new song starts from a clean report.  Main
// thread, before rendering starts.
void seq_reset_snapshot();

// The compact rules' start: global volume, speed and tempo from the song's defaults, no
// pending position, the first num_channels channels cleared and bound to voices 0..,
// the wrap count zeroed.  1, or 0 for a song with more channels than channel records.
[[nodiscard]] int seq_start(Song* song);

// Stores the tempo and recomputes frames_per_tick in extended precision (a tempo below 1
// gives the tick length of tempo 1).
void song_set_tempo(Song* song, int32_t bpm);

// Runs one tick: a row start on tick 0, effect processing otherwise.
void seq_tick(Song* song);

// Tick 0 of a row: every channel's cell.
void seq_process_row(Song* song);

// The ticks between rows.
void seq_process_effects(Song* song);

// The volume column's tick-0 part for one channel (volume byte non-zero).
void volume_column_row(Channel* channel, uint8_t volume);

// The compact rules' jump: row 0 of `order` at the next row start (an order outside the
// song is ignored); a wrap the pending position stood for is no longer counted.
void seq_jump(Song* song, int32_t order);

// Position queries for the main thread; the song is only a handle.
int song_get_order(const Song* song);
int song_get_row(const Song* song);
uint32_t song_get_time(const Song* song);
uint32_t song_get_ends(const Song* song);
