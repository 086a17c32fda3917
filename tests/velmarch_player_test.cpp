// The player binary with the bundled module: run in a temporary directory holding a copy
// of the committed velmarch.xm, with the device stand-in preloaded in place of /dev/dsp,
// it plays the whole piece to order 24 and ends as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

constexpr char closing[] = "\n...done.\n";
constexpr char block_write[] = "write 8192";
// The piece lasts about 94 seconds of sound, 2030 blocks; the unpaced stand-in lets the
// player's output thread go at its 10 ms pause per block, about a fifth of real time.
constexpr size_t blocks_at_least = 1300;  // 60 seconds
constexpr size_t blocks_at_most = 2600;   // 120 seconds
constexpr double timeout_seconds = 600.0;

TEST(VelmarchPlayer, PlaysTheBundledModuleToDoneWithStatus0) {
  TempDir dir;
  const std::vector<uint8_t> module = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  ASSERT_EQ(module.size(), 42069u);
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), module));

  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar"};
  options.cwd = dir.path();
  options.env = test_standin_env();
  options.env.push_back({"SONOVAR_STANDIN_LOG", dir.file("standin.log")});
  options.timeout_seconds = timeout_seconds;
  const ProcessResult result = test_run_process(options);

  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_text, "");  // also: no sanitizer report
  const std::string& out = result.stdout_tail;
  ASSERT_GE(out.size(), sizeof(closing) - 1);
  EXPECT_EQ(out.substr(out.size() - (sizeof(closing) - 1)), closing);
  // The last status line shows order 23 or 24, the end test having its own query.
  const size_t line = out.rfind("\r playing... pos: ");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string shown = out.substr(line + 18, 3);
  EXPECT_TRUE(shown == "23:" || shown == "24:") << out.substr(line);

  // The stand-in saw the whole piece go out in the player's blocks.
  const std::vector<uint8_t> log = test_read_file(dir.file("standin.log"));
  const std::string text(log.begin(), log.end());
  size_t writes = 0;
  for (size_t at = text.find(block_write); at != std::string::npos;
       at = text.find(block_write, at + 1)) {
    ++writes;
  }
  EXPECT_GE(writes, blocks_at_least);
  EXPECT_LE(writes, blocks_at_most);
  // The module is opened by name from the working folder (without blocking, so that a FIFO
  // in its place could not hold the player) and read from there.
  EXPECT_NE(text.find("open velmarch.xm\n"), std::string::npos) << text.substr(0, 400);
}

}  // namespace
