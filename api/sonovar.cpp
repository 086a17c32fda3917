// The public C interface over the engine (include/sonovar/sonovar.h).  No process-wide
// state: each module owns its song and, from its first start, its engine instance;
// sv_start/sv_render/sv_jump/sv_stop run on the module's rendering thread, which alone
// drives its engine, while each module's position and levels are published through its own
// atomics to any thread.  Any number of modules play at once, on one thread or several.
#include "sonovar/sonovar.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/input.h"
#include "cli/render_end.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/song.h"

namespace {

constexpr int frame_values = 2;                   // left, right
constexpr int channels_max = SV_MAX_CHANNELS;     // channel records a module can use
constexpr int name_bytes = item_name_bytes + 1;   // a cleaned instrument or sample name
constexpr int title_bytes = song_title_bytes + 1;  // a cleaned module or tracker name
constexpr int instruments_max = 128;              // instruments a module can have

// Level meter: a voice's sounding gain is its ramp level (volume x 256 per slot); both
// slots together reach 127 x 256 at full volume.
constexpr float level_gain_full = 127.0f * 256.0f;
constexpr float level_sample_full = 32768.0f;  // a full-scale 16-bit value
constexpr float level_scale = 65535.0f;        // published as 16-bit fractions of 1.0
// The sample values looked at per voice: a window around the play position as wide as
// the block moved it (at most level_window_max values), read at level_reads_max points.
constexpr int64_t level_window_max = 4096;
constexpr int64_t level_reads_max = 64;

}  // namespace

struct sv_module {
  Song* song;
  Engine* engine;  // the module's engine: null until its first start, freed with it
  char title[title_bytes];
  char tracker[title_bytes];
  char instrument_names[instruments_max][name_bytes];
  char sample_names[instruments_max][instrument_max_samples][name_bytes];

  // Rendering thread only.
  int32_t block_used;   // frames of the engine's block handed out; block_frames: none left
  uint64_t frames_out;  // frames handed out since the start

  // Published to any thread.  The position values are written between two increments of
  // `sequence` (odd while writing), so that a reader gets one consistent set.
  std::atomic<uint8_t> playing;
  std::atomic<const ReplayRules*> rules;  // the rules it was started by; null before
  std::atomic<int32_t> rate;              // frames per second of the last start
  std::atomic<int64_t> length;  // frames from the start to the first end; -1: none in the limit
  std::atomic<uint32_t> sequence;
  std::atomic<int32_t> order;
  std::atomic<int32_t> pattern;
  std::atomic<int32_t> row;
  std::atomic<int32_t> speed;
  std::atomic<int32_t> tempo;
  std::atomic<uint32_t> ends;
  std::atomic<uint64_t> frames;
  std::atomic<uint16_t> levels[channels_max];
};

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the frame count is lock-free");
static_assert(SV_BLOCK_FRAMES == render_block_frames, "the interface's block is the renderer's");

void sv_set_reason(char* reason, size_t reason_bytes, const char* text, const char* detail) {
  if (reason == nullptr || reason_bytes == 0) return;
  if (detail != nullptr) {
    std::snprintf(reason, reason_bytes, "%s%s", text, detail);
  } else {
    std::snprintf(reason, reason_bytes, "%s", text);
  }
}

