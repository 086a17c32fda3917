// Fuzz target: an arbitrary image through the module loader.  A loaded song must keep
// every invariant playback relies on, a refused one must say why; any read or write
// outside a buffer, any undefined behaviour and any leak is a finding.
#include <cstdio>
#include <cstdlib>

#include "support/song_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* problem = song_check_load(data, size)) {
    std::fprintf(stderr, "load check failed: %s\n", problem);
    std::abort();
  }
  return 0;
}
