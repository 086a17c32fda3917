// The three renders of a module: sonovar's (through the block renderer, and a dry pass of
// its clock), libopenmpt's and libxmp's (public C interfaces only; libxmp in a child
// process, which some damaged files crash).  No process-wide values of its own; a sonovar
// render runs on an engine of its own, on the calling thread.
#include "tools/peer_compare/peers.h"

#include <libopenmpt/libopenmpt.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/format.h"
#include "music/song.h"
#include "music/xm_info.h"

namespace {

// libopenmpt's render settings: a two-tap (linear) interpolation filter, full stereo.
constexpr int32_t openmpt_linear_taps = 2;
constexpr int32_t full_separation_percent = 100;
// libxmp: 100 % stereo mix.
constexpr int xmp_full_mix = 100;
constexpr int xmp_play_once = 1;  // loop count: stop at the first end

// The rendered frames that are kept; the rest of the render only runs the clock.
void peer_keep(std::vector<int16_t>* audio, const int16_t* samples, int64_t first, int64_t count,
               int64_t keep_frames) {
  if (first >= keep_frames) return;
  const int64_t kept = std::min(count, keep_frames - first);
  audio->insert(audio->end(), samples, samples + kept * 2);
}

// The engine at a fresh start of the song: the rate (which resets the voice pool), the
// rules' start.  False with the reason when refused.
bool peer_start_sonovar(Engine* engine, const Song* song, const ReplayRules* rules, int32_t rate,
                        std::string* message) {
  engine_set_rate(engine, rate);
  if (!song_start_rules(engine, song, rules)) {
    *message = std::string("the ") + rules->name + " rules refuse it";
    return false;
  }
  return true;
}

}  // namespace

PeerRender peer_render_sonovar(const std::vector<uint8_t>& image, const ReplayRules* rules,
                               int64_t frames, bool with_audio, std::vector<PeerTick>* ticks,
                               int32_t rate) {
  PeerRender result;
  char reason[song_reason_bytes];
  // As the programs load a module: by its format, damaged files too.
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  if (song == nullptr) {
    result.message = std::string("refused: ") + reason;
    return result;
  }
  if (rules == nullptr) rules = replay_rules_default(song);
  result.rules = rules->name;
  result.read_as = song_xm_info(song)->writer;
  Engine* engine = engine_create();
  if (engine == nullptr) {
    result.message = "out of memory";
    song_free(song);
    return result;
  }
  // The dry pass: the clock alone, on its own fresh start.
  if (!peer_start_sonovar(engine, song, rules, rate, &result.message)) {
    engine_free(engine);
    song_free(song);
    return result;
  }
  const SongClock& clock = engine->clock;
  int64_t frame = 0;
  int32_t order = -1;
  int32_t row = -1;
  while (frame < frames) {
    const int32_t tick_before = clock.tick;
    rules->tick(engine);
    const int32_t length = std::max(clock.frames_per_tick, tick_frames_min);
    // The row start at which the rules find the song's end plays a row again: it is no
    // row of the song, and the clock stops there.
    if (rules->end_count(engine) != 0) {
      result.ended = true;
      break;
    }
    if (clock.order != order || clock.row != row) {
      order = clock.order;
      row = clock.row;
      result.rows.push_back({order, row, frame, frame});
    }
    if (ticks != nullptr) {
      ticks->push_back(
          {frame, clock.order, clock.row, tick_before, clock.speed, clock.bpm, length});
    }
    frame += length;
  }
  result.end_frame = std::min(frame, frames);

  if (with_audio) {
    if (!peer_start_sonovar(engine, song, rules, rate, &result.message)) {
      engine_free(engine);
      song_free(song);
      return result;
    }
    const int32_t block_frames = engine->block_frames;
    result.audio.reserve(static_cast<size_t>(frames) * 2);
    for (int64_t done = 0; done < frames; done += block_frames) {
      render_block(engine);
      peer_keep(&result.audio, engine->output_buffer, done, block_frames, frames);
    }
  }
  engine_free(engine);
  song_free(song);
  result.ok = true;
  return result;
}