// The file's name bytes for a listener's screen: trailing blanks removed, every byte
// outside printable ASCII shown as '?'.
void sv_clean_name(char* out, const char* in, size_t in_bytes) {
  size_t n = 0;
  while (n < in_bytes && in[n] != '\0') ++n;
  while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == '\t')) --n;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    out[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

// Every access of the sequence and the values is sequentially consistent: a reader that
// sees the same even sequence before and after its reads has read no value of a later write.
void sv_publish_position(sv_module* module, const BlockTick& at) {
  const uint32_t sequence = module->sequence.load();
  module->sequence.store(sequence + 1);
  const Song* song = module->song;
  const int32_t order = at.order >= 0 && at.order < song_max_orders ? at.order : 0;
  module->order.store(order);
  module->pattern.store(song->order_table[order]);
  module->row.store(at.row);
  module->speed.store(at.speed);
  module->tempo.store(at.bpm);
  module->ends.store(at.ends);
  module->frames.store(module->frames_out);
  module->sequence.store(sequence + 2);
}

// The peak of a voice's sample near its play position, times the gain it sounds with, over
// a block of `block_frames` frames.
float sv_voice_level(const Voice* voice, int32_t block_frames) {
  const Sample* sample = voice->sample;
  if (sample == nullptr || sample->data == nullptr || sample->length == 0) return 0.0f;
  const float gain =
      static_cast<float>(voice->ramp_level0 + voice->ramp_level1) / level_gain_full;
  if (!(gain > 0.0f)) return 0.0f;
  const int64_t length = sample->length;
  int64_t window = (static_cast<int64_t>(voice->step_int) + 1) * block_frames;
  if (window > level_window_max) window = level_window_max;
  int64_t first = static_cast<int64_t>(voice->position) - window / 2;
  int64_t last = first + window;
  if (first < 0) first = 0;
  if (last > length) last = length;
  int64_t stride = (last - first) / level_reads_max;
  if (stride < 1) stride = 1;
  int32_t peak = 0;
  for (int64_t i = first; i < last; i += stride) {
    const int32_t value = sample->data[i];
    const int32_t magnitude = value < 0 ? -value : value;
    if (magnitude > peak) peak = magnitude;
  }
  const float level = static_cast<float>(peak) / level_sample_full * gain;
  return level > 1.0f ? 1.0f : level;
}

// Channel c sounds through voice c and its alternate c + 32.
void sv_publish_levels(sv_module* module) {
  const Engine* engine = module->engine;
  const int channels = module->song->num_channels;
  for (int c = 0; c < channels && c < channels_max && c < voice_pair_offset; ++c) {
    const float a = sv_voice_level(&engine->voice_pool[c], engine->block_frames);
    const float b = sv_voice_level(&engine->voice_pool[voice_alternate(c)], engine->block_frames);
    const float level = a > b ? a : b;
    module->levels[c].store(static_cast<uint16_t>(level * level_scale + 0.5f),
                            std::memory_order_relaxed);
  }
}

void sv_clear_levels(sv_module* module) {
  for (std::atomic<uint16_t>& level : module->levels) level.store(0, std::memory_order_relaxed);
}

// The module's engine at the song's beginning by `rules` at `rate`: rate values and voices,
// then the rules' start.
int sv_engine_start(sv_module* module, const ReplayRules* rules, int32_t rate) {
  engine_set_rate(module->engine, rate);
  return song_start_rules(module->engine, module->song, rules);
}

}  // namespace

