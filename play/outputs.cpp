// The list of outputs this build has, in the automatic order.  Constant; no other state.
#include <cstring>

#include "play/output.h"

// Gathers the backends compiled into this build in one null-terminated table and finds one there
// by exact, case-sensitive name.
extern const PlayOutput play_output_pulse;
extern const PlayOutput play_output_alsa;
extern const PlayOutput play_output_oss;
extern const PlayOutput play_output_wav;
extern const PlayOutput play_output_flac;
extern const PlayOutput play_output_raw;

// The wav and raw entries depend on no build flag, so the list always has entries before its null.
const PlayOutput* const play_outputs[] = {
#if defined(SONOVAR_PLAY_PULSE)
    &play_output_pulse,
#endif
#if defined(SONOVAR_PLAY_ALSA)
    &play_output_alsa,
#endif
#if defined(SONOVAR_PLAY_OSS)
    &play_output_oss,
#endif
    &play_output_wav,
#if defined(SONOVAR_FLAC)
    &play_output_flac,
#endif
    &play_output_raw,   nullptr,
};

const PlayOutput* play_output_named(const char* name) {
  for (const PlayOutput* const* output = play_outputs; *output != nullptr; ++output) {
    if (std::strcmp((*output)->name, name) == 0) return *output;
  }
  return nullptr;
}
