// sonovar-render: renders a module offline, through the player's own engine path
// (engine_set_rate, song_start_rules, render_block), to a WAV file or to the raw bytes the
// player would write to the device.  Single-threaded; its one engine is its own.
#include "engine/render.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/format.h"
#include "music/song.h"
#include "tools/wav.h"

// The raw stream is the output buffer's memory, as the player hands it to the device, and
// WAV data is little-endian: both agree only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "16-bit samples are written as held");

namespace {

constexpr int32_t output_rate = 44100;      // Hz, as the player
constexpr int32_t frames_per_block = 2048;  // the player's block, 8192 bytes on the device
static_assert(frames_per_block == engine_block_frames, "the renderer's block is the engine's");
constexpr uint64_t loops_max = 1000000;  // --loop's largest count
// A song that never ends stops after an hour: 60 x 60 x 44100 frames, in whole blocks.
constexpr uint64_t cap_seconds = 3600;
constexpr uint64_t cap_blocks = (cap_seconds * output_rate + frames_per_block - 1) / frames_per_block;
constexpr int order_max = 255;        // the snapshot holds the low 8 bits of the order
// A module larger than this is no module: the loader refuses songs needing 256 MiB anyway.
constexpr uint64_t module_bytes_max = uint64_t{1} << 30;
constexpr uint64_t blocks_max = uint64_t{1} << 32;
constexpr int progress_every_blocks = 8;
constexpr size_t output_chunk_bytes = size_t{1} << 18;  // 32 blocks per write
constexpr int progress_width = 30;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // unreadable or refused module, failed output
constexpr int exit_usage = 2;   // bad command line

// player: the rules' own stop (their stop order, if they have one) or the song's end;
// order: the first block that reaches --order K, or the song's end; blocks: exactly N.
enum class StopRule { player, order, blocks };

struct Options {
  bool raw = false;
  bool quiet = false;
  StopRule rule = StopRule::player;
  int end_order = -1;                // StopRule::order; -1: the rules' stop order
  uint64_t loops = 0;                // ends to play through before the one that stops
  uint64_t blocks = 0;               // StopRule::blocks
  const char* rules = nullptr;       // null: the song's default rules
  const char* module_path = nullptr;
  const char* output_path = nullptr;
};

const char usage_text[] =
    "usage: sonovar-render [--rules R] [--raw] [--order K | --blocks N | --seconds S]\n"
    "                      [--loop N] [--quiet] MODULE OUTPUT\n"
    "  Renders MODULE at 44100 Hz, 16-bit stereo, to OUTPUT (a WAV file, or with --raw the\n"
    "  bytes the player writes to the sound device; '-' is standard output).\n"
    "  By default it stops after the block in which the song ends (under the compact\n"
    "  rules also at the first block that reaches order 24, where the player stops),\n"
    "  and after 60 minutes at the latest.\n"
    "  --rules R    the replay rules: ft2 (FastTracker 2's playback, the default) or\n"
    "               compact (the player's own, the default for songs written by\n"
    "               sonovar-compose)\n"
    "  --order K    stop at the first block that reaches order K (0..255)\n"
    "  --loop N     play on through N ends of the song, stop at the next one\n"
    "  --blocks N   render exactly N blocks of 2048 frames, whatever the song does\n"
    "  --seconds S  render S seconds, rounded up to whole blocks\n"
    "  --quiet      no progress bar (shown only when standard error is a terminal)\n";

[[noreturn]] void render_usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "sonovar-render: %s%s%s\n%s", message, detail ? ": " : "",
               detail ? detail : "", usage_text);
  std::exit(exit_usage);
}

