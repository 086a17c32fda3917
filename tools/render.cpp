// sonovar-render: renders modules offline through the player's own engine path
// (engine_set_rate, song_start_rules, render_block) to WAV, FLAC or raw files (the bytes the
// player writes to the device): one module to OUTPUT, or several into a folder, one file
// each; --info tells what a module is and holds.  Single-threaded; each render's engine is
// its own.
#include "engine/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/render_end.h"
#include "cli/sound_file.h"
#include "cli/text.h"
#include "engine/control.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "engine/seek.h"
#include "engine/subsongs.h"
#include "music/format.h"
#include "music/it_info.h"
#include "music/mod_info.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "music/xm_info.h"
#include "st3/opl_chip.h"

namespace {

static_assert(render_block_frames == engine_block_frames, "the renderer's block is the engine's");
static_assert(cli_rate_min >= engine_rate_min && cli_rate_max <= engine_rate_max,
              "--rate takes the rates the engine renders");
// A song that never ends stops after an hour: 60 x 60 x the rate's frames, in whole blocks.
constexpr int64_t cap_seconds = 3600;
constexpr int progress_every_blocks = 8;
constexpr int progress_width = 30;
constexpr int seconds_per_minute = 60;
constexpr mode_t folder_mode = 0777;  // a made output folder, before the umask

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // an unreadable or refused module, a failed output

// end: the rules' own stop (their stop order, if they have one) or the song's end, as
// --loop says; order: the first block that reaches --order K, or the song's end; blocks:
// exactly N, whatever the song does.
enum class StopRule { end, order, blocks };

// What every render of this call does, from the command line.
struct RenderPlan {
  const ReplayRules* rules = nullptr;        // null: each song's default
  int32_t rate = cli_rate_default;           // Hz
  int64_t cap_blocks = 0;                    // the hour's cap at the rate
  EngineSound sound = engine_sound_default;  // interpolation, bus, 16-bit or float
  StopRule rule = StopRule::end;
  int32_t end_order = -1;  // StopRule::order
  int64_t loops = 0;       // ends to play through before the one that stops
  int64_t blocks = 0;      // StopRule::blocks
  bool quiet = false;
  bool terminal = false;  // standard error is a terminal: the progress bar is drawn
  bool batch = false;     // --output-dir: a line per file and a summary
  // Where the render starts (--start, --subsong) and the listener's controls (--mute,
  // --solo, --tempo-factor, --pitch-factor; channels from 0 here, bit c for channel c).
  int64_t start_frame = 0;
  int32_t subsong = 0;
  uint64_t muted = 0;
  uint64_t solo = 0;
  uint32_t tempo_factor = control_unity;
  uint32_t pitch_factor = control_unity;
};

// One module and the file it becomes.
struct RenderJob {
  const char* module;
  std::string output;
  SoundFormat format;
  std::string refusal;  // not empty: refused before rendering, for this reason
};

const char synopsis[] =
    "sonovar-render [options] MODULE OUTPUT\n"
    "       sonovar-render [options] --output-dir DIR MODULE...\n"
    "       sonovar-render --info [--rules R] [--rate HZ] MODULE...\n";

const char description[] =
    "Renders each MODULE at 44100 Hz (or --rate HZ), 16-bit (or float) stereo, to\n"
    "OUTPUT (- is standard output) or to DIR, as a WAV file, FLAC or raw frames\n"
    "(the bytes the player writes to the sound device).  By default a render\n"
    "stops after the block in which the song ends by its rules (under the compact\n"
    "rules also at the first block that reaches order 24, where the player\n"
    "stops), and after 60 minutes at the latest.  A MODULE of - is standard input.\n";

bool render_rules_available(const char* name) {
  return replay_rules_named(name) != nullptr;
}

CliProgram render_program() {
  CliProgram program{"sonovar-render", cli_render, synopsis,
                     description,      "",         render_rules_available};
  program.notes = std::string("formats this build writes: wav") +
                  (sound_format_built(SoundFormat::flac) ? ", flac" : "") +
                  ", raw\n"
                  "exit status: 0 every module rendered, 1 a module or an output failed, 2 a\n"
                  "bad command line\n";
  return program;
}

// The module's own name bytes for a line: up to the first zero, trailing blanks dropped,
// escaped.
std::string render_name(const char* bytes, size_t room) {
  size_t n = 0;
  while (n < room && bytes[n] != '\0') ++n;
  while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\t')) --n;
  return cli_escape_bytes(bytes, n);
}

std::string render_time(int64_t frames, int32_t rate) {
  const double seconds = static_cast<double>(frames) / rate;
  const int minutes = static_cast<int>(seconds / seconds_per_minute);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * seconds_per_minute);
  return text;
}

