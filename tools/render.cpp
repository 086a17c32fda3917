// sonovar-render: renders modules offline through the player's own engine path
// (engine_set_rate, song_start_rules, render_block) to WAV, FLAC or raw files (the bytes the
// player writes to the device): one module to OUTPUT, or several into a folder, one file
// each; --info tells what a module is and holds.  Single-threaded; each render's engine is
// its own.
#include "engine/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/render_end.h"
#include "cli/sound_file.h"
#include "cli/text.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "music/format.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr int32_t output_rate = 44100;  // Hz, as the player
static_assert(render_block_frames == engine_block_frames, "the renderer's block is the engine's");
// A song that never ends stops after an hour: 60 x 60 x 44100 frames, in whole blocks.
constexpr int64_t cap_seconds = 3600;
constexpr int64_t cap_blocks =
    (cap_seconds * output_rate + render_block_frames - 1) / render_block_frames;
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
  const ReplayRules* rules = nullptr;  // null: each song's default
  StopRule rule = StopRule::end;
  int32_t end_order = -1;  // StopRule::order
  int64_t loops = 0;       // ends to play through before the one that stops
  int64_t blocks = 0;      // StopRule::blocks
  bool quiet = false;
  bool terminal = false;  // standard error is a terminal: the progress bar is drawn
  bool batch = false;     // --output-dir: a line per file and a summary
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
    "       sonovar-render --info [--rules R] MODULE...\n";

const char description[] =
    "Renders each MODULE at 44100 Hz, 16-bit stereo, to OUTPUT (- is standard\n"
    "output) or to DIR, as a WAV file, FLAC or raw frames (the bytes the player\n"
    "writes to the sound device).  By default a render stops after the block in\n"
    "which the song ends by its rules (under the compact rules also at the first\n"
    "block that reaches order 24, where the player stops), and after 60 minutes\n"
    "at the latest.  A MODULE of - is standard input.\n";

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

std::string render_time(int64_t frames) {
  const double seconds = static_cast<double>(frames) / output_rate;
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
      static_cast<double>(blocks) * render_block_frames / static_cast<double>(output_rate);
  std::fprintf(stderr, "\r%s[%s] %8.2f s  pos %d:%d ", label.c_str(), bar, seconds, order, row);
  if (last) std::fputc('\n', stderr);
}

