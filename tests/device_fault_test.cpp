// Device faults end to end: the real player, with the device stand-in preloaded and the
// fault library in front of it, meets writes that fail, writes that take only half a
// block, and a device that disappears in the middle of the song.  The output thread
// ignores a write's result, so in every case the song plays on to order 24, the player
// prints its closing line and ends with status 0, and nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

constexpr size_t block_bytes = 8192;
// fixture_reaches_order_24 plays order 24 after about 62 blocks.
constexpr size_t blocks_to_order_24 = 60;
constexpr long vanish_after_blocks = 10;

size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

struct FaultRun {
  ProcessResult result;
  std::vector<std::string> standin_log;  // what reached the pretend device
  std::vector<std::string> fault_log;    // each faulted write
  std::vector<uint8_t> capture;          // the bytes the device took
};

FaultRun run_with_faults(const TempDir& dir, const std::string& faults) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar"};
  options.cwd = dir.path();
  options.env = test_standin_env();
  // The fault library first, so that its write sits in front of the stand-in's.
  for (auto& [name, value] : options.env) {
    if (name == "LD_PRELOAD") value = std::string(SONOVAR_FAULTS_PATH) + ":" + value;
  }
  options.env.push_back({"SONOVAR_STANDIN_LOG", dir.file("standin.log")});
  options.env.push_back({"SONOVAR_STANDIN_CAPTURE", dir.file("capture.raw")});
  options.env.push_back({"SONOVAR_FAULT_WRITES", faults});
  options.env.push_back({"SONOVAR_FAULT_LOG", dir.file("faults.log")});
  FaultRun run;
  run.result = test_run_process(options);
  run.standin_log = test_read_lines(dir.file("standin.log"));
  run.fault_log = test_read_lines(dir.file("faults.log"));
  run.capture = test_read_file(dir.file("capture.raw"));
  return run;
}

struct FaultCase {
  const char* name;
  std::string faults;  // SONOVAR_FAULT_WRITES
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DeviceFault, PlayerPlaysOnToOrder24AndEndsNormally) {
  const FaultCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(test_write_file(dir.file("velmarch.xm"), fixture_reaches_order_24()));
  const FaultRun run = run_with_faults(dir, c.faults);

  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.term_signal, 0);
  ASSERT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.stderr_text, "");  // also: no sanitizer report
  const std::string closing = "\n...done.\n";
  ASSERT_GE(run.result.stdout_tail.size(), closing.size());
  EXPECT_EQ(run.result.stdout_tail.substr(run.result.stdout_tail.size() - closing.size()), closing);

  // The output thread went on writing one block per pass, whatever the device did.
  const size_t device_writes = count_starting(run.standin_log, "write");
  if (c.faults == "fail") {
    EXPECT_EQ(device_writes, 0u);  // nothing got through
    EXPECT_GE(run.fault_log.size(), blocks_to_order_24);
    EXPECT_EQ(count_starting(run.fault_log, "fail"), run.fault_log.size());
    EXPECT_TRUE(run.capture.empty());
  } else if (c.faults == "short") {
    // One write per block, never completed: every one hands over half a block.  The
    // process may end while the output thread is inside its last write, between the fault
    // log, the device log and the capture (in that order), so the last block may be
    // missing from the later records.
    EXPECT_GE(device_writes, blocks_to_order_24);
    EXPECT_EQ(count_starting(run.standin_log, "write 4096"), device_writes);
    const size_t faulted = count_starting(run.fault_log, "short 4096");
    EXPECT_TRUE(faulted == device_writes || faulted == device_writes + 1) << faulted;
    const size_t captured_halves = run.capture.size() / (block_bytes / 2);
    EXPECT_EQ(run.capture.size() % (block_bytes / 2), 0u);
    EXPECT_TRUE(captured_halves == device_writes || captured_halves + 1 == device_writes)
        << captured_halves;
  } else {
    // The first blocks were played; after the device vanished every write failed, and the
    // thread kept rendering and writing until the song reached order 24.
    EXPECT_EQ(device_writes, static_cast<size_t>(vanish_after_blocks));
    EXPECT_EQ(run.capture.size(), static_cast<size_t>(vanish_after_blocks) * block_bytes);
    EXPECT_GE(count_starting(run.fault_log, "gone") + vanish_after_blocks, blocks_to_order_24);
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, DeviceFault,
                         testing::Values(FaultCase{"every_write_fails", "fail"},
                                         FaultCase{"every_write_is_short", "short"},
                                         FaultCase{
                                             "device_disappears_after_10_blocks",
                                             "vanish=" + std::to_string(vanish_after_blocks)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
