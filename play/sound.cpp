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
  int16_t* block;  // one block of frames, taken before the first file
  bool paused = false;
  bool looping = false;  // the l key, kept from file to file
  uint32_t serial = 0;
  // The file's channels muted and soloed (bit c, channel c from 0): the options' on every
  // file as it starts (modules differ in their channels), then the keys'.  The subsong
  // playing, and how many the song has (0: not counted yet; the walk that counts them
  // waits for the first subsong key).
  uint64_t muted = 0;
  uint64_t soloed = 0;
  int32_t subsong = 0;
  int32_t subsongs = 0;
};

// Where the file ends, as a song position (frames from the start's first, as the position
// counts them), `played` frames of it written so far: a limit plays exactly that long,
// seeks or not; else the end by the rules, as the renderer's (with more passes the total
// is known only without a stop order, and then roughly).
int64_t sound_total_frames(const Options& options, sv_module* module, bool looping,
                           uint64_t played) {
  if (options.limit_frames >= 0) {
    sv_position at;
    sv_get_position(module, &at);
    return static_cast<int64_t>(at.frames) + options.limit_frames - static_cast<int64_t>(played);
  }
  const int64_t length = sv_length(module);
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
  shot->muted = sound->muted;
  shot->soloed = sound->soloed;
  shot->subsong = sound->subsong;
  shot->subsongs = sound->subsongs;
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

// The controls of the options (the tempo and pitch factors) and of the keys (the channels
// muted and soloed) on a module just started.
void sound_set_controls(const Sound* sound, const Options& options, sv_module* module) {
  for (int c = 0; c < SV_MAX_CHANNELS; ++c) {
    const uint64_t bit = uint64_t{1} << c;
    if (sound->muted & bit) (void)sv_set_mute(module, c, 1);
    if (sound->soloed & bit) (void)sv_set_solo(module, c, 1);
  }
  // The command line took factors inside the range.
  (void)sv_set_tempo_factor(module, options.tempo_factor);
  (void)sv_set_pitch_factor(module, options.pitch_factor);
}

// A channel key: channel_mute turns the channel's mute over; channel_solo solos it alone,
// or (when it is the one soloed) lets every channel sound again; unmute_all clears both.
// Channels the module lacks are left alone.
void sound_channel_key(Sound* sound, sv_module* module, const PlayKeyEvent& command) {
  const int channel = command.value;
  if (command.action == PlayAction::unmute_all) {
    for (int c = 0; c < SV_MAX_CHANNELS; ++c) {
      (void)sv_set_mute(module, c, 0);
      (void)sv_set_solo(module, c, 0);
    }
    sound->muted = sound->soloed = 0;
    return;
  }
  if (channel < 0 || channel >= sv_channels(module)) return;
  const uint64_t bit = uint64_t{1} << channel;
  if (command.action == PlayAction::channel_mute) {
    sound->muted ^= bit;
    (void)sv_set_mute(module, channel, (sound->muted & bit) != 0 ? 1 : 0);
    return;
  }
  const bool alone = sound->soloed == bit;
  for (int c = 0; c < SV_MAX_CHANNELS; ++c) (void)sv_set_solo(module, c, 0);
  sound->soloed = alone ? 0 : bit;
  if (!alone) (void)sv_set_solo(module, channel, 1);
}

// A seek key: `seconds` from the song position the sound thread has reached (what is
// queued still plays first), not before the song's first frame; past the song's end it
// plays on as a render does, and the end test then ends the file.  The landing frame is
// a note on the status area.
void sound_seek(Sound* sound, sv_module* module, int seconds) {
  sv_position at;
  sv_get_position(module, &at);
  const int64_t rate = sound->session->options.start.rate;
  const int64_t target = static_cast<int64_t>(at.frames) + seconds * rate;
  const uint64_t frame = target > 0 ? static_cast<uint64_t>(target) : 0;
  if (!sv_seek_frame(module, frame)) return;  // past a day of song: where it was
  char landed[32];
  status_format_time(landed, sizeof landed, static_cast<int64_t>(frame),
                     static_cast<int32_t>(rate));
  session_report(sound->session, ReportKind::note,
                 std::string("seek: ") + landed + " (frame " + std::to_string(frame) + ")");
}

// A subsong key: the subsong before or after the one playing starts from its first
// order, with the channels as the keys left them; false when there is none that way (or
// it would not start: the one playing goes on).
bool sound_subsong(Sound* sound, sv_module* module, int delta) {
  const Options& options = sound->session->options;
  if (sound->subsongs == 0) {
    // Counted once per file, on this thread: a walk of the song without mixing.
    sound->subsongs = sv_subsongs(module, sv_rules(module), options.start.rate, nullptr, 0);
  }
  const int32_t wanted = sound->subsong + delta;
  if (wanted < 0 || wanted >= sound->subsongs) return false;
  sv_start_options start = options.start;
  start.subsong = wanted;
  // The rule set playing: the same name whatever the default.
  const std::string rules = sv_rules(module) != nullptr ? sv_rules(module) : "";
  sv_status status;
  const bool started = sv_start_with(module, rules.c_str(), &start, &status) != 0;
  if (!started) {
    // A subsong counted is one the rules start: not reached, but then the one playing
    // starts again, from its top.
    session_report(sound->session, ReportKind::error, status.reason);
    start.subsong = sound->subsong;
    (void)sv_start_with(module, rules.c_str(), &start, &status);
  }
  sound_set_controls(sound, options, module);
  if (started) sound->subsong = wanted;
  return true;
}

// Plays one started module to its end (or the key, signal or limit that ends it sooner).
FileEnd sound_play_module(Sound* sound, sv_module* module, int file_index) {
  PlaySession* session = sound->session;
  const Options& options = session->options;
  Output* output = &session->output;
  uint64_t frames = 0;
  int jump_target = -1;  // the order of the last jump asked for
  int64_t total = sound_total_frames(options, module, sound->looping, frames);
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
          total = sound_total_frames(options, module, sound->looping, frames);
          break;
        case PlayAction::seek:
          sound_seek(sound, module, command.value);
          jump_target = -1;
          total = sound_total_frames(options, module, sound->looping, frames);
          break;
        case PlayAction::subsong_back:
        case PlayAction::subsong_forward:
          if (sound_subsong(sound, module,
                            command.action == PlayAction::subsong_forward ? 1 : -1)) {
            // A song of its own: the screen's handle and length anew, the limit counted again.
            ++sound->serial;
            sound_publish_view(sound, module, file_index);
            frames = 0;
            jump_target = -1;
            total = sound_total_frames(options, module, sound->looping, frames);
          }
          break;
        case PlayAction::channel_mute:
        case PlayAction::channel_solo:
        case PlayAction::unmute_all:
          sound_channel_key(sound, module, command);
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

    // Writes end on the library's block boundaries (of the song's frames: a start or a seek
    // inside a block writes the rest of it first), where the renderer's end test reads the
    // position: the song stops after the very block the renderer's render stops after.
    sv_position here;
    sv_get_position(module, &here);
    size_t n = SV_BLOCK_FRAMES - here.frames % SV_BLOCK_FRAMES;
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
    status_format_time(now, sizeof now, static_cast<int64_t>(at.frames), options.start.rate);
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

// Starts the module at the options' subsong and rate with their controls, from their start
// frame; the channels as the options name them.
bool sound_start(Sound* sound, sv_module* module, sv_status* status) {
  const Options& options = sound->session->options;
  if (!sv_start_with(module, options.rules, &options.start, status)) return false;
  sound->muted = options.muted;
  sound->soloed = options.solo;
  sound->subsong = options.start.subsong;
  sound->subsongs = 0;
  sound_set_controls(sound, options, module);
  if (options.start_frame > 0) (void)sv_seek_frame(module, options.start_frame);
  return true;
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
    if (!sound_start(sound, module, &status)) {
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
