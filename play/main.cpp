// sonovar-play: plays each module named on the command line in turn through the public
// library interface, on the desktop's sound server, ALSA, OSS or into a file, with a
// terminal status area and keys.  Owns the signal flag (written by the handler, read by the
// main thread); everything else runs on the main thread.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "play/output.h"
#include "play/status.h"
#include "sonovar/sonovar.h"

namespace {

constexpr int exit_all_played = 0;
constexpr int exit_some_failed = 1;  // a file not played, or no output
constexpr int exit_usage = 2;
constexpr int redraw_interval_ms = 34;     // at most 30 redraws a second
constexpr int progress_interval_ms = 250;  // the progress line, four times a second
constexpr int pause_wait_ms = 100;         // a key wait while paused: no busy wait
constexpr int reason_bytes = 256;          // one error line
constexpr int loop_forever = -1;
constexpr double seconds_max = 1e6;  // --seconds up to about 11 days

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
  const char* rules = nullptr;
  int loop = 0;          // extra passes after the first; loop_forever
  double seconds = 0.0;  // per file; 0 no limit
  bool quiet = false;
  std::vector<const char*> files;
};

void play_usage(FILE* to) {
  std::fprintf(to,
               "usage: sonovar-play [options] MODULE...\n"
               "  Plays each extended module (XM) in turn.\n"
               "  --output OUT    pulse, alsa[:DEVICE], oss[:DEVICE], wav:FILE, raw:FILE or raw:-\n"
               "                  (standard output); by default the first of pulse, alsa, oss\n"
               "                  that opens.  This build has:");
  for (const PlayOutput* const* output = play_outputs; *output != nullptr; ++output) {
    std::fprintf(to, " %s", (*output)->name);
  }
  std::fprintf(to,
               "\n"
               "  --rules R       compact or ft2 (default: each module's own: compact for songs\n"
               "                  written by sonovar-compose, else %s, the most complete)\n"
               "  --loop N        play each module N more times after its end (-1: for ever)\n"
               "  --seconds S     play at most S seconds of each module\n"
               "  --quiet         no status area or progress line, only errors\n"
               "  --help, --version\n"
               "  Keys on a terminal: space pause/resume, left/right previous/next order,\n"
               "  n/p next/previous file, q quit.\n",
               sv_rules_best());
}

[[noreturn]] void play_usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "sonovar-play: %s%s%s (see --help)\n", message, detail ? ": " : "",
               detail ? detail : "");
  std::exit(exit_usage);
}

Options play_parse_options(int argc, char** argv) {
  Options options;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(argv[i]);
      continue;
    }
    // --name=value is the same as --name value.
    std::string name = arg;
    const char* value = nullptr;
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = argv[i] + equals + 1;
    }
    auto take_value = [&]() -> const char* {
      if (value != nullptr) return value;
      if (i + 1 >= argc) play_usage_error("missing value after", argv[i]);
      return argv[++i];
    };
    if (name == "--") {
      options_end = true;
    } else if (name == "--help" || name == "-h") {
      play_usage(stdout);
      std::exit(exit_all_played);
    } else if (name == "--version" || name == "-V") {
      std::printf("sonovar-play %s\n", sv_version());
      std::exit(exit_all_played);
    } else if (name == "--quiet" || name == "-q") {
      options.quiet = true;
    } else if (name == "--output" || name == "-o") {
      options.output = take_value();
    } else if (name == "--rules") {
      options.rules = take_value();
      if (!sv_rules_available(options.rules)) play_usage_error("this build has no rules named", options.rules);
    } else if (name == "--loop") {
      const char* text = take_value();
      char* end = nullptr;
      errno = 0;
      const long loop = std::strtol(text, &end, 10);
      if (errno != 0 || end == text || *end != '\0' || loop < loop_forever || loop > 1000000) {
        play_usage_error("--loop needs a count from 0 (or -1 for ever), not", text);
      }
      options.loop = static_cast<int>(loop);
    } else if (name == "--seconds") {
      const char* text = take_value();
      char* end = nullptr;
      errno = 0;
      options.seconds = std::strtod(text, &end);
      if (errno != 0 || end == text || *end != '\0' || !(options.seconds > 0.0) ||
          options.seconds > seconds_max) {
        play_usage_error("--seconds needs a positive number of seconds, not", text);
      }
    } else {
      play_usage_error("unknown option", argv[i]);
    }
  }
  if (options.files.empty()) play_usage_error("name at least one MODULE", nullptr);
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