void render_say(const char* subject, const char* reason) {
  std::fprintf(stderr, "sonovar-render: %s: %s\n", subject, reason);
}

// The progress bar on a terminal; in a batch its last state is the file's line.
void render_progress(const RenderPlan& plan, const std::string& label, int32_t end_order,
                     int64_t blocks, int order, int row, bool last) {
  double fraction = 0.0;
  if (plan.rule == StopRule::blocks) {
    fraction = static_cast<double>(blocks) / static_cast<double>(plan.blocks);
  } else if (end_order > 0) {
    fraction = static_cast<double>(order) / end_order;
  }
  if (last || fraction > 1.0) fraction = 1.0;
  const int filled = static_cast<int>(fraction * progress_width);
  char bar[progress_width + 1];
  for (int i = 0; i < progress_width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[progress_width] = '\0';
  const double seconds =
      static_cast<double>(blocks) * render_block_frames / static_cast<double>(plan.rate);
  std::fprintf(stderr, "\r%s[%s] %8.2f s  pos %d:%d ", label.c_str(), bar, seconds, order, row);
  if (last) std::fputc('\n', stderr);
}

// Renders the song started on `engine` into the open file, from frame `first` of the block
// a seek rendered already (-1: none, the render begins with the next block); false with the
// reason.  *frames_out: the frames written.
bool render_song(const RenderPlan& plan, Engine* engine, int32_t first, SoundFile* file,
                 const std::string& label, int64_t* frames_out, char* reason, size_t reason_bytes) {
  const int32_t end_order = plan.rule == StopRule::order
                                ? plan.end_order
                                : render_stop_order(engine->rules->stop_order, plan.loops);
  const bool progress = !plan.quiet && plan.terminal;
  const int64_t block_frames = engine->block_frames;
  // --blocks and --seconds count frames from where the render starts.
  int64_t frames_left = plan.rule == StopRule::blocks ? plan.blocks * block_frames : -1;
  int64_t blocks = 0;
  int64_t written = 0;
  bool rendered = first >= 0;
  int32_t from = first >= 0 ? first : 0;
  for (;;) {
    if (frames_left == 0) break;
    if (!rendered) render_block(engine);
    rendered = false;
    int64_t n = block_frames - from;
    if (frames_left >= 0 && n > frames_left) n = frames_left;
    const size_t skip = static_cast<size_t>(from) * 2;
    const bool wrote = engine->output_format == EngineFormat::f32
                           ? sound_file_write_float(file, engine->output_float + skip,
                                                    static_cast<size_t>(n), reason, reason_bytes)
                           : sound_file_write(file, engine->output_buffer + skip,
                                              static_cast<size_t>(n), reason, reason_bytes);
    if (!wrote) return false;
    if (frames_left > 0) frames_left -= n;
    written += n;
    from = 0;
    ++blocks;
    const int order = song_get_order(engine);
    if (progress && blocks % progress_every_blocks == 0)
      render_progress(plan, label, end_order, blocks, order, song_get_row(engine), false);
    // The end tests, read from the same snapshot after the same block.
    if (plan.rule != StopRule::blocks &&
        (render_end_reached(order, song_get_ends(engine), end_order, plan.loops) ||
         blocks == plan.cap_blocks)) {
      break;
    }
  }
  if (progress)
    render_progress(plan, label, end_order, blocks, song_get_order(engine), song_get_row(engine),
                    true);
  *frames_out = written;
  return true;
}

// Reads and loads a module; null after saying why.  Damaged files too, as every front end
// but the player loads them: the rules decide at their start whether they play one; the
// damage is one line on standard error.
Song* render_load(const char* module) {
  char reason[song_reason_bytes];
  InputImage image;
  if (!input_read(module, InputDash::standard_input, &image, reason, sizeof reason)) {
    render_say(cli_shown_input(module).c_str(), reason);
    return nullptr;
  }
  Song* song = module_load(image.bytes, image.size, SongLoad::tolerant, reason, sizeof reason);
  input_release(&image);
  if (song == nullptr) {
    render_say(cli_shown_input(module).c_str(), reason);
  } else if (song->warnings[0] != '\0') {
    render_say(cli_shown_input(module).c_str(), song->warnings);
  }
  return song;
}

// The first order of subsong `subsong` by `rules` at `rate` Hz; -1 when the song has no
// such subsong.
int32_t render_subsong_order(const Song* song, const ReplayRules* rules, int32_t subsong,
                             int32_t rate) {
  if (subsong == 0) return 0;
  const auto list = std::make_unique<SubsongList>();
  const SubsongWalk walk{rules, rate, control_unity, cap_seconds * rate};
  if (!subsongs_find(song, &walk, list.get()) || subsong >= list->count) return -1;
  return list->subsongs[subsong].start_order;
}

// The plan's controls on a new engine: channels counted from 0.
void render_controls(const RenderPlan& plan, Engine* engine) {
  for (int32_t c = 0; c < control_channels; ++c) {
    const uint64_t bit = uint64_t{1} << c;
    if (plan.muted & bit) (void)control_set_mute(engine, c, true);
    if (plan.solo & bit) (void)control_set_solo(engine, c, true);
  }
  // The command line took factors inside the range.
  (void)control_set_tempo_factor(engine, plan.tempo_factor);
  (void)control_set_pitch_factor(engine, plan.pitch_factor);
}

// A new engine with `song` started on it by `rules` at the plan's rate and subsong with
// its controls; null with the reason.
Engine* render_start(const RenderPlan& plan, const Song* song, const ReplayRules* rules,
                     std::string* reason) {
  const int32_t start_order = render_subsong_order(song, rules, plan.subsong, plan.rate);
  if (start_order < 0) {
    *reason = "no subsong " + std::to_string(plan.subsong) + " by the " + rules->name + " rules";
    return nullptr;
  }
  Engine* engine = engine_create();
  if (engine == nullptr) {
    *reason = "cannot start the song (out of memory)";
    return nullptr;
  }
  engine_set_rate(engine, plan.rate);
  engine_set_sound(engine, plan.sound);
  render_controls(plan, engine);
  if (song_start_at(engine, song, rules, start_order)) return engine;
  engine_free(engine);
  if (song->num_channels > rules->channel_limit) {
    *reason = std::to_string(song->num_channels) + " channels; the " + rules->name +
              " rules play at most " + std::to_string(rules->channel_limit);
  } else if (!replay_rules_play_format(rules, song->format)) {
    *reason = std::string("the ") + rules->name + " rules play " + rules->formats +
              " modules, not " + song->format + " ones";
  } else {
    // A damaged file, or one the rules read otherwise, or a song they cannot start.
    *reason = std::string("the ") + rules->name + " rules refuse this module";
  }
  return nullptr;
}

// Renders one job; true when its file is complete and in place.
bool render_job(const RenderPlan& plan, const RenderJob& job,
                const std::vector<InputIdentity>& inputs, int index, int count) {
  const std::string shown_output = cli_shown_output(job.output.c_str());
  char reason[SV_REASON_BYTES];
  if (!output_check(job.output.c_str(), inputs.data(), inputs.size(), reason, sizeof reason)) {
    render_say(shown_output.c_str(), reason);
    return false;
  }
  Song* song = render_load(job.module);
  if (song == nullptr) return false;
  const ReplayRules* rules = plan.rules != nullptr ? plan.rules : replay_rules_default(song);
  std::string refusal;
  Engine* engine = render_start(plan, song, rules, &refusal);
  if (engine == nullptr) {
    render_say(cli_shown_input(job.module).c_str(), refusal.c_str());
    song_free(song);
    return false;
  }
  // --start: the block holding the start frame is rendered by the seek.
  const int32_t first = plan.start_frame > 0 ? song_seek_frame(engine, plan.start_frame) : -1;
  const uint64_t known_frames =
      plan.rule == StopRule::blocks ? static_cast<uint64_t>(plan.blocks) * render_block_frames : 0;
  SoundFile file;
  const SoundSamples samples =
      plan.sound.format == EngineFormat::f32 ? SoundSamples::f32 : SoundSamples::s16;
  if (!sound_file_open(&file, job.format, samples, static_cast<uint32_t>(plan.rate),
                       job.output.c_str(), inputs.data(), inputs.size(), known_frames, reason,
                       sizeof reason)) {
    render_say(shown_output.c_str(), reason);
    engine_free(engine);
    song_free(song);
    return false;
  }
  std::string label;
  if (plan.batch) {
    label = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " +
            cli_shown_input(job.module) + " ";
  }
  int64_t frames = 0;
  const bool rendered =
      render_song(plan, engine, first, &file, label, &frames, reason, sizeof reason);
  engine_free(engine);
  song_free(song);
  if (!rendered) {
    sound_file_discard(&file);
    render_say(shown_output.c_str(), reason);
    return false;
  }
  if (!sound_file_finish(&file, reason, sizeof reason)) {
    render_say(shown_output.c_str(), reason);
    return false;
  }
  if (plan.batch && !plan.quiet) {
    std::fprintf(stderr, "%s-> %s  %s by the %s rules\n", label.c_str(), shown_output.c_str(),
                 render_time(frames, plan.rate).c_str(), rules->name);
  }
  return true;
}

// --info's subsong line: each subsong's first order and length by the rules at `rate` Hz.
void render_info_subsongs(const Song* song, const ReplayRules* rules, int32_t rate) {
  const auto owned = std::make_unique<SubsongList>();
  const SubsongList& list = *owned;
  const SubsongWalk walk{rules, rate, control_unity, cap_seconds * rate};
  if (!subsongs_find(song, &walk, owned.get())) return;
  std::printf("  subsongs:    %d\n", list.count);
  for (int32_t k = 0; k < list.count && list.count > 1; ++k) {
    SubsongWalk measure = walk;
    measure.stop_order = rules->stop_order;
    Subsong one{};
    std::string length = "no end within an hour";
    if (subsong_measure(song, &measure, list.subsongs[k].start_order, &one) && one.ended) {
      length = render_time(render_frames_to_tick(one.frames), rate);
    }
    std::printf("  subsong %d:   from order %d, %s\n", k, list.subsongs[k].start_order,
                length.c_str());
  }
}

// --info: what the module is and holds, and its length by the rules it would render by.
bool render_info(const RenderPlan& plan, const char* module) {
  Song* song = render_load(module);
  if (song == nullptr) return false;
  const ReplayRules* own = replay_rules_default(song);
  const ReplayRules* rules = plan.rules != nullptr ? plan.rules : own;
  std::printf("%s\n", cli_shown_input(module).c_str());
  const ModInfo* mod = mod_info(song);
  if (song->it != nullptr) {
    // The version of Impulse Tracker the file asks to be read as, in its hex digits (0x0214
    // is 2.14).
    std::printf("  format:      Impulse Tracker module (IT), compatible with version %x.%02x\n",
                static_cast<unsigned>(song->it->compatible >> 8),
                static_cast<unsigned>(song->it->compatible & 0xFF));
  } else if (song->s3m != nullptr) {
    std::printf("  format:      Scream Tracker 3 module (S3M), tracker field %04X\n", song->version);
  } else if (mod == nullptr) {
    std::printf("  format:      FastTracker 2 extended module (XM), version %u.%02u\n",
                static_cast<unsigned>(song->version >> 8),
                static_cast<unsigned>(song->version & 0xFF));
  } else if (mod->tag[0] != '\0') {
    std::printf("  format:      MOD, tag \"%s\", %d samples\n",
                render_name(mod->tag, sizeof mod->tag).c_str(), mod->sample_slots);
  } else {
    std::printf("  format:      MOD, the 15-sample layout (no tag)\n");
  }
  std::printf("  tracker:     %s\n", render_name(song->tracker, sizeof song->tracker).c_str());
  // Who wrote it by the rule that tells the writers apart, and the trait that decided.
  const XmInfo* xm = song_xm_info(song);
  if (song->xm != nullptr) {  // an XM
    std::printf("  written by:  %s (%s)\n", xm_writer_name(xm->writer), xm->evidence);
  }
  if (rules == own) {
    std::printf("  rules:       %s (the module's default)\n", own->name);
  } else {
    std::printf("  rules:       %s (asked for; the module's default is %s)\n", rules->name,
                own->name);
  }
  if (song->s3m != nullptr) {
    std::printf("  title:       %s\n", render_name(song->s3m->name, sizeof song->s3m->name).c_str());
  } else {
    std::printf("  title:       %s\n", render_name(song->name, sizeof song->name).c_str());
  }
  std::printf("  channels:    %d\n", song->num_channels);
  if (song->s3m != nullptr) {
    std::printf("  orders:      %d\n", song->song_length);
  } else {
    std::printf("  orders:      %d (restart at order %d)\n", song->song_length,
                song->restart_position);
  }
  std::printf("  patterns:    %d\n", song->pattern_slots);
  if (mod != nullptr) {
    // A MOD's samples, each its own instrument: the slots that hold data or a name.
    for (int i = 0; i < song->num_instruments; ++i) {
      const Sample* sample = song->instruments[i].samples[0];
      if (sample->length == 0 && sample->name[0] == '\0') continue;
      std::printf("  sample %d: \"%s\", %u frames\n", i + 1,
                  render_name(sample->name, sizeof sample->name).c_str(), sample->length);
    }
  }
  if (mod == nullptr) std::printf("  instruments: %d\n", song->num_instruments);
  for (int i = 0; i < song->num_instruments && mod == nullptr; ++i) {
    const Instrument& instrument = song->instruments[i];
    if (song->s3m != nullptr && s3m_instrument_is_adlib(song->s3m->instruments[i].kind)) {
      std::printf("  instrument %d: \"%s\", AdLib%s\n", i + 1,
                  render_name(instrument.name, sizeof instrument.name).c_str(),
                  opl_available() ? "" : " (silent: this build has no OPL emulator)");
      continue;
    }
    std::printf("  instrument %d: \"%s\", %u sample%s\n", i + 1,
                render_name(instrument.name, sizeof instrument.name).c_str(),
                instrument.num_samples, instrument.num_samples == 1 ? "" : "s");
    for (uint32_t s = 0; s < instrument.num_samples && s < instrument_max_samples; ++s) {
      const Sample* sample = instrument.samples[s];
      std::printf("    sample %u: \"%s\", %u frames\n", s + 1,
                  render_name(sample->name, sizeof sample->name).c_str(), sample->length);
    }
  }
  // Samples another tracker coded its own way: the ft2 rules and their variants play them as
  // stored, the compact rules as plain deltas of one channel.
  if (xm->stereo_samples != 0 || xm->adpcm_samples != 0) {
    std::printf("  coded:       %u sample%s of two channels, %u ModPlug ADPCM\n",
                static_cast<unsigned>(xm->stereo_samples), xm->stereo_samples == 1 ? "" : "s",
                static_cast<unsigned>(xm->adpcm_samples));
  }
  const int32_t end_order = plan.rule == StopRule::order ? plan.end_order : rules->stop_order;
  std::string length = "it does not end within an hour";
  std::string refusal;
  Engine* engine = render_start(plan, song, rules, &refusal);
  if (engine != nullptr) {
    const SongLength walk = song_measure_length(engine, end_order, cap_seconds * plan.rate);
    if (walk.at_order) {
      length = render_time(render_frames_to_tick(walk.frames), plan.rate) + " to order " +
               std::to_string(end_order);
    } else if (walk.ended) {
      length = render_time(render_frames_to_tick(walk.frames), plan.rate) + " to its end";
    }
    engine_free(engine);
  } else {
    length = "unknown: " + refusal;
  }
  std::printf("  length:      %s by the %s rules at %d Hz\n", length.c_str(), rules->name,
              static_cast<int>(plan.rate));
  render_info_subsongs(song, rules, plan.rate);
  song_free(song);
  return true;
}

// "song" of "some/folder/song.xm": the file name without its last extension.
std::string render_stem(const char* module) {
  std::string name = module;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// The output folder, made when missing; false after saying why not.
bool render_make_folder(const char* folder) {
  struct stat status {};
  if (stat(folder, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    render_say(cli_escape(folder).c_str(), "not a folder");
    return false;
  }
  if (mkdir(folder, folder_mode) == 0) return true;
  const std::string reason = std::string("cannot make the folder: ") + std::strerror(errno);
  render_say(cli_escape(folder).c_str(), reason.c_str());
  return false;
}

// The jobs of a batch: one file per module in the folder, named after it; a module whose
// file another one of the batch takes already is refused (it would overwrite that one).
std::vector<RenderJob> render_batch_jobs(const CliOptions& options) {
  std::vector<RenderJob> jobs;
  const SoundFormat format = options.format_given ? options.format : SoundFormat::wav;
  std::string folder = options.output_dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const char* module : options.operands) {
    RenderJob job{module, "", format, ""};
    if (std::strcmp(module, "-") == 0) {
      job.refusal = "has no name to give its file in --output-dir";
    } else {
      job.output = folder + "/" + render_stem(module) + "." + sound_format_name(format);
      for (const RenderJob& earlier : jobs) {
        if (earlier.refusal.empty() && earlier.output == job.output) {
          job.refusal = "would write " + cli_escape(job.output.c_str()) + ", the file of " +
                        cli_escape(earlier.module) + " already";
          break;
        }
      }
    }
    jobs.push_back(job);
  }
  return jobs;
}

int render_main(int argc, char** argv) {
  const CliProgram program = render_program();
  CliOptions options;
  cli_parse(&program, argc, argv, &options);

  RenderPlan plan;
  plan.quiet = options.quiet;
  plan.terminal = isatty(STDERR_FILENO) != 0;
  plan.loops = options.loop;
  plan.rate = static_cast<int32_t>(options.rate);
  plan.cap_blocks = (cap_seconds * plan.rate + render_block_frames - 1) / render_block_frames;
  if (options.rules != nullptr) plan.rules = replay_rules_named(options.rules);
  // The library's interpolation numbers are the engine's (api/sonovar.cpp checks it).
  plan.sound.interpolation = static_cast<MixInterpolation>(options.interpolation);
  plan.sound.stereo_separation = options.stereo_separation;
  plan.sound.gain_db = options.gain_db;
  plan.sound.format = options.floats ? EngineFormat::f32 : EngineFormat::s16;
  plan.start_frame = std::llround(options.start * plan.rate);
  plan.subsong = static_cast<int32_t>(options.subsong);
  plan.muted = options.muted;
  plan.solo = options.solo;
  plan.tempo_factor = options.tempo_factor;
  plan.pitch_factor = options.pitch_factor;
  const int limits =
      int{options.order_given} + int{options.blocks_given} + int{options.seconds_given};
  if (limits > 1) cli_usage_error(&program, "give only one of --order, --blocks, --seconds");
  if (options.order_given) {
    plan.rule = StopRule::order;
    plan.end_order = static_cast<int32_t>(options.order);
  } else if (options.blocks_given) {
    plan.rule = StopRule::blocks;
    plan.blocks = options.blocks;
  } else if (options.seconds_given) {
    plan.rule = StopRule::blocks;
    plan.blocks = render_blocks_for_seconds(options.seconds, plan.rate);
  }

  if (options.info) {
    if (options.output_dir != nullptr)
      cli_usage_error(&program, "--info renders nothing: no --output-dir");
    if (options.operands.empty()) cli_usage_error(&program, "give a MODULE to tell of");
    bool all = true;
    for (size_t i = 0; i < options.operands.size(); ++i) {
      if (i > 0) std::printf("\n");
      all = render_info(plan, options.operands[i]) && all;
    }
    return all ? exit_ok : exit_failed;
  }

  std::vector<RenderJob> jobs;
  if (options.output_dir != nullptr) {
    if (options.operands.empty())
      cli_usage_error(&program, "give a MODULE to render into the folder");
    plan.batch = true;
    jobs = render_batch_jobs(options);
  } else {
    if (options.operands.size() != 2) {
      cli_usage_error(&program, "give a MODULE and an OUTPUT (or --output-dir DIR and modules)");
    }
    const char* output = options.operands[1];
    SoundFormat format = SoundFormat::wav;
    if (options.format_given) {
      format = options.format;
    } else if (std::strcmp(output, "-") != 0 && !sound_format_of_path(output, &format)) {
      cli_usage_error(&program, cli_escape(output) +
                                    ": name the format by its extension (.wav, .flac, .raw) "
                                    "or with --format");
    }
    jobs.push_back(RenderJob{options.operands[0], output, format, ""});
  }
  if (options.floats && !jobs.empty() && jobs[0].format == SoundFormat::flac) {
    cli_usage_error(&program,
                    "--float: FLAC holds integer samples only (name a .wav or .raw output)");
  }
  // Every module named, so that no output of this call replaces one of them.
  std::vector<InputIdentity> inputs;
  for (const RenderJob& job : jobs) {
    InputIdentity identity{};
    if (std::strcmp(job.module, "-") != 0 && input_identify(job.module, &identity)) {
      inputs.push_back(identity);
    }
  }
  if (plan.batch && !render_make_folder(options.output_dir)) return exit_failed;

  output_catch_signals();
  size_t rendered = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].refusal.empty()) {
      render_say(cli_shown_input(jobs[i].module).c_str(), jobs[i].refusal.c_str());
    } else if (render_job(plan, jobs[i], inputs, static_cast<int>(i),
                          static_cast<int>(jobs.size()))) {
      ++rendered;
    }
  }
  if (plan.batch && !plan.quiet) {
    std::fprintf(stderr, "sonovar-render: %zu of %zu module%s rendered into %s\n", rendered,
                 jobs.size(), jobs.size() == 1 ? "" : "s", cli_escape(options.output_dir).c_str());
  }
  return rendered == jobs.size() ? exit_ok : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
  return cli_run("sonovar-render", exit_failed, render_main, argc, argv);
}
