// The player program end to end: the real binary, run in a temporary directory with the
// device stand-in preloaded in place of /dev/dsp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

constexpr size_t block_bytes = 8192;
const char failure_line[] = " ! unable to initialize sonovar.\n";
constexpr int exit_no_song = 2;

struct PlayerRun {
  ProcessResult result;
  std::vector<std::string> log;  // the stand-in's lines
  std::vector<uint8_t> capture;  // every byte written to the device
};

// Runs the player in `dir` with the stand-in and the given settings.
PlayerRun run_player(const TempDir& dir,
                     std::vector<std::pair<std::string, std::string>> settings = {},
                     int signal_after_output = 0) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar"};
  options.cwd = dir.path();
  options.env = test_standin_env();
  options.env.push_back({"SONOVAR_STANDIN_LOG", dir.file("standin.log")});
  options.env.push_back({"SONOVAR_STANDIN_CAPTURE", dir.file("capture.raw")});
  for (auto& setting : settings) options.env.push_back(setting);
  options.signal_after_output = signal_after_output;
  PlayerRun run;
  run.result = test_run_process(options);
  run.log = test_read_lines(dir.file("standin.log"));
  run.capture = test_read_file(dir.file("capture.raw"));
  return run;
}

bool opened_module(const PlayerRun& run) {
  return std::any_of(run.log.begin(), run.log.end(), [](const std::string& line) {
    return line.find("velmarch.xm") != std::string::npos;
  });
}

std::vector<std::string> lines_starting(const PlayerRun& run, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : run.log)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// Reads a run of decimal digits at `at`; false when there is none.
bool take_number(const std::string& text, size_t* at, int* value) {
  const size_t start = *at;
  *value = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9')
    *value = *value * 10 + (text[(*at)++] - '0');
  return *at > start;
}

bool take_text(const std::string& text, size_t* at, const std::string& expected) {
  if (text.compare(*at, expected.size(), expected) != 0) return false;
  *at += expected.size();
  return true;
}

// The player's last status line and closing output, exactly:
// "\r playing... pos: ORDER:ROW  SECONDS.HH sec   \n...done.\n".
bool parse_closing(const std::string& text, int* order) {
  size_t at = 0;
  int row = 0, whole = 0, hundredths = 0;
  if (!take_text(text, &at, "\r playing... pos: ") || !take_number(text, &at, order) ||
      !take_text(text, &at, ":") || !take_number(text, &at, &row) || !take_text(text, &at, "  ") ||
      !take_number(text, &at, &whole) || !take_text(text, &at, "."))
    return false;
  const size_t fraction_start = at;
  if (!take_number(text, &at, &hundredths) || at - fraction_start != 2) return false;
  return take_text(text, &at, " sec   \n...done.\n") && at == text.size();
}

// What the loader says about an image, as the player would report it.
std::string load_refusal(const std::vector<uint8_t>& image) {
  char reason[song_reason_bytes];
  Song* song = song_load(image.data(), image.size(), reason, sizeof reason);
  if (song != nullptr) {
    song_free(song);
    return "";
  }
  return std::string("sonovar: velmarch.xm: ") + reason + "\n";
}

TEST(Player, NoDeviceGivesTheFailureLineAndStatus1WithoutOpeningTheModule) {
  TempDir dir;
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_reaches_order_24()));
  const PlayerRun run = run_player(dir, {{"SONOVAR_STANDIN_ABSENT", "1"}});
  ASSERT_TRUE(run.result.started);
  EXPECT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.stdout_tail, failure_line);
  EXPECT_EQ(run.result.stderr_text, "");
  EXPECT_EQ(lines_starting(run, "dsp-absent").size(), 1u);
  EXPECT_TRUE(lines_starting(run, "ioctl").empty());
  EXPECT_TRUE(lines_starting(run, "close").empty());  // nothing was open to close
  EXPECT_FALSE(opened_module(run));
}

TEST(Player, DeviceRefusing16BitFormatIsClosedAndGivesTheFailureLine) {
  TempDir dir;
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_reaches_order_24()));
  const PlayerRun run = run_player(dir, {{"SONOVAR_STANDIN_READBACK", "0xC0045005=8"}});
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.stdout_tail, failure_line);
  const std::vector<std::string> expected = {"dsp-open 0x1", "ioctl 0xc0045005 16 8", "close"};
  EXPECT_EQ(run.log, expected);
  EXPECT_FALSE(opened_module(run));
}

