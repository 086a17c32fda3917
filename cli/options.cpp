// The command-line kit's table and parser (see options.h).  getopt's own state (optind,
// optarg) is the only process-wide state touched; the main thread, at start.
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/output.h"
#include "cli/text.h"
#include "sonovar/sonovar.h"

namespace {

// These three limits are literal numbers in options.h, while the rate limits there are taken from
// the library's constants. A library limit that moves away from them stops the build here, so the
// checks and the messages change along with it.
static_assert(cli_separation_max == SV_SEPARATION_MAX && cli_gain_db_min == SV_GAIN_DB_MIN &&
                  cli_gain_db_max == SV_GAIN_DB_MAX,
              "the options' limits are the library's");

// The identity cli_take switches on. A new option needs an enumerator here, a row in cli_options
// and a case in cli_take. The order here is free, since getopt's value for an option comes from
// its row's place in the table and not from this number.
enum class CliId : uint8_t {
  help,
  version,
  quiet,
  rules,
  rate,
  loop,
  seconds,
  order,
  blocks,
  format,
  raw,
  output_dir,
  info,
  output,
  shuffle,
  repeat,
  start,
  subsong,
  mute,
  solo,
  tempo_factor,
  pitch_factor,
  interpolation,
  stereo_separation,
  gain,
  floats,
};

// How an option's value is written. cli_parse only asks whether it is none, to tell getopt if a
// value must follow; the conversion itself is chosen in cli_take by the option's id, so changing
// one non-none kind to another here changes no check.
enum class CliArg : uint8_t { none, whole, seconds, decibels, word, channels, factor };

// One option as the parser, the converters and --help all read it, so that accepted ranges and
// messages come from the same place. Rows are constant and live as long as the program, which lets
// getopt's table point at their names.
struct CliOptionRow {
  CliId id;
  const char* name;  // the long name, without its dashes
  char short_name;   // 0: none (only where openmpt123 and xmp give the same letter)
  CliArg arg;
  // Null exactly where arg is none; --help then prints neither the name nor the space before it.
  const char* value;  // the value's name in --help
  // A program whose bit is missing here never registers the option, so it reports it as unknown
  // and leaves it out of --help.
  uint8_t programs;   // cli_render | cli_play | cli_check
  // Also the range of each number in a CliArg::channels list. Rows of the other kinds carry 0, 0,
  // and the limits of seconds, decibels and factors sit in their cli_take_ functions.
  int64_t low;        // CliArg::whole: the range taken
  int64_t high;
  const char* help;  // lines after the first start with a newline, indented by the printer
};

// Every option of every program, in the order --help lists them.  A shared option means the
// same wherever it appears.  The playback controls (--start .. --pitch-factor) and the sound
// (--interpolation .. --float) have no short form: openmpt123 and xmp give none of them the
// same letter.
constexpr CliOptionRow cli_options[] = {
    {CliId::help, "help", 'h', CliArg::none, nullptr, cli_render | cli_play | cli_check, 0, 0,
     "print this help and exit"},
    {CliId::version, "version", 0, CliArg::none, nullptr, cli_render | cli_play | cli_check, 0, 0,
     "print the version and exit"},
    {CliId::quiet, "quiet", 'q', CliArg::none, nullptr, cli_render | cli_play, 0, 0,
     "no progress display or status area; errors only"},
    {CliId::info, "info", 0, CliArg::none, nullptr, cli_render, 0, 0,
     "print what each MODULE is and holds (format, tracker,\n"
     "writer, default rules, title, channels, orders, patterns,\n"
     "instruments and samples, length); render nothing"},
    {CliId::rules, "rules", 0, CliArg::word, "R", cli_render | cli_play, 0, 0,
     "the replay rules: compact (the player sonovar's own),\n"
     "ft2 (FastTracker 2's, whatever the file says; a MOD as\n"
     "it loads one; ft2-wide the same on up to 64 channels),\n"
     "FastTracker 2's as another tracker played them:\n"
     "milkytracker, generic (the other followers of\n"
     "FastTracker 2), modplug (ModPlug Tracker 1.0-1.16),\n"
     "openmpt (by the settings the file stores),\n"
     "protracker (ProTracker's, and the PC trackers' MODs),\n"
     "st3 (Scream Tracker 3's, for S3M) or it (Impulse\n"
     "Tracker's, for IT); default: each module's own, compact\n"
     "for songs written by sonovar-compose, protracker for a\n"
     "MOD, st3 for an S3M, it for an IT, else the tracker's\n"
     "that wrote the XM"},
    {CliId::rate, "rate", 0, CliArg::whole, "HZ", cli_render | cli_play, cli_rate_min, cli_rate_max,
     "the output rate, 8000 to 192000 Hz (default 44100, the\n"
     "player's rate)"},
    {CliId::loop, "loop", 0, CliArg::whole, "N", cli_render | cli_play, cli_loop_forever,
     cli_loop_max,
     "play on through N ends of the song and stop at the next\n"
     "one, -1 to 1000000 (-1: no end stops it); under the\n"
     "compact rules reaching order 24 (where the player stops)\n"
     "ends it at once"},
    {CliId::seconds, "seconds", 0, CliArg::seconds, "S", cli_render | cli_play, 0, 0,
     "stop after S seconds, above 0 and up to 1000000, rounded\n"
     "up to whole blocks of 2048 frames, whatever the song does"},
    {CliId::order, "order", 0, CliArg::whole, "K", cli_render, 0, cli_order_max,
     "stop at the first block that reaches order K, 0 to 255\n"
     "(instead of the rules' own stop), or at the song's end"},
    {CliId::blocks, "blocks", 0, CliArg::whole, "N", cli_render, 1, cli_blocks_max,
     "stop after exactly N blocks of 2048 frames, 1 to\n"
     "4294967296, whatever the song does"},
    {CliId::format, "format", 0, CliArg::word, "F", cli_render, 0, 0,
     "wav, flac or raw (16-bit stereo frames as the player\n"
     "writes them to the device); default: by the output's\n"
     "extension, .wav, .flac or .raw (WAV for standard output\n"
     "and --output-dir)"},
    {CliId::raw, "raw", 0, CliArg::none, nullptr, cli_render, 0, 0, "the same as --format raw"},
    {CliId::output_dir, "output-dir", 0, CliArg::word, "DIR", cli_render, 0, 0,
     "render each MODULE to DIR/NAME.EXT: NAME is the module's\n"
     "file name without its extension, EXT the format's; DIR\n"
     "is made if missing"},
    {CliId::start, "start", 0, CliArg::seconds, "S", cli_render | cli_play, 0, 0,
     "start S seconds into the song (0 to 86400): exactly the\n"
     "frames a render from the start has from there on"},
    {CliId::subsong, "subsong", 0, CliArg::whole, "K", cli_render | cli_play, 0, cli_subsong_max,
     "play subsong K, 0 to 255 (0: the song from its first\n"
     "order; each further one begins at the first order the\n"
     "ones before it do not reach)"},
    {CliId::mute, "mute", 0, CliArg::channels, "C,..", cli_render | cli_play, 1, cli_channel_max,
     "mute channels C,.. (counted from 1): every voice their\n"
     "notes start is silent"},
    {CliId::solo, "solo", 0, CliArg::channels, "C,..", cli_render | cli_play, 1, cli_channel_max,
     "hear only channels C,.. (counted from 1; --mute wins)"},
    {CliId::tempo_factor, "tempo-factor", 0, CliArg::factor, "F", cli_render | cli_play, 0, 0,
     "play the song F times as fast, 0.25 to 4 (in steps of\n"
     "1/65536): each tick lasts its frames / F, truncated"},
    {CliId::pitch_factor, "pitch-factor", 0, CliArg::factor, "F", cli_render | cli_play, 0, 0,
     "play every note F times as high, 0.25 to 4 (in steps of\n"
     "1/65536)"},
    {CliId::interpolation, "interpolation", 0, CliArg::word, "I", cli_render | cli_play, 0, 0,
     "how a sample is read between its values: nearest,\n"
     "linear (the default, the player's sound), cubic\n"
     "(Catmull-Rom) or sinc (16 taps, clean also for high\n"
     "notes)"},
    {CliId::stereo_separation, "stereo-separation", 0, CliArg::whole, "PCT", cli_render | cli_play,
     0, cli_separation_max,
     "0 to 200 %: 100 (the default) as the module pans, 0\n"
     "the same sound in both channels, 200 the difference\n"
     "between them doubled"},
    {CliId::gain, "gain", 0, CliArg::decibels, "DB", cli_render | cli_play, 0, 0,
     "the gain, -96 to 24 dB (default 0), before the\n"
     "conversion to the samples (16-bit ones saturate sooner\n"
     "above 0)"},
    {CliId::floats, "float", 0, CliArg::none, nullptr, cli_render, 0, 0,
     "32-bit float samples, not clipped (full scale 1.0): WAV\n"
     "format 3 or raw; not FLAC"},
    {CliId::output, "output", 'o', CliArg::word, "OUT", cli_play, 0, 0,
     "where the sound goes: pulse, alsa[:DEVICE], oss[:DEVICE],\n"
     "or a file: wav:FILE, flac:FILE, raw:FILE (- for standard\n"
     "output), or a FILE named .wav, .flac or .raw; default:\n"
     "the first of pulse, alsa and oss that opens"},
    {CliId::shuffle, "shuffle", 0, CliArg::none, nullptr, cli_play, 0, 0,
     "play the list in a random order (a new one on every\n"
     "pass with --repeat)"},
    {CliId::repeat, "repeat", 0, CliArg::none, nullptr, cli_play, 0, 0,
     "start the list again after its last file, until q (each\n"
     "song's own repeats are --loop)"},
};

// Above every character code, so one int tells both forms apart: 'h' comes back as its letter,
// while --rules, row 4 of the table, comes back as 260.
constexpr int cli_long_value_base = 256;  // getopt's value of a long option: this + its row
constexpr int cli_help_column = 22;       // where the help texts start in --help

// Turns a value from getopt (or its optopt) back into a row, or null when no row has it. It looks
// through the options of every program, so a caller that cares must test row->programs itself.
const CliOptionRow* cli_row_of_value(int value) {
  if (value >= cli_long_value_base) {
    const size_t index = static_cast<size_t>(value - cli_long_value_base);
    return index < std::size(cli_options) ? &cli_options[index] : nullptr;
  }
  for (const CliOptionRow& row : cli_options) {
    // The test for 0 keeps a value of 0 from matching the first row that has no short form.
    if (row.short_name != 0 && row.short_name == value) return &row;
  }
  return nullptr;
}

// Messages name the long form even when the short one was typed: a bare -o is reported as
// --output.
std::string cli_option_label(const CliOptionRow* row) {
  return std::string("--") + row->name;
}

// Ends the program through cli_usage_error, so the converters below carry on after a call to it as
// if the value had passed. The value is escaped because it is the user's own text going into a
// one-line message.
[[noreturn]] void cli_bad_value(const CliProgram* program, const CliOptionRow* row,
                                const char* takes, const char* value) {
  cli_usage_error(program,
                  cli_option_label(row) + " takes " + takes + ", not '" + cli_escape(value) + "'");
}

// A whole number in [low, high], or the program ends with the range in the message.
int64_t cli_take_whole(const CliProgram* program, const CliOptionRow* row, const char* value) {
  char takes[96];
  std::snprintf(takes, sizeof takes, "a whole number from %" PRId64 " to %" PRId64, row->low,
                row->high);
  // strtoll would skip leading spaces and take a plus sign, so the first character is checked by
  // hand. A minus is refused outright where the range starts at 0 or above, which turns away "-0"
  // as well; --loop, whose range starts at -1, lets it through.
  const char* digits = *value == '-' ? value + 1 : value;
  if (*digits < '0' || *digits > '9' || (*value == '-' && row->low >= 0)) {
    cli_bad_value(program, row, takes, value);
  }
  // strtoll leaves errno alone on success, so an old error would otherwise pass for an overflow.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(value, &end, 10);
  // The whole word must be used up: "12x" stops at the x and is refused. An overflow shows in
  // errno, and 256 for --order fails against its high of 255.
  if (errno != 0 || *end != '\0' || parsed < row->low || parsed > row->high) {
    cli_bad_value(program, row, takes, value);
  }
  return parsed;
}

double cli_take_seconds(const CliProgram* program, const CliOptionRow* row, const char* value) {
  char takes[96];
  std::snprintf(takes, sizeof takes, "a number of seconds above 0 and up to %.0f", cli_seconds_max);
  // Plain decimal notation only: no "inf", "nan" or hexadecimal.
  const bool decimal = (*value >= '0' && *value <= '9') || *value == '.';
  errno = 0;
  char* end = nullptr;
  // Without a plausible first character strtod is not called and end stays null; the condition
  // below tests !decimal first, so that null is never read through.
  const double seconds = decimal ? std::strtod(value, &end) : 0.0;
  // The limits are written as negated comparisons so that a value that compares false with
  // everything is refused too. Zero is refused here, and a lone "." as well, since strtod converts
  // nothing and leaves end on the dot.
  if (!decimal || errno != 0 || *end != '\0' || !(seconds > 0.0) || !(seconds <= cli_seconds_max)) {
    cli_bad_value(program, row, takes, value);
  }
  return seconds;
}

// Like cli_take_seconds, but the range spans 0, so one sign may come first. Only the check looks
// past it: for "-6.5" the digits start at "6.5", while strtod reads from the sign and gives -6.5.
double cli_take_decibels(const CliProgram* program, const CliOptionRow* row, const char* value) {
  char takes[96];
  std::snprintf(takes, sizeof takes, "a number of dB from %.0f to %.0f", cli_gain_db_min,
                cli_gain_db_max);
  // Plain decimal notation with an optional sign only: no "inf", "nan" or hexadecimal.
  const char* digits = *value == '-' || *value == '+' ? value + 1 : value;
  const bool decimal = (*digits >= '0' && *digits <= '9') || *digits == '.';
  errno = 0;
  char* end = nullptr;
  const double db = decimal ? std::strtod(value, &end) : 0.0;
  if (!decimal || errno != 0 || *end != '\0' || !(db >= cli_gain_db_min) ||
      !(db <= cli_gain_db_max)) {
    cli_bad_value(program, row, takes, value);
  }
  return db;
}

// The interpolations by their names on the command line, as the library numbers them.
struct CliInterpolation {
  const char* name;
  int32_t number;
};
// cli_take compares these names exactly, upper and lower case told apart. Its refusal message
// spells the names out by hand, as does the --help text, so a new row here means changing both.
constexpr CliInterpolation cli_interpolations[] = {
    {"nearest", SV_INTERPOLATION_NEAREST},
    {"linear", SV_INTERPOLATION_LINEAR},
    {"cubic", SV_INTERPOLATION_CUBIC},
    {"sinc", SV_INTERPOLATION_SINC},
};

// A number of seconds from 0 to cli_start_max.
double cli_take_start(const CliProgram* program, const CliOptionRow* row, const char* value) {
  char takes[96];
  std::snprintf(takes, sizeof takes, "a number of seconds from 0 to %.0f", cli_start_max);
  const bool decimal = (*value >= '0' && *value <= '9') || *value == '.';
  errno = 0;
  char* end = nullptr;
  const double seconds = decimal ? std::strtod(value, &end) : 0.0;
  // Zero is taken, unlike in cli_take_seconds: --start 0 is a valid place to begin.
  if (!decimal || errno != 0 || *end != '\0' || !(seconds >= 0.0) || !(seconds <= cli_start_max)) {
    cli_bad_value(program, row, takes, value);
  }
  return seconds;
}

// A list of channels "1,3,5" as bits (channel c: bit c - 1).
uint64_t cli_take_channels(const CliProgram* program, const CliOptionRow* row, const char* value) {
  char takes[96];
  std::snprintf(takes, sizeof takes, "channels from 1 to %" PRId64 " separated by commas",
                row->high);
  uint64_t bits = 0;
  const char* at = value;
  for (;;) {
    // Checked again for each item, so an empty value, "1,,3" and a trailing comma as in "1," are
    // refused: after the comma the next character is not a digit.
    if (*at < '0' || *at > '9') cli_bad_value(program, row, takes, value);
    errno = 0;
    char* end = nullptr;
    const long long channel = std::strtoll(at, &end, 10);
    if (errno != 0 || channel < row->low || channel > row->high) {
      cli_bad_value(program, row, takes, value);
    }
    // The range check before this keeps the shift within 0 to 63, which 64 bits need; raising the
    // row's high above 64 would break that. "1,3,5" sets bits 0, 2 and 4, which is 21, and a
    // channel named twice sets the same bit again.
    bits |= uint64_t{1} << (channel - 1);
    if (*end == '\0') break;
    // Anything but a comma after a number is refused, a space included.
    if (*end != ',') cli_bad_value(program, row, takes, value);
    at = end + 1;
  }
  return bits;
}

// A factor of 0.25 to 4 as whole 1/65536ths, rounded to the nearest.
uint32_t cli_take_factor(const CliProgram* program, const CliOptionRow* row, const char* value) {
  // Written out by hand, so it has to follow cli_factor_min and cli_factor_max.
  const char* takes = "a number from 0.25 to 4";
  const bool decimal = (*value >= '0' && *value <= '9') || *value == '.';
  errno = 0;
  char* end = nullptr;
  const double factor = decimal ? std::strtod(value, &end) : 0.0;
  if (!decimal || errno != 0 || *end != '\0' || !(factor >= cli_factor_min) ||
      !(factor <= cli_factor_max)) {
    cli_bad_value(program, row, takes, value);
  }
  // 1.5 becomes 98304, and 1.1 (72089.6) becomes 72090. The limits checked above keep the result
  // between 16384 and 262144, well within 32 bits.
  return static_cast<uint32_t>(std::lround(factor * cli_factor_unit));
}

// Stores one option in `options`. A repeated option overwrites its earlier value, except --mute
// and --solo, which add up. Text values are kept as pointers into argv, not copied, so argv must
// outlive the options. The cases of options without a value do not touch `value`.
void cli_take(const CliProgram* program, const CliOptionRow* row, const char* value,
              CliOptions* options) {
  switch (row->id) {
    case CliId::help:
    case CliId::version:
      break;  // handled by the caller
    case CliId::quiet:
      options->quiet = true;
      break;
    case CliId::info:
      options->info = true;
      break;
    case CliId::rules:
      // A program that gives no rules_available has the name stored unchecked.
      if (program->rules_available != nullptr && !program->rules_available(value)) {
        cli_usage_error(program, "this build has no replay rules named '" + cli_escape(value) +
                                     "' (--rules takes compact, ft2, ft2-wide, milkytracker, generic, modplug, openmpt, protracker, st3 or it)");
      }
      options->rules = value;
      break;
    case CliId::rate:
      options->rate = cli_take_whole(program, row, value);
      break;
    case CliId::loop:
      options->loop = cli_take_whole(program, row, value);
      // The default loop count is 0, which is also a value a user may give; only this flag tells
      // --loop 0 from no --loop at all.
      options->loop_given = true;
      break;
    case CliId::seconds:
      options->seconds = cli_take_seconds(program, row, value);
      options->seconds_given = true;
      break;
    case CliId::order:
      options->order = cli_take_whole(program, row, value);
      options->order_given = true;
      break;
    case CliId::blocks:
      options->blocks = cli_take_whole(program, row, value);
      options->blocks_given = true;
      break;
    case CliId::format:
      if (!sound_format_named(value, &options->format)) {
        cli_bad_value(program, row, "wav, flac or raw", value);
      }
      // The name is known by now, so a format this build cannot write gets a message of its own
      // rather than the list of names.
      if (!sound_format_built(options->format)) {
        cli_usage_error(program,
                        "--format flac: this build writes no FLAC (libFLAC was not "
                        "found when it was built)");
      }
      options->format_given = true;
      break;
    case CliId::raw:
      // Sets the same two fields as --format, so whichever of the two comes last on the command
      // line wins.
      options->format = SoundFormat::raw;
      options->format_given = true;
      break;
    case CliId::output_dir:
      options->output_dir = value;
      break;
    case CliId::output:
      options->output = value;
      break;
    case CliId::shuffle:
      options->shuffle = true;
      break;
    case CliId::repeat:
      options->repeat = true;
      break;
    case CliId::start:
      options->start = cli_take_start(program, row, value);
      options->start_given = true;
      break;
    case CliId::subsong:
      options->subsong = cli_take_whole(program, row, value);
      break;
    case CliId::mute:
      // Or-ed in, so --mute 1 --mute 3 gives 5, the same as --mute 1,3. The masks for --mute and
      // --solo are kept apart here and not combined.
      options->muted |= cli_take_channels(program, row, value);
      break;
    case CliId::solo:
      options->solo |= cli_take_channels(program, row, value);
      break;
    case CliId::tempo_factor:
      options->tempo_factor = cli_take_factor(program, row, value);
      break;
    case CliId::pitch_factor:
      options->pitch_factor = cli_take_factor(program, row, value);
      break;
    case CliId::interpolation: {
      bool known = false;
      for (const CliInterpolation& each : cli_interpolations) {
        if (std::strcmp(each.name, value) == 0) {
          options->interpolation = each.number;
          known = true;
        }
      }
      if (!known) cli_bad_value(program, row, "nearest, linear, cubic or sinc", value);
      break;
    }
    case CliId::stereo_separation:
      // The row's range, 0 to 200, is checked before the cast, so nothing is cut off.
      options->stereo_separation = static_cast<int32_t>(cli_take_whole(program, row, value));
      break;
    case CliId::gain:
      options->gain_db = cli_take_decibels(program, row, value);
      break;
    case CliId::floats:
      options->floats = true;
      break;
  }
}

void cli_print_help(const CliProgram* program) {
  std::printf("usage: %s", program->synopsis);
  std::printf("%s\noptions:\n", program->description);
  for (const CliOptionRow& row : cli_options) {
    if ((row.programs & program->bit) == 0) continue;
    char label[64];
    // Rows without a short form print three spaces in its place, which lines up the long names.
    // The width counts every character: "  -h, --help" is 12, and the longest label, that of
    // --stereo-separation PCT, is 29, so 64 bytes hold them all.
    const int width =
        std::snprintf(label, sizeof label, "  %c%c%c --%s%s%s", row.short_name ? '-' : ' ',
                      row.short_name ? row.short_name : ' ', row.short_name ? ',' : ' ', row.name,
                      row.value ? " " : "", row.value ? row.value : "");
    std::printf("%s", label);
    // A label of 21 characters or more gets its help text on the next line, so that at least two
    // spaces always part the columns. The 12 characters of --help are padded by 10 to reach column
    // 22.
    if (width >= cli_help_column - 1) {
      std::printf("\n%*s", cli_help_column, "");
    } else {
      std::printf("%*s", cli_help_column - width, "");
    }
    // Printed character by character, so that each newline inside a text can be followed by the
    // indent of the help column.
    for (const char* c = row.help; *c != '\0'; ++c) {
      std::putchar(*c);
      if (*c == '\n') std::printf("%*s", cli_help_column, "");
    }
    std::putchar('\n');
  }
  std::printf("%s", program->notes.c_str());
}

}  // namespace

