// Playback start and the output thread.  song_start/song_play run on the main thread;
// output_thread_main is the output thread's body.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct Song;

extern pthread_t output_thread;              // the output thread; 0 when creation failed
extern std::atomic<uint8_t> stop_requested;  // non-zero: the output thread leaves its loop

// Prepares a freshly loaded song for rendering: play state from its defaults, channels
// cleared and bound to voices, the mix buffer, the stop flag, the position snapshot and
// wrap count zeroed.  1 on success, 0 when the mix buffer cannot be allocated or the
// song has more channels than there are channel records.
[[nodiscard]] int song_start(Song* song);

// song_start, then the output thread.  1 on success, 0 when the start or the thread
// creation failed.
[[nodiscard]] int song_play(Song* song);

// Output thread body: sleep 10 ms, render a block, write it; until stop_requested.
void* output_thread_main(void* unused);