PeerRender peer_render_openmpt(const std::vector<uint8_t>& image, int64_t frames,
                               int64_t audio_frames, int32_t rate) {
  PeerRender result;
  int error = 0;
  const char* error_message = nullptr;
  openmpt_module* module =
      openmpt_module_create_from_memory2(image.data(), image.size(), nullptr, nullptr, nullptr,
                                         nullptr, &error, &error_message, nullptr);
  if (module == nullptr) {
    result.message = std::string("libopenmpt refuses it: ") +
                     (error_message != nullptr ? error_message : openmpt_error_string(error));
    openmpt_free_string(error_message);
    return result;
  }
  openmpt_free_string(error_message);
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                  openmpt_linear_taps);
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT,
                                  full_separation_percent);
  openmpt_module_ctl_set_boolean(module, "render.resampler.emulate_amiga", 0);
  openmpt_module_ctl_set_text(module, "play.at_end", "stop");
  // No dither on the 16-bit output: libopenmpt's default adds random noise at the lowest
  // bit, so that two renders of one module would differ; ours has none.
  openmpt_module_ctl_set_integer(module, "dither", 0);
  openmpt_module_set_repeat_count(module, 0);
  const char* writer = openmpt_module_get_metadata(module, "tracker");
  if (writer != nullptr) result.writer = writer;
  openmpt_free_string(writer);
  char verdict[128];
  std::snprintf(verdict, sizeof(verdict), "libopenmpt plays it (%d channels, %.1f s)",
                static_cast<int>(openmpt_module_get_num_channels(module)),
                openmpt_module_get_duration_seconds(module));
  result.message = verdict;

  int16_t chunk[peer_openmpt_read_frames * 2];
  result.audio.reserve(static_cast<size_t>(std::min(frames, audio_frames)) * 2);
  int64_t frame = 0;
  int32_t order = -1;
  int32_t row = -1;
  while (frame < frames) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(peer_openmpt_read_frames, frames - frame));
    const size_t got = openmpt_module_read_interleaved_stereo(module, rate, want, chunk);
    if (got == 0) {
      result.ended = true;
      break;
    }
    const int32_t now_order = openmpt_module_get_current_order(module);
    const int32_t now_row = openmpt_module_get_current_row(module);
    if (now_order != order || now_row != row) {
      order = now_order;
      row = now_row;
      result.rows.push_back({order, row, frame, frame + static_cast<int64_t>(got) - 1});
    }
    peer_keep(&result.audio, chunk, frame, static_cast<int64_t>(got), audio_frames);
    frame += static_cast<int64_t>(got);
  }
  result.end_frame = frame;
  // At the song's end libopenmpt's final read reports the row it would return to, which
  // starts only past the last frame (a real row start lies a whole row, more than one
  // read, before the end): it is no row of the render.
  if (result.ended && !result.rows.empty() && result.rows.back().frame_last + 1 == frame &&
      result.rows.size() > 1) {
    result.rows.pop_back();
  }
  openmpt_module_destroy(module);
  result.ok = true;
  return result;
}

namespace {

// What the libxmp render in the child process hands back, ahead of its audio.
struct XmpOutcome {
  int32_t state;      // xmp_refused, xmp_unstarted or xmp_played
  int32_t ended;      // 1 when it reached the song's end
  int64_t end_frame;  // frames rendered
};
constexpr int32_t xmp_refused = 1;
constexpr int32_t xmp_unstarted = 2;
constexpr int32_t xmp_played = 3;

// The render itself, into `outcome` and `audio` (`frames` x 2 values, zero-filled).
void xmp_render_into(const std::vector<uint8_t>& image, int64_t frames, int32_t rate,
                     XmpOutcome* outcome, int16_t* audio) {
  xmp_context context = xmp_create_context();
  // The interface takes a writable pointer but only reads the module.
  std::vector<uint8_t> copy = image;
  if (xmp_load_module_from_memory(context, copy.data(), static_cast<long>(copy.size())) != 0) {
    outcome->state = xmp_refused;
    xmp_free_context(context);
    return;
  }
  if (xmp_start_player(context, rate, 0) != 0) {
    outcome->state = xmp_unstarted;
    xmp_release_module(context);
    xmp_free_context(context);
    return;
  }
  xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
  xmp_set_player(context, XMP_PLAYER_MIX, xmp_full_mix);
  xmp_set_player(context, XMP_PLAYER_DSP, 0);
  int64_t frame = 0;
  while (frame < frames) {
    const int64_t want = std::min<int64_t>(peer_block_frames, frames - frame);
    const int bytes = static_cast<int>(want * 2 * static_cast<int64_t>(sizeof(int16_t)));
    if (xmp_play_buffer(context, audio + frame * 2, bytes, xmp_play_once) != 0) {
      outcome->ended = 1;
      break;
    }
    frame += want;
  }
  // What an ended render did not reach stays silent.
  outcome->end_frame = frame;
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  outcome->state = xmp_played;
}

}  // namespace