// Leaves through std::exit, which does not unwind the stack: destructors of the callers' local
// objects do not run, and cli_run's handler is not reached.
void cli_usage_error(const CliProgram* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", program->name, message.c_str());
  std::exit(cli_exit_usage);
}

std::string cli_version_line(const CliProgram* program) {
  return std::string(program->name) + " " + SV_VERSION_STRING;
}

// Builds getopt's tables from this program's rows alone, then handles the options strictly in the
// order given. Fields whose options are absent keep what `options` held at the call, and operands
// are appended, so it should start out freshly made.
void cli_parse(const CliProgram* program, int argc, char** argv, CliOptions* options) {
  std::vector<option> longs;
  std::string shorts = ":";  // a missing value is told apart from an unknown option
  for (size_t index = 0; index < std::size(cli_options); ++index) {
    const CliOptionRow& row = cli_options[index];
    if ((row.programs & program->bit) == 0) continue;
    const int takes = row.arg == CliArg::none ? no_argument : required_argument;
    // The value carries the row's index in cli_options, not its place in `longs`: rows skipped for
    // this program would shift the latter, and cli_row_of_value would find the wrong option. The
    // null flag makes getopt_long return this value.
    longs.push_back(
        option{row.name, takes, nullptr, cli_long_value_base + static_cast<int>(index)});
    if (row.short_name != 0) {
      shorts += row.short_name;
      if (takes == required_argument) shorts += ':';
    }
  }
  // getopt_long finds the end of the table by this all-zero entry.
  longs.push_back(option{nullptr, 0, nullptr, 0});

  // Keeps getopt from printing its own messages, so that an error stays one line in the program's
  // own form.
  opterr = 0;
  optind = 1;
  for (;;) {
    // GNU getopt_long moves operands behind the options as it goes, so the two may be mixed, and
    // it takes unambiguous beginnings of long names, such as --inter for --interpolation. "--"
    // ends the options.
    const int value = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (value == -1) break;
    // For a long option this is the word just scanned, since optind already points past it; the
    // clamp keeps the index inside argv.
    const char* word = argv[optind - 1 < argc ? optind - 1 : argc - 1];
    // optopt tells the causes apart: 0 for a long name that is unknown or ambiguous, a row's value
    // for a long option given a value it does not take (--quiet=1 leaves 258), and a letter for an
    // unknown short option.
    if (value == '?') {
      const CliOptionRow* row = optopt != 0 ? cli_row_of_value(optopt) : nullptr;
      // The program test matters for short letters: -q finds the row of --quiet even in a program
      // that lacks it, and must then be reported as unknown.
      if (row != nullptr && row->arg == CliArg::none && (row->programs & program->bit) != 0) {
        cli_usage_error(program, cli_option_label(row) + " takes no value");
      }
      if (optopt != 0 && optopt < cli_long_value_base) {
        // Passed as one byte with its length, since a single character has no terminating zero.
        const char letter = static_cast<char>(optopt);
        cli_usage_error(program, "unknown option -" + cli_escape_bytes(&letter, 1));
      }
      cli_usage_error(program, "unknown option " + cli_escape(word));
    }
    if (value == ':') {
      const CliOptionRow* row = cli_row_of_value(optopt);
      cli_usage_error(
          program, (row != nullptr ? cli_option_label(row) : cli_escape(word)) + " needs a value");
    }
    const CliOptionRow* row = cli_row_of_value(value);
    if (row == nullptr) cli_usage_error(program, "unknown option " + cli_escape(word));
    // Acts as soon as it is reached: an error earlier on the line still wins, and whatever follows
    // --help is never looked at.
    if (row->id == CliId::help) {
      cli_print_help(program);
      std::exit(0);
    }
    if (row->id == CliId::version) {
      std::printf("%s\n", cli_version_line(program).c_str());
      std::exit(0);
    }
    cli_take(program, row, optarg, options);
  }
  // Must come after the loop: only then has getopt gathered the operands at the end of argv, from
  // optind on. They are kept as pointers into argv, in the order typed.
  for (int i = optind; i < argc; ++i) options->operands.push_back(argv[i]);
}

// Only std::bad_alloc is caught; other exceptions pass through. By the time the handler runs, the
// body's local objects are destroyed and their memory is given back.
int cli_run(const char* name, int out_of_memory_status, int (*body)(int, char**), int argc,
            char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    output_remove_pending();
    // Printed straight from the given name, without building a std::string that could itself fail
    // to get memory.
    std::fprintf(stderr, "%s: out of memory\n", name);
    return out_of_memory_status;
  }
}
