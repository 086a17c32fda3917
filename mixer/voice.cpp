// The voice pool: 256 records, of which voices 0..63 are bound to channels and mixed.
// Reset on the main thread before the output thread starts; afterwards the output
// thread alone reads and writes it.
#include "mixer/voice.h"

#include <cstring>

Voice voice_pool[voice_pool_size];

void voice_pool_reset() {
  std::memset(voice_pool, 0, sizeof(voice_pool));
  for (int i = 0; i < voice_pool_size; ++i) {
    voice_pool[i].index = i;
    voice_pool[i].step_int = 1;  // one sample per frame until a frequency is set
  }
}

int voice_alternate(int index) {
  return index < voice_pair_offset ? index + voice_pair_offset : index - voice_pair_offset;
}
