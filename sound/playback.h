// The player's playback on the sound device: the start that hands an engine to the output
// thread, and the thread's body.  song_play runs on the main thread; output_thread_main is
// the output thread's body.  Linked only into the player and the tests of its device.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct Engine;
struct Song;

extern pthread_t output_thread;              // the output thread; 0 when creation failed
extern std::atomic<uint8_t> stop_requested;  // non-zero: the output thread leaves its loop

// song_start on `engine` (the compact rules), the stop flag cleared, then the output thread
// on the engine.  1 on success, 0 when the start or the thread creation failed.  From then
// on the output thread alone drives the engine; the caller reads its position snapshot.
[[nodiscard]] int song_play(Engine* engine, const Song* song);

// Output thread body, given the engine: sleep 10 ms, render a block, write it to the
// device; until stop_requested.
void* output_thread_main(void* engine);
