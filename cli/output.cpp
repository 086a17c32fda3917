// The safe output writer (see output.h).  Owns output_pending (the temporary file's name
// while one is open), written by the main thread and read by the signal handler; the rest
// is the calling thread's.
#include "cli/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr mode_t output_new_file_mode = 0666;  // before the umask, as any new file
constexpr mode_t output_permission_bits = 0777;
constexpr size_t output_buffer_bytes = size_t{1} << 18;  // 64 blocks per write
// Room for the name part of the temporary file, so that its name stays within the system's
// limit however long the target's name is.
constexpr size_t output_temporary_name_max = 200;
constexpr const char* output_temporary_mark = ".sonovar-";
constexpr int output_temporary_letters = 6;
constexpr int output_temporary_tries = 100;
constexpr char output_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The temporary file being written, for the signal handler: the name is complete before
// output_pending is set and is not touched again until it is cleared.
char output_pending_name[PATH_MAX];
volatile sig_atomic_t output_pending = 0;

// One output at a time: its stream's buffer (standard output's too).
char output_buffer[output_buffer_bytes];

void output_say(char* reason, size_t reason_bytes, const char* text, const char* detail) {
  if (reason == nullptr || reason_bytes == 0) return;
  std::snprintf(reason, reason_bytes, "%s%s", text, detail != nullptr ? detail : "");
}

bool output_is_input(const struct stat& status, const InputIdentity* inputs, size_t input_count) {
  for (size_t i = 0; i < input_count; ++i) {
    if (static_cast<uint64_t>(status.st_dev) == inputs[i].device &&
        static_cast<uint64_t>(status.st_ino) == inputs[i].inode) {
      return true;
    }
  }
  return false;
}

// The file the output becomes: the path itself, or where a symbolic link leads (so that
// the link stays and its target is replaced, as writing through it would).
std::string output_target(const char* path) {
  struct stat link {};
  if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) return resolved;
  }
  return path;
}

std::string output_folder(const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return target.substr(0, slash);
}

std::string output_base(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// Creates a file of a new name "PREFIX" + six letters, as a new file is created (the umask
// applies to its 0666); the descriptor with the name completed, or -1 (errno set).
int output_create_temporary(std::string* name) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 20 ^
                   static_cast<uint64_t>(getpid()) << 40;
  const size_t stem = name->size();
  for (int attempt = 0; attempt < output_temporary_tries; ++attempt) {
    name->resize(stem);
    for (int i = 0; i < output_temporary_letters; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;  // a 64-bit LCG step
      name->push_back(output_letters[(state >> 33) % (sizeof output_letters - 1)]);
    }
    const int fd =
        open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, output_new_file_mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool output_check(const char* path, const InputIdentity* inputs, size_t input_count, char* reason,
                  size_t reason_bytes) {
  if (std::strcmp(path, "-") == 0) {
    if (isatty(STDOUT_FILENO)) {
      output_say(reason, reason_bytes, "will not write sound to a terminal; name a file", nullptr);
      return false;
    }
    // "> module.xm" has already emptied it; ">> module.xm" would add to it.
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) == 0 && output_is_input(status, inputs, input_count)) {
      output_say(reason, reason_bytes, "standard output is one of the inputs", nullptr);
      return false;
    }
    return true;
  }
  if (*path == '\0') {
    output_say(reason, reason_bytes, "an empty file name", nullptr);
    return false;
  }
  struct stat status {};
  if (stat(path, &status) != 0) {
    if (errno == ENOENT) return true;  // a new file (a missing folder shows when it is created)
    output_say(reason, reason_bytes, "cannot create: ", std::strerror(errno));
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    output_say(reason, reason_bytes, "a folder, not a regular file", nullptr);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    output_say(reason, reason_bytes,
               S_ISFIFO(status.st_mode) ? "a FIFO, not a regular file (write to - for a pipe)"
                                        : "a device, not a regular file (write to - for a pipe)",
               nullptr);
    return false;
  }
  if (output_is_input(status, inputs, input_count)) {
    output_say(reason, reason_bytes, "the output is one of the inputs; name another file", nullptr);
    return false;
  }
  // A file its owner made read-only stays as it is, though the folder would let it be replaced.
  if (access(path, W_OK) != 0) {
    output_say(reason, reason_bytes, "cannot write: ", std::strerror(errno));
    return false;
  }
  return true;
}