// Renders the song started on `engine` into the open file; false with the reason.
bool render_song(const RenderPlan& plan, Engine* engine, SoundFile* file, const std::string& label,
                 int64_t* blocks_out, char* reason, size_t reason_bytes) {
  const int32_t end_order = plan.rule == StopRule::order
                                ? plan.end_order
                                : render_stop_order(engine->rules->stop_order, plan.loops);
  const bool progress = !plan.quiet && plan.terminal;
  int64_t blocks = 0;
  for (;;) {
    if (plan.rule == StopRule::blocks && blocks == plan.blocks) break;
    render_block(engine);
    if (!sound_file_write(file, engine->output_buffer, static_cast<size_t>(engine->block_frames),
                          reason, reason_bytes)) {
      return false;
    }
    ++blocks;
    const int order = song_get_order(engine);
    if (progress && blocks % progress_every_blocks == 0)
      render_progress(plan, label, end_order, blocks, order, song_get_row(engine), false);
    // The end tests, read from the same snapshot after the same block.
    if (plan.rule != StopRule::blocks &&
        (render_end_reached(order, song_get_ends(engine), end_order, plan.loops) ||
         blocks == cap_blocks)) {
      break;
    }
  }
  if (progress)
    render_progress(plan, label, end_order, blocks, song_get_order(engine), song_get_row(engine),
                    true);
  *blocks_out = blocks;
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

// A new engine with `song` started on it by `rules`; null with the reason.
Engine* render_start(const Song* song, const ReplayRules* rules, std::string* reason) {
  Engine* engine = engine_create();
  if (engine == nullptr) {
    *reason = "cannot start the song (out of memory)";
    return nullptr;
  }
  engine_set_rate(engine, output_rate);
  if (song_start_rules(engine, song, rules)) return engine;
  engine_free(engine);
  if (song->num_channels > rules->channel_limit) {
    *reason = std::to_string(song->num_channels) + " channels; the " + rules->name +
              " rules play at most " + std::to_string(rules->channel_limit);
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
  Engine* engine = render_start(song, rules, &refusal);
  if (engine == nullptr) {
    render_say(cli_shown_input(job.module).c_str(), refusal.c_str());
    song_free(song);
    return false;
  }
  const uint64_t known_frames =
      plan.rule == StopRule::blocks ? static_cast<uint64_t>(plan.blocks) * render_block_frames : 0;
  SoundFile file;
  if (!sound_file_open(&file, job.format, job.output.c_str(), inputs.data(), inputs.size(),
                       known_frames, reason, sizeof reason)) {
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
  int64_t blocks = 0;
  const bool rendered = render_song(plan, engine, &file, label, &blocks, reason, sizeof reason);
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
                 render_time(blocks * render_block_frames).c_str(), rules->name);
  }
  return true;
}

// --info: what the module is and holds, and its length by the rules it would render by.
bool render_info(const RenderPlan& plan, const char* module) {
  Song* song = render_load(module);
  if (song == nullptr) return false;
  const ReplayRules* own = replay_rules_default(song);
  const ReplayRules* rules = plan.rules != nullptr ? plan.rules : own;
  std::printf("%s\n", cli_shown_input(module).c_str());
  if (song->it != nullptr) {
    // The version of Impulse Tracker the file asks to be read as, in its hex digits (0x0214
    // is 2.14).
    std::printf("  format:      Impulse Tracker module (IT), compatible with version %x.%02x\n",
                static_cast<unsigned>(song->it->compatible >> 8),
                static_cast<unsigned>(song->it->compatible & 0xFF));
  } else {
    std::printf("  format:      FastTracker 2 extended module (XM), version %u.%02u\n",
                static_cast<unsigned>(song->version >> 8),
                static_cast<unsigned>(song->version & 0xFF));
  }
  std::printf("  tracker:     %s\n", render_name(song->tracker, sizeof song->tracker).c_str());
  if (rules == own) {
    std::printf("  rules:       %s (the module's default)\n", own->name);
  } else {
    std::printf("  rules:       %s (asked for; the module's default is %s)\n", rules->name,
                own->name);
  }
  std::printf("  title:       %s\n", render_name(song->name, sizeof song->name).c_str());
  std::printf("  channels:    %d\n", song->num_channels);
  std::printf("  orders:      %d (restart at order %d)\n", song->song_length,
              song->restart_position);
  std::printf("  patterns:    %d\n", song->pattern_slots);
  std::printf("  instruments: %d\n", song->num_instruments);
  for (int i = 0; i < song->num_instruments; ++i) {
    const Instrument& instrument = song->instruments[i];
    std::printf("  instrument %d: \"%s\", %u sample%s\n", i + 1,
                render_name(instrument.name, sizeof instrument.name).c_str(),
                instrument.num_samples, instrument.num_samples == 1 ? "" : "s");
    for (uint32_t s = 0; s < instrument.num_samples && s < instrument_max_samples; ++s) {
      const Sample* sample = instrument.samples[s];
      std::printf("    sample %u: \"%s\", %u frames\n", s + 1,
                  render_name(sample->name, sizeof sample->name).c_str(), sample->length);
    }
  }
  const int32_t end_order = plan.rule == StopRule::order ? plan.end_order : rules->stop_order;
  std::string length = "it does not end within an hour";
  std::string refusal;
  Engine* engine = render_start(song, rules, &refusal);
  if (engine != nullptr) {
    const SongLength walk = song_measure_length(engine, end_order, cap_seconds * output_rate);
    if (walk.at_order) {
      length = render_time(render_frames_to_tick(walk.frames)) + " to order " +
               std::to_string(end_order);
    } else if (walk.ended) {
      length = render_time(render_frames_to_tick(walk.frames)) + " to its end";
    }
    engine_free(engine);
  } else {
    length = "unknown: " + refusal;
  }
  std::printf("  length:      %s by the %s rules\n", length.c_str(), rules->name);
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
  if (options.rules != nullptr) plan.rules = replay_rules_named(options.rules);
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
    plan.blocks = render_blocks_for_seconds(options.seconds);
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