bool render_parse_count(const char* text, uint64_t low, uint64_t high, uint64_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

Options render_parse_options(int argc, char** argv) {
  Options options;
  bool limit_given = false;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(exit_ok);
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--rules") {
      if (next == nullptr) render_usage_error("missing value after", argv[i]);
      if (replay_rules_named(next) == nullptr) render_usage_error("no such rules", next);
      options.rules = next;
      ++i;
    } else if (arg == "--loop") {
      if (next == nullptr) render_usage_error("missing value after", argv[i]);
      if (!render_parse_count(next, 0, loops_max, &options.loops))
        render_usage_error("--loop needs a whole number of ends from 0, not", next);
      ++i;
    } else if (arg == "--order" || arg == "--blocks" || arg == "--seconds") {
      if (limit_given) render_usage_error("give only one of --order, --blocks, --seconds", nullptr);
      limit_given = true;
      if (next == nullptr) render_usage_error("missing value after", argv[i]);
      ++i;
      if (arg == "--order") {
        uint64_t order = 0;
        if (!render_parse_count(next, 0, order_max, &order))
          render_usage_error("--order needs an order index from 0 to 255, not", next);
        options.rule = StopRule::order;
        options.end_order = static_cast<int>(order);
      } else if (arg == "--blocks") {
        if (!render_parse_count(next, 1, blocks_max, &options.blocks))
          render_usage_error("--blocks needs a whole number of blocks from 1, not", next);
        options.rule = StopRule::blocks;
      } else {
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(next, &end);
        const double blocks = std::ceil(seconds * output_rate / frames_per_block);
        if (errno != 0 || end == next || *end != '\0' || !(seconds > 0.0) ||
            !(blocks <= static_cast<double>(blocks_max)))
          render_usage_error("--seconds needs a positive number of seconds, not", next);
        options.rule = StopRule::blocks;
        options.blocks = static_cast<uint64_t>(blocks);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      render_usage_error("unknown option", argv[i]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) render_usage_error("give a MODULE and an OUTPUT", nullptr);
  options.module_path = positional[0];
  options.output_path = positional[1];
  return options;
}

// The whole file, of any size up to module_bytes_max; false with a message on failure.
bool render_read_module(const char* path, std::vector<uint8_t>* image) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "sonovar-render: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  constexpr size_t chunk_bytes = size_t{1} << 16;
  bool ok = true;
  for (;;) {
    const size_t old_size = image->size();
    if (old_size >= module_bytes_max) {
      std::fprintf(stderr, "sonovar-render: %s: larger than %llu bytes, not a module\n", path,
                   static_cast<unsigned long long>(module_bytes_max));
      ok = false;
      break;
    }
    image->resize(old_size + chunk_bytes);
    const size_t got = std::fread(image->data() + old_size, 1, chunk_bytes, file);
    image->resize(old_size + got);
    if (got < chunk_bytes) {
      if (std::ferror(file)) {
        std::fprintf(stderr, "sonovar-render: cannot read %s: %s\n", path, std::strerror(errno));
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

void render_progress(const Options& options, int end_order, uint64_t blocks, int order, int row,
                     bool last) {
  double fraction = 0.0;
  if (options.rule == StopRule::blocks) {
    fraction = static_cast<double>(blocks) / static_cast<double>(options.blocks);
  } else if (end_order > 0) {
    fraction = static_cast<double>(order) / end_order;
  }
  if (last || fraction > 1.0) fraction = 1.0;
  const int filled = static_cast<int>(fraction * progress_width);
  char bar[progress_width + 1];
  for (int i = 0; i < progress_width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[progress_width] = '\0';
  const double seconds =
      static_cast<double>(blocks) * frames_per_block / static_cast<double>(output_rate);
  std::fprintf(stderr, "\r[%s] %8.2f s  pos %d:%d ", bar, seconds, order, row);
  if (last) std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = render_parse_options(argc, argv);

  std::vector<uint8_t> image;
  if (!render_read_module(options.module_path, &image)) return exit_failed;
  // Damaged files too, as every front end but the player loads them: the rules decide at
  // their start whether they play one; the damage is one line on standard error.
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  if (song == nullptr) {
    std::fprintf(stderr, "sonovar-render: %s: %s\n", options.module_path, reason);
    return exit_failed;
  }
  if (song->warnings[0] != '\0') {
    std::fprintf(stderr, "sonovar-render: %s: %s\n", options.module_path, song->warnings);
  }

  const bool to_stdout = std::strcmp(options.output_path, "-") == 0;
  if (to_stdout && isatty(STDOUT_FILENO)) {
    std::fputs("sonovar-render: will not write audio to a terminal; name a file\n", stderr);
    song_free(song);
    return exit_usage;
  }
  FILE* out = to_stdout ? stdout : std::fopen(options.output_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "sonovar-render: cannot create %s: %s\n", options.output_path,
                 std::strerror(errno));
    song_free(song);
    return exit_failed;
  }

  // Whole blocks go out through a large buffer: a few hundred writes for a song instead of
  // one per block, which halves the time the system spends taking the file.
  static char output_chunk[output_chunk_bytes];
  std::setvbuf(out, output_chunk, _IOFBF, sizeof(output_chunk));

  const ReplayRules* rules =
      options.rules != nullptr ? replay_rules_named(options.rules) : replay_rules_default(song);
  Engine* engine = engine_create();
  if (engine != nullptr) engine_set_rate(engine, output_rate);
  if (engine == nullptr || !song_start_rules(engine, song, rules)) {
    if (engine == nullptr) {
      std::fputs("sonovar-render: cannot start the song (out of memory)\n", stderr);
    } else if (song->num_channels > rules->channel_limit) {
      std::fprintf(stderr, "sonovar-render: %s: %d channels; the %s rules play at most %d\n",
                   options.module_path, song->num_channels, rules->name, rules->channel_limit);
    } else {
      // A damaged file, or one the rules read otherwise, or a song they cannot start.
      std::fprintf(stderr, "sonovar-render: %s: the %s rules refuse this module\n",
                   options.module_path, rules->name);
    }
    engine_free(engine);
    song_free(song);
    if (!to_stdout) std::fclose(out);
    return exit_failed;
  }

  const size_t block_bytes = static_cast<size_t>(engine->block_frames) * 2 * sizeof(int16_t);
  bool write_ok = true;
  uint8_t header[wav_header_bytes];
  if (!options.raw) {
    const uint64_t known =
        options.rule == StopRule::blocks ? options.blocks * block_bytes : wav_size_unknown;
    wav_header_make(header, known, output_rate);
    write_ok = std::fwrite(header, 1, sizeof(header), out) == sizeof(header);
  }

  const bool progress = !options.quiet && isatty(STDERR_FILENO);
  // Without --order the rules' own stop order (the player's order 24 under compact).
  const int end_order = options.rule == StopRule::order ? options.end_order : rules->stop_order;
  uint64_t blocks = 0;
  while (write_ok) {
    if (options.rule == StopRule::blocks && blocks == options.blocks) break;
    render_block(engine);
    write_ok = std::fwrite(engine->output_buffer, 1, block_bytes, out) == block_bytes;
    ++blocks;
    const int order = song_get_order(engine);
    if (progress && blocks % progress_every_blocks == 0)
      render_progress(options, end_order, blocks, order, song_get_row(engine), false);
    // The end tests, read from the same snapshot after the same block.
    if (options.rule != StopRule::blocks &&
        (order == end_order || song_get_ends(engine) > options.loops || blocks == cap_blocks))
      break;
  }
  if (progress)
    render_progress(options, end_order, blocks, song_get_order(engine), song_get_row(engine), true);
  engine_free(engine);

  // A WAV whose length was not known in advance gets its sizes now, where the file can be
  // rewound; a pipe keeps the open-ended sizes.
  if (write_ok && !options.raw && options.rule != StopRule::blocks && !to_stdout &&
      std::fseek(out, 0, SEEK_SET) == 0) {
    wav_header_make(header, blocks * block_bytes, output_rate);
    write_ok = std::fwrite(header, 1, sizeof(header), out) == sizeof(header);
  }
  if (std::fflush(out) != 0) write_ok = false;
  if (!to_stdout && std::fclose(out) != 0) write_ok = false;
  if (!write_ok) {
    std::fprintf(stderr, "sonovar-render: cannot write %s: %s\n",
                 to_stdout ? "standard output" : options.output_path, std::strerror(errno));
    song_free(song);
    return exit_failed;
  }
  song_free(song);
  return exit_ok;
}
