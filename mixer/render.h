// The block renderer: interleaves sequencer ticks with mixing, counts play time,
// publishes the position snapshot and converts the float block to 16-bit.
// mix_buffer, output_buffer and current_song are set on the main thread before the
// output thread starts; afterwards the output thread alone uses them, and block_ticks.
#pragma once

#include <cstdint>

struct Song;
struct ReplayRules;

constexpr int output_buffer_frames = 2048;  // room for one block
// A tick shorter than one frame would let the block loop run ticks without mixing; such a
// tick (only a rate below a few hundred Hz could make one) lasts one frame.
constexpr int32_t tick_frames_min = 1;

extern float* mix_buffer;  // interleaved stereo floats, 16-byte aligned
extern int16_t output_buffer[output_buffer_frames * 2];  // interleaved stereo samples
extern Song* current_song;                               // the song being rendered
extern const ReplayRules* current_rules;                 // the rules it is rendered by

// Where the song stands from a frame of the last block on: the block's first frame, then
// every tick that changed the position.  A front end handing out a block in pieces reads
// the entry of its last frame handed out.
struct BlockTick {
  int32_t frame;  // first frame of the block (0..block_frames - 1) with these values
  int32_t order;  // order index
  int32_t row;    // row being played
  int32_t speed;  // ticks per row
  int32_t bpm;    // beats per minute
  uint32_t ends;  // the rules' end count
};
// Room for the ticks of a block at any sane tempo (a 2048-frame block holds at most five
// ticks of the fastest tempo a file can give); past it the last entry keeps the latest
// values, so the block's end is always right.
constexpr int block_ticks_max = 64;
extern BlockTick block_ticks[block_ticks_max];  // entries 0..block_tick_count - 1, by frame
extern int32_t block_tick_count;                // 1.. after a block

// Renders one block of current_song into output_buffer.
void render_block();

// Adds voices 0..63 into `frames` frames of mix_buffer from `start`.
void mixer_mix_voices(float* start, int32_t frames);

// Converts 2 * frames floats to 16-bit, rounding half to even; values past the 16-bit
// range become 32727 or -32728.
void mixer_clip_copy(int16_t* destination, const float* source, int32_t frames);