TEST(Player, PlaysToOrder24WritingWholeBlocksIdenticalToTheOfflineRenderer) {
  TempDir dir;
  const std::vector<uint8_t> module = fixture_reaches_order_24();
  ASSERT_LT(module.size(), 42069u);  // also shows that a short file is handed over as read
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), module));
  const PlayerRun run = run_player(dir);

  EXPECT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.stderr_text, "");  // also: no sanitizer report
  const std::string& out = run.result.stdout_tail;
  const size_t line_start = out.rfind('\r');
  ASSERT_NE(line_start, std::string::npos) << "no status line in: " << out;
  int last_order = -1;
  ASSERT_TRUE(parse_closing(out.substr(line_start), &last_order)) << out.substr(line_start);
  // The last line shown may still be order 23: the end test has its own query.
  EXPECT_TRUE(last_order == 23 || last_order == 24) << "order " << last_order;
  EXPECT_GT(run.result.stdout_bytes, 1000u);  // the status line was rewritten many times

  // The device set-up: the four requests in order, each with its argument.
  const std::vector<std::string> ioctls = lines_starting(run, "ioctl");
  const std::vector<std::string> expected_ioctls = {
      "ioctl 0xc0045005 16 16", "ioctl 0xc0045003 1 1", "ioctl 0xc0045002 44100 44100",
      "ioctl 0xc004500a 524299 524299"};
  EXPECT_EQ(ioctls, expected_ioctls);
  EXPECT_EQ(lines_starting(run, "dsp-open"), std::vector<std::string>{"dsp-open 0x1"});
  EXPECT_TRUE(lines_starting(run, "close").empty());
  EXPECT_TRUE(opened_module(run));

  const std::vector<std::string> writes = lines_starting(run, "write");
  ASSERT_FALSE(writes.empty());
  for (const std::string& write : writes) ASSERT_EQ(write, "write 8192");
  ASSERT_EQ(run.capture.size() % block_bytes, 0u);

  // The same module through the offline renderer: the player's stream, block for block.
  ProcessOptions render;
  render.argv = {test_paths::bin_dir() + "/sonovar-render", "--rules", "compact", "--raw",
                 "--quiet", dir.file("velmarch.xm"), dir.file("offline.raw")};
  const ProcessResult rendered = test_run_process(render);
  ASSERT_EQ(rendered.exit_code, 0) << rendered.stderr_text;
  const std::vector<uint8_t> offline = test_read_file(dir.file("offline.raw"));
  ASSERT_EQ(offline.size() % block_bytes, 0u);
  const size_t offline_blocks = offline.size() / block_bytes;
  const size_t captured_blocks = run.capture.size() / block_bytes;
  EXPECT_GE(offline_blocks, 60u);
  // main returns while the output thread may still be writing: the capture may lack the
  // last block or two, or hold a block or two more.
  EXPECT_GE(captured_blocks + 2, offline_blocks);
  const size_t common = std::min(offline_blocks, captured_blocks);
  // The fixture's notes sound: the identity is not one of two silences.
  const size_t sounding = static_cast<size_t>(
      std::count_if(run.capture.begin(), run.capture.begin() + common * block_bytes,
                    [](uint8_t b) { return b != 0; }));
  EXPECT_GT(sounding, common * block_bytes / 4);
  // And both slots of every block carry them (channel 0 alone, at volume 48 and the
  // centre pan, peaks near 12000 x 47 / 255).
  constexpr int sounding_peak = 1500;
  for (size_t block = 0; block < common; ++block) {
    int peak[2] = {0, 0};
    for (size_t at = block * block_bytes; at < (block + 1) * block_bytes; at += 2) {
      const int16_t value = static_cast<int16_t>(run.capture[at] | (run.capture[at + 1] << 8));
      int& slot_peak = peak[(at / 2) % 2];
      slot_peak = std::max(slot_peak, std::abs(static_cast<int>(value)));
    }
    EXPECT_GT(peak[0], sounding_peak) << "block " << block << " slot 0";
    EXPECT_GT(peak[1], sounding_peak) << "block " << block << " slot 1";
  }
  for (size_t block = 0; block < common; ++block) {
    ASSERT_TRUE(std::equal(offline.begin() + block * block_bytes,
                           offline.begin() + (block + 1) * block_bytes,
                           run.capture.begin() + block * block_bytes))
        << "block " << block << " differs";
  }
}

