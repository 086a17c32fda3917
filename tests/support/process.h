// Running the built programs from tests: a child process with its own environment and
// working directory, standard output read through a pipe (keeping only its tail, since the
// player writes megabytes per second) and standard error kept whole.  Test thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProcessOptions {
  std::vector<std::string> argv;                         // argv[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
  std::string cwd;                                       // empty: the test's own
  std::string stdin_path = "/dev/null";                  // opened as standard input
  size_t tail_bytes = 4096;                              // standard output kept
  int signal_after_output = 0;  // sent once standard output has passed signal_after_bytes
  uint64_t signal_after_bytes = 0;
  int signal_when = 0;  // sent once signal_condition, asked every 50 ms, says so
  std::function<bool()> signal_condition;
  uint64_t address_space_bytes = 0;  // the child's RLIMIT_AS (ulimit -v); 0 unlimited
  double timeout_seconds = 120.0;  // a hung child is killed and reported, never waited for
};

struct ProcessResult {
  bool started = false;
  bool exited = false;  // ended through exit (exit_code valid)
  int exit_code = -1;
  int term_signal = 0;  // the signal that ended it, when it did not exit
  bool timed_out = false;
  std::string stdout_tail;  // the last tail_bytes of standard output
  uint64_t stdout_bytes = 0;
  std::string stderr_text;  // standard error, up to 1 MiB
};

// Runs the program to its end; never throws.
ProcessResult test_run_process(const ProcessOptions& options);

// The environment that preloads the device stand-in into a program (with the sanitizer
// link-order check relaxed, as the stand-in comes before the sanitizer runtime).
std::vector<std::pair<std::string, std::string>> test_standin_env();

// A fresh directory under the temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file; false when it cannot.
bool test_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
