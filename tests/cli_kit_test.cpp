// The command-line kit: names escaped so that a message stays one line and never drives the
// terminal; in every program --help and --version, one line and status 2 for a bad
// command line, and every option --help lists documented in the program's man page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/text.h"
#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

// The limit is inclusive, so a help line of exactly 80 passes. It is compared with a count of
// bytes, which equals columns only for ASCII text.
constexpr size_t terminal_columns = 80;

TEST(CliKit, EscapesWhatCouldBreakTheLineOrDriveTheTerminal) {
  struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;
  };
  // Some literals are split because a hex escape in C++ takes in every hex digit that follows:
  // "\x9b2J" would read 9b2 as one value, so the string is closed before the 2. The backslash case
  // feeds four characters (a, backslash, n, b) and expects five, which keeps it distinct from the
  // escaped newline. The zero-byte case gives its length, 3, since a plain literal would end at
  // the zero.
  const EscapeCase cases[] = {
      {"plain", "song.xm", "song.xm"},
      {"newline, tab and carriage return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"escape sequence", "\x1b[2Jx", "\\x1B[2Jx"},
      {"delete", "a\x7f", "a\\x7F"},
      {"a backslash doubled", "a\\nb", "a\\\\nb"},
      {"accented letters kept", "M\xc3\xbcller \xe2\x99\xab.xm", "M\xc3\xbcller \xe2\x99\xab.xm"},
      {"C1 control (CSI) as UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\\xC2\\x9B2J"},
      {"no-break space kept",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"a byte of no UTF-8", "caf\xe9.xm", "caf\\xE9.xm"},
      {"a cut sequence", "x\xe2\x99", "x\\xE2\\x99"},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"a zero byte inside", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const EscapeCase& c : cases) {
    // The length goes in beside the pointer, so a zero byte inside the name is escaped and does
    // not end it.
    EXPECT_EQ(cli_escape_bytes(c.in.data(), c.in.size()), c.out) << c.name;
  }
  EXPECT_EQ(cli_shown_input("-"), "standard input");
  EXPECT_EQ(cli_shown_output("-"), "standard output");
}

// Lines come back without their newline. A newline at the end of the text adds no empty last line,
// and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ProcessResult run_program(const std::string& program, std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/" + program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // The help test checks how stdout_tail begins, so the tail must be long enough to hold a
  // program's whole output: 1 << 16 is 65536 bytes.
  options.tail_bytes = 1 << 16;
  return test_run_process(options);
}

TEST(CliKit, EveryProgramHasHelpVersionAndOneLineErrors) {
  for (const char* program : {"sonovar-render", "sonovar-play", "sonovar-check"}) {
    SCOPED_TRACE(program);
    const ProcessResult version = run_program(program, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.stdout_tail, std::string(program) + " " + SV_VERSION_STRING + "\n");

    const ProcessResult help = run_program(program, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // With a start position of 0, rfind can match only at index 0, which makes this a test for a
    // prefix.
    EXPECT_EQ(help.stdout_tail.rfind(std::string("usage: ") + program, 0), 0u);
    EXPECT_EQ(run_program(program, {"-h"}).stdout_tail, help.stdout_tail);
    for (const std::string& line : lines_of(help.stdout_tail)) {
      EXPECT_LE(line.size(), terminal_columns) << line;
    }

    // Every option the help lists is in the man page.
    std::ifstream page(test_paths::source_dir() + "/docs/man/" + program + ".1");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. A page that can't be opened leaves the string empty, which the next
    // check reports.
    const std::string manual((std::istreambuf_iterator<char>(page)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(manual.empty());
    size_t listed = 0;
    for (const std::string& line : lines_of(help.stdout_tail)) {
      const size_t at = line.find("--");
      // An option line starts with two spaces and has its first "--" at index 8 or lower, as in "
      // -h, --help" where it is at 6. A "--" further along, inside a description, is passed over.
      if (line.rfind("  ", 0) != 0 || at == std::string::npos || at > 8) continue;
      // For "  -h, --help  text" the name starts at 8 and the next space is at 12, so 12 - 6 - 2 =
      // 4 characters are taken. With no space or comma after it, the count is huge and substr
      // stops at the line's end.
      const std::string name = line.substr(at + 2, line.find_first_of(" ,", at) - at - 2);
      std::string roff = "\\-\\-";  // the man page's "--name", each hyphen escaped
      for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      ++listed;
      EXPECT_NE(manual.find(roff), std::string::npos) << "--" << name << " undocumented";
    }
    // Without a minimum, a change in the help's layout that made the filter skip every line would
    // let the loop above pass with nothing checked.
    EXPECT_GE(listed, 2u);

    struct BadCase {
      std::vector<std::string> args;
      std::string message;
    };
    // The last case sends a raw escape byte and expects it back as \x1B, so the escaping is
    // checked through a real error message as well as by direct calls.
    const BadCase bad[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-Z"}, "unknown option -Z"},
        {{"--help=now"}, "--help takes no value"},
        {{"--version\x1b[2J"}, "unknown option --version\\x1B[2J"},
    };
    for (const BadCase& c : bad) {
      const ProcessResult result = run_program(program, c.args);
      EXPECT_EQ(result.exit_code, 2) << c.args[0];
      // Comparing the whole text, final newline included, also proves that nothing else was
      // written to standard error.
      EXPECT_EQ(result.stderr_text, std::string(program) + ": " + c.message + " (see --help)\n");
      EXPECT_EQ(result.stdout_tail, "");
    }
  }
}

// The options of the one table mean the same in both programs: sonovar-play's file output
// holds sonovar-render's bytes for the same start, subsong and controls.
TEST(CliKit, PlayAndRenderTakeStartSubsongAndControlsAlike) {
  TempDir dir;
  const std::string song = test_paths::source_dir() + "/velmarch.xm";
  const std::vector<std::vector<std::string>> cases = {
      {"--start", "31.25", "--seconds", "3"},
      {"--start", "2", "--solo", "1,4", "--mute", "4", "--seconds", "2"},
      {"--tempo-factor", "1.75", "--pitch-factor", "0.5", "--seconds", "2"},
      {"--subsong", "0", "--start", "90"},
      // --start counts seconds at the rate asked for.
      {"--rate", "48000", "--start", "31.25", "--seconds", "3"},
      {"--rate", "22050", "--start", "90"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    // The play program takes its output through -o with a raw: prefix, while the render program
    // takes it as the last argument, after the song. The options under test are passed to both
    // unchanged.
    std::vector<std::string> play = {"-q", "-o", "raw:" + dir.file("play.raw")};
    play.insert(play.end(), options.begin(), options.end());
    play.push_back(song);
    // Every case reuses the same two file names, so a failed run must stop the test here;
    // otherwise bytes left by an earlier case could be compared.
    ASSERT_EQ(run_program("sonovar-play", play).exit_code, 0);
    std::vector<std::string> render = {"-q", "--raw"};
    render.insert(render.end(), options.begin(), options.end());
    render.insert(render.end(), {song, dir.file("render.raw")});
    ASSERT_EQ(run_program("sonovar-render", render).exit_code, 0);
    const std::vector<uint8_t> heard = test_read_file(dir.file("play.raw"));
    // Two empty files would compare equal, so equality alone would not show that anything was
    // rendered.
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(heard, test_read_file(dir.file("render.raw")));
  }
}

}  // namespace
