// A stand-in for the OSS sound device, for tests only: preloaded (LD_PRELOAD) into the
// unmodified player, it takes the place of /dev/dsp and logs which files the program
// opens.  Its state is touched by the player's main thread (open, ioctl) and its output
// thread (write), under one mutex for the log; it is never linked into the product.
//
// Settings, from variables that only the tests set:
//   SONOVAR_STANDIN_LOG       file receiving one line per event (see standin_log below)
//   SONOVAR_STANDIN_CAPTURE   file receiving every byte written to the device
//   SONOVAR_STANDIN_ABSENT    "1": the device does not exist (open fails with ENOENT)
//   SONOVAR_STANDIN_READBACK  comma-separated REQUEST=VALUE (numbers in C notation): the
//                             value the driver writes back for that request; REQUEST=fail
//                             makes the call fail with EINVAL and leave its argument alone.
//                             A request not listed keeps its argument and succeeds.
//   SONOVAR_STANDIN_PACE      "1": writes drain at 44100 frames per second behind a
//                             16384-byte buffer, as a real device paces its writer.
//   SONOVAR_STANDIN_NO_THREADS "1": the system cannot create a thread (pthread_create
//                             fails with EAGAIN), to see the program report it.
//
// Log lines: "fopen PATH MODE", "open PATH" (any other path), "dsp-open FLAGS",
// "dsp-absent", "ioctl REQUEST ARGUMENT READBACK" (READBACK "fail" for a failed call),
// "write BYTES", "close", "no-thread".  Numbers in hexadecimal with 0x, except ARGUMENT, READBACK
// and BYTES in decimal.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preload_log.h"

