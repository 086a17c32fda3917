// Playback start and the output thread.  song_start/song_play run on the main thread;
// output_thread_main is the output thread's body.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct Song;
struct ReplayRules;

extern pthread_t output_thread;              // the output thread; 0 when creation failed
extern std::atomic<uint8_t> stop_requested;  // non-zero: the output thread leaves its loop

// Prepares a song for rendering by `rules` from its first row (also one played before):
// the clock zeroed, their start (play state from
// the song's defaults, channels cleared and bound to voices), the mix buffer, the stop
// flag, the position snapshot zeroed; the renderer follows these rules from then on.
// 1 on success, 0 when the rules refuse the song or the mix buffer cannot be allocated.
[[nodiscard]] int song_start_rules(Song* song, const ReplayRules* rules);

// The rule sets by name ("compact", ...); null for a name no set has.
const ReplayRules* replay_rules_named(const char* name);

// The rules a song plays by when its user names none: our own songs, written by
// sonovar-compose for the compact rules, play by them; every other module by the most
// complete rules this build has.
const ReplayRules* replay_rules_default(const Song* song);

// How far a song plays: the frames before the tick that ended the walk.
struct SongLength {
  int64_t frames;
  bool ended;     // the rules counted an end of the song
  bool at_order;  // the song reached the end order asked for
};

// Walks a started song tick by tick without mixing (its path from order to order never
// depends on the sound): the frames from where it stands to the first tick that reaches
// `end_order` (-1: none) or at which its rules count an end, or about cap_frames when
// neither comes (both flags clear).  The play state is spent: start the song again to play
// it.  Main thread, before rendering.
SongLength song_measure_length(Song* song, const ReplayRules* rules, int32_t end_order,
                               int64_t cap_frames);

// song_start_rules with the player's rules, the compact ones.
[[nodiscard]] int song_start(Song* song);

// song_start, then the output thread.  1 on success, 0 when the start or the thread
// creation failed.
[[nodiscard]] int song_play(Song* song);

// Output thread body: sleep 10 ms, render a block, write it; until stop_requested.
void* output_thread_main(void* unused);
