// The block renderer: interleaves sequencer ticks with mixing, counts play time,
// publishes the position snapshot and converts the float block to 16-bit.
// mix_buffer, output_buffer and current_song are set on the main thread before the
// output thread starts; afterwards the output thread alone uses them.
#pragma once

#include <cstdint>

struct Song;
struct ReplayRules;

constexpr int output_buffer_frames = 2048;  // room for one block

extern float* mix_buffer;  // interleaved stereo floats, 16-byte aligned
extern int16_t output_buffer[output_buffer_frames * 2];  // interleaved stereo samples
extern Song* current_song;                               // the song being rendered
extern const ReplayRules* current_rules;                 // the rules it is rendered by

// Renders one block of current_song into output_buffer.
void render_block();

// Adds voices 0..63 into `frames` frames of mix_buffer from `start`.
void mixer_mix_voices(float* start, int32_t frames);

// Converts 2 * frames floats to 16-bit, rounding half to even; values past the 16-bit
// range become 32727 or -32728.
void mixer_clip_copy(int16_t* destination, const float* source, int32_t frames);
