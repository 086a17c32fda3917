// Listening to rendered sound in tests: a module rendered offline through the player's
// own path (an engine's rate, song_start, render_block), and simple measurements of what a
// listener hears (pitch, level, balance, jumps).  Each render on an engine of its own; test
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Interleaved stereo 16-bit frames: slot 0 of frame i at 2i, slot 1 at 2i + 1.
struct Heard {
  std::vector<int16_t> samples;
  size_t frames() const { return samples.size() / 2; }
  int16_t at(size_t frame, int slot) const {
    return samples[2 * frame + static_cast<size_t>(slot)];
  }
};

constexpr double listen_rate = 44100.0;  // Hz the tests render at

// Loads `image` and renders at least `frames` frames of it, in whole blocks, at 44100 Hz.
// Empty when the module is refused or cannot be started.
Heard listen_render(const std::vector<uint8_t>& image, size_t frames);

// Pitch in Hz over frames [first, first + count) of one slot, from the rising zero
// crossings (interpolated between frames); 0 when fewer than two crossings lie there.
double listen_pitch(const Heard& heard, size_t first, size_t count, int slot);

// Largest absolute value over the frames [first, first + count) of one slot.
int32_t listen_peak(const Heard& heard, size_t first, size_t count, int slot);

// Root mean square over the frames [first, first + count) of one slot.
double listen_rms(const Heard& heard, size_t first, size_t count, int slot);

// Largest absolute difference between neighbouring frames of one slot, over the frames
// [first, first + count).
int32_t listen_largest_jump(const Heard& heard, size_t first, size_t count, int slot);
