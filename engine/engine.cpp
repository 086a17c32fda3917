// The engine record's life and its song's start: creation and release (the mix buffer, the
// rule sets' room), the rate set-up, the start by a rule set, the registry of rule sets, the
// length walk, the tempo change both rule sets share and the position snapshot's queries.
// Owns nothing process-wide but the constant registry; each function touches the engine it
// is given, on that engine's rendering thread (the queries on any thread).
#include "engine/engine.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "engine/rules.h"
#include "music/song.h"
#include "music/tick_length.h"

namespace {

constexpr int32_t frames_per_block = engine_block_frames;  // frames per device block
constexpr int32_t ramp_frames_at_44100 = 128;              // ramp length at the reference rate
constexpr int32_t ramp_reference_rate = 44100;             // rate at which a ramp is 128 frames
constexpr int64_t ramp_frames_least = 1;  // a volume change takes at least one frame

constexpr size_t mix_frame_bytes = 2 * sizeof(float);  // one stereo frame of the mix
constexpr size_t mix_buffer_slack = 256;               // room to align the start to 16 bytes
constexpr uintptr_t mix_buffer_alignment = 16;

// Every rule set this build has (FastTracker 2's variants after its own rules).
const ReplayRules* const replay_rule_sets[] = {
    &replay_rules_compact,      &replay_rules_ft2,        &replay_rules_ft2_wide,
    &replay_rules_milkytracker, &replay_rules_generic,    &replay_rules_modplug,
    &replay_rules_openmpt,      &replay_rules_protracker, &replay_rules_st3,
    &replay_rules_it};
// The rules of a song whose format has no rules of its own: the most complete this build has.
const ReplayRules* const replay_rules_fallback = &replay_rules_ft2;
// The tracker field of the modules our composer writes.
constexpr const char* composer_tracker = "sonovar-compose";

uintptr_t align_up(uintptr_t address, uintptr_t alignment) {
  return (address + alignment - 1) & ~(alignment - 1);
}

}  // namespace

int engine_init(Engine* engine) {
  (void)mixer_use_path(&engine->mix_loops, mixer_best_path());  // always available
  engine->song = nullptr;
  engine->rules = nullptr;
  control_reset(engine);

  // The mix buffer: zero-filled, its start the first 16-byte boundary inside it.
  const size_t frames = static_cast<size_t>(engine_block_frames);
  engine->mix_allocation = std::calloc(frames * mix_frame_bytes + mix_buffer_slack, 1);
  if (engine->mix_allocation == nullptr) return 0;
  const uintptr_t base = reinterpret_cast<uintptr_t>(engine->mix_allocation);
  engine->mix_buffer = static_cast<float*>(engine->mix_allocation) +
                       (align_up(base, mix_buffer_alignment) - base) / sizeof(float);

  // Room for the largest state of the build's rule sets, aligned for the strictest.
  size_t bytes = 0;
  size_t alignment = 1;
  for (const ReplayRules* rules : replay_rule_sets) {
    if (rules->state_bytes > bytes) bytes = rules->state_bytes;
    if (rules->state_align > alignment) alignment = rules->state_align;
  }
  engine->rules_state_allocation = std::calloc(bytes + alignment, 1);
  if (engine->rules_state_allocation == nullptr) return 0;
  const uintptr_t state_base = reinterpret_cast<uintptr_t>(engine->rules_state_allocation);
  engine->rules_state = static_cast<unsigned char*>(engine->rules_state_allocation) +
                        (align_up(state_base, alignment) - state_base);
  return 1;
}

void engine_release(Engine* engine) {
  if (engine == nullptr) return;
  std::free(engine->mix_allocation);
  std::free(engine->rules_state_allocation);
  engine->mix_allocation = nullptr;
  engine->mix_buffer = nullptr;
  engine->rules_state_allocation = nullptr;
  engine->rules_state = nullptr;
  engine->song = nullptr;
  engine->rules = nullptr;
}

Engine* engine_create() {
  void* storage = std::calloc(1, sizeof(Engine));
  if (storage == nullptr) return nullptr;
  Engine* engine = new (storage) Engine{};
  if (!engine_init(engine)) {
    engine_free(engine);
    return nullptr;
  }
  engine_set_rate(engine, engine_rate_default);
  return engine;
}

void engine_free(Engine* engine) {
  if (engine == nullptr) return;
  engine_release(engine);
  engine->~Engine();
  std::free(engine);
}

void engine_set_rate(Engine* engine, int32_t rate) {
  engine->mix_rate = rate;
  engine->block_frames = frames_per_block;
  engine->mix_buffer_frames = frames_per_block;
  // Defined output: the ramp length truncates (128 at 44100, 139 at 48000), and both
  // inverses are formed in double and rounded once to single precision; the play-time
  // count and every ramp step depend on these exact floats.
  // The product is formed at 64-bit width: the same quotient, without overflow above 16 MHz.
  const int64_t ramp = static_cast<int64_t>(rate) * ramp_frames_at_44100 / ramp_reference_rate;
  // Below 345 Hz the quotient is 0, which would leave every volume change unramped and
  // its inverse infinite: such rates ramp over one frame instead.
  engine->ramp_length = static_cast<uint32_t>(ramp < ramp_frames_least ? ramp_frames_least : ramp);
  engine->mix_rate_inverse = static_cast<float>(1.0 / static_cast<double>(rate));
  engine->ramp_length_inverse = static_cast<float>(1.0 / static_cast<double>(engine->ramp_length));
  voice_pool_reset(engine->voice_pool);
}

