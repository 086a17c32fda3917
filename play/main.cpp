// sonovar-play: plays each module named on the command line (and the modules in each
// folder named) in turn through the public library interface, on the desktop's sound
// server, ALSA, OSS or into a file, with a terminal status area and keys.  Three threads:
// the sound thread renders and writes (sound.cpp), the key thread reads the terminal's
// keys (keys.cpp), and this main thread draws; a stalled terminal holds up only the
// drawing.  Owns the signal flags (written by the handlers, read by every thread).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/render_end.h"
#include "cli/text.h"
#include "play/keys.h"
#include "play/playlist.h"
#include "play/session.h"
#include "play/status.h"
#include "sonovar/sonovar.h"

namespace {

constexpr int exit_all_played = 0;
constexpr int exit_some_failed = 1;        // a file not played, or no output
constexpr int redraw_interval_ms = 34;     // at most 30 redraws a second
constexpr int progress_interval_ms = 250;  // the progress line, four times a second
// After q or a signal the sound thread ends within one write; one that does not (an
// output that no longer answers) is left behind this long after, and the program ends.
constexpr auto quit_grace = std::chrono::milliseconds(1000);

PlaySession* play_session = nullptr;       // for the signal handlers
volatile sig_atomic_t play_resized = 0;    // SIGWINCH came; the main thread takes the size
volatile sig_atomic_t play_suspended = 0;  // Ctrl-Z came; the main thread gives the terminal back

extern "C" void play_on_signal(int signal_number) {
  if (play_session != nullptr) play_session->signal_number.store(signal_number);
  screen_restart_output();  // a draw stopped by Ctrl-S returns, and the terminal is restored
}

extern "C" void play_on_resize(int) {
  play_resized = 1;
}

extern "C" void play_on_suspend(int) {
  play_suspended = 1;
}

constexpr int play_ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

void play_catch_signals() {
  struct sigaction action {};
  action.sa_handler = play_on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking write returns, and the loop sees the flag at once.
  for (int signal_number : play_ending_signals) sigaction(signal_number, &action, nullptr);
  // Caught before ncurses starts, so that it leaves the size to us (it would read it in
  // its own key reading, which the key thread does instead).
  action.sa_handler = play_on_resize;
  sigaction(SIGWINCH, &action, nullptr);
  // Ctrl-Z is the main thread's to act on between two draws, never inside one (the handler
  // only notes it); caught before ncurses starts, so that it keeps no handler of its own.
  action.sa_handler = play_on_suspend;
  sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the terminal given back as it was, the process stopped as the shell expects
// (by SIGTSTP itself); after fg the status area drawn again.  The sound thread is stopped
// with the process.  Main thread, between two draws.
void play_suspend() {
  screen_suspend();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  raise(SIGTSTP);  // returns after SIGCONT
  action.sa_handler = play_on_suspend;
  sigaction(SIGTSTP, &action, nullptr);
  screen_resume();
}

// The sound and key threads take no signal: the main thread gets every one, and acts on
// Ctrl-Z where the drawing is done.
void play_mask_signals(sigset_t* previous) {
  sigset_t masked;
  sigemptyset(&masked);
  for (int signal_number : play_ending_signals) sigaddset(&masked, signal_number);
  for (int signal_number : {SIGWINCH, SIGTSTP, SIGCONT, SIGTTOU, SIGTTIN}) {
    sigaddset(&masked, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &masked, previous);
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

const char synopsis[] = "sonovar-play [options] MODULE|FOLDER...\n";
const char description[] =
    "Plays each module in turn (a MODULE of - is standard input; a FOLDER, the\n"
    "modules in it and below it, known by their content), at 44100 Hz (or --rate\n"
    "HZ), 16-bit stereo.  On a terminal it shows a status area and answers keys (h\n"
    "lists them): space pause, left/right order, j/k and J/K seek 10 s and 60 s,\n"
    "n/p file, </> subsong, 1-0 mute, s solo, l loop, i information, v patterns,\n"
    "q quit.  Without --seconds a module plays to its end by its rules (under the\n"
    "compact rules to order 24, where the player stops), as sonovar-render renders\n"
    "it.\n";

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
                   (sv_rules_available("st3") ? ", st3" : "") +
                   (sv_rules_available("it") ? ", it" : "") +
                   "\nexit status: 0 every file played, 1 a file or the output failed, 2 a\n"
                   "bad command line\n";
  return program;
}

// The options, and the playlist with every folder's modules in place of the folder; what
// could not be read of a folder is reported.
void play_parse_options(int argc, char** argv, PlaySession* session) {
  const CliProgram program = play_program();
  CliOptions parsed;
  cli_parse(&program, argc, argv, &parsed);
  if (parsed.operands.empty()) cli_usage_error(&program, "name at least one MODULE");
  Options& options = session->options;
  options.output = parsed.output;
  options.rules = parsed.rules;
  sv_start_options_default(&options.start);
  options.start.rate = static_cast<int32_t>(parsed.rate);
  options.start.subsong = static_cast<int32_t>(parsed.subsong);
  options.start.interpolation = parsed.interpolation;
  options.start.stereo_separation = parsed.stereo_separation;
  options.start.gain_db = parsed.gain_db;
  options.loop = parsed.loop;
  options.quiet = parsed.quiet;
  options.shuffle = parsed.shuffle;
  options.repeat = parsed.repeat;
  if (parsed.seconds_given) {
    options.limit_frames =
        render_blocks_for_seconds(parsed.seconds, options.start.rate) * SV_BLOCK_FRAMES;
  }
  options.start_frame = static_cast<uint64_t>(std::llround(parsed.start * parsed.rate));
  options.muted = parsed.muted;
  options.solo = parsed.solo;
  options.tempo_factor = parsed.tempo_factor / cli_factor_unit;
  options.pitch_factor = parsed.pitch_factor / cli_factor_unit;
  std::vector<std::string> problems;
  for (const char* operand : parsed.operands) playlist_add(operand, &options.files, &problems);
  for (const std::string& problem : problems) session_report(session, ReportKind::error, problem);
  for (const std::string& file : options.files) {
    options.shown.push_back(cli_shown_input(file.c_str()));
    InputIdentity identity{};
    if (file != "-" && input_identify(file.c_str(), &identity)) options.inputs.push_back(identity);
  }
  // No --rules: each module plays by its own default, as sonovar-render renders it (our own
  // songs, composed for the compact rules, by those; every other module by the most complete).
}

// The key thread's events: the views' to the main thread, the rest to the sound thread.
void play_on_key(void* user, PlayKeyEvent event) {
  PlaySession* session = static_cast<PlaySession*>(user);
  switch (event.action) {
    case PlayAction::view_info:
    case PlayAction::view_pattern:
    case PlayAction::view_help:
      (void)ring_push(&session->view_actions, event);
      return;
    case PlayAction::quit:
      session->quit.store(true);
      screen_restart_output();  // a draw stopped by Ctrl-S returns: the program can end
      break;
    default:
      break;
  }
  session_command(session, event);
}

// What the main thread keeps of the run: every error line, and the view chosen.
struct Display {
  std::vector<std::string> errors;
  std::string message;  // the last error or note, which the status area shows
  ScreenView view = ScreenView::status;
  PlayView* song = nullptr;  // the screen's handle on the song, once the sound thread made one
  std::string title;         // the song's, read once per file
};

void display_take_reports(PlaySession* session, Display* display) {
  PlayReport report;
  while (ring_pop(&session->reports, &report)) {
    if (report.kind == ReportKind::error) display->errors.emplace_back(report.line);
    if (report.kind != ReportKind::played) display->message = report.line;
    if (session->screen || report.kind == ReportKind::note) continue;
    // Without a status area every line goes to standard error at once, after the
    // progress line it ends; a file's closing line only where no progress line showed it.
    const bool line_was_open = progress_end();
    if (report.kind == ReportKind::error || !line_was_open)
      std::fprintf(stderr, "%s\n", report.line);
  }
}

void display_take_view_actions(PlaySession* session, Display* display) {
  PlayKeyEvent event;
  while (ring_pop(&session->view_actions, &event)) {
    const ScreenView chosen = event.action == PlayAction::view_info      ? ScreenView::info
                              : event.action == PlayAction::view_pattern ? ScreenView::pattern
                                                                         : ScreenView::help;
    display->view = display->view == chosen ? ScreenView::status : chosen;
  }
}

void display_take_song(PlaySession* session, Display* display) {
  PlayView* fresh = session->view.exchange(nullptr, std::memory_order_acq_rel);
  if (fresh == nullptr) return;
  if (display->song != nullptr) {
    sv_free(display->song->module);
    delete display->song;
  }
  display->song = fresh;
  display->title = sv_title(fresh->module);
}

void display_release(Display* display) {
  if (display->song == nullptr) return;
  sv_free(display->song->module);
  delete display->song;
  display->song = nullptr;
}

void display_draw(PlaySession* session, Display* display) {
  const PlaySnapshot* shot = nullptr;
  (void)latest_read(&session->latest, &shot);
  if (shot->serial == 0 || display->song == nullptr || display->song->serial != shot->serial) {
    return;  // nothing plays yet, or the song's handle is on its way
  }
  const Options& options = session->options;
  PlayStatus status{};
  const size_t index = static_cast<size_t>(shot->file_index);
  status.file = options.shown[index].c_str();
  status.file_number = shot->file_index + 1;
  status.file_count = static_cast<int>(options.files.size());
  status.title = display->title.c_str();
  status.rules = display->song->rules.c_str();
  status.output = session->output.label.c_str();
  status.rate = options.start.rate;
  status.position = shot->position;
  status.orders = sv_orders(display->song->module);
  status.total_frames = shot->total_frames;
  status.paused = shot->paused;
  status.looping = shot->looping;
  status.muted = shot->muted;
  status.soloed = shot->soloed;
  status.subsong = shot->subsong;
  status.subsongs = shot->subsongs;
  status.channels = shot->channels;
  std::memcpy(status.levels, shot->levels, sizeof status.levels);
  status.message = display->message.c_str();
  status.view = display->view;
  status.song = display->song->module;
  status.length_frames = display->song->length_frames;
  if (session->screen) {
    screen_draw(&status);
  } else if (!options.quiet) {
    progress_update(&status);
  }
}

int play_main(int argc, char** argv) {
  PlaySession* session = new PlaySession();  // the rings and lists live here, allocated once
  play_session = session;
  Display display;
  play_parse_options(argc, argv, session);
  play_catch_signals();

  // The output first: without one nothing plays, and the terminal is left alone.
  if (session->options.files.empty() || !session_open_output(session)) {
    display_take_reports(session, &display);
    return exit_some_failed;
  }

  // The status area needs a terminal on both sides, and no audio bound for that terminal.
  const Output& output = session->output;
  const bool audio_to_stdout =
      output.target != nullptr && !output.kind->paced && std::strcmp(output.target, "-") == 0;
  if (!session->options.quiet && !audio_to_stdout && isatty(STDIN_FILENO) &&
      isatty(STDOUT_FILENO)) {
    session->screen = screen_open();
  }
  display_take_reports(session, &display);

  sigset_t previous;
  play_mask_signals(&previous);
  std::thread sound(sound_thread_run, session);
  const bool keys = session->screen && key_thread_start(play_on_key, session);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  const int interval = session->screen ? redraw_interval_ms : progress_interval_ms;
  auto ending_since = std::chrono::steady_clock::time_point::max();
  bool left_behind = false;
  while (!session->done.load(std::memory_order_acquire)) {
    (void)poll(nullptr, 0, interval);  // a signal cuts the wait short
    if (play_suspended != 0) {
      play_suspended = 0;
      play_suspend();
    }
    if (play_resized != 0) {
      play_resized = 0;
      screen_resize();
    }
    display_take_reports(session, &display);
    display_take_view_actions(session, &display);
    display_take_song(session, &display);
    display_draw(session, &display);
    if (session->quit.load() || session->signal_number.load() != 0) {
      const auto now = std::chrono::steady_clock::now();
      if (ending_since == std::chrono::steady_clock::time_point::max()) ending_since = now;
      if (now - ending_since > quit_grace) {
        left_behind = true;
        break;
      }
    }
  }
  if (left_behind) {
    sound.detach();
  } else {
    sound.join();
  }
  if (keys) key_thread_stop();
  display_take_reports(session, &display);
  display_release(&display);
  screen_close();
  if (session->screen) {
    for (const std::string& line : display.errors) std::fprintf(stderr, "%s\n", line.c_str());
  }
  const int signal_number = session->signal_number.load();
  if (signal_number != 0) play_die_of_signal(signal_number);
  const bool failed = !session->all_played || !display.errors.empty();
  if (left_behind) std::_Exit(failed ? exit_some_failed : exit_all_played);
  delete session;
  return failed ? exit_some_failed : exit_all_played;
}

}  // namespace

int main(int argc, char** argv) {
  return cli_run("sonovar-play", exit_some_failed, play_main, argc, argv);
}