// Opens the named output, or the first paced one that opens.
bool play_open_output(Output* output, const Options& options, Reports* reports) {
  char reason[reason_bytes] = "";
  if (options.output != nullptr) {
    if (output->kind == nullptr) {
      const std::string value = options.output;
      const size_t colon = value.find(':');
      const std::string name = value.substr(0, colon);
      output->kind = play_output_named(name.c_str());
      if (output->kind == nullptr) {
        play_report(reports, "no output named " + name + " in this build");
        return false;
      }
      output->target = colon == std::string::npos ? nullptr : options.output + colon + 1;
      output->label = value;
    }
    if (!output->kind->open(output->target, "sonovar-play", reason, sizeof reason)) {
      play_report(reports, reason);
      return false;
    }
    output->open = true;
    return true;
  }
  std::string tried;
  for (const PlayOutput* const* kind = play_outputs; *kind != nullptr; ++kind) {
    if (!(*kind)->paced) continue;
    if ((*kind)->open(nullptr, "sonovar-play", reason, sizeof reason)) {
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
  int16_t chunk[play_chunk_frames * 2];  // one write; the render path allocates nothing
};

void play_fill_status(PlayStatus* status, const Player* player, const sv_module* module,
                      int file_index) {
  status->file = player->options.files[static_cast<size_t>(file_index)];
  status->file_number = file_index + 1;
  status->file_count = static_cast<int>(player->options.files.size());
  status->title = sv_title(module);
  status->rules = sv_rules(module) ? sv_rules(module) : "";
  status->output = player->output.label.c_str();
  sv_get_position(module, &status->position);
  status->orders = sv_orders(module);
  status->channels = sv_channels(module);
  sv_levels(module, status->levels, SV_MAX_CHANNELS);
  status->message = play_last_report(&player->reports);
}

// Plays one started module to its end (or the key, signal or limit that ends it sooner).
FileEnd play_module(Player* player, sv_module* module, int file_index) {
  const Options& options = player->options;
  PlayStatus status{};
  const int64_t length = sv_length(module);
  int64_t total = length < 0 || options.loop == loop_forever ? -1 : length * (options.loop + 1);
  const int64_t limit =
      options.seconds > 0.0 ? static_cast<int64_t>(std::llround(options.seconds * SV_RATE)) : -1;
  if (limit >= 0 && (total < 0 || total > limit)) total = limit;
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

    size_t n = play_chunk_frames;
    if (limit >= 0 && static_cast<int64_t>(frames + n) > limit) {
      n = static_cast<size_t>(limit - static_cast<int64_t>(frames));
    }
    if (n == 0) break;
    sv_render(module, player->chunk, n);
    frames += n;
    char reason[reason_bytes] = "";
    if (!player->output.kind->write(player->chunk, n, reason, sizeof reason)) {
      play_report(&player->reports, std::string(reason) + " (output lost)");
      player->output.open = false;
      char ignored[reason_bytes];
      (void)player->output.kind->close(ignored, sizeof ignored);
      return FileEnd::failed;
    }
    sv_position at;
    sv_get_position(module, &at);
    if (at.order == jump_target) jump_target = -1;  // heard: keys count from here again
    // The song's end by its rules, within the 20 ms of the write that reached it.
    if (options.loop != loop_forever && at.ends > static_cast<uint32_t>(options.loop)) break;
  }
  play_fill_status(&status, player, module, file_index);
  if (!options.quiet && !player->screen) progress_end(&status);
  return FileEnd::played;
}

}  // namespace

int main(int argc, char** argv) {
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
  const bool audio_to_stdout =
      options.output != nullptr && (std::strcmp(options.output, "raw:-") == 0 ||
                                    std::strcmp(options.output, "wav:-") == 0);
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
    sv_status status;
    sv_module* module = sv_load_file(file, &status);
    if (module == nullptr) {
      play_report(&player->reports, std::string(file) + ": " + status.reason);
      pass_over();
      continue;
    }
    // A damaged file plays what it holds; the damage is one line.
    if (sv_warnings(module)[0] != '\0') {
      play_report(&player->reports, std::string(file) + ": " + sv_warnings(module));
    }
    if (!sv_start(module, options.rules, &status)) {
      play_report(&player->reports, std::string(file) + ": " + status.reason);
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
  // Interrupted, a sound output is left to the process's end (nothing queued need play);
  // a file is completed, so that a WAV gets its sizes.
  if (signal_number == 0 || !player->output.kind->paced) {
    play_close_output(&player->output, &player->reports);
  }
  screen_close();
  if (player->screen) {
    for (const std::string& line : player->reports.lines) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (signal_number != 0) play_die_of_signal(signal_number);
  const bool failed = !all_played || player->reports.lines.size() > 0;
  delete player;
  return failed ? exit_some_failed : exit_all_played;
}
