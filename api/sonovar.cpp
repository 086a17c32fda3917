// The public C interface over the engine (include/sonovar/sonovar.h).  No process-wide
// state: a loaded song and its cleaned names are shared, read-only, by the handles over it
// (reference-counted; the last handle frees them); each handle owns its engine from its
// first start, driven by its rendering thread (sv_start/sv_render/sv_jump/sv_stop), and
// publishes its position and levels through its own atomics to any thread.
#include "sonovar/sonovar.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/input.h"
#include "cli/render_end.h"
#include "engine/control.h"
#include "engine/engine.h"
#include "engine/meter.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "engine/seek.h"
#include "engine/subsongs.h"
#include "mixer/bus.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr int frame_values = 2;                   // left, right
constexpr int channels_max = SV_MAX_CHANNELS;     // channel records a module can use
constexpr int name_bytes = item_name_bytes + 1;   // a cleaned instrument or sample name
constexpr int title_bytes = song_title_bytes + 1;  // a cleaned module or tracker name
constexpr int instruments_max = 128;              // instruments a module can have
constexpr uint64_t stream_bytes_max = SV_FILE_BYTES_MAX;
constexpr size_t stream_chunk_bytes = size_t{1} << 16;  // first room for a stream of no size
constexpr float level_scale = 65535.0f;  // levels are published as 16-bit fractions of 1.0
constexpr uint8_t sv_file_key_off = 97;   // the key-off as the file holds it (sv_cell)

static_assert(SV_PROBE_BYTES == module_probe_bytes_max, "the probe reads what the table needs");
static_assert(SV_MAX_CHANNELS == song_max_channels, "the interface's channels are the loader's");
static_assert(SV_RATE_MIN == engine_rate_min && SV_RATE_MAX == engine_rate_max &&
                  SV_RATE == engine_rate_default,
              "the interface's rates are the engine's");
static_assert(sizeof(sv_status::reason) <= song_reason_bytes, "a loader reason is cut to fit");
static_assert(SV_SEPARATION_MAX == mix_separation_max, "the header's range is the bus's");
static_assert(SV_GAIN_DB_MIN == mix_gain_db_min && SV_GAIN_DB_MAX == mix_gain_db_max,
              "the header's range is the bus's");
// The interface's interpolation numbers are the mixer's own.
static_assert(SV_INTERPOLATION_LINEAR == static_cast<int>(MixInterpolation::linear) &&
                  SV_INTERPOLATION_NEAREST == static_cast<int>(MixInterpolation::nearest) &&
                  SV_INTERPOLATION_CUBIC == static_cast<int>(MixInterpolation::cubic) &&
                  SV_INTERPOLATION_SINC == static_cast<int>(MixInterpolation::sinc),
              "SV_INTERPOLATION_* number the mixer's interpolations");
constexpr int32_t interpolation_last = SV_INTERPOLATION_SINC;

// The loaded song and what the handles show of it, read-only once loaded; shared by every
// handle over the song.
struct SharedSong {
  std::atomic<int32_t> handles;  // handles over the song; the last one's sv_free frees it
  Song* song;
  char title[title_bytes];
  char tracker[title_bytes];
  char instrument_names[instruments_max][name_bytes];
  char sample_names[instruments_max][instrument_max_samples][name_bytes];
  char* message;  // the song's message, cleaned (calloc; "" when it has none)
};

}  // namespace

struct sv_module {
  SharedSong* shared;
  Engine* engine;  // the handle's engine: null until its first start, freed with it

  // Rendering thread only.
  int32_t block_used;   // frames of the engine's block handed out; block_frames: none left
  uint64_t frames_out;  // frames handed out since the start
  bool metering;        // the start asked for levels
  LevelMeter meter;     // the channels' loudest moments in the block last rendered

