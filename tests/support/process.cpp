// Child processes, their pipes and temporary directories for the end-to-end tests.  In a
// cross build the programs start through the build's emulator (qemu-aarch64), which is
// handed the child's preload list for the program it runs.  Test thread only.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Runs a child program with its output captured, a deadline and optional signals, and gives tests
// temporary directories and files to work with. The environment and command line are made first,
// then the child is forked and one poll loop drains both pipes while it watches the deadline and
// the signal triggers. Only when both pipes have ended, or poll has failed, is the child reaped
// and its exit recorded.
extern char** environ;

namespace {

// Tested before each append, so the kept text may pass this by up to one read. Later output is
// still read and dropped, so that the child doesn't block on a full pipe.
constexpr size_t stderr_max = size_t{1} << 20;
constexpr size_t read_chunk = size_t{1} << 16;
// Bounds how long a silent child can delay the deadline and signal condition checks.
constexpr int poll_ms = 50;

double process_now() {
  // The monotonic clock keeps the deadline unaffected by changes to the wall clock.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The emulator the build's programs run under, as words (empty in a native build): the
// build writes it space-separated, so its path holds no space.
#if defined(SONOVAR_TEST_EMULATOR)
constexpr const char* process_emulator = SONOVAR_TEST_EMULATOR;
#else
constexpr const char* process_emulator = "";
#endif
constexpr const char* preload_name = "LD_PRELOAD";

std::vector<std::string> process_emulator_words() {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = process_emulator; *c != '\0'; ++c) {
    // Repeated spaces add no empty words; the last word has no space after it and is stored after
    // the loop.
    if (*c != ' ') {
      word += *c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Under an emulator a preload list would load into the emulator itself (a program of the
// host's kind): it goes to the emulated program through the emulator's -E instead, and
// the emulator passes the rest of the environment on as it is.
bool process_preload_goes_to_emulator(const std::string& name) {
  return *process_emulator != '\0' && name == preload_name;
}

// Inherited entries come first, without those that `extra` names, so that no overridden name
// appears twice with the old value ahead of the new one.
std::vector<std::string> process_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = process_preload_goes_to_emulator(name);
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) result.push_back(text);
  }
  for (const auto& [key, value] : extra) {
    if (!process_preload_goes_to_emulator(key)) result.push_back(key + "=" + value);
  }
  return result;
}

// The command line that runs options.argv here: as given, or behind the emulator.
std::vector<std::string> process_command_line(const ProcessOptions& options) {
  std::vector<std::string> words = process_emulator_words();
  if (words.empty()) return options.argv;
  for (const auto& [key, value] : options.env) {
    // The emulator's own options must stand before the program: the result reads emulator words,
    // -E, LD_PRELOAD=list, program, arguments.
    if (process_preload_goes_to_emulator(key)) {
      words.push_back("-E");
      words.push_back(key + "=" + value);
    }
  }
  words.insert(words.end(), options.argv.begin(), options.argv.end());
  return words;
}

}  // namespace

ProcessResult test_run_process(const ProcessOptions& options) {
  ProcessResult result;
  if (options.argv.empty()) return result;
  // Everything the child needs is built before the fork: a child of a threaded process
  // may only make async-signal-safe calls until it execs.
  std::vector<std::string> env_text = process_environment(options.env);
  std::vector<char*> env_ptrs;
  // These pointers look into the strings of env_text, which must stay alive and unchanged until
  // the exec; argv_text below is held the same way.
  for (auto& text : env_text) env_ptrs.push_back(text.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> argv_text = process_command_line(options);
  std::vector<char*> argv_ptrs;
  for (auto& text : argv_text) argv_ptrs.push_back(text.data());
  argv_ptrs.push_back(nullptr);

  const char* stdin_path = options.stdin_path.c_str();
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of any program started by exec; the dup2 copies in the
  // child don't carry the flag, so its stdout and stderr survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    // When the path cannot be opened, the child keeps the stdin it inherited.
    const int input_fd = open(stdin_path, O_RDONLY);
    if (input_fd >= 0) dup2(input_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // A failed set-up step ends like a failed exec, with code 127. _exit skips the exit handlers
    // and stdio buffers copied from the parent.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.address_space_bytes != 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space_bytes),
                         static_cast<rlim_t>(options.address_space_bytes)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    // execve does no PATH search, so the first word must be a usable path.
    execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  // The parent has to drop its write ends, or its reads would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  result.started = true;

  const double deadline = process_now() + options.timeout_seconds;
  bool signalled = false;
  bool out_open = true;
  bool err_open = true;
  std::vector<char> buffer(read_chunk);
  while (out_open || err_open) {
    // poll skips a negative descriptor and reports no events for it, so a finished pipe doesn't
    // wake the loop.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, poll_ms);
    if (ready < 0 && errno != EINTR) break;
    if (process_now() > deadline && !result.timed_out) {
      // Set once, so the kill is sent once; the loop then goes on to collect what is left in the
      // pipes.
      result.timed_out = true;
      kill(child, SIGKILL);
    }
    // This trigger and the one on output size share `signalled`, so at most one of them sends its
    // signal.
    if (options.signal_when != 0 && !signalled && options.signal_condition &&
        options.signal_condition()) {
      signalled = true;
      kill(child, options.signal_when);
    }
    if (ready <= 0) continue;
    // A hang-up is read too: data may remain, and the read that returns 0 is what closes this
    // side.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(out_pipe[0], buffer.data(), buffer.size());
      if (got <= 0) {
        out_open = false;
      } else {
        result.stdout_bytes += static_cast<uint64_t>(got);
        result.stdout_tail.append(buffer.data(), static_cast<size_t>(got));
        // Trimming waits until the tail has doubled, so bytes aren't moved on every read: with
        // 1000 to keep, it is cut back to 1000 only past 2000. The cut after the loop brings it to
        // the exact limit.
        if (result.stdout_tail.size() > 2 * options.tail_bytes)
          result.stdout_tail.erase(0, result.stdout_tail.size() - options.tail_bytes);
        if (options.signal_after_output != 0 && !signalled &&
            result.stdout_bytes > options.signal_after_bytes) {
          signalled = true;
          kill(child, options.signal_after_output);
        }
      }
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(err_pipe[0], buffer.data(), buffer.size());
      if (got <= 0) {
        err_open = false;
      } else if (result.stderr_text.size() < stderr_max) {
        result.stderr_text.append(buffer.data(), static_cast<size_t>(got));
      }
    }
  }
  if (result.stdout_tail.size() > options.tail_bytes)
    result.stdout_tail.erase(0, result.stdout_tail.size() - options.tail_bytes);
  close(out_pipe[0]);
  close(err_pipe[0]);

  int status = 0;
  // A signal handled in this process can interrupt the wait, so it is retried until the child is
  // reaped.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

// AddressSanitizer checks that its runtime is loaded first, which a preloaded library upsets. The
// option goes after existing ones, since a later setting wins: detect_leaks=0 becomes
// detect_leaks=0:verify_asan_link_order=0.
std::vector<std::pair<std::string, std::string>> test_standin_env() {
  std::string asan = "verify_asan_link_order=0";
  if (const char* current = std::getenv("ASAN_OPTIONS"); current != nullptr && *current)
    asan = std::string(current) + ":" + asan;
  return {{"LD_PRELOAD", SONOVAR_STANDIN_PATH}, {"ASAN_OPTIONS", asan}};
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/sonovar.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place. On failure path_ stays empty, and the
  // destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing, as a destructor must not.
  std::filesystem::remove_all(path_, ignored);
}

bool test_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // False also when the file couldn't be opened, as the stream is then already in its failed
  // state.
  return static_cast<bool>(out);
}
