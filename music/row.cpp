// Row processing: placeholder until the row tick is written.  It clears the pending
// position, as the real row start does, so that the clock walks the orders.
#include "music/sequencer.h"
#include "music/song.h"

void seq_process_row(Song* song) {
  song->next_row = -1;
  song->next_order = -1;
}