TEST(Player, SongThatReturnsToItsRestartBeforeOrder24EndsAfterTheWrap) {
  struct WrapCase {
    const char* name;
    FixtureWalk walk;
  };
  // Three orders only; and 26 one-row orders of 432 frames, where order 24 lies between
  // two block ends (frames 10368..10800 against 10240 and 12288) and is never shown.
  FixtureWalk three;
  three.pattern_rows = {2};
  three.orders = {0, 0, 0};
  three.speed = 2;
  FixtureWalk slipping;
  slipping.pattern_rows = {1};
  slipping.orders.assign(26, 0);
  slipping.speed = 1;
  slipping.bpm = 255;
  for (const WrapCase& c : {WrapCase{"three orders", three}, WrapCase{"slipping", slipping}}) {
    TempDir dir;
    ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_module(c.walk)));
    const PlayerRun run = run_player(dir);
    EXPECT_EQ(run.result.exit_code, 0) << c.name;
    EXPECT_EQ(run.result.stderr_text, "") << c.name;
    const std::string& out = run.result.stdout_tail;
    EXPECT_TRUE(out.size() >= 10 && out.compare(out.size() - 10, 10, "\n...done.\n") == 0)
        << c.name;
  }
}

TEST(Player, MissingOrUnreadableModuleIsReportedOnStandardErrorWithStatus2) {
  {
    TempDir dir;
    const PlayerRun run = run_player(dir);
    EXPECT_EQ(run.result.exit_code, exit_no_song);
    EXPECT_EQ(run.result.stdout_tail, "");
    EXPECT_EQ(run.result.stderr_text,
              "sonovar: cannot read velmarch.xm: No such file or directory\n");
    EXPECT_TRUE(run.capture.empty());
  }
  {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("velmarch.xm").c_str(), 0755), 0);
    const PlayerRun run = run_player(dir);
    EXPECT_EQ(run.result.exit_code, exit_no_song);
    EXPECT_EQ(run.result.stderr_text, "sonovar: cannot read velmarch.xm: Is a directory\n");
  }
}

TEST(Player, RefusedModuleGivesTheLoadersReasonWithStatus2) {
  // Not a module at all, and a module cut short inside its sample data: a player that
  // handed the loader its whole 42069-byte buffer (zeros past the file) would play the
  // second one.
  std::vector<uint8_t> garbage(600, 0xFF);
  std::vector<uint8_t> cut = fixture_reaches_order_24();
  cut.resize(cut.size() - 16);
  std::vector<uint8_t> padded = cut;
  padded.resize(42069, 0);
  ASSERT_EQ(load_refusal(padded), "");
  for (const std::vector<uint8_t>& image : {garbage, cut}) {
    const std::string reason = load_refusal(image);
    ASSERT_NE(reason, "");
    TempDir dir;
    ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), image));
    const PlayerRun run = run_player(dir);
    EXPECT_EQ(run.result.exit_code, exit_no_song);
    EXPECT_EQ(run.result.stdout_tail, "");
    EXPECT_EQ(run.result.stderr_text, reason);
  }
}

// The loader reads modules of up to 64 channels for rule sets that play them; the player's
// rules play 32, and it refuses a wider module as it always did.
TEST(Player, ModuleOfMoreThan32ChannelsIsRefusedAsThePlayerAlwaysRefusedIt) {
  FixtureWalk walk;
  walk.channels = 33;
  TempDir dir;
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_module(walk)));
  const PlayerRun run = run_player(dir);
  EXPECT_EQ(run.result.exit_code, exit_no_song);
  EXPECT_EQ(run.result.stdout_tail, "");
  EXPECT_EQ(run.result.stderr_text,
            "sonovar: velmarch.xm: module header: 33 channels; this player plays 1 to 32\n");
  EXPECT_TRUE(lines_starting(run, "write").empty());
}

TEST(Player, PlaybackThatCannotStartEndsWithAMessageInsteadOfWaiting) {
  TempDir dir;
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_reaches_order_24()));
  const PlayerRun run = run_player(dir, {{"SONOVAR_STANDIN_NO_THREADS", "1"}});
  ASSERT_FALSE(lines_starting(run, "no-thread").empty());
  EXPECT_EQ(run.result.exit_code, exit_no_song);
  EXPECT_EQ(run.result.stdout_tail, "");
  EXPECT_EQ(run.result.stderr_text,
            "sonovar: cannot start playback (no memory for mixing or no output thread)\n");
  EXPECT_TRUE(lines_starting(run, "write").empty());
}

TEST(Player, InterruptLeavesTheTerminalOnAFreshLine) {
  TempDir dir;
  FixtureWalk long_song;  // about 24 seconds, played at the device's pace
  long_song.pattern_rows = {64};
  long_song.orders = {0, 0, 0};
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_module(long_song)));
  const PlayerRun run = run_player(dir, {{"SONOVAR_STANDIN_PACE", "1"}}, SIGINT);
  EXPECT_FALSE(run.result.exited);
  EXPECT_EQ(run.result.term_signal, SIGINT);
  const std::string& out = run.result.stdout_tail;
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(out.size() - 4), "   \n");  // the status line, then a newline
}

}  // namespace