PeerRender peer_render_xmp(const std::vector<uint8_t>& image, int64_t frames, int32_t rate) {
  PeerRender result;
  // libxmp renders in a child process: some malformed files crash it (the shared
  // collection's play_mod_bad_invloop.mod does), and a peer's crash is a line of the
  // comparison, not its end.  The child writes into memory shared with this process.
  const size_t audio_bytes = static_cast<size_t>(frames) * 2 * sizeof(int16_t);
  const size_t bytes = sizeof(XmpOutcome) + audio_bytes;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    result.message = "libxmp not run: no memory for its render";
    return result;
  }
  auto* outcome = static_cast<XmpOutcome*>(shared);
  auto* audio = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(shared) + sizeof(XmpOutcome));
  std::fflush(nullptr);  // the child must not write this process's buffered output again
  const pid_t child = fork();
  if (child == 0) {
    xmp_render_into(image, frames, rate, outcome, audio);
    _exit(0);
  }
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  if (!waited) {
    result.message = "libxmp not run: no process for its render";
  } else if (WIFSIGNALED(status)) {
    result.message = "libxmp crashes on it (signal " + std::to_string(WTERMSIG(status)) + ")";
  } else if (outcome->state == xmp_refused) {
    result.message = "libxmp refuses it";
  } else if (outcome->state != xmp_played) {
    result.message = "libxmp cannot start it";
  } else {
    result.audio.assign(audio, audio + static_cast<size_t>(frames) * 2);
    result.ended = outcome->ended != 0;
    result.end_frame = outcome->end_frame;
    result.ok = true;
  }
  munmap(shared, bytes);
  return result;
}

std::vector<uint8_t> peer_read_file(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return bytes;
  }
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (std::ferror(file)) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    bytes.clear();
  }
  std::fclose(file);
  return bytes;
}

double peer_frames_ms(int64_t frames, int32_t rate) {
  constexpr double ms_per_second = 1000.0;
  return static_cast<double>(frames) * ms_per_second / rate;
}

PeerSequence peer_compare_rows(const std::vector<PeerRowStart>& ours,
                               const std::vector<PeerRowStart>& ref, bool dump, int32_t rate) {
  PeerSequence result;
  const size_t common = std::min(ours.size(), ref.size());
  for (size_t i = 0; i < common; ++i) {
    const PeerRowStart& a = ours[i];
    const PeerRowStart& b = ref[i];
    if (a.order != b.order || a.row != b.row) {
      char text[160];
      std::snprintf(text, sizeof(text), "row start %zu at %.3f s: ours %d:%d, libopenmpt %d:%d", i,
                    static_cast<double>(b.frame_first) / rate, a.order, a.row, b.order, b.row);
      result.same = false;
      result.difference = text;
      break;
    }
    int64_t distance = 0;
    if (a.frame_first < b.frame_first) distance = b.frame_first - a.frame_first;
    if (a.frame_first > b.frame_last) distance = a.frame_first - b.frame_last;
    result.offset_ms = std::max(result.offset_ms, peer_frames_ms(distance, rate));
    ++result.rows;
    if (dump) {
      std::printf("row %6zu  %3d:%-3d  ours %10lld  libopenmpt %10lld..%-10lld  off %6.2f ms\n", i,
                  a.order, a.row, static_cast<long long>(a.frame_first),
                  static_cast<long long>(b.frame_first), static_cast<long long>(b.frame_last),
                  peer_frames_ms(distance, rate));
    }
  }
  // Both clocks ran over the same frames: a row start that one has and the other lacks is
  // a difference too.
  if (result.same && ours.size() != ref.size()) {
    const PeerRowStart& extra = ours.size() > ref.size() ? ours[common] : ref[common];
    char text[160];
    std::snprintf(text, sizeof(text),
                  "ours has %zu row starts, libopenmpt %zu (the first extra: %d:%d at %.3f s)",
                  ours.size(), ref.size(), extra.order, extra.row,
                  static_cast<double>(extra.frame_first) / rate);
    result.same = false;
    result.difference = text;
  }
  return result;
}

