// Listening to rendered sound in tests, on an engine of its own started through the
// player's own start-up path; test thread only.
#include "support/listen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/render.h"
#include "music/song.h"
#include "support/songs.h"
#include "support/test_engine.h"

// Renders a module image into one growing buffer of stereo frames, then measures windows of it. A
// refused image gives a buffer with no frames, and each measurement clips its window to the frames
// present, so it then returns 0. Rendering goes by whole blocks and may run past the frames asked
// for.
Heard listen_render(const std::vector<uint8_t>& image, size_t frames) {
  Heard heard;
  const EngineHandle engine = test_engine_make(static_cast<int32_t>(listen_rate));
  SongHandle song = test_load(image);
  if (!song || !song_start(engine.get(), song.get())) return heard;
  const size_t block = static_cast<size_t>(engine->block_frames);
  while (heard.frames() < frames) {
    render_block(engine.get());
    heard.samples.insert(heard.samples.end(), engine->output_buffer,
                         engine->output_buffer + 2 * block);
  }
  return heard;
}

double listen_pitch(const Heard& heard, size_t first, size_t count, int slot) {
  double first_crossing = -1.0;
  double last_crossing = -1.0;
  int crossings = 0;
  for (size_t i = first + 1; i < first + count && i < heard.frames(); ++i) {
    const double before = heard.at(i - 1, slot);
    const double now = heard.at(i, slot);
    // Below zero, then at or above it: a sample of exactly 0 is counted once, and the divisor
    // below is positive.
    if (before < 0.0 && now >= 0.0) {
      // With -100 at frame 10 and 300 at frame 11, the crossing lies at 10 + 100 / 400 = 10.25.
      const double when = static_cast<double>(i - 1) + (-before) / (now - before);
      if (crossings == 0) first_crossing = when;
      last_crossing = when;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // n crossings span n - 1 periods: 11 crossings over 1000 frames give 10 / 1000 * 44100 = 441 Hz.
  return (crossings - 1) / (last_crossing - first_crossing) * listen_rate;
}

int32_t listen_peak(const Heard& heard, size_t first, size_t count, int slot) {
  int32_t peak = 0;
  for (size_t i = first; i < first + count && i < heard.frames(); ++i) {
    // Widened before abs, so -32768 gives 32768.
    peak = std::max(peak, std::abs(static_cast<int32_t>(heard.at(i, slot))));
  }
  return peak;
}

double listen_rms(const Heard& heard, size_t first, size_t count, int slot) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = first; i < first + count && i < heard.frames(); ++i, ++n) {
    const double value = heard.at(i, slot);
    sum += value * value;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

int32_t listen_largest_jump(const Heard& heard, size_t first, size_t count, int slot) {
  int32_t jump = 0;
  // Starts one frame in, so both neighbours lie inside the window.
  for (size_t i = first + 1; i < first + count && i < heard.frames(); ++i) {
    const int32_t step = heard.at(i, slot) - heard.at(i - 1, slot);
    jump = std::max(jump, std::abs(step));
  }
  return jump;
}
