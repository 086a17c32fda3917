// The OSS sound device: opened and configured once on the main thread; afterwards the
// output thread writes to device_fd.
#pragma once

#include <cstdint>

extern int32_t device_fd;  // open device, -1 none

// Opens /dev/dsp for 16-bit little-endian stereo at `rate` Hz and fixes the rate
// values; 1 on success, 0 on failure (only mix_rate is touched then).
[[nodiscard]] int sound_open(int32_t rate);

// Closes device_fd when it is open.
void sound_close();
