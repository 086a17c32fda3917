// Playback start and the output thread.  Owns output_thread, stop_requested and the mix
// buffer's allocation.  song_start and song_play run on the main thread and publish
// everything they set to the output thread by creating it; from then on the output thread
// alone renders and writes.
#include "sound/playback.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mixer/render.h"
#include "mixer/voice.h"
#include "music/rules.h"
#include "music/sequencer.h"
#include "music/song.h"
#include "sound/device.h"
#include "sound/dsp.h"
#include "sound/rates.h"

pthread_t output_thread{};
std::atomic<uint8_t> stop_requested{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the stop flag is lock-free");

namespace {

constexpr size_t mix_frame_bytes = 2 * sizeof(float);  // one stereo frame of the mix
constexpr size_t mix_buffer_slack = 256;               // room to align the start to 16 bytes
constexpr uintptr_t mix_buffer_alignment = 16;
constexpr size_t output_frame_bytes = 2 * sizeof(int16_t);  // one stereo frame on the device
constexpr useconds_t block_pause_us = 10000;                // pause before every block

// The mix buffer is allocated once per process and reused by every later song_start (the
// offline renderer and the tests play several songs in one process); it is never freed.
void* mix_allocation = nullptr;
size_t mix_allocation_frames = 0;

// Every rule set this build has, the most complete last.
const ReplayRules* const replay_rule_sets[] = {&replay_rules_compact, &replay_rules_ft2};
// The tracker field of the modules our composer writes.
constexpr const char* composer_tracker = "sonovar-compose";

}  // namespace

const ReplayRules* replay_rules_named(const char* name) {
  for (const ReplayRules* rules : replay_rule_sets) {
    if (std::strcmp(rules->name, name) == 0) return rules;
  }
  return nullptr;
}

const ReplayRules* replay_rules_default(const Song* song) {
  if (std::strncmp(song->tracker, composer_tracker, std::strlen(composer_tracker)) == 0) {
    return &replay_rules_compact;
  }
  return replay_rule_sets[std::size(replay_rule_sets) - 1];
}

int song_start_rules(Song* song, const ReplayRules* rules) {
  // A song started again plays from its first row, as it did the first time: the clock
  // fields no rule set's start sets are those a fresh load leaves zero.
  song->tick_frames_left = 0;
  song->tick = 0;
  song->row = 0;
  song->order = 0;
  song->time_ms = 0;
  if (!rules->start(song)) return 0;
  current_song = song;
  current_rules = rules;

  const size_t frames = static_cast<size_t>(mix_buffer_frames);
  if (mix_allocation == nullptr || mix_allocation_frames < frames) {
    void* allocation = std::calloc(frames * mix_frame_bytes + mix_buffer_slack, 1);
    if (allocation == nullptr) return 0;
    std::free(mix_allocation);
    mix_allocation = allocation;
    mix_allocation_frames = frames;
  } else {
    std::memset(mix_allocation, 0, mix_allocation_frames * mix_frame_bytes + mix_buffer_slack);
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(mix_allocation);
  const uintptr_t aligned = (base + mix_buffer_alignment - 1) & ~(mix_buffer_alignment - 1);
  mix_buffer = static_cast<float*>(mix_allocation) + (aligned - base) / sizeof(float);

  stop_requested.store(0, std::memory_order_relaxed);
  seq_reset_snapshot();
  return 1;
}

SongLength song_measure_length(Song* song, const ReplayRules* rules, int32_t end_order,
                               int64_t cap_frames) {
  SongLength length{0, false, false};
  while (length.frames < cap_frames) {
    rules->tick(song);
    // The tick that reaches the end order, or that counts an end, is where the song stops:
    // its frames are not counted.
    if (end_order >= 0 && song->order == end_order) {
      length.at_order = true;
      break;
    }
    if (rules->end_count(song) != 0) {
      length.ended = true;
      break;
    }
    length.frames +=
        song->frames_per_tick < tick_frames_min ? tick_frames_min : song->frames_per_tick;
  }
  return length;
}

int song_start(Song* song) {
  return song_start_rules(song, &replay_rules_compact);
}

int song_play(Song* song) {
  if (!song_start(song)) return 0;
  // Without its thread nothing would ever be rendered and the player would wait for ever:
  // report the failure instead.
  if (pthread_create(&output_thread, nullptr, output_thread_main, nullptr) != 0) {
    output_thread = pthread_t{};
    return 0;
  }
  return 1;
}

void* output_thread_main(void*) {
  while (stop_requested.load(std::memory_order_relaxed) == 0) {
    usleep(block_pause_us);
    render_block();
    // One blocking write of the whole block paces the loop at the device's rate; a short
    // or failed write is not retried, and the next block follows as usual.
    (void)dsp_write(device_fd, output_buffer,
                    static_cast<size_t>(block_frames) * output_frame_bytes);
  }
  pthread_exit(nullptr);
}
