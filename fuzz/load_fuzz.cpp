// Fuzz target: an arbitrary image through the module loader, by the player's reading and by
// the tolerant one the other front ends use.  A loaded song (and its other reading) must
// keep every invariant playback relies on, a refused one must say why, and the player's
// reading never loads damage; any read or write outside a buffer, any undefined behaviour
// and any leak is a finding.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "support/song_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
    if (const char* problem = song_check_load(data, size, mode)) {
      std::fprintf(stderr, "load check failed (%s reading): %s\n",
                   mode == SongLoad::player ? "player's" : "tolerant", problem);
      std::abort();
    }
  }
  return 0;
}
