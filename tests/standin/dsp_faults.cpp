// Device faults for end-to-end tests: a preload library placed in front of the device
// stand-in (LD_PRELOAD="faults:stand-in") that makes writes to /dev/dsp fail, come up
// short, or stop working for good once the device has "disappeared".  It only watches
// which descriptor the device got and forwards everything else unchanged.  Touched by the
// player's main thread (open) and its output thread (write); never part of the product.
//
// Settings, from a variable that only the tests set:
//   SONOVAR_FAULT_WRITES  "fail"      every device write fails with EIO, nothing is taken
//                         "short"     every device write takes only the first half of its
//                                     bytes (the stand-in sees and records that half)
//                         "vanish=N"  the first N writes go through; then the device is
//                                     gone and every later write fails with ENODEV
//   SONOVAR_FAULT_LOG     file receiving one line per faulted write: "fail", "short BYTES"
//                         or "gone"
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preload_log.h"

namespace {

constexpr const char* device_path = "/dev/dsp";
constexpr size_t log_line_max = 64;

using open_fn = int (*)(const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using write_fn = ssize_t (*)(int, const void*, size_t);

enum FaultMode { FAULT_NONE, FAULT_FAIL, FAULT_SHORT, FAULT_VANISH };

struct Faults {
  FaultMode mode = FAULT_NONE;
  long vanish_after = 0;           // writes that go through before the device is gone
  std::atomic<long> writes{0};     // device writes seen so far
  std::atomic<int> device_fd{-1};  // the descriptor the device open returned
  int log_fd = -1;
  bool ready = false;
};

Faults faults;

template <typename F>
F faults_next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void faults_init() {
  if (faults.ready) return;
  faults.ready = true;
  const char* mode = std::getenv("SONOVAR_FAULT_WRITES");
  if (mode != nullptr) {
    if (std::strcmp(mode, "fail") == 0) faults.mode = FAULT_FAIL;
    if (std::strcmp(mode, "short") == 0) faults.mode = FAULT_SHORT;
    if (std::strncmp(mode, "vanish=", 7) == 0) {
      faults.mode = FAULT_VANISH;
      faults.vanish_after = std::strtol(mode + 7, nullptr, 10);
    }
  }
  const char* log_path = std::getenv("SONOVAR_FAULT_LOG");
  if (log_path != nullptr) {
    faults.log_fd =
        faults_next<open_fn>("open")(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

__attribute__((format(printf, 1, 2))) void faults_log(const char* format, ...) {
  if (faults.log_fd < 0) return;
  char line[log_line_max];
  va_list args;
  va_start(args, format);
  const int length = preload_format_line(line, sizeof(line), format, args);
  va_end(args);
  if (length < 0) return;
  // One write per line with O_APPEND: lines from two threads never interleave.
  const ssize_t written = faults_next<write_fn>("write")(faults.log_fd, line, length);
  (void)written;
}

int faults_note_open(const char* path, int fd) {
  if (fd >= 0 && path != nullptr && std::strcmp(path, device_path) == 0) faults.device_fd.store(fd);
  return fd;
}

bool faults_takes_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t faults_mode_argument(int flags, va_list args) {
  return faults_takes_mode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  faults_init();
  va_list args;
  va_start(args, flags);
  const mode_t mode = faults_mode_argument(flags, args);
  va_end(args);
  return faults_note_open(path, faults_next<open_fn>("open")(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  faults_init();
  va_list args;
  va_start(args, flags);
  const mode_t mode = faults_mode_argument(flags, args);
  va_end(args);
  return faults_note_open(path, faults_next<open_fn>("open64")(path, flags, mode));
}

// The fortified entry points that -D_FORTIFY_SOURCE builds call instead of open.
int __open_2(const char* path, int flags) {
  faults_init();
  return faults_note_open(path, faults_next<open2_fn>("__open_2")(path, flags));
}

int __open64_2(const char* path, int flags) {
  faults_init();
  return faults_note_open(path, faults_next<open2_fn>("__open64_2")(path, flags));
}

ssize_t write(int fd, const void* data, size_t bytes) {
  static const write_fn next_write = faults_next<write_fn>("write");
  if (fd < 0 || fd != faults.device_fd.load()) return next_write(fd, data, bytes);
  const long count = faults.writes.fetch_add(1) + 1;
  switch (faults.mode) {
    case FAULT_FAIL:
      faults_log("fail");
      errno = EIO;
      return -1;
    case FAULT_SHORT:
      faults_log("short %zu", bytes / 2);
      return next_write(fd, data, bytes / 2);
    case FAULT_VANISH:
      if (count <= faults.vanish_after) break;
      faults_log("gone");
      errno = ENODEV;
      return -1;
    case FAULT_NONE:
      break;
  }
  return next_write(fd, data, bytes);
}

}  // extern "C"
