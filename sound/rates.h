// The process-wide rate values the replay engine and the mixer compute with.  Set on
// the main thread (by sound_open or, without a device, sound_set_rate) before the
// output thread starts; only read afterwards.  No device code lives behind this header.
#pragma once

#include <cstdint>

extern int32_t mix_rate;           // output rate in Hz
extern float mix_rate_inverse;     // 1 / mix_rate, rounded to single precision
extern uint32_t ramp_length;       // frames per volume ramp, mix_rate * 128 / 44100
extern float ramp_length_inverse;  // 1 / ramp_length, rounded to single precision
extern int32_t block_frames;       // frames per output block, 2048
extern int32_t mix_buffer_frames;  // frames of room in the mix buffer, 2048

// Sets mix_rate and everything derived from it, and resets the voice pool: exactly
// the state a successful sound_open leaves, without a device.
void sound_set_rate(int32_t rate);