extern "C" {

const char* sv_version(void) {
  return SV_VERSION_STRING;
}

int sv_rules_available(const char* name) {
  return name != nullptr && replay_rules_named(name) != nullptr ? 1 : 0;
}

const char* sv_rules_best(void) {
  return replay_rules_named("ft2") != nullptr ? "ft2" : "compact";
}

sv_module* sv_load_memory(const void* data, size_t bytes, char* reason, size_t reason_bytes) {
  if (data == nullptr && bytes != 0) {
    sv_set_reason(reason, reason_bytes, "no module data", nullptr);
    return nullptr;
  }
  static const uint8_t empty_image[1] = {0};
  const uint8_t* image = data != nullptr ? static_cast<const uint8_t*>(data) : empty_image;
  // Damaged files too: the rule set decides at its start whether it plays them.
  char load_reason[song_reason_bytes];
  Song* song = module_load(image, bytes, SongLoad::tolerant, load_reason, sizeof load_reason);
  if (song == nullptr) {
    sv_set_reason(reason, reason_bytes, load_reason, nullptr);
    return nullptr;
  }
  // calloc zeroes the atomics' storage: every published value starts at 0.
  void* storage = std::calloc(1, sizeof(sv_module));
  if (storage == nullptr) {
    song_free(song);
    sv_set_reason(reason, reason_bytes, "out of memory", nullptr);
    return nullptr;
  }
  sv_module* module = new (storage) sv_module{};
  module->song = song;
  sv_clean_name(module->title, song->name, sizeof(song->name));
  sv_clean_name(module->tracker, song->tracker, sizeof(song->tracker));
  for (int i = 0; i < song->num_instruments && i < instruments_max; ++i) {
    const Instrument* instrument = &song->instruments[i];
    sv_clean_name(module->instrument_names[i], instrument->name, sizeof(instrument->name));
    const uint32_t samples = instrument->num_samples;
    for (uint32_t s = 0; s < samples && s < instrument_max_samples; ++s) {
      const Sample* sample = instrument->samples[s];
      sv_clean_name(module->sample_names[i][s], sample->name, sizeof(sample->name));
    }
  }
  module->block_used = output_buffer_frames;
  return module;
}

sv_module* sv_load_file(const char* path, char* reason, size_t reason_bytes) {
  if (path == nullptr) {
    sv_set_reason(reason, reason_bytes, "no file name", nullptr);
    return nullptr;
  }
  InputImage image;
  if (!input_read(path, InputDash::file, &image, reason, reason_bytes)) return nullptr;
  sv_module* module = sv_load_memory(image.bytes, image.size, reason, reason_bytes);
  input_release(&image);
  return module;
}

void sv_free(sv_module* module) {
  if (module == nullptr) return;
  sv_stop(module);
  engine_free(module->engine);
  song_free(module->song);
  module->~sv_module();
  std::free(module);
}

const char* sv_title(const sv_module* module) {
  return module->title;
}

const char* sv_tracker(const sv_module* module) {
  return module->tracker;
}

int sv_channels(const sv_module* module) {
  return module->song->num_channels;
}

int sv_orders(const sv_module* module) {
  return module->song->song_length;
}

int sv_order_pattern(const sv_module* module, int order) {
  if (order < 0 || order >= module->song->song_length) return -1;
  return module->song->order_table[order];
}

int sv_instruments(const sv_module* module) {
  return module->song->num_instruments;
}

const char* sv_instrument_name(const sv_module* module, int index) {
  if (index < 0 || index >= module->song->num_instruments || index >= instruments_max) return "";
  return module->instrument_names[index];
}

int sv_samples(const sv_module* module, int index) {
  if (index < 0 || index >= module->song->num_instruments || index >= instruments_max) return 0;
  const uint32_t samples = module->song->instruments[index].num_samples;
  return static_cast<int>(samples > instrument_max_samples ? instrument_max_samples : samples);
}

const char* sv_sample_name(const sv_module* module, int index, int sample) {
  if (sample < 0 || sample >= sv_samples(module, index)) return "";
  return module->sample_names[index][sample];
}

const char* sv_warnings(const sv_module* module) {
  return module->song->warnings;
}

void sv_start_options_default(sv_start_options* options) {
  *options = sv_start_options{};
  options->rate = SV_RATE;
}

int sv_start_with(sv_module* module, const char* rules_name, const sv_start_options* options,
                  char* reason, size_t reason_bytes) {
  sv_start_options chosen;
  sv_start_options_default(&chosen);
  if (options != nullptr) chosen = *options;
  if (chosen.rate < SV_RATE_MIN || chosen.rate > SV_RATE_MAX) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "%ld Hz", static_cast<long>(chosen.rate));
    sv_set_reason(reason, reason_bytes, "rates from 8000 to 192000 Hz are played, not ", detail);
    return 0;
  }
  const ReplayRules* rules = rules_name != nullptr ? replay_rules_named(rules_name)
                                                   : replay_rules_default(module->song);
  if (rules == nullptr) {
    sv_set_reason(reason, reason_bytes, "this build has no replay rules named ", rules_name);
    return 0;
  }
  sv_stop(module);
  if (module->engine == nullptr) {
    module->engine = engine_create();
    if (module->engine == nullptr) {
      sv_set_reason(reason, reason_bytes, "out of memory", nullptr);
      return 0;
    }
  }

  const Song* song = module->song;
  if (!sv_engine_start(module, rules, chosen.rate)) {
    if (song->num_channels > rules->channel_limit) {
      char text[SV_REASON_BYTES];
      std::snprintf(text, sizeof text, "the %s rules play at most %d channels; this module has %d",
                    rules->name, rules->channel_limit, song->num_channels);
      sv_set_reason(reason, reason_bytes, text, nullptr);
    } else if (song->warnings[0] != '\0') {
      sv_set_reason(reason, reason_bytes, "the rules refuse this damaged module", nullptr);
    } else {
      sv_set_reason(reason, reason_bytes, "the rules refuse this module", nullptr);
    }
    return 0;
  }
  // The rules' ticks alone, from the start to where a render stops; then the start again.
  const int64_t length_frames_max = int64_t{SV_LENGTH_MAX_SECONDS} * chosen.rate;
  const SongLength walk = song_measure_length(module->engine, rules->stop_order, length_frames_max);
  const int64_t length = walk.ended || walk.at_order ? render_frames_to_tick(walk.frames) : -1;
  if (!sv_engine_start(module, rules, chosen.rate)) {
    sv_set_reason(reason, reason_bytes, "the rules refuse this module", nullptr);
    return 0;
  }
  const SongClock& clock = module->engine->clock;
  module->rules.store(rules, std::memory_order_relaxed);
  module->rate.store(chosen.rate, std::memory_order_relaxed);
  module->length.store(length, std::memory_order_relaxed);
  module->block_used = module->engine->block_frames;
  module->frames_out = 0;
  sv_clear_levels(module);
  sv_publish_position(module, BlockTick{0, clock.order, clock.row, clock.speed, clock.bpm, 0});
  module->playing.store(1, std::memory_order_relaxed);
  return 1;
}