int64_t peer_clock_frames(const PeerRender& ref) {
  return std::max<int64_t>(ref.end_frame, 1);
}

std::vector<PeerMissingOrder> peer_missing_orders(const std::vector<uint8_t>& image) {
  constexpr size_t song_length_at = 64;
  constexpr size_t pattern_count_at = 70;
  constexpr size_t orders_at = 80;
  constexpr int32_t orders_max = 256;
  std::vector<PeerMissingOrder> missing;
  // Only an XM names patterns it may lack; a MOD holds every pattern its orders name.
  const ModuleFormat* format = module_format_of(image.data(), image.size());
  if (format == nullptr || std::strcmp(format->name, xm_format_name) != 0) return missing;
  if (image.size() < orders_at + orders_max) return missing;
  const int32_t length =
      std::min<int32_t>(image[song_length_at] | image[song_length_at + 1] << 8, orders_max);
  const int32_t patterns = image[pattern_count_at] | image[pattern_count_at + 1] << 8;
  for (int32_t order = 0; order < length; ++order) {
    const int32_t pattern = image[orders_at + static_cast<size_t>(order)];
    if (pattern >= patterns) missing.push_back({order, pattern});
  }
  return missing;
}

int64_t peer_skip_orders(PeerRender* render, const std::vector<PeerMissingOrder>& skipped) {
  auto is_skipped = [&skipped](int32_t order) {
    return std::any_of(skipped.begin(), skipped.end(),
                       [order](const PeerMissingOrder& m) { return m.order == order; });
  };
  // The spans cut, in frames of the render as it was.
  std::vector<std::pair<int64_t, int64_t>> spans;
  std::vector<PeerRowStart> kept;
  int64_t cut = 0;
  for (size_t i = 0; i < render->rows.size(); ++i) {
    const PeerRowStart& row = render->rows[i];
    if (!is_skipped(row.order)) {
      PeerRowStart moved = row;
      moved.frame_first -= cut;
      moved.frame_last -= cut;
      kept.push_back(moved);
      continue;
    }
    const int64_t end =
        i + 1 < render->rows.size() ? render->rows[i + 1].frame_first : render->end_frame;
    if (!spans.empty() && spans.back().second == row.frame_first) {
      spans.back().second = end;
    } else {
      spans.emplace_back(row.frame_first, end);
    }
    cut += end - row.frame_first;
  }
  render->rows = kept;
  if (!render->audio.empty()) {
    std::vector<int16_t> audio;
    audio.reserve(render->audio.size());
    const int64_t held = static_cast<int64_t>(render->audio.size() / 2);
    int64_t from = 0;
    for (const auto& [first, last] : spans) {
      const int64_t stop = std::min(first, held);
      if (stop > from)
        audio.insert(audio.end(), render->audio.begin() + from * 2,
                     render->audio.begin() + stop * 2);
      from = std::min(last, held);
    }
    if (held > from)
      audio.insert(audio.end(), render->audio.begin() + from * 2, render->audio.end());
    render->audio = std::move(audio);
  }
  render->end_frame -= cut;
  return cut;
}
