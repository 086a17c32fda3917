// Data safety in every program and in the library: what a careless or hostile user may
// name as a module or an output (the module itself as the output, a FIFO with no writer, a
// folder, a device, a file over the size limit, more than the memory allows, a name with a
// newline) is refused in one line with a failing status, nothing waits for ever, and every
// file named is left byte for byte as it was; an interrupt while a file is written leaves
// the old file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"
#include "tools/xm_writer.h"

namespace {

constexpr double hang_seconds = 20.0;  // far beyond any refusal: a child still running hangs
constexpr uint64_t mib = uint64_t{1} << 20;
constexpr uint64_t size_limit = SV_FILE_BYTES_MAX;
// A file the size limit lets through but the memory limit does not: the reader's allocation
// fails.  And the memory limit of the run, under which every program runs a small module.
constexpr uint64_t unaffordable_file = 200 * mib;
constexpr uint64_t memory_limit = 64 * mib;
// A module that reads in well under the limit and whose sample its loader cannot afford
// there: 8-bit values, decoded to 16 bits (twice the bytes) beside the image.
constexpr size_t large_sample_values = 30 * 1000 * 1000;

// The programs under a memory limit: not where a sanitizer reserves its shadow memory at
// start, nor under an emulator that reserves the guest's address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SONOVAR_TEST_EMULATED)
constexpr bool memory_limit_runs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool memory_limit_runs = false;
#else
constexpr bool memory_limit_runs = true;
#endif
#else
constexpr bool memory_limit_runs = true;
#endif

// A file's bytes summed up (FNV-1a over the whole file, read a MiB at a time), or its kind
// for what is no regular file: what "left as it was" compares.
std::string safety_fingerprint(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "absent";
  if (S_ISLNK(status.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISFIFO(status.st_mode)) return "fifo";
  if (S_ISDIR(status.st_mode)) return "folder";
  if (!S_ISREG(status.st_mode)) return "other";
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "unreadable";
  uint64_t hash = 14695981039346656037ull;
  std::vector<unsigned char> chunk(mib);
  ssize_t got = 0;
  uint64_t size = 0;
  while ((got = read(fd, chunk.data(), chunk.size())) > 0) {
    size += static_cast<uint64_t>(got);
    for (ssize_t i = 0; i < got; ++i)
      hash = (hash ^ chunk[static_cast<size_t>(i)]) * 1099511628211ull;
  }
  close(fd);
  return std::to_string(size) + " bytes, " + std::to_string(hash);
}

bool safety_sparse_file(const std::string& path, uint64_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

std::vector<uint8_t> safety_large_sample_module() {
  XmModule module;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(4, 4);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument instrument;
  XmSample sample;
  sample.values.assign(large_sample_values, 0);
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

// One thing named where a module (and, for the programs that write, an output) goes.
struct SafetyCase {
  const char* name;
  const char* file;    // the module's file name (the player reads velmarch.xm whatever)
  const char* reason;  // what the one line says, in part; "" any refusal
  bool output_named;   // the case is about the output: only for the programs that write
  bool memory_limit;   // run under memory_limit
  std::function<bool(const std::string& module, const std::string& output)> make;
};

// Where a program takes the module and the output.
struct SafetyProgram {
  const char* name;
  bool writes;      // takes an output
  bool fixed_name;  // the player: velmarch.xm in its working folder, no arguments
  std::function<std::vector<std::string>(const std::string& module, const std::string& output)>
      args;
};

std::vector<SafetyCase> safety_cases() {
  auto module_at = [](const std::string& path) {
    return test_write_file(path, fixture_reaches_order_24());
  };
  return {
      {"the module itself as the output", "song.xm", "the output is one of the inputs", true, false,
       [=](const std::string& module, const std::string&) { return module_at(module); }},
      {"a hard link to the module as the output", "song.xm", "the output is one of the inputs",
       true, false,
       [=](const std::string& module, const std::string& output) {
         return module_at(module) && link(module.c_str(), output.c_str()) == 0;
       }},
      {"a FIFO with no writer as the output", "song.xm", "a FIFO, not a regular file", true, false,
       [=](const std::string& module, const std::string& output) {
         return module_at(module) && mkfifo(output.c_str(), 0644) == 0;
       }},
      {"a folder as the output", "song.xm", "a folder, not a regular file", true, false,
       [=](const std::string& module, const std::string& output) {
         return module_at(module) && mkdir(output.c_str(), 0755) == 0;
       }},
      {"a device as the output", "song.xm", "a device, not a regular file", true, false,
       [=](const std::string& module, const std::string& output) {
         return module_at(module) && symlink("/dev/null", output.c_str()) == 0;
       }},
      {"a FIFO with no writer", "fifo.xm", "a FIFO, not a regular file", false, false,
       [](const std::string& module, const std::string&) {
         return mkfifo(module.c_str(), 0644) == 0;
       }},
      {"a folder", "folder.xm", "", false, false,
       [](const std::string& module, const std::string&) {
         return mkdir(module.c_str(), 0755) == 0;
       }},
      {"a device", "zero.xm", "a device, not a regular file", false, false,
       [](const std::string& module, const std::string&) {
         return symlink("/dev/zero", module.c_str()) == 0;
       }},
      {"a file over the size limit", "huge.xm", "", false, false,
       [](const std::string& module, const std::string&) {
         return safety_sparse_file(module, size_limit + 1);
       }},
      {"a file whose bytes the memory cannot hold", "big.xm", "out of memory", false, true,
       [](const std::string& module, const std::string&) {
         return safety_sparse_file(module, unaffordable_file);
       }},
      {"a module whose sample the memory cannot hold", "sample.xm", "out of memory", false, true,
       [](const std::string& module, const std::string&) {
         return test_write_file(module, safety_large_sample_module());
       }},
      {"a name with a newline", "bad\nname.xm", "bad\\nname.xm", false, false,
       [](const std::string& module, const std::string&) {
         return test_write_file(module, std::vector<uint8_t>(600, 0xFF));
       }},
  };
}

std::vector<SafetyProgram> safety_programs() {
  const std::string bin = test_paths::bin_dir();
  return {
      {"sonovar-render", true, false,
       [=](const std::string& module, const std::string& output) {
         return std::vector<std::string>{
             bin + "/sonovar-render", "--quiet", "--format", "wav", module, output};
       }},
      {"sonovar-play", true, false,
       [=](const std::string& module, const std::string& output) {
         return std::vector<std::string>{bin + "/sonovar-play", "--quiet", "--output",
                                         "wav:" + output, module};
       }},
      {"sonovar-check", false, false,
       [=](const std::string& module, const std::string&) {
         return std::vector<std::string>{bin + "/sonovar-check", module};
       }},
      {"sonovar", false, true,
       [=](const std::string&, const std::string&) {
         return std::vector<std::string>{bin + "/sonovar"};
       }},
  };
}

TEST(DataSafety, EveryProgramRefusesInOneLineAndLeavesEveryFileAsItWas) {
  for (const SafetyProgram& program : safety_programs()) {
    for (const SafetyCase& c : safety_cases()) {
      if (c.output_named && !program.writes) continue;
      // The player reads a fixed name, into a buffer of fixed size: the name and memory
      // cases are not its own.
      if (program.fixed_name &&
          (c.memory_limit || std::string(c.file).find('\n') != std::string::npos)) {
        continue;
      }
      if (c.memory_limit && !memory_limit_runs) continue;
      SCOPED_TRACE(std::string(program.name) + ", " + c.name);
      TempDir dir;
      const std::string module = dir.file(program.fixed_name ? "velmarch.xm" : c.file);
      const std::string output =
          std::string(c.name).find("itself") != std::string::npos ? module : dir.file("out.wav");
      ASSERT_TRUE(c.make(module, output));
      const std::string module_before = safety_fingerprint(module);
      const std::string output_before = safety_fingerprint(output);
      ProcessOptions options;
      options.argv = program.args(module, output);
      options.cwd = dir.path();
      options.timeout_seconds = hang_seconds;
      if (program.fixed_name) options.env = test_standin_env();
      if (c.memory_limit) options.address_space_bytes = memory_limit;
      const ProcessResult result = test_run_process(options);
      EXPECT_FALSE(result.timed_out) << "it hung";
      EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
      EXPECT_NE(result.exit_code, 0);
      EXPECT_EQ(std::count(result.stderr_text.begin(), result.stderr_text.end(), '\n'), 1)
          << result.stderr_text;
      EXPECT_EQ(result.stderr_text.rfind(std::string(program.name) + ": ", 0), 0u)
          << result.stderr_text;
      EXPECT_NE(result.stderr_text.find(c.reason), std::string::npos) << result.stderr_text;
      EXPECT_EQ(safety_fingerprint(module), module_before);
      EXPECT_EQ(safety_fingerprint(output), output_before);
      // Nothing else is left in the folder: no output, no temporary file.
      size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string path = entry.path().string();
        if (path != module && path != output) ADD_FAILURE() << "left behind: " << path;
        ++entries;
      }
      EXPECT_LE(entries, 2u);
    }
  }
}

TEST(DataSafety, StandardInputIsReadToTheSizeLimitAndNoFurther) {
  // A module on standard input plays as the file does; a stream that never ends is refused
  // once it passes the limit, in one line.
  TempDir dir;
  const std::string module = dir.file("song.xm");
  ASSERT_TRUE(test_write_file(module, fixture_reaches_order_24()));
  const std::string bin = test_paths::bin_dir();
  const std::string out = dir.file("out.raw");
  ProcessOptions reference;
  reference.argv = {bin + "/sonovar-render", "--raw", module, dir.file("reference.raw")};
  ASSERT_EQ(test_run_process(reference).exit_code, 0);
  struct StreamCase {
    const char* name;
    std::vector<std::string> args;  // "-" as the module
    bool writes;                    // out.raw is the render of the module
  };
  const StreamCase cases[] = {
      {"sonovar-render", {bin + "/sonovar-render", "--raw", "-", out}, true},
      {"sonovar-play", {bin + "/sonovar-play", "--quiet", "-o", out, "-"}, true},
      {"sonovar-check", {bin + "/sonovar-check", "-"}, false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out);
    ProcessOptions options;
    options.argv = c.args;
    options.timeout_seconds = hang_seconds;
    options.stdin_path = module;
    const ProcessResult from_file = test_run_process(options);
    EXPECT_LE(from_file.exit_code, 1) << from_file.stderr_text;  // check: 1 is its findings
    EXPECT_EQ(from_file.stderr_text, "");
    if (c.writes) {
      EXPECT_TRUE(test_read_file(out) == test_read_file(dir.file("reference.raw")));
    }
    options.stdin_path = "/dev/zero";
    const ProcessResult endless = test_run_process(options);
    EXPECT_FALSE(endless.timed_out);
    EXPECT_NE(endless.exit_code, 0);
    EXPECT_EQ(endless.stderr_text.rfind(std::string(c.name) + ": standard input: ", 0), 0u)
        << endless.stderr_text;
    EXPECT_NE(endless.stderr_text.find("a module may hold"), std::string::npos);
    EXPECT_EQ(std::count(endless.stderr_text.begin(), endless.stderr_text.end(), '\n'), 1);
  }
}

TEST(DataSafety, TheLibraryRefusesWhatIsNoRegularFileOrTooLargeInOneLine) {
  struct LibraryCase {
    const char* name;
    const char* reason;
    std::function<bool(const std::string&)> make;
  };
  const LibraryCase cases[] = {
      {"a FIFO with no writer", "a FIFO, not a regular file",
       [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
      {"a folder", "a folder, not a regular file",
       [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }},
      {"a device", "a device, not a regular file",
       [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }},
      {"a file over the size limit", "268435457 bytes, more than the 268435456 (256 MiB)",
       [](const std::string& path) { return safety_sparse_file(path, size_limit + 1); }},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("module.xm");
    ASSERT_TRUE(c.make(path));
    sv_status status;
    EXPECT_EQ(sv_load_file(path.c_str(), &status), nullptr);
    const std::string reason = status.reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
}

// The number of files in `folder` whose name starts with `prefix`, and the bytes of the
// largest.
struct FolderLook {
  size_t count = 0;
  uint64_t largest = 0;
};

FolderLook safety_look(const std::string& folder, const std::string& prefix) {
  FolderLook look;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    ++look.count;
    look.largest = std::max<uint64_t>(look.largest, entry.file_size(error));
  }
  return look;
}

TEST(DataSafety, AnInterruptWhileAFileIsWrittenLeavesTheOldFileAsItWas) {
  const std::string bin = test_paths::bin_dir();
  struct InterruptCase {
    const char* name;
    std::vector<std::string> args;  // before the module; the output follows where it goes
    bool output_last;               // the output is the last argument (else in --output)
  };
  const InterruptCase cases[] = {
      {"sonovar-render", {bin + "/sonovar-render", "--quiet", "--raw", "--seconds", "3600"}, true},
      {"sonovar-play", {bin + "/sonovar-play", "--quiet", "--loop", "-1"}, false},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string module = dir.file("song.xm");
    const std::string output = dir.file("old.raw");
    ASSERT_TRUE(test_write_file(module, fixture_reaches_order_24()));
    ASSERT_TRUE(test_write_file(output, std::vector<uint8_t>{'o', 'l', 'd'}));
    ProcessOptions options;
    options.argv = c.args;
    if (c.output_last) {
      options.argv.push_back(module);
      options.argv.push_back(output);
    } else {
      options.argv.push_back("--output");
      options.argv.push_back("raw:" + output);
      options.argv.push_back(module);
    }
    options.timeout_seconds = hang_seconds;
    // Mid-file: once the file being written beside the old one holds 4 MiB.
    options.signal_when = SIGINT;
    options.signal_condition = [&] {
      return safety_look(dir.path(), ".old.raw.").largest > 4 * mib;
    };
    const ProcessResult result = test_run_process(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.term_signal, SIGINT) << result.stderr_text;
    EXPECT_TRUE(test_read_file(output) == (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(safety_look(dir.path(), ".old.raw.").count, 0u) << "a temporary file was left";
  }
}

}  // namespace
