// The player's playback on the sound device: the start and the output thread.  Owns
// output_thread and stop_requested.  song_play runs on the main thread and publishes
// everything it set to the output thread by creating it; from then on the output thread
// alone renders the engine's blocks and writes them.
#include "sound/playback.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/render.h"
#include "sound/device.h"
#include "sound/dsp.h"

pthread_t output_thread{};
std::atomic<uint8_t> stop_requested{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the stop flag is lock-free");

namespace {

constexpr size_t output_frame_bytes = 2 * sizeof(int16_t);  // one stereo frame on the device
constexpr useconds_t block_pause_us = 10000;                // pause before every block

}  // namespace

int song_play(Engine* engine, const Song* song) {
  if (!song_start(engine, song)) return 0;
  stop_requested.store(0, std::memory_order_relaxed);
  // Without its thread nothing would ever be rendered and the player would wait for ever:
  // report the failure instead.
  if (pthread_create(&output_thread, nullptr, output_thread_main, engine) != 0) {
    output_thread = pthread_t{};
    return 0;
  }
  return 1;
}

void* output_thread_main(void* argument) {
  Engine* engine = static_cast<Engine*>(argument);
  while (stop_requested.load(std::memory_order_relaxed) == 0) {
    usleep(block_pause_us);
    render_block(engine);
    // One blocking write of the whole block paces the loop at the device's rate; a short
    // or failed write is not retried, and the next block follows as usual.
    (void)dsp_write(device_fd, engine->output_buffer,
                    static_cast<size_t>(engine->block_frames) * output_frame_bytes);
  }
  pthread_exit(nullptr);
}
