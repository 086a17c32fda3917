// Hand-built songs for the clock and renderer tests.
#include "support/test_song.h"

#include <cstdlib>

#include "music/song.h"

// Builds a song from separate zeroed allocations: the record, its pattern array and one cell block
// per pattern with rows. Whatever is not assigned stays zero. test_song_free walks the same
// pieces, counting by pattern_slots, so that field must keep matching the array's size.
Song* test_song_make(const TestSongShape& shape) {
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  song->num_channels = shape.channels;
  song->pattern_slots = static_cast<int32_t>(shape.pattern_rows.size());
  Pattern* patterns =
      static_cast<Pattern*>(std::calloc(shape.pattern_rows.size(), sizeof(Pattern)));
  for (size_t i = 0; i < shape.pattern_rows.size(); ++i) {
    const int32_t rows = shape.pattern_rows[i];
    patterns[i].rows = rows;
    // With 64 rows and 4 channels this is 256 cells; a pattern without rows gets null cells.
    const size_t cells =
        rows > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(shape.channels) : 0;
    patterns[i].cells =
        cells > 0 ? static_cast<NoteCell*>(std::calloc(cells, sizeof(NoteCell))) : nullptr;
  }
  song->patterns = patterns;
  song->song_length = static_cast<int16_t>(shape.orders.size());
  for (size_t i = 0; i < shape.orders.size() && i < song_max_orders; ++i)
    song->order_table[i] = shape.orders[i];
  song->restart_position = shape.restart_position;
  song->default_speed = shape.default_speed;
  song->default_bpm = shape.default_bpm;
  song->default_global_volume = 64;
  song->flags = SONG_LINEAR_FREQUENCIES;
  song->format = xm_format_name;  // the XM model, as the loader gives it
  return song;
}

void test_song_free(Song* song) {
  if (song == nullptr) return;
  // The song holds its records read-only; they are this file's own allocations.
  for (int32_t i = 0; i < song->pattern_slots; ++i) {
    // Freeing null cells does nothing, so patterns without rows need no test.
    std::free(const_cast<NoteCell*>(song->patterns[i].cells));
  }
  // The array goes after the loop, which reads the cell pointers from it.
  std::free(const_cast<Pattern*>(song->patterns));
  std::free(song);
}
