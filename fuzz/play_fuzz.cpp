// Fuzz target: an arbitrary image loaded the tolerant way (as every front end but the player
// loads one: a whole file as the player's reading does, a damaged one with its missing
// bytes as zeros) and, when it loads, played for a bounded number of blocks through
// render_block at 44100 Hz under each rule set: row processing, effect ticks, envelopes,
// fadeouts, loops and hand-overs on whatever the image describes, on every mixer path
// (the portable reference loops, SSE2, AVX2 where the processor has it).  Any read or
// write outside a buffer, any undefined behaviour, a voice playing past its sample, a
// clock outside the song, or a fast path rendering other bytes than the reference is a
// finding.
#include <cstdio>
#include <cstdlib>

#include "support/song_checks.h"

namespace {

// About 2.2 seconds of sound per input: at the default speed and tempo some 13 rows with
// every tick between them; a damaged speed or tempo walks through far more rows.
constexpr int fuzz_play_blocks = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* problem =
          song_check_play_paths(data, size, fuzz_play_blocks, SongLoad::tolerant)) {
    std::fprintf(stderr, "play check failed: %s\n", problem);
    std::abort();
  }
  return 0;
}