void engine_set_sound(Engine* engine, const EngineSound& sound) {
  (void)mixer_use_interpolation(&engine->mix_loops, sound.interpolation);  // the path it has
  engine->bus = mixer_bus_make(sound.stereo_separation, sound.gain_db);
  engine->output_format = sound.format;
}

const ReplayRules* replay_rules_named(const char* name) {
  for (const ReplayRules* rules : replay_rule_sets) {
    if (std::strcmp(rules->name, name) == 0) return rules;
  }
  return nullptr;
}

const ReplayRules* replay_rules_at(int index) {
  if (index < 0 || static_cast<size_t>(index) >= std::size(replay_rule_sets)) return nullptr;
  return replay_rule_sets[index];
}

const ReplayRules* replay_rules_default(const Song* song) {
  if (std::strncmp(song->tracker, composer_tracker, std::strlen(composer_tracker)) == 0) {
    return &replay_rules_compact;
  }
  for (const ReplayRules* rules : replay_rule_sets) {
    if (rules->native_format != nullptr && song->format != nullptr &&
        std::strcmp(rules->native_format, song->format) == 0) {
      // FastTracker 2's rules as the tracker that wrote the file played them.
      return rules == &replay_rules_ft2 ? replay_rules_xm(song) : rules;
    }
  }
  return replay_rules_fallback;
}

int replay_rules_play_format(const ReplayRules* rules, const char* format) {
  if (format == nullptr) return 0;
  const size_t length = std::strlen(format);
  // Each name of the list, separated by spaces, compared whole.
  for (const char* at = rules->formats; at != nullptr && *at != '\0';) {
    const char* end = std::strchr(at, ' ');
    const size_t name_length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (name_length == length && std::strncmp(at, format, length) == 0) return 1;
    if (end == nullptr) break;
    at = end + 1;
  }
  return 0;
}

int song_start_rules(Engine* engine, const Song* song, const ReplayRules* rules) {
  // A song started again plays from its first row, as it did the first time: the clock
  // fields no rule set's start sets are those a fresh engine holds zero.
  SongClock* clock = &engine->clock;
  clock->tick_frames_left = 0;
  clock->tick = 0;
  clock->row = 0;
  clock->order = 0;
  clock->time_ms = 0;
  engine->song = song;
  engine->rules = rules;
  engine->start_order = 0;
  engine->blocks_done = 0;
  engine->control_changes_at_start = engine->control.changes;
  engine->diverged = false;
  engine->voices_mixed = rules->voices_mixed;
  if (!replay_rules_play_format(rules, song->format) || !rules->start(engine)) {
    engine->song = nullptr;
    engine->rules = nullptr;
    return 0;
  }
  std::memset(engine->mix_allocation, 0,
              static_cast<size_t>(engine_block_frames) * mix_frame_bytes + mix_buffer_slack);
  seq_reset_snapshot(engine);
  return 1;
}

int song_start(Engine* engine, const Song* song) {
  return song_start_rules(engine, song, &replay_rules_compact);
}

int song_start_at(Engine* engine, const Song* song, const ReplayRules* rules, int32_t order) {
  if (order < 0 || order >= song->song_length) return 0;
  voice_pool_reset(engine->voice_pool);
  if (!song_start_rules(engine, song, rules)) return 0;
  // The jump is taken at the first row start, which no tick has reached yet.
  if (order != 0) rules->jump(engine, order);
  engine->start_order = order;
  return 1;
}

SongLength song_measure_length(Engine* engine, int32_t end_order, int64_t cap_frames) {
  const ReplayRules* rules = engine->rules;
  const SongClock& clock = engine->clock;
  SongLength length{0, false, false};
  while (length.frames < cap_frames) {
    rules->tick(engine);
    // The tick that reaches the end order, or that counts an end, is where the song stops:
    // its frames are not counted.
    if (end_order >= 0 && clock.order == end_order) {
      length.at_order = true;
      break;
    }
    if (rules->end_count(engine) != 0) {
      length.ended = true;
      break;
    }
    length.frames += control_tick_frames(engine);
  }
  return length;
}

void song_set_tempo(Engine* engine, int32_t bpm) {
  engine->clock.bpm = bpm;
  // Defined output: the x87 extended format's rounding of the intermediate steps, in
  // integers on every platform (music/tick_length.h); every rendered byte after the first
  // tempo change depends on it.
  engine->clock.frames_per_tick = tick_length_frames(engine->mix_rate, bpm);
}

void seq_reset_snapshot(Engine* engine) {
  engine->reported_order.store(0, std::memory_order_relaxed);
  engine->reported_row.store(0, std::memory_order_relaxed);
  engine->reported_time_ms.store(0, std::memory_order_relaxed);
  engine->reported_ends.store(0, std::memory_order_relaxed);
}

// The snapshot is four independent values, each stored and loaded whole; no ordering between
// them is needed, so relaxed atomics suffice.  They must never fall back to a lock: the
// renderer may not lock.
static_assert(std::atomic<uint8_t>::is_always_lock_free, "8-bit snapshot values are lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "32-bit snapshot values are lock-free");

int song_get_order(const Engine* engine) {
  return engine->reported_order.load(std::memory_order_relaxed);
}

int song_get_row(const Engine* engine) {
  return engine->reported_row.load(std::memory_order_relaxed);
}

uint32_t song_get_time(const Engine* engine) {
  return engine->reported_time_ms.load(std::memory_order_relaxed);
}

uint32_t song_get_ends(const Engine* engine) {
  return engine->reported_ends.load(std::memory_order_relaxed);
}
