// The sound thread of sonovar-play: it walks the playlist, loads and starts each module,
// renders it block by block into the output (whose writes block while its queue is full),
// and between two blocks reads the keys' commands and publishes what plays for the
// screen.  Owns the playing handle, its block buffer and the output once started; it never
// touches the terminal, so a stalled terminal never stalls the sound.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/render_end.h"
#include "cli/text.h"
#include "play/session.h"
#include "play/status.h"

namespace {

constexpr int reason_bytes = 256;  // one error line
// While paused nothing is written; the thread looks at its commands this often.
constexpr auto pause_wait = std::chrono::milliseconds(20);
static_assert(SV_BLOCK_FRAMES == render_block_frames, "the library's block is the renderer's");

enum class FileEnd { played, failed, next, back, quit, signal };

// The sound thread's own state across files.
struct Sound {
  PlaySession* session;
  int16_t* block;        // one block of frames, taken before the first file
  bool paused = false;
  bool looping = false;  // the l key, kept from file to file
  uint32_t serial = 0;
};

int64_t sound_total_frames(const Options& options, sv_module* module, bool looping) {
  const int64_t length = sv_length(module);
  // A limit plays exactly that long; else the end by the rules, as the renderer's (with
  // more passes the total is known only without a stop order, and then roughly).
  if (options.limit_frames >= 0) return options.limit_frames;
  if (looping) return -1;
  if (options.loop == 0) return length;
  if (options.loop != cli_loop_forever && length > 0 && sv_stop_order(module) < 0) {
    return length * (options.loop + 1);
  }
  return -1;
}

void sound_publish(Sound* sound, sv_module* module, int file_index, int64_t total) {
  PlaySnapshot* shot = latest_slot(&sound->session->latest);
  shot->serial = sound->serial;
  shot->file_index = file_index;
  sv_get_position(module, &shot->position);
  shot->total_frames = total;
  shot->paused = sound->paused;
  shot->looping = sound->looping;
  shot->muted = 0;
  shot->solo = -1;
  shot->channels = sv_channels(module);
  sv_levels(module, shot->levels, SV_MAX_CHANNELS);
  latest_publish(&sound->session->latest);
}

// Hands the screen a handle of its own on the song that starts now.
void sound_publish_view(Sound* sound, sv_module* module, int file_index) {
  PlayView* view = new PlayView();
  view->module = sv_share(module);
  view->serial = sound->serial;
  view->file_index = file_index;
  view->rules = sv_rules(module) != nullptr ? sv_rules(module) : "";
  view->length_frames = sv_length(module);
  PlayView* unread = sound->session->view.exchange(view, std::memory_order_acq_rel);
  if (unread != nullptr) {
    sv_free(unread->module);
    delete unread;
  }
}

// Plays one started module to its end (or the key, signal or limit that ends it sooner).
FileEnd sound_play_module(Sound* sound, sv_module* module, int file_index) {
  PlaySession* session = sound->session;
  const Options& options = session->options;
  Output* output = &session->output;
  uint64_t frames = 0;
  int jump_target = -1;  // the order of the last jump asked for
  int64_t total = sound_total_frames(options, module, sound->looping);
  sound_publish(sound, module, file_index, total);
  for (;;) {
    if (session->signal_number.load(std::memory_order_relaxed) != 0) return FileEnd::signal;
    PlayKeyEvent command;
    while (ring_pop(&session->commands, &command)) {
      switch (command.action) {
        case PlayAction::pause:
          // Nothing more is written: what is queued plays out, so that not a frame of the
          // song is lost when it goes on.
          sound->paused = !sound->paused;
          break;
        case PlayAction::order_back:
        case PlayAction::order_forward: {
          // Keys pressed faster than the jumps are heard count from the order already asked
          // for, so that three presses move three orders.
          sv_position at;
          sv_get_position(module, &at);
          const int from = jump_target >= 0 && at.order != jump_target ? jump_target : at.order;
          const int order = from + (command.action == PlayAction::order_forward ? 1 : -1);
          if (order >= 0 && order < sv_orders(module) && sv_jump(module, order)) {
            jump_target = order;
          }
          break;
        }
        case PlayAction::file_next:
          return FileEnd::next;
        case PlayAction::file_back:
          return FileEnd::back;
        case PlayAction::quit:
          output->kind->drop();  // heard at once
          return FileEnd::quit;
        case PlayAction::loop:
          sound->looping = !sound->looping;
          total = sound_total_frames(options, module, sound->looping);
          break;
        default:
          break;  // the screen's keys, and those this build cannot act on
      }
    }
    if (sound->paused) {
      sound_publish(sound, module, file_index, total);
      std::this_thread::sleep_for(pause_wait);
      continue;
    }

    // Writes end on the library's block boundaries, where the renderer's end test reads the
    // position: the song stops after the very block the renderer's render stops after.
    size_t n = SV_BLOCK_FRAMES - frames % SV_BLOCK_FRAMES;
    if (options.limit_frames >= 0 && static_cast<int64_t>(frames + n) > options.limit_frames) {
      n = static_cast<size_t>(options.limit_frames - static_cast<int64_t>(frames));
    }
    if (n == 0) break;
    sv_render(module, sound->block, n);
    frames += n;
    char reason[reason_bytes] = "";
    if (!output->kind->write(sound->block, n, reason, sizeof reason)) {
      session_report(session, ReportKind::error, std::string(reason) + " (output lost)");
      output->open = false;
      // A file that failed is given up (the old one stays); a device is closed.
      if (output->kind->abandon != nullptr) {
        output->kind->abandon();
      } else {
        char ignored[reason_bytes];
        (void)output->kind->close(ignored, sizeof ignored);
      }
      return FileEnd::failed;
    }
    sound_publish(sound, module, file_index, total);
    sv_position at;
    sv_get_position(module, &at);
    if (at.order == jump_target) jump_target = -1;  // heard: keys count from here again
    const int loops = sound->looping ? -1 : static_cast<int>(options.loop);
    if (options.limit_frames < 0 && sv_ended(module, loops)) break;
  }
  if (!session->screen && !options.quiet) {
    sv_position at;
    sv_get_position(module, &at);
    char now[32];
    status_format_time(now, sizeof now, static_cast<int64_t>(at.frames));
    const char* rules = sv_rules(module) != nullptr ? sv_rules(module) : "";
    session_report(session, ReportKind::played,
                   options.shown[static_cast<size_t>(file_index)] + ": \"" + sv_title(module) +
                       "\", " + now + " by the " + rules + " rules on " + output->label);
  }
  return FileEnd::played;
}

// A module from its file, or from standard input for "-"; null with the refusal in *status.
sv_module* sound_load(const char* file, sv_status* status) {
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

bool sound_start(sv_module* module, const Options& options, sv_status* status) {
  return sv_start_with(module, options.rules, &options.start, status) != 0;
}

// The order the list plays in: as named, or shuffled anew on every pass.
void sound_order(std::vector<int>* order, const Options& options, std::mt19937* random) {
  std::iota(order->begin(), order->end(), 0);
  if (options.shuffle) std::shuffle(order->begin(), order->end(), *random);
}

void sound_walk(Sound* sound) {
  PlaySession* session = sound->session;
  const Options& options = session->options;
  const int count = static_cast<int>(options.files.size());
  std::vector<int> order(options.files.size());
  std::mt19937 random(std::random_device{}());
  sound_order(&order, options, &random);
  int at = 0;
  // The way through the list: a file that cannot play is passed over in the direction the
  // listener was going (p past a refused file reaches the one before it).
  int step = 1;
  int refused_in_a_row = 0;  // a list of which nothing plays ends after one pass of it
  // The next place in the list in the listener's direction; false past its end.
  auto advance = [&]() {
    at += step;
    if (at < 0) {
      if (options.repeat) {
        at = count - 1;
      } else {
        at = 0;  // p on the first file plays it again from its start
        step = 1;
      }
    } else if (at >= count) {
      if (!options.repeat) return false;
      sound_order(&order, options, &random);
      at = 0;
    }
    return true;
  };
  auto pass_over = [&]() {
    session->all_played = false;
    ++refused_in_a_row;
    return refused_in_a_row < count && advance();
  };
  while (at < count) {
    if (session->quit.load() || session->signal_number.load() != 0) return;
    const int index = order[static_cast<size_t>(at)];
    const std::string& file = options.files[static_cast<size_t>(index)];
    const std::string& shown = options.shown[static_cast<size_t>(index)];
    sv_status status;
    sv_module* module = sound_load(file.c_str(), &status);
    if (module == nullptr) {
      session_report(session, ReportKind::error, shown + ": " + status.reason);
      if (!pass_over()) break;
      continue;
    }
    // A damaged file plays what it holds; the damage is one line.
    if (sv_warnings(module)[0] != '\0') {
      session_report(session, ReportKind::error, shown + ": " + sv_warnings(module));
    }
    if (!sound_start(module, options, &status)) {
      session_report(session, ReportKind::error, shown + ": " + status.reason);
      sv_free(module);
      if (!pass_over()) break;
      continue;
    }
    // An output lost while the last file played: open it again for this one (a sound
    // server restarted meanwhile serves it).
    if (!session->output.open && !session_open_output(session)) {
      sv_free(module);
      if (!pass_over()) break;
      continue;
    }
    ++sound->serial;
    sound_publish_view(sound, module, index);
    const FileEnd end = sound_play_module(sound, module, index);
    sv_free(module);
    if (end == FileEnd::signal || end == FileEnd::quit) return;
    if (end == FileEnd::failed) {
      session->all_played = false;
      ++refused_in_a_row;
      if (refused_in_a_row >= count) break;
    } else {
      refused_in_a_row = 0;
    }
    step = end == FileEnd::back ? -1 : 1;
    if (!advance()) break;
  }
}

}  // namespace

void session_command(PlaySession* session, PlayKeyEvent event) {
  (void)ring_push(&session->commands, event);  // a full ring: the key is lost, as if unheard
}

void session_report(PlaySession* session, ReportKind kind, const std::string& line) {
  PlayReport report{};
  report.kind = kind;
  const std::string text = kind == ReportKind::error ? "sonovar-play: " + line : line;
  std::snprintf(report.line, sizeof report.line, "%s", text.c_str());
  if (kind == ReportKind::error) session->all_played = false;
  if (!ring_push(&session->reports, report)) {
    session->reports_lost.fetch_add(1, std::memory_order_relaxed);
  }
}

void sound_thread_run(PlaySession* session) {
  Sound sound{session, new int16_t[SV_BLOCK_FRAMES * 2]};
  sound_walk(&sound);
  delete[] sound.block;
  // Interrupted, a sound output is left to the process's end (nothing queued need play),
  // and a file is given up unfinished: the old one stays as it was.
  Output* output = &session->output;
  if (session->signal_number.load() == 0) {
    session_close_output(session);
  } else if (output->open && output->kind->abandon != nullptr) {
    output->kind->abandon();
  }
  session->done.store(true, std::memory_order_release);
}