bool output_open(OutputFile* output, const char* path, const InputIdentity* inputs,
                 size_t input_count, char* reason, size_t reason_bytes) {
  *output = OutputFile{};
  if (!output_check(path, inputs, input_count, reason, reason_bytes)) return false;
  if (std::strcmp(path, "-") == 0) {
    output->stream = stdout;
    output->to_stdout = true;
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    return true;
  }
  output->target = output_target(path);
  // An existing file keeps its permissions; a new one gets those any new file gets.
  struct stat status {};
  output->keep_mode = stat(output->target.c_str(), &status) == 0;
  output->mode = status.st_mode & output_permission_bits;
  const std::string base = output_base(output->target);
  std::string name = output_folder(output->target) + "/." +
                     base.substr(0, output_temporary_name_max) + output_temporary_mark;
  if (name.size() + output_temporary_letters >= sizeof output_pending_name) {
    output_say(reason, reason_bytes, "cannot create: ", std::strerror(ENAMETOOLONG));
    return false;
  }
  const int fd = output_create_temporary(&name);
  if (fd < 0) {
    output_say(reason, reason_bytes, "cannot create: ", std::strerror(errno));
    return false;
  }
  // Before a byte is written, so that a file its owner keeps private never shows more.
  if (output->keep_mode) (void)fchmod(fd, output->mode);
  std::memcpy(output_pending_name, name.c_str(), name.size() + 1);
  output_pending = 1;
  output->temporary = name;
  output->stream = fdopen(fd, "wb");
  if (output->stream == nullptr) {
    output_say(reason, reason_bytes, "cannot create: ", std::strerror(errno));
    close(fd);
    output_discard(output);
    return false;
  }
  std::setvbuf(output->stream, output_buffer, _IOFBF, sizeof output_buffer);
  return true;
}

bool output_seekable(const OutputFile* output) {
  return !output->to_stdout;
}

bool output_commit(OutputFile* output, char* reason, size_t reason_bytes) {
  if (output->stream == nullptr) return false;
  if (output->to_stdout) {
    const bool flushed = std::fflush(stdout) == 0;
    output->stream = nullptr;
    if (!flushed) output_say(reason, reason_bytes, "cannot write: ", std::strerror(errno));
    return flushed;
  }
  const int fd = fileno(output->stream);
  bool ok = std::fflush(output->stream) == 0;
  int error = ok ? 0 : errno;
  // On the disk before the name moves, so that a crash leaves the old file or the new one.
  if (ok && fsync(fd) != 0 && errno != EINVAL) {
    ok = false;
    error = errno;
  }
  if (std::fclose(output->stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  output->stream = nullptr;
  if (ok && rename(output->temporary.c_str(), output->target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    output_say(reason, reason_bytes, "cannot write: ", std::strerror(error));
    output_discard(output);
    return false;
  }
  output_pending = 0;
  output->temporary.clear();
  return true;
}

void output_discard(OutputFile* output) {
  if (output->to_stdout) {
    if (output->stream != nullptr) std::fflush(stdout);
    output->stream = nullptr;
    return;
  }
  if (output->stream != nullptr) std::fclose(output->stream);
  output->stream = nullptr;
  output_pending = 0;
  if (!output->temporary.empty()) unlink(output->temporary.c_str());
  output->temporary.clear();
}

void output_remove_pending() {
  if (output_pending != 0) unlink(output_pending_name);
}

namespace {

extern "C" void output_on_signal(int signal_number) {
  output_remove_pending();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

}  // namespace

void output_catch_signals() {
  struct sigaction action {};
  action.sa_handler = output_on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}
