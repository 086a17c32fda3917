// Helpers shared by the row tick and the ticks between rows: where the current row's
// cells lie.  No process-wide values; output thread only.
#pragma once

#include <cstdint>

struct Song;
struct NoteCell;

// The first of the current row's num_channels cells, or null when the row has none to
// process (a pattern without cells, a pattern of 0 rows, a position outside the song).
const NoteCell* seq_row_cells(const Song* song);

// Channels a row walks: the song's count, at most the channel array's 32 records.
int32_t seq_row_channels(const Song* song);
