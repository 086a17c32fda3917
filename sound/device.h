// The OSS sound device: opened and configured once on the main thread; afterwards the
// output thread writes to device_fd.  Linked only into the player and its device's tests.
#pragma once

#include <cstdint>

struct Engine;

extern int32_t device_fd;  // open device, -1 none

// Opens /dev/dsp for 16-bit little-endian stereo at `rate` Hz and fixes the engine's rate
// values (engine_set_rate); 1 on success, 0 on failure (only the engine's mix_rate is
// touched then).
[[nodiscard]] int sound_open(Engine* engine, int32_t rate);

// Closes device_fd when it is open.
void sound_close();