namespace {

constexpr const char* device_path = "/dev/dsp";
constexpr int readback_max = 16;
constexpr double device_bytes_per_second = 44100.0 * 4;  // 16-bit stereo frames
constexpr double device_buffer_bytes = 16384.0;          // 8 fragments of 2048 bytes
constexpr double ns_per_second = 1e9;
constexpr size_t log_line_max = 512;

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using openat2_fn = int (*)(int, const char*, int);
using fopen_fn = FILE* (*)(const char*, const char*);
using ioctl_fn = int (*)(int, unsigned long, ...);
using write_fn = ssize_t (*)(int, const void*, size_t);
using close_fn = int (*)(int);
using thread_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Readback {
  unsigned long request;
  bool fail;
  int32_t value;
};

struct Standin {
  pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
  int log_fd = -1;
  const char* capture_path = nullptr;
  bool absent = false;
  bool pace = false;
  bool no_threads = false;
  Readback readbacks[readback_max];
  int readback_count = 0;
  std::atomic<int> device_fd{-1};
  double buffer_fill = 0.0;  // bytes queued in the pretend device (writes only)
  double buffer_time = 0.0;  // seconds at which buffer_fill was true
};

Standin standin;

template <typename F>
F standin_lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The next definition of an entry point (the C library's, or a sanitizer's in front of it),
// looked up once.
#define standin_real(type, name)                          \
  ([] {                                                   \
    static const type found = standin_lookup<type>(name); \
    return found;                                         \
  }())

void standin_parse_readbacks(const char* text) {
  while (text != nullptr && *text != '\0' && standin.readback_count < readback_max) {
    char* end = nullptr;
    Readback entry{};
    entry.request = std::strtoul(text, &end, 0);
    if (end == nullptr || *end != '=') break;
    text = end + 1;
    if (std::strncmp(text, "fail", 4) == 0) {
      entry.fail = true;
      text += 4;
    } else {
      entry.value = static_cast<int32_t>(std::strtoll(text, &end, 0));
      text = end;
    }
    standin.readbacks[standin.readback_count++] = entry;
    if (*text == ',') ++text;
  }
}

void standin_init() {
  const char* log_path = std::getenv("SONOVAR_STANDIN_LOG");
  if (log_path != nullptr) {
    standin.log_fd =
        standin_real(open_fn, "open")(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  standin.capture_path = std::getenv("SONOVAR_STANDIN_CAPTURE");
  const char* absent = std::getenv("SONOVAR_STANDIN_ABSENT");
  standin.absent = absent != nullptr && std::strcmp(absent, "1") == 0;
  const char* pace = std::getenv("SONOVAR_STANDIN_PACE");
  standin.pace = pace != nullptr && std::strcmp(pace, "1") == 0;
  const char* no_threads = std::getenv("SONOVAR_STANDIN_NO_THREADS");
  standin.no_threads = no_threads != nullptr && std::strcmp(no_threads, "1") == 0;
  standin_parse_readbacks(std::getenv("SONOVAR_STANDIN_READBACK"));
}

void standin_ready() {
  pthread_once(&standin.once, standin_init);
}

__attribute__((format(printf, 1, 2))) void standin_log(const char* format, ...) {
  if (standin.log_fd < 0) return;
  char line[log_line_max];
  va_list args;
  va_start(args, format);
  const int length = preload_format_line(line, sizeof(line), format, args);
  va_end(args);
  if (length < 0) return;
  pthread_mutex_lock(&standin.log_lock);
  const ssize_t written = standin_real(write_fn, "write")(standin.log_fd, line, length);
  (void)written;
  pthread_mutex_unlock(&standin.log_lock);
}

bool standin_is_device(const char* path) {
  return path != nullptr && std::strcmp(path, device_path) == 0;
}

// Opens the pretend device: a descriptor on the capture file (or /dev/null) that the
// other entry points recognise.
int standin_open_device(int flags) {
  standin_log("dsp-open 0x%x", static_cast<unsigned>(flags));
  if (standin.absent) {
    standin_log("dsp-absent");
    errno = ENOENT;
    return -1;
  }
  const open_fn real_open = standin_real(open_fn, "open");
  const int fd =
      standin.capture_path != nullptr
          ? real_open(standin.capture_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
          : real_open("/dev/null", O_WRONLY | O_CLOEXEC);
  standin.device_fd.store(fd);
  return fd;
}

// The mode argument of a variadic open: present only when the flags create a file.
mode_t standin_mode_argument(int flags, va_list args) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The start of every open entry point: the pretend device is opened here (true, with its
// descriptor in *fd); any other path is logged and left to the real call (false).
bool standin_intercept_open(const char* path, int flags, int* fd) {
  standin_ready();
  if (standin_is_device(path)) {
    *fd = standin_open_device(flags);
    return true;
  }
  standin_log("open %s", path);
  return false;
}

double standin_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / ns_per_second;
}

// Blocks like a device whose buffer drains at the playback rate: a write returns once
// everything it hands over fits into the buffer.
void standin_pace(size_t bytes) {
  double now = standin_now();
  const double drained = (now - standin.buffer_time) * device_bytes_per_second;
  standin.buffer_fill = standin.buffer_fill > drained ? standin.buffer_fill - drained : 0.0;
  standin.buffer_time = now;
  const double excess = standin.buffer_fill + static_cast<double>(bytes) - device_buffer_bytes;
  if (excess > 0.0) {
    const double wait = excess / device_bytes_per_second;
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(wait);
    pause.tv_nsec = static_cast<long>((wait - static_cast<double>(pause.tv_sec)) * ns_per_second);
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    standin.buffer_fill = device_buffer_bytes;
    standin.buffer_time = now + wait;
  } else {
    standin.buffer_fill += static_cast<double>(bytes);
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  va_list args;
  va_start(args, flags);
  const mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  return standin_real(open_fn, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  va_list args;
  va_start(args, flags);
  const mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  return standin_real(open_fn, "open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  va_list args;
  va_start(args, flags);
  const mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  return standin_real(openat_fn, "openat")(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  va_list args;
  va_start(args, flags);
  const mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  return standin_real(openat_fn, "openat64")(dir, path, flags, mode);
}

// The fortified entry points that -D_FORTIFY_SOURCE builds call instead of open.
int __open_2(const char* path, int flags) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  return standin_real(open2_fn, "__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  return standin_real(open2_fn, "__open64_2")(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  return standin_real(openat2_fn, "__openat_2")(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  int fd;
  if (standin_intercept_open(path, flags, &fd)) return fd;
  return standin_real(openat2_fn, "__openat64_2")(dir, path, flags);
}

// glibc's fopen opens through an internal call that no preload can see: logged here.
FILE* fopen(const char* path, const char* mode) {
  standin_ready();
  standin_log("fopen %s %s", path, mode);
  return standin_real(fopen_fn, "fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  standin_ready();
  standin_log("fopen %s %s", path, mode);
  return standin_real(fopen_fn, "fopen64")(path, mode);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  standin_ready();
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (fd < 0 || fd != standin.device_fd.load())
    return standin_real(ioctl_fn, "ioctl")(fd, request, argument);

  int32_t* value = static_cast<int32_t*>(argument);
  const int32_t sent = *value;
  for (int i = 0; i < standin.readback_count; ++i) {
    const Readback& entry = standin.readbacks[i];
    if (entry.request != request) continue;
    if (entry.fail) {
      standin_log("ioctl 0x%lx %d fail", request, sent);
      errno = EINVAL;
      return -1;
    }
    *value = entry.value;
    break;
  }
  standin_log("ioctl 0x%lx %d %d", request, sent, *value);
  return 0;
}

ssize_t write(int fd, const void* data, size_t bytes) {
  const write_fn real_write = standin_real(write_fn, "write");
  if (fd < 0 || fd != standin.device_fd.load()) return real_write(fd, data, bytes);
  standin_ready();
  standin_log("write %zu", bytes);
  if (standin.pace) standin_pace(bytes);
  return real_write(fd, data, bytes);
}

int close(int fd) {
  if (fd >= 0 && fd == standin.device_fd.load()) {
    standin_ready();
    standin_log("close");
    standin.device_fd.store(-1);
  }
  return standin_real(close_fn, "close")(fd);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument) {
  standin_ready();
  if (standin.no_threads) {
    standin_log("no-thread");
    return EAGAIN;
  }
  return standin_real(thread_fn, "pthread_create")(thread, attributes, body, argument);
}

}  // extern "C"
