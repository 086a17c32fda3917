// The lookup of the current row's cells, shared by every rule set's row tick and the ticks
// between rows.  No state of its own; the engine's rendering thread.
#pragma once

#include <cstdint>

struct Engine;
struct NoteCell;

// The first of the current row's num_channels cells (the engine's song at its clock's order
// and row), or null when the row has none to process (a pattern without cells, a pattern of
// 0 rows, a position outside the song).
const NoteCell* seq_row_cells(const Engine* engine);

// Channels a row walks: the song's count, at most the playing rules' channel limit.
int32_t seq_row_channels(const Engine* engine);
