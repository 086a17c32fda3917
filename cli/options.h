// The command-line kit of sonovar-render, sonovar-play and sonovar-check: one table of
// options, each meaning the same in every program that takes it; long options with
// "=VALUE" or a separate value (GNU getopt_long), short forms only where openmpt123 and
// xmp agree (-h, -q, -o); numbers checked against limits the message names; one line per
// error.  No process-wide state beyond getopt's; the main thread, once, at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/sound_file.h"
#include "sonovar/sonovar.h"

// Which programs take an option.
constexpr uint8_t cli_render = 1;
constexpr uint8_t cli_play = 2;
constexpr uint8_t cli_check = 4;

constexpr int cli_exit_usage = 2;  // a bad command line, in every program

// The limits of the options, named once for the table, the checks and the messages.
constexpr int64_t cli_loop_forever = -1;       // --loop -1: no end of the song stops it
constexpr int64_t cli_loop_max = 1000000;      // ends played through at most
constexpr double cli_seconds_max = 1000000.0;  // about 11.6 days
constexpr int64_t cli_order_max = 255;         // the last order an order table may hold
constexpr int64_t cli_blocks_max = int64_t{1} << 32;
constexpr int64_t cli_rate_min = SV_RATE_MIN;  // Hz, the rates a start may choose
constexpr int64_t cli_rate_max = SV_RATE_MAX;
constexpr int64_t cli_rate_default = SV_RATE;  // Hz, the player's
constexpr int64_t cli_separation_max = 200;    // percent
constexpr double cli_gain_db_min = -96.0;
constexpr double cli_gain_db_max = 24.0;
constexpr double cli_start_max = 86400.0;  // --start: a day into the song at most (the library's)
constexpr int64_t cli_subsong_max = 255;   // the last subsong an order table may hold
constexpr int64_t cli_channel_max = 64;    // channels count from 1 on the command line
constexpr double cli_factor_min = 0.25;    // --tempo-factor and --pitch-factor
constexpr double cli_factor_max = 4.0;
constexpr double cli_factor_unit = 65536.0;  // factors are whole 1/65536ths

// What a program's command line said.  Each *_given tells an option that was named.
struct CliOptions {
  bool quiet = false;
  bool info = false;
  bool shuffle = false;             // sonovar-play: the list in a random order, anew on every pass
  bool repeat = false;              // sonovar-play: the list starts again after its last file
  const char* rules = nullptr;      // null: each module's own default
  int64_t rate = cli_rate_default;  // cli_rate_min .. cli_rate_max
  int64_t loop = 0;                 // cli_loop_forever .. cli_loop_max
  bool loop_given = false;
  double seconds = 0.0;
  bool seconds_given = false;
  int64_t blocks = 0;
  bool blocks_given = false;
  int64_t order = -1;
  bool order_given = false;
  SoundFormat format = SoundFormat::wav;
  bool format_given = false;
  // The sound: the library's SV_INTERPOLATION_ number, the stereo separation in percent, the
  // gain in dB, and float samples (sonovar-render) instead of 16-bit.
  int32_t interpolation = 0;  // SV_INTERPOLATION_LINEAR
  int32_t stereo_separation = 100;
  double gain_db = 0.0;
  bool floats = false;
  const char* output_dir = nullptr;
  const char* output = nullptr;
  double start = 0.0;  // --start: seconds into the song, 0 or more
  bool start_given = false;
  int64_t subsong = 0;                // --subsong K, from 0
  uint64_t muted = 0;                 // --mute: bit c - 1 for channel c
  uint64_t solo = 0;                  // --solo: likewise
  uint32_t tempo_factor = 65536;      // --tempo-factor in 1/65536ths (65536: 1)
  uint32_t pitch_factor = 65536;      // --pitch-factor likewise
  std::vector<const char*> operands;  // the modules (and sonovar-render's OUTPUT), in order
};

// What the kit needs to know of the program it parses for.
struct CliProgram {
  const char* name;         // "sonovar-render", as every message starts
  uint8_t bit;              // cli_render, cli_play or cli_check
  const char* synopsis;     // the usage lines after "usage: ", one per form
  const char* description;  // what it does, before the options in --help
  std::string notes;        // after the options in --help (exit status, what the build has)
  // Whether this build has the rules of that name; null for a program without --rules.
  bool (*rules_available)(const char* name);
};

// Parses the command line into `options`.  --help and --version print to standard output
// and end the program with status 0; a bad command line prints one line to standard error
// and ends it with cli_exit_usage.
void cli_parse(const CliProgram* program, int argc, char** argv, CliOptions* options);

// Ends the program over a bad command line found after parsing: "NAME: MESSAGE (see
// --help)" on standard error, status cli_exit_usage.
[[noreturn]] void cli_usage_error(const CliProgram* program, const std::string& message);

// The version line: "NAME VERSION".
std::string cli_version_line(const CliProgram* program);

// Runs a program's body, so that an allocation the program does not check (its lists and
// names) fails in one line too: "NAME: out of memory", the output being written given up,
// and `out_of_memory_status`.
int cli_run(const char* name, int out_of_memory_status, int (*body)(int, char**), int argc,
            char** argv);