  // Published to any thread.  The position values are written between two increments of
  // `sequence` (odd while writing), so that a reader gets one consistent set.
  std::atomic<uint8_t> playing;
  std::atomic<const ReplayRules*> rules;  // the rules it was started by; null before
  std::atomic<int32_t> rate;              // frames per second of the last start
  std::atomic<int32_t> start_order;    // the first order of the subsong playing
  std::atomic<uint32_t> tempo_factor;  // the tempo factor set last (65536 is 1)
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
static_assert(std::atomic<int32_t>::is_always_lock_free, "the handle count is lock-free");
static_assert(SV_BLOCK_FRAMES == render_block_frames, "the interface's block is the renderer's");
static_assert(stream_bytes_max == input_bytes_max, "a stream and a file have one size limit");

// Reports a refusal (or success: SV_OK and "") in the caller's status, when there is one.
// Returns 0, the refusing call's result.
[[gnu::format(printf, 3, 4)]] int sv_report(sv_status* status, sv_error error, const char* format,
                                            ...) {
  if (status == nullptr) return 0;
  status->error = error;
  va_list args;
  va_start(args, format);
  std::vsnprintf(status->reason, sizeof status->reason, format, args);
  va_end(args);
  return 0;
}

void sv_report_ok(sv_status* status) {
  if (status == nullptr) return;
  status->error = SV_OK;
  status->reason[0] = '\0';
}

sv_error sv_error_of(LoadError error) {
  switch (error) {
    case LoadError::none:
      return SV_OK;
    case LoadError::not_module:
      return SV_ERROR_NOT_MODULE;
    case LoadError::damaged:
      return SV_ERROR_DAMAGED;
    case LoadError::unsupported:
      return SV_ERROR_UNSUPPORTED;
    case LoadError::out_of_memory:
      return SV_ERROR_OUT_OF_MEMORY;
  }
  return SV_ERROR_DAMAGED;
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

// A new handle over `shared`, counted among its handles; null when memory ran out.
sv_module* sv_handle_make(SharedSong* shared) {
  // calloc zeroes the atomics' storage: every published value starts at 0.
  void* storage = std::calloc(1, sizeof(sv_module));
  if (storage == nullptr) return nullptr;
  sv_module* module = new (storage) sv_module{};
  module->shared = shared;
  module->block_used = output_buffer_frames;
  shared->handles.fetch_add(1, std::memory_order_relaxed);
  return module;
}

// Every access of the sequence and the values is sequentially consistent: a reader that
// sees the same even sequence before and after its reads has read no value of a later write.
void sv_publish_position(sv_module* module, const BlockTick& at) {
  const uint32_t sequence = module->sequence.load();
  module->sequence.store(sequence + 1);
  const Song* song = module->shared->song;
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

void sv_publish_levels(sv_module* module) {
  float levels[channels_max];
  int channels = module->shared->song->num_channels;
  if (channels > voice_pair_offset) channels = voice_pair_offset;
  meter_block_levels(&module->meter, levels, channels);
  for (int c = 0; c < channels; ++c) {
    module->levels[c].store(static_cast<uint16_t>(levels[c] * level_scale + 0.5f),
                            std::memory_order_relaxed);
  }
}

void sv_clear_levels(sv_module* module) {
  for (std::atomic<uint16_t>& level : module->levels) level.store(0, std::memory_order_relaxed);
}

// The module's engine at the beginning of the subsong starting at `start_order` by `rules`
// with `options` (checked): rate values and voices, the mixer's interpolation, the bus and
// the output format, then the rules' start.
int sv_engine_start(sv_module* module, const ReplayRules* rules, const sv_start_options& options,
                    int32_t start_order) {
  Engine* engine = module->engine;
  engine_set_rate(engine, options.rate);
  EngineSound sound = engine_sound_default;
  sound.interpolation = static_cast<MixInterpolation>(options.interpolation);
  sound.stereo_separation = options.stereo_separation;
  sound.gain_db = options.gain_db;
  sound.format = options.format == SV_FORMAT_FLOAT ? EngineFormat::f32 : EngineFormat::s16;
  engine_set_sound(engine, sound);
  return song_start_at(engine, module->shared->song, rules, start_order);
}

// Publishes the position of the last frame handed out of the engine's block (none yet: its
// first entry).
void sv_publish_block_position(sv_module* module) {
  const Engine* engine = module->engine;
  const int32_t last_frame = module->block_used - 1;
  int32_t entry = engine->block_tick_count - 1;
  while (entry > 0 && engine->block_ticks[entry].frame > last_frame) --entry;
  sv_publish_position(module, engine->block_ticks[entry]);
}

// The rules a measure or a start names (null: the module's own); null for a name this
// build lacks.
const ReplayRules* sv_rules_for(const Song* song, const char* name) {
  return name != nullptr ? replay_rules_named(name) : replay_rules_default(song);
}

bool sv_rate_valid(int32_t rate) {
  return rate >= SV_RATE_MIN && rate <= SV_RATE_MAX;
}

// The walk of a length: the rules, the rate, the tempo factor, the interface's limit and
// the rules' stop order (where sonovar-render stops too).
SubsongWalk sv_walk(const ReplayRules* rules, int32_t rate, uint32_t tempo_factor) {
  SubsongWalk walk{rules, rate, tempo_factor, int64_t{SV_LENGTH_MAX_SECONDS} * rate};
  walk.stop_order = rules->stop_order;
  return walk;
}

// The frames of the subsong starting at `start_order` as sv_length counts them (the whole
// blocks a render plays; -1 for no end), or -2 when it cannot be measured.
int64_t sv_measure(const Song* song, const SubsongWalk& walk, int32_t start_order) {
  Subsong measured{};
  if (!subsong_measure(song, &walk, start_order, &measured)) return -2;
  return measured.ended ? render_frames_to_tick(measured.frames) : -1;
}

// The first order of subsong `subsong` by `rules` at `rate`, or -1 when the song has none
// such (or the walk cannot run).  Subsong 0 begins at order 0 without a walk.
int32_t sv_subsong_order(const Song* song, const ReplayRules* rules, int32_t rate,
                         int32_t subsong) {
  if (subsong == 0) return 0;
  if (subsong < 0) return -1;
  // About 3 KiB: from the heap, so that a caller's small stack (a worker's) holds it.
  SubsongList* list = static_cast<SubsongList*>(std::malloc(sizeof(SubsongList)));
  const SubsongWalk walk = sv_walk(rules, rate, control_unity);
  int32_t order = -1;
  if (list != nullptr && subsongs_find(song, &walk, list) && subsong < list->count) {
    order = list->subsongs[subsong].start_order;
  }
  std::free(list);
  return order;
}

// A factor of 0.25 .. 4 in 1/65536 steps; false outside.
bool sv_factor(double factor, uint32_t* out) {
  if (!(factor >= 0.25 && factor <= 4.0)) return false;
  *out = static_cast<uint32_t>(factor * control_unity + 0.5);
  return true;
}

// A stream over an open file descriptor (sv_load_file).
int64_t sv_fd_read(void* user, void* buffer, size_t bytes) {
  const int fd = *static_cast<const int*>(user);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, bytes);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t sv_fd_seek(void* user, int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(user);
  const int how = whence == SV_SEEK_SET ? SEEK_SET : whence == SV_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(fd, static_cast<off_t>(offset), how);
}

// The bytes of `stream` from where it stands to its end, into one allocation of the caller's
// to free; null with the refusal reported.  `errno_reason`: a failing read is named by errno
// (a file's), else as the stream's.
uint8_t* sv_read_stream(const sv_stream* stream, size_t* size, sv_status* status,
                        bool errno_reason) {
  const char* failure = "the stream's read failed";
  // With a seek: the size first, so that a large stream is refused unread and the room is
  // taken once.
  size_t room = stream_chunk_bytes;
  if (stream->seek != nullptr) {
    const int64_t here = stream->seek(stream->user, 0, SV_SEEK_CUR);
    const int64_t end = here < 0 ? -1 : stream->seek(stream->user, 0, SV_SEEK_END);
    if (here < 0 || end < here || stream->seek(stream->user, here, SV_SEEK_SET) != here) {
      sv_report(status, SV_ERROR_UNREADABLE, "cannot read: %s",
                errno_reason ? std::strerror(errno) : "the stream's seek failed");
      return nullptr;
    }
    const uint64_t bytes = static_cast<uint64_t>(end - here);
    if (bytes > stream_bytes_max) {
      sv_report(status, SV_ERROR_UNSUPPORTED,
                "%llu bytes, more than the %llu (%llu MiB) a module may hold",
                static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(stream_bytes_max),
                static_cast<unsigned long long>(stream_bytes_max >> 20));
      return nullptr;
    }
    room = static_cast<size_t>(bytes) + 1;  // one more: a stream that grew is seen
  }
  uint8_t* image = static_cast<uint8_t*>(std::malloc(room));
  size_t used = 0;
  for (;;) {
    if (image == nullptr) {
      sv_report(status, SV_ERROR_OUT_OF_MEMORY, "out of memory for its %llu bytes",
                static_cast<unsigned long long>(room));
      return nullptr;
    }
    const int64_t got = stream->read(stream->user, image + used, room - used);
    if (got < 0 || static_cast<uint64_t>(got) > room - used) {
      sv_report(status, SV_ERROR_UNREADABLE, "cannot read: %s",
                errno_reason && got < 0 ? std::strerror(errno) : failure);
      std::free(image);
      return nullptr;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used > stream_bytes_max) {
      sv_report(status, SV_ERROR_UNSUPPORTED,
                "more than the %llu (%llu MiB) bytes a module may hold",
                static_cast<unsigned long long>(stream_bytes_max),
                static_cast<unsigned long long>(stream_bytes_max >> 20));
      std::free(image);
      return nullptr;
    }
    if (used == room) {
      const size_t grown =
          room > stream_bytes_max / 2 ? static_cast<size_t>(stream_bytes_max) + 1 : room * 2;
      uint8_t* larger = static_cast<uint8_t*>(std::realloc(image, grown));
      if (larger == nullptr) std::free(image);
      image = larger;
      room = grown;
    }
  }
  *size = used;
  return image;
}

}  // namespace

extern "C" {

const char* sv_version(void) {
  return SV_VERSION_STRING;
}

const char* sv_error_text(int error) {
  switch (error) {
    case SV_OK:
      return "no error";
    case SV_ERROR_NOT_MODULE:
      return "not a module";
    case SV_ERROR_DAMAGED:
      return "damaged";
    case SV_ERROR_UNREADABLE:
      return "unreadable";
    case SV_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case SV_ERROR_UNSUPPORTED:
      return "unsupported";
    case SV_ERROR_ARGUMENT:
      return "bad argument";
    default:
      return "unknown error";
  }
}

int sv_rules_available(const char* name) {
  return name != nullptr && replay_rules_named(name) != nullptr ? 1 : 0;
}

const char* sv_rules_best(void) {
  return replay_rules_named("ft2") != nullptr ? "ft2" : "compact";
}

const char* sv_probe(const void* data, size_t bytes) {
  if (data == nullptr) return nullptr;
  const size_t length = bytes < SV_PROBE_BYTES ? bytes : SV_PROBE_BYTES;
  const ModuleFormat* format = module_format_of(static_cast<const uint8_t*>(data), length);
  return format != nullptr ? format->name : nullptr;
}

sv_module* sv_load_memory(const void* data, size_t bytes, sv_status* status) {
  if (data == nullptr && bytes != 0) {
    sv_report(status, SV_ERROR_ARGUMENT, "no module data (a null pointer to %llu bytes)",
              static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  static const uint8_t empty_image[1] = {0};
  const uint8_t* image = data != nullptr ? static_cast<const uint8_t*>(data) : empty_image;
  // Damaged files too: the rule set decides at its start whether it plays them.
  char load_reason[song_reason_bytes];
  LoadError error = LoadError::none;
  // Damaged files too: the rule set decides at its start whether it plays them.
  Song* song =
      module_load(image, bytes, SongLoad::tolerant, load_reason, sizeof load_reason, &error);
  if (song == nullptr) {
    sv_report(status, sv_error_of(error), "%s", load_reason);
    return nullptr;
  }
  SharedSong* shared = static_cast<SharedSong*>(std::calloc(1, sizeof(SharedSong)));
  sv_module* module = shared != nullptr ? sv_handle_make(new (shared) SharedSong{}) : nullptr;
  if (module == nullptr) {
    if (shared != nullptr) shared->~SharedSong();
    std::free(shared);
    song_free(song);
    sv_report(status, SV_ERROR_OUT_OF_MEMORY, "out of memory for the module's handle");
    return nullptr;
  }
  shared->song = song;
  // The message (an IT song's): its lines, characters outside printable ASCII as '?'.
  const char* message = song->it != nullptr ? song->it->message : "";
  const size_t message_bytes = std::strlen(message);
  shared->message = static_cast<char*>(std::calloc(message_bytes + 1, 1));
  if (shared->message != nullptr) {
    for (size_t i = 0; i < message_bytes; ++i) {
      const unsigned char c = static_cast<unsigned char>(message[i]);
      shared->message[i] = c == '\n' || (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
  }
  sv_clean_name(shared->title, song->name, sizeof(song->name));
  sv_clean_name(shared->tracker, song->tracker, sizeof(song->tracker));
  for (int i = 0; i < song->num_instruments && i < instruments_max; ++i) {
    const Instrument* instrument = &song->instruments[i];
    sv_clean_name(shared->instrument_names[i], instrument->name, sizeof(instrument->name));
    const uint32_t samples = instrument->num_samples;
    for (uint32_t s = 0; s < samples && s < instrument_max_samples; ++s) {
      const Sample* sample = instrument->samples[s];
      sv_clean_name(shared->sample_names[i][s], sample->name, sizeof(sample->name));
    }
  }
  sv_report_ok(status);
  return module;
}

sv_module* sv_load_stream(const sv_stream* stream, sv_status* status) {
  if (stream == nullptr || stream->read == nullptr) {
    sv_report(status, SV_ERROR_ARGUMENT, "no stream to read (a null stream or read callback)");
    return nullptr;
  }
  size_t size = 0;
  uint8_t* image = sv_read_stream(stream, &size, status, false);
  if (image == nullptr) return nullptr;
  sv_module* module = sv_load_memory(image, size, status);
  std::free(image);
  return module;
}

sv_module* sv_load_file(const char* path, sv_status* status) {
  if (path == nullptr) {
    sv_report(status, SV_ERROR_ARGUMENT, "no file name");
    return nullptr;
  }
  // Opened as every program opens a module (cli/input.h): without blocking, a regular file
  // only; whatever it refuses cannot be read.
  InputIdentity identity;
  uint64_t bytes = 0;
  char reason[SV_REASON_BYTES];
  int fd = input_open(path, &identity, &bytes, reason, sizeof reason);
  if (fd < 0) {
    sv_report(status, SV_ERROR_UNREADABLE, "%s", reason);
    return nullptr;
  }
  const sv_stream stream{sv_fd_read, sv_fd_seek, &fd};
  size_t size = 0;
  uint8_t* image = sv_read_stream(&stream, &size, status, true);
  ::close(fd);
  if (image == nullptr) return nullptr;
  sv_module* module = sv_load_memory(image, size, status);
  std::free(image);
  return module;
}

sv_module* sv_share(const sv_module* module) {
  if (module == nullptr) return nullptr;
  return sv_handle_make(module->shared);
}

void sv_free(sv_module* module) {
  if (module == nullptr) return;
  sv_stop(module);
  engine_free(module->engine);
  SharedSong* shared = module->shared;
  module->~sv_module();
  std::free(module);
  // The last handle frees the song; acquire-release, so that it sees every handle's use done.
  if (shared->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    song_free(shared->song);
    std::free(shared->message);
    shared->~SharedSong();
    std::free(shared);
  }
}

const char* sv_title(const sv_module* module) {
  return module != nullptr ? module->shared->title : "";
}

const char* sv_tracker(const sv_module* module) {
  return module != nullptr ? module->shared->tracker : "";
}

const char* sv_message(const sv_module* module) {
  if (module == nullptr || module->shared->message == nullptr) return "";
  return module->shared->message;
}

const char* sv_format(const sv_module* module) {
  return module != nullptr ? module->shared->song->format : "";
}

int sv_channels(const sv_module* module) {
  return module != nullptr ? module->shared->song->num_channels : 0;
}

int sv_orders(const sv_module* module) {
  return module != nullptr ? module->shared->song->song_length : 0;
}

int sv_order_pattern(const sv_module* module, int order) {
  if (order < 0 || order >= sv_orders(module)) return -1;
  return module->shared->song->order_table[order];
}

int sv_instruments(const sv_module* module) {
  return module != nullptr ? module->shared->song->num_instruments : 0;
}

const char* sv_instrument_name(const sv_module* module, int index) {
  if (index < 0 || index >= sv_instruments(module) || index >= instruments_max) return "";
  return module->shared->instrument_names[index];
}

int sv_samples(const sv_module* module, int index) {
  if (index < 0 || index >= sv_instruments(module) || index >= instruments_max) return 0;
  const uint32_t samples = module->shared->song->instruments[index].num_samples;
  return static_cast<int>(samples > instrument_max_samples ? instrument_max_samples : samples);
}

const char* sv_sample_name(const sv_module* module, int index, int sample) {
  if (sample < 0 || sample >= sv_samples(module, index)) return "";
  return module->shared->sample_names[index][sample];
}

int sv_patterns(const sv_module* module) {
  return module != nullptr ? module->shared->song->pattern_slots : 0;
}

int sv_pattern_rows(const sv_module* module, int pattern) {
  if (module == nullptr) return 0;
  const Song* song = module->shared->song;
  if (pattern < 0 || pattern >= song->pattern_slots || song->patterns == nullptr) return 0;
  return song->patterns[pattern].rows;
}

int sv_pattern_row(const sv_module* module, int pattern, int row, sv_cell* cells, int count) {
  const int rows = sv_pattern_rows(module, pattern);
  if (row < 0 || row >= rows || cells == nullptr || count <= 0) return 0;
  const Song* song = module->shared->song;
  const int channels = count < song->num_channels ? count : song->num_channels;
  const NoteCell* at = song->patterns[pattern].cells;
  for (int c = 0; c < channels; ++c) {
    // A pattern the file lacks has no cells: its rows are empty.
    const NoteCell cell = at != nullptr ? at[static_cast<size_t>(row) * song->num_channels + c]
                                        : NoteCell{0, 0, 0, 0, 0};
    const uint8_t note = cell.note == note_key_off ? sv_file_key_off : cell.note;
    cells[c] = sv_cell{note, cell.instrument, cell.volume, cell.effect, cell.param};
  }
  return channels;
}

const char* sv_warnings(const sv_module* module) {
  return module != nullptr ? module->shared->song->warnings : "";
}

void sv_start_options_default(sv_start_options* options) {
  if (options == nullptr) return;
  *options = sv_start_options{};
  options->rate = SV_RATE;
  options->levels = 1;
  options->format = SV_FORMAT_S16;
  options->interpolation = SV_INTERPOLATION_LINEAR;
  options->stereo_separation = mix_separation_default;
  options->gain_db = mix_gain_db_default;
  options->subsong = 0;
}

int sv_start_with(sv_module* module, const char* rules_name, const sv_start_options* options,
                  sv_status* status) {
  if (module == nullptr) return sv_report(status, SV_ERROR_ARGUMENT, "no module to start");
  sv_start_options chosen;
  sv_start_options_default(&chosen);
  if (options != nullptr) chosen = *options;
  if (chosen.rate < SV_RATE_MIN || chosen.rate > SV_RATE_MAX) {
    return sv_report(status, SV_ERROR_ARGUMENT, "rates from %d to %d Hz are played, not %ld Hz",
                     SV_RATE_MIN, SV_RATE_MAX, static_cast<long>(chosen.rate));
  }
  if (chosen.levels != 0 && chosen.levels != 1) {
    return sv_report(status, SV_ERROR_ARGUMENT, "levels are 1 (measured) or 0 (not), not %ld",
                     static_cast<long>(chosen.levels));
  }
  if (chosen.format != SV_FORMAT_S16 && chosen.format != SV_FORMAT_FLOAT) {
    return sv_report(status, SV_ERROR_ARGUMENT, "no sample format numbered %ld",
                     static_cast<long>(chosen.format));
  }
  if (chosen.interpolation < 0 || chosen.interpolation > interpolation_last) {
    return sv_report(status, SV_ERROR_ARGUMENT, "no interpolation numbered %ld",
                     static_cast<long>(chosen.interpolation));
  }
  if (chosen.stereo_separation < mix_separation_min ||
      chosen.stereo_separation > mix_separation_max) {
    return sv_report(status, SV_ERROR_ARGUMENT,
                     "stereo separations from 0 to %d %% are played, not %ld %%", SV_SEPARATION_MAX,
                     static_cast<long>(chosen.stereo_separation));
  }
  // Also refused: NaN, which no comparison holds for.
  if (!(chosen.gain_db >= mix_gain_db_min && chosen.gain_db <= mix_gain_db_max)) {
    return sv_report(status, SV_ERROR_ARGUMENT, "gains from %g to %g dB are played, not %g dB",
                     SV_GAIN_DB_MIN, SV_GAIN_DB_MAX, chosen.gain_db);
  }
  const Song* song = module->shared->song;
  const ReplayRules* rules =
      rules_name != nullptr ? replay_rules_named(rules_name) : replay_rules_default(song);
  if (rules == nullptr) {
    return sv_report(status, SV_ERROR_UNSUPPORTED, "this build has no replay rules named %s",
                     rules_name);
  }
  // The subsong's first order, by a walk of the song on an engine of its own.
  const int32_t start_order = sv_subsong_order(song, rules, chosen.rate, chosen.subsong);
  if (start_order < 0) {
    return sv_report(status, SV_ERROR_ARGUMENT, "the module has no subsong %ld by the %s rules",
                     static_cast<long>(chosen.subsong), rules->name);
  }
  sv_stop(module);
  if (module->engine == nullptr) {
    module->engine = engine_create();
    if (module->engine == nullptr) {
      return sv_report(status, SV_ERROR_OUT_OF_MEMORY, "out of memory for the module's engine");
    }
  }

  // A start plays the module as it is: the listener's controls cleared.
  control_reset(module->engine);
  if (!sv_engine_start(module, rules, chosen, start_order)) {
    if (song->num_channels > rules->channel_limit) {
      return sv_report(status, SV_ERROR_UNSUPPORTED,
                       "the %s rules play at most %d channels; this module has %d", rules->name,
                       rules->channel_limit, song->num_channels);
    }
    if (!replay_rules_play_format(rules, song->format)) {
      return sv_report(status, SV_ERROR_UNSUPPORTED, "the %s rules play %s modules, not %s ones",
                       rules->name, rules->formats, song->format);
    }
    if (song->warnings[0] != '\0') {
      return sv_report(status, SV_ERROR_DAMAGED, "the %s rules refuse this damaged module",
                       rules->name);
    }
    return sv_report(status, SV_ERROR_UNSUPPORTED, "the %s rules refuse this module", rules->name);
  }
  const SongClock& clock = module->engine->clock;
  module->rules.store(rules, std::memory_order_relaxed);
  module->rate.store(chosen.rate, std::memory_order_relaxed);
  module->start_order.store(start_order, std::memory_order_relaxed);
  module->tempo_factor.store(control_unity, std::memory_order_relaxed);
  module->block_used = module->engine->block_frames;
  module->frames_out = 0;
  module->metering = chosen.levels == 1;
  sv_clear_levels(module);
  sv_publish_position(module, BlockTick{0, clock.order, clock.row, clock.speed, clock.bpm, 0});
  module->playing.store(1, std::memory_order_relaxed);
  sv_report_ok(status);
  return 1;
}

int sv_start(sv_module* module, const char* rules_name, sv_status* status) {
  return sv_start_with(module, rules_name, nullptr, status);
}

const char* sv_rules(const sv_module* module) {
  return sv_playing(module) ? module->rules.load(std::memory_order_relaxed)->name : nullptr;
}

int sv_stop_order(const sv_module* module) {
  return sv_playing(module) ? module->rules.load(std::memory_order_relaxed)->stop_order : -1;
}

}  // extern "C"

namespace {

// sv_render and sv_render_float: the engine's blocks handed out in pieces, copied from its
// output block of the format the module was started with.
size_t sv_render_blocks(sv_module* module, void* out, size_t frames) {
  Engine* engine = module->engine;
  const bool floats = engine->output_format == EngineFormat::f32;
  const size_t value_bytes = floats ? sizeof(float) : sizeof(int16_t);
  const uint8_t* block = floats ? reinterpret_cast<const uint8_t*>(engine->output_float)
                                : reinterpret_cast<const uint8_t*>(engine->output_buffer);
  uint8_t* write = static_cast<uint8_t*>(out);
  const int32_t block_frames = engine->block_frames;
  size_t done = 0;
  while (done < frames) {
    if (module->block_used == block_frames) {
      if (module->metering) {
        render_block(engine, &module->meter);
        sv_publish_levels(module);
      } else {
        render_block(engine);
      }
      module->block_used = 0;
    }
    size_t n = static_cast<size_t>(block_frames - module->block_used);
    if (n > frames - done) n = frames - done;
    std::memcpy(write + done * frame_values * value_bytes,
                block + static_cast<size_t>(module->block_used) * frame_values * value_bytes,
                n * frame_values * value_bytes);
    module->block_used += static_cast<int32_t>(n);
    done += n;
  }
  module->frames_out += frames;
  // The entry holding the last frame handed out: the latest one starting at or before it.
  sv_publish_block_position(module);
  return frames;
}

}  // namespace

extern "C" {

size_t sv_render(sv_module* module, int16_t* out, size_t frames) {
  if (!sv_playing(module) || frames == 0 || out == nullptr) return 0;
  if (module->engine->output_format != EngineFormat::s16) return 0;
  return sv_render_blocks(module, out, frames);
}

size_t sv_render_float(sv_module* module, float* out, size_t frames) {
  if (!sv_playing(module) || frames == 0 || out == nullptr) return 0;
  if (module->engine->output_format != EngineFormat::f32) return 0;
  return sv_render_blocks(module, out, frames);
}

int sv_jump(sv_module* module, int order) {
  if (!sv_playing(module)) return 0;
  if (order < 0 || order >= module->shared->song->song_length) return 0;
  // The rendered block is not touched: the rules act at the next row start they tick,
  // which lies in the block after it at the earliest.
  return song_jump(module->engine, order);
}

int sv_seek_frame(sv_module* module, uint64_t frame) {
  if (!sv_playing(module)) return 0;
  // A day of song at most: a seek runs every block before its frame.
  const uint64_t frame_max = uint64_t{SV_SEEK_MAX_SECONDS} * module->engine->mix_rate;
  if (frame > frame_max) return 0;
  module->block_used = song_seek_frame(module->engine, static_cast<int64_t>(frame),
                                       module->metering ? &module->meter : nullptr);
  module->frames_out = frame;
  if (module->metering) sv_publish_levels(module);
  sv_publish_block_position(module);
  return 1;
}

int sv_seek_seconds(sv_module* module, double seconds) {
  if (!sv_playing(module) || !(seconds >= 0.0) || !(seconds <= SV_SEEK_MAX_SECONDS)) return 0;
  const double frame = seconds * module->rate.load(std::memory_order_relaxed) + 0.5;
  return sv_seek_frame(module, static_cast<uint64_t>(frame));
}

int sv_seek_order_row(sv_module* module, int order, int row) {
  if (!sv_playing(module)) return 0;
  Engine* engine = module->engine;
  const int64_t cap = int64_t{SV_LENGTH_MAX_SECONDS} * engine->mix_rate;
  const int64_t frame = song_find_row(engine, order, row, cap);
  // The search spent the play state: the seek restores it, to the row or where it stood.
  if (frame < 0) {
    (void)sv_seek_frame(module, module->frames_out);
    return 0;
  }
  return sv_seek_frame(module, static_cast<uint64_t>(frame));
}

int sv_set_mute(sv_module* module, int channel, int muted) {
  return sv_playing(module) ? control_set_mute(module->engine, channel, muted != 0) : 0;
}

int sv_set_solo(sv_module* module, int channel, int solo) {
  return sv_playing(module) ? control_set_solo(module->engine, channel, solo != 0) : 0;
}

int sv_set_channel_volume(sv_module* module, int channel, double volume) {
  if (!sv_playing(module) || !(volume >= 0.0 && volume <= 1.0)) return 0;
  const auto value = static_cast<uint32_t>(volume * control_unity + 0.5);
  return control_set_volume(module->engine, channel, value);
}

int sv_set_tempo_factor(sv_module* module, double factor) {
  uint32_t value = 0;
  if (!sv_playing(module) || !sv_factor(factor, &value)) return 0;
  if (!control_set_tempo_factor(module->engine, value)) return 0;
  module->tempo_factor.store(value, std::memory_order_relaxed);
  return 1;
}

int sv_set_pitch_factor(sv_module* module, double factor) {
  uint32_t value = 0;
  if (!sv_playing(module) || !sv_factor(factor, &value)) return 0;
  return control_set_pitch_factor(module->engine, value);
}

int sv_subsongs(const sv_module* module, const char* rules_name, int32_t rate, sv_subsong* out,
                int room) {
  if (module == nullptr || (out == nullptr && room > 0)) return 0;
  const Song* song = module->shared->song;
  const ReplayRules* rules = sv_rules_for(song, rules_name);
  if (rules == nullptr || !sv_rate_valid(rate)) return 0;
  // About 3 KiB: from the heap, so that a caller's small stack (a worker's) holds it.
  SubsongList* list = static_cast<SubsongList*>(std::malloc(sizeof(SubsongList)));
  const SubsongWalk walk = sv_walk(rules, rate, control_unity);
  int count = 0;
  if (list != nullptr && subsongs_find(song, &walk, list)) {
    count = list->count;
    for (int k = 0; k < count && k < room; ++k) {
      out[k].start_order = list->subsongs[k].start_order;
      // Each length as a render plays it: to the rules' stop order or the subsong's end.
      out[k].frames = sv_measure(song, walk, list->subsongs[k].start_order);
    }
  }
  std::free(list);
  return count;
}

int64_t sv_length_of(const sv_module* module, const char* rules_name, int subsong, int32_t rate) {
  if (module == nullptr) return -2;
  const Song* song = module->shared->song;
  const ReplayRules* rules = sv_rules_for(song, rules_name);
  if (rules == nullptr || !sv_rate_valid(rate)) return -2;
  const int32_t start_order = sv_subsong_order(song, rules, rate, subsong);
  if (start_order < 0) return -2;
  return sv_measure(song, sv_walk(rules, rate, control_unity), start_order);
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
  if (out == nullptr) return 0;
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
  if (!sv_playing(module)) return 0;
  const SubsongWalk walk =
      sv_walk(module->rules.load(std::memory_order_relaxed),
              module->rate.load(std::memory_order_relaxed),
              module->tempo_factor.load(std::memory_order_relaxed));
  const int64_t length = sv_measure(module->shared->song, walk,
                                    module->start_order.load(std::memory_order_relaxed));
  return length == -2 ? 0 : length;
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
  if (!sv_playing(module) || levels == nullptr) return 0;
  int n = module->shared->song->num_channels;
  if (count < n) n = count;
  for (int c = 0; c < n; ++c) {
    levels[c] = static_cast<float>(module->levels[c].load(std::memory_order_relaxed)) / level_scale;
  }
  return n < 0 ? 0 : n;
}

}  // extern "C"