int sv_start(sv_module* module, const char* rules_name, char* reason, size_t reason_bytes) {
  return sv_start_with(module, rules_name, nullptr, reason, reason_bytes);
}

const char* sv_rules(const sv_module* module) {
  return sv_playing(module) ? module->rules.load(std::memory_order_relaxed)->name : nullptr;
}

int sv_stop_order(const sv_module* module) {
  return sv_playing(module) ? module->rules.load(std::memory_order_relaxed)->stop_order : -1;
}

size_t sv_render(sv_module* module, int16_t* out, size_t frames) {
  if (!sv_playing(module)) return 0;
  Engine* engine = module->engine;
  const int32_t block_frames = engine->block_frames;
  size_t done = 0;
  while (done < frames) {
    if (module->block_used == block_frames) {
      render_block(engine);
      sv_publish_levels(module);
      module->block_used = 0;
    }
    size_t n = static_cast<size_t>(block_frames - module->block_used);
    if (n > frames - done) n = frames - done;
    std::memcpy(out + done * frame_values,
                engine->output_buffer + static_cast<size_t>(module->block_used) * frame_values,
                n * frame_values * sizeof(int16_t));
    module->block_used += static_cast<int32_t>(n);
    done += n;
  }
  if (frames == 0) return 0;
  module->frames_out += frames;
  // The entry holding the last frame handed out: the latest one starting at or before it.
  const int32_t last_frame = module->block_used - 1;
  int32_t entry = engine->block_tick_count - 1;
  while (entry > 0 && engine->block_ticks[entry].frame > last_frame) --entry;
  sv_publish_position(module, engine->block_ticks[entry]);
  return frames;
}

int sv_jump(sv_module* module, int order) {
  if (!sv_playing(module)) return 0;
  if (order < 0 || order >= module->song->song_length) return 0;
  // The rendered block is not touched: the rules act at the next row start they tick,
  // which lies in the block after it at the earliest.
  module->rules.load(std::memory_order_relaxed)->jump(module->engine, order);
  return 1;
}

void sv_stop(sv_module* module) {
  if (!sv_playing(module)) return;
  module->playing.store(0, std::memory_order_relaxed);
  sv_clear_levels(module);
}

int sv_playing(const sv_module* module) {
  return module != nullptr && module->playing.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

int sv_get_position(const sv_module* module, sv_position* out) {
  *out = sv_position{};
  if (module == nullptr || module->rules.load(std::memory_order_relaxed) == nullptr) return 0;
  for (;;) {
    const uint32_t before = module->sequence.load();
    if (before & 1u) continue;  // a write is under way on the rendering thread
    out->order = module->order.load();
    out->pattern = module->pattern.load();
    out->row = module->row.load();
    out->speed = module->speed.load();
    out->tempo = module->tempo.load();
    out->ends = module->ends.load();
    out->frames = module->frames.load();
    if (module->sequence.load() == before) break;
  }
  out->seconds = static_cast<double>(out->frames) / module->rate.load(std::memory_order_relaxed);
  return 1;
}

int64_t sv_length(const sv_module* module) {
  return sv_playing(module) ? module->length.load(std::memory_order_relaxed) : 0;
}

int sv_ended(const sv_module* module, int loops) {
  if (!sv_playing(module)) return 0;
  sv_position at;
  sv_get_position(module, &at);
  if (at.frames == 0 || at.frames % SV_BLOCK_FRAMES != 0) return 0;
  const int32_t stop =
      render_stop_order(module->rules.load(std::memory_order_relaxed)->stop_order, loops);
  return render_end_reached(at.order, at.ends, stop, loops) ? 1 : 0;
}

int sv_levels(const sv_module* module, float* levels, int count) {
  if (!sv_playing(module)) return 0;
  int n = module->song->num_channels;
  if (count < n) n = count;
  for (int c = 0; c < n; ++c) {
    levels[c] = static_cast<float>(module->levels[c].load(std::memory_order_relaxed)) / level_scale;
  }
  return n < 0 ? 0 : n;
}

}  // extern "C"
