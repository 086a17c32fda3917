// sonovar-play: plays each module named on the command line in turn through the public
// library interface, on the desktop's sound server, ALSA, OSS or into a file, with a
// terminal status area and keys.  Owns the signal flag (written by the handler, read by the
// main thread); everything else runs on the main thread.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/render_end.h"
#include "cli/text.h"
#include "play/output.h"
#include "play/status.h"
#include "sonovar/sonovar.h"

namespace {

constexpr int exit_all_played = 0;
constexpr int exit_some_failed = 1;        // a file not played, or no output
constexpr int redraw_interval_ms = 34;     // at most 30 redraws a second
constexpr int progress_interval_ms = 250;  // the progress line, four times a second
constexpr int pause_wait_ms = 100;         // a key wait while paused: no busy wait
constexpr int reason_bytes = 256;          // one error line
static_assert(SV_BLOCK_FRAMES == render_block_frames, "the library's block is the renderer's");

volatile sig_atomic_t play_signal = 0;  // the terminating signal received, 0 none

extern "C" void play_on_signal(int signal_number) {
  play_signal = signal_number;
}

void play_catch_signals() {
  struct sigaction action {};
  action.sa_handler = play_on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking write returns, and the loop sees the flag at once.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

// After the terminal is restored: die of the signal as the shell expects.
[[noreturn]] void play_die_of_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

int64_t play_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Options {
  const char* output = nullptr;  // null: the first paced output that opens
  const char* rules = nullptr;   // null: each module's own default
  int32_t rate = SV_RATE;        // Hz, of every module and of the output
  int64_t loop = 0;              // extra passes after the first; cli_loop_forever
  int64_t limit_frames = -1;     // --seconds as whole blocks; -1 no limit
  bool quiet = false;
  // --start as a frame, --subsong, and the controls (channels from 0: bit c, channel c).
  uint64_t start_frame = 0;
  int32_t subsong = 0;
  uint64_t muted = 0;
  uint64_t solo = 0;
  double tempo_factor = 1.0;
  double pitch_factor = 1.0;
  std::vector<const char*> files;
  std::vector<std::string> shown;     // the files' names as messages show them
  std::vector<InputIdentity> inputs;  // the files that exist, which no output may replace
};

const char synopsis[] = "sonovar-play [options] MODULE...\n";
const char description[] =
    "Plays each module in turn (a MODULE of - is standard input), at 44100 Hz\n"
    "(or --rate HZ), 16-bit stereo.  On a terminal it shows a status area and\n"
    "answers keys: space pause/resume, left/right previous/next order, n/p\n"
    "next/previous file, q quit.  Without --seconds a module plays to its end by\n"
    "its rules (under the compact rules to order 24, where the player stops), as\n"
    "sonovar-render renders it.\n";

bool play_rules_available(const char* name) {
  return sv_rules_available(name) != 0;
}

CliProgram play_program() {
  CliProgram program{"sonovar-play", cli_play, synopsis, description, "", play_rules_available};
  program.notes = "outputs this build has:";
  for (const PlayOutput* const* output = play_outputs; *output != nullptr; ++output) {
    program.notes += std::string(" ") + (*output)->name;
  }
  program.notes += std::string("\nrules this build has: compact") +
                   (sv_rules_available("ft2") ? ", ft2" : "") +
                   (sv_rules_available("it") ? ", it" : "") +
                   "\nexit status: 0 every file played, 1 a file or the output failed, 2 a\n"
                   "bad command line\n";
  return program;
}

Options play_parse_options(int argc, char** argv) {
  const CliProgram program = play_program();
  CliOptions parsed;
  cli_parse(&program, argc, argv, &parsed);
  if (parsed.operands.empty()) cli_usage_error(&program, "name at least one MODULE");
  Options options;
  options.output = parsed.output;
  options.rules = parsed.rules;
  options.rate = static_cast<int32_t>(parsed.rate);
  options.loop = parsed.loop;
  options.quiet = parsed.quiet;
  if (parsed.seconds_given) {
    options.limit_frames =
        render_blocks_for_seconds(parsed.seconds, options.rate) * SV_BLOCK_FRAMES;
  }
  options.start_frame = static_cast<uint64_t>(std::llround(parsed.start * options.rate));
  options.subsong = static_cast<int32_t>(parsed.subsong);
  options.muted = parsed.muted;
  options.solo = parsed.solo;
  options.tempo_factor = parsed.tempo_factor / cli_factor_unit;
  options.pitch_factor = parsed.pitch_factor / cli_factor_unit;
  options.files = parsed.operands;
  for (const char* file : options.files) {
    options.shown.push_back(cli_shown_input(file));
    InputIdentity identity{};
    if (std::strcmp(file, "-") != 0 && input_identify(file, &identity)) {
      options.inputs.push_back(identity);
    }
  }
  // No --rules: each module plays by its own default, as sonovar-render renders it (our own
  // songs, composed for the compact rules, by those; every other module by the most complete).
  return options;
}

// The error lines of one run: shown at once without a status area, in its message line
// with one, and all again on standard error when the terminal is given back.
struct Reports {
  std::vector<std::string> lines;
  bool on_screen = false;
};

void play_report(Reports* reports, const std::string& line) {
  reports->lines.push_back("sonovar-play: " + line);
  if (!reports->on_screen) std::fprintf(stderr, "%s\n", reports->lines.back().c_str());
}

const char* play_last_report(const Reports* reports) {
  return reports->lines.empty() ? "" : reports->lines.back().c_str();
}

// The output chosen and whether it is open.
struct Output {
  const PlayOutput* kind = nullptr;
  const char* target = nullptr;
  bool open = false;
  std::string label;  // "pulse", "wav:song.wav", ...
};

// The output an --output value names, with its target: "KIND" or "KIND:TARGET", or a file
// named by its extension (.wav, .flac, .raw).  False when the build has no such output.
bool play_output_of(const char* value, const PlayOutput** kind, const char** target,
                    std::string* name) {
  const char* colon = std::strchr(value, ':');
  *name = colon != nullptr ? std::string(value, static_cast<size_t>(colon - value)) : value;
  *kind = play_output_named(name->c_str());
  *target = colon != nullptr ? colon + 1 : nullptr;
  SoundFormat format;
  if (*kind == nullptr && colon == nullptr && sound_format_of_path(value, &format)) {
    *name = sound_format_name(format);
    *kind = play_output_named(name->c_str());
    *target = value;
  }
  return *kind != nullptr;
}

// Opens the named output, or the first paced one that opens.
bool play_open_output(Output* output, const Options& options, Reports* reports) {
  char reason[reason_bytes] = "";
  if (options.output != nullptr) {
    if (output->kind == nullptr) {
      std::string name;
      if (!play_output_of(options.output, &output->kind, &output->target, &name)) {
        play_report(reports, "no output named " + cli_escape(name.c_str()) + " in this build");
        return false;
      }
      output->label =
          name + (output->target != nullptr ? ":" + cli_shown_output(output->target) : "");
    }
    // A file output never replaces one of the modules to play, checked before it is opened.
    if (!output->kind->paced && output->target != nullptr && *output->target != '\0' &&
        !output_check(output->target, options.inputs.data(), options.inputs.size(), reason,
                      sizeof reason)) {
      play_report(reports, output->label + ": " + reason);
      return false;
    }
    if (!output->kind->open(output->target, "sonovar-play", options.rate, reason, sizeof reason)) {
      play_report(reports, reason);
      return false;
    }
    output->open = true;
    return true;
  }
  std::string tried;
  for (const PlayOutput* const* kind = play_outputs; *kind != nullptr; ++kind) {
    if (!(*kind)->paced) continue;
    if ((*kind)->open(nullptr, "sonovar-play", options.rate, reason, sizeof reason)) {
      output->kind = *kind;
      output->label = (*kind)->name;
      output->open = true;
      return true;
    }
    tried += (tried.empty() ? "" : "; ") + std::string(reason);
  }
  play_report(reports, "no output available (" + (tried.empty() ? "none built" : tried) + ")");
  return false;
}

void play_close_output(Output* output, Reports* reports) {
  if (!output->open) return;
  char reason[reason_bytes] = "";
  if (!output->kind->close(reason, sizeof reason)) play_report(reports, reason);
  output->open = false;
}

enum class FileEnd { played, failed, next, back, quit, signal };

struct Player {
  Options options;
  Output output;
  Reports reports;
  bool screen = false;
  int16_t chunk[play_chunk_frames_max * 2];  // one write; the render path allocates nothing
};

void play_fill_status(PlayStatus* status, const Player* player, const sv_module* module,
                      int file_index) {
  status->file = player->options.shown[static_cast<size_t>(file_index)].c_str();
  status->file_number = file_index + 1;
  status->file_count = static_cast<int>(player->options.files.size());
  status->title = sv_title(module);
  status->rules = sv_rules(module) ? sv_rules(module) : "";
  status->output = player->output.label.c_str();
  status->rate = player->options.rate;
  sv_get_position(module, &status->position);
  status->orders = sv_orders(module);
  status->channels = sv_channels(module);
  sv_levels(module, status->levels, SV_MAX_CHANNELS);
  status->message = play_last_report(&player->reports);
}

// Starts the module at the options' subsong with their controls, at their start frame.
bool play_start(sv_module* module, const Options& options, sv_status* status) {
  sv_start_options start;
  sv_start_options_default(&start);
  start.subsong = options.subsong;
  start.rate = options.rate;
  if (!sv_start_with(module, options.rules, &start, status)) return false;
  for (int c = 0; c < SV_MAX_CHANNELS; ++c) {
    const uint64_t bit = uint64_t{1} << c;
    if (options.muted & bit) (void)sv_set_mute(module, c, 1);
    if (options.solo & bit) (void)sv_set_solo(module, c, 1);
  }
  // The command line took factors inside the range.
  (void)sv_set_tempo_factor(module, options.tempo_factor);
  (void)sv_set_pitch_factor(module, options.pitch_factor);
  if (options.start_frame > 0) (void)sv_seek_frame(module, options.start_frame);
  return true;
}

// Plays one started module to its end (or the key, signal or limit that ends it sooner).
FileEnd play_module(Player* player, sv_module* module, int file_index) {
  const Options& options = player->options;
  PlayStatus status{};
  const int64_t length = sv_length(module);
  // A limit plays exactly that long; else the end by the rules, as the renderer's (with
  // more passes the total is known only without a stop order, and then roughly).
  int64_t total = -1;
  if (options.limit_frames >= 0) {
    total = options.limit_frames;
  } else if (options.loop == 0) {
    // From --start on, what is left of it.
    const auto start = static_cast<int64_t>(options.start_frame);
    total = length > 0 ? (length > start ? length - start : 0) : length;
  } else if (options.loop != cli_loop_forever && length > 0 && sv_stop_order(module) < 0) {
    total = length * (options.loop + 1);
  }
  status.total_frames = total;
  status.paused = false;
  int64_t last_draw = 0;
  uint64_t frames = 0;
  int jump_target = -1;  // the order of the last jump asked for
  for (;;) {
    if (play_signal != 0) return FileEnd::signal;
    const PlayKey key = screen_key(status.paused ? pause_wait_ms : 0);
    switch (key) {
      case PlayKey::pause:
        // Nothing more is written: what is queued (80 ms at most) plays out, so that not a
        // frame of the song is lost when it goes on.
        status.paused = !status.paused;
        break;
      case PlayKey::order_back:
      case PlayKey::order_forward: {
        // Keys pressed faster than the jumps are heard count from the order already asked
        // for, so that three presses move three orders.
        sv_position at;
        sv_get_position(module, &at);
        const int from = jump_target >= 0 && at.order != jump_target ? jump_target : at.order;
        const int order = from + (key == PlayKey::order_forward ? 1 : -1);
        if (order >= 0 && order < sv_orders(module) && sv_jump(module, order)) jump_target = order;
        break;
      }
      case PlayKey::file_next:
        return FileEnd::next;
      case PlayKey::file_back:
        return FileEnd::back;
      case PlayKey::quit:
        player->output.kind->drop();  // heard at once
        return FileEnd::quit;
      case PlayKey::none:
        break;
    }
    const int64_t now = play_now_ms();
    const int interval = player->screen ? redraw_interval_ms : progress_interval_ms;
    if (now - last_draw >= interval || status.paused) {
      play_fill_status(&status, player, module, file_index);
      if (player->screen) {
        screen_draw(&status);
      } else if (!options.quiet) {
        progress_update(&status);
      }
      last_draw = now;
    }
    if (status.paused) continue;

    // Writes end on the library's block boundaries, where the renderer's end test reads the
    // position: the song stops after the very block the renderer's render stops after.
    const uint64_t block_left = SV_BLOCK_FRAMES - (options.start_frame + frames) % SV_BLOCK_FRAMES;
    const uint64_t chunk = static_cast<uint64_t>(play_chunk_frames(options.rate));
    size_t n = static_cast<size_t>(chunk < block_left ? chunk : block_left);
    if (options.limit_frames >= 0 && static_cast<int64_t>(frames + n) > options.limit_frames) {
      n = static_cast<size_t>(options.limit_frames - static_cast<int64_t>(frames));
    }
    if (n == 0) break;
    sv_render(module, player->chunk, n);
    frames += n;
    char reason[reason_bytes] = "";
    if (!player->output.kind->write(player->chunk, n, reason, sizeof reason)) {
      play_report(&player->reports, std::string(reason) + " (output lost)");
      player->output.open = false;
      // A file that failed is given up (the old one stays); a device is closed.
      if (player->output.kind->abandon != nullptr) {
        player->output.kind->abandon();
      } else {
        char ignored[reason_bytes];
        (void)player->output.kind->close(ignored, sizeof ignored);
      }
      return FileEnd::failed;
    }
    sv_position at;
    sv_get_position(module, &at);
    if (at.order == jump_target) jump_target = -1;  // heard: keys count from here again
    if (options.limit_frames < 0 && sv_ended(module, static_cast<int>(options.loop))) break;
  }
  play_fill_status(&status, player, module, file_index);
  if (!options.quiet && !player->screen) progress_end(&status);
  return FileEnd::played;
}

// A module from its file, or from standard input for "-"; null with the refusal in *status.
sv_module* play_load(const char* file, sv_status* status) {
  if (std::strcmp(file, "-") != 0) return sv_load_file(file, status);
  InputImage image;
  if (!input_read(file, InputDash::standard_input, &image, status->reason, sizeof status->reason)) {
    status->error = SV_ERROR_UNREADABLE;
    return nullptr;
  }
  sv_module* module = sv_load_memory(image.bytes, image.size, status);
  input_release(&image);
  return module;
}

int play_main(int argc, char** argv) {
  Player* player = new Player();  // the chunk and lists live here, allocated once
  player->options = play_parse_options(argc, argv);
  const Options& options = player->options;
  play_catch_signals();

  // The output first: without one nothing plays, and the terminal is left alone.
  if (!play_open_output(&player->output, options, &player->reports)) {
    delete player;
    return exit_some_failed;
  }

  // The status area needs a terminal on both sides, and no audio bound for that terminal.
  const bool audio_to_stdout = player->output.target != nullptr && !player->output.kind->paced &&
                               std::strcmp(player->output.target, "-") == 0;
  if (!options.quiet && !audio_to_stdout && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    player->screen = screen_open();
    player->reports.on_screen = player->screen;
  }

  bool all_played = true;
  int signal_number = 0;
  const int count = static_cast<int>(options.files.size());
  int index = 0;
  // The way through the list: a file that cannot play is passed over in the direction the
  // listener was going (p past a refused file reaches the one before it).
  int step = 1;
  auto pass_over = [&]() {
    all_played = false;
    index += step;
    if (index < 0) {
      index = 0;
      step = 1;
    }
  };
  while (index < count) {
    const char* file = options.files[static_cast<size_t>(index)];
    const std::string& shown = options.shown[static_cast<size_t>(index)];
    sv_status status;
    sv_module* module = play_load(file, &status);
    if (module == nullptr) {
      play_report(&player->reports, shown + ": " + status.reason);
      pass_over();
      continue;
    }
    // A damaged file plays what it holds; the damage is one line.
    if (sv_warnings(module)[0] != '\0') {
      play_report(&player->reports, shown + ": " + sv_warnings(module));
    }
    if (!play_start(module, options, &status)) {
      play_report(&player->reports, shown + ": " + status.reason);
      sv_free(module);
      pass_over();
      continue;
    }
    // An output lost while the last file played: open it again for this one (a sound
    // server restarted meanwhile serves it).
    if (!player->output.open && !play_open_output(&player->output, options, &player->reports)) {
      sv_free(module);
      pass_over();
      continue;
    }
    const FileEnd end = play_module(player, module, index);
    sv_free(module);
    if (end == FileEnd::signal) {
      signal_number = play_signal;
      break;
    }
    if (end == FileEnd::quit) break;
    if (end == FileEnd::failed) all_played = false;
    step = end == FileEnd::back ? -1 : 1;
    // p on the first file plays it again from its start.
    index = index + step < 0 ? 0 : index + step;
  }
  // Interrupted, a sound output is left to the process's end (nothing queued need play),
  // and a file is given up unfinished: the old one stays as it was.
  if (signal_number == 0) {
    play_close_output(&player->output, &player->reports);
  } else if (player->output.open && player->output.kind->abandon != nullptr) {
    player->output.kind->abandon();
  }
  screen_close();
  if (player->screen) {
    for (const std::string& line : player->reports.lines)
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (signal_number != 0) play_die_of_signal(signal_number);
  const bool failed = !all_played || player->reports.lines.size() > 0;
  delete player;
  return failed ? exit_some_failed : exit_all_played;
}

}  // namespace

int main(int argc, char** argv) {
  return cli_run("sonovar-play", exit_some_failed, play_main, argc, argv);
}
