// The module reader every program and the library share (see input.h).  No process-wide
// state; the calling thread only.
#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Standard input's first room, doubled as it fills.
constexpr size_t input_chunk_bytes = size_t{1} << 16;
constexpr uint64_t input_mib = uint64_t{1} << 20;

void input_say(char* reason, size_t reason_bytes, const char* text, const char* detail) {
  if (reason == nullptr || reason_bytes == 0) return;
  std::snprintf(reason, reason_bytes, "%s%s", text, detail != nullptr ? detail : "");
}

// What a file that is not a regular one is, for the refusal; null for a regular file.
const char* input_kind_refused(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

bool input_too_large(uint64_t size, char* reason, size_t reason_bytes) {
  if (size <= input_bytes_max) return false;
  if (reason != nullptr && reason_bytes > 0) {
    std::snprintf(reason, reason_bytes,
                  "%" PRIu64 " bytes, more than the %" PRIu64 " (%" PRIu64
                  " MiB) a module may hold",
                  size, input_bytes_max, input_bytes_max / input_mib);
  }
  return true;
}

bool input_out_of_memory(uint64_t size, char* reason, size_t reason_bytes) {
  if (reason != nullptr && reason_bytes > 0) {
    std::snprintf(reason, reason_bytes, "out of memory for its %" PRIu64 " bytes", size);
  }
  return false;
}

// Reads into bytes[*got..room) until it is full or the file ends; false with the reason
// when a read fails.
bool input_fill(int fd, uint8_t* bytes, size_t room, size_t* got, char* reason,
                size_t reason_bytes) {
  while (*got < room) {
    const ssize_t n = read(fd, bytes + *got, room - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      input_say(reason, reason_bytes, "cannot read: ", std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// Reads `size` bytes (or to the end, if the file shrank meanwhile) into a new allocation.
bool input_read_regular(int fd, uint64_t size, InputImage* image, char* reason,
                        size_t reason_bytes) {
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (bytes == nullptr) return input_out_of_memory(size, reason, reason_bytes);
  size_t got = 0;
  if (!input_fill(fd, bytes, static_cast<size_t>(size), &got, reason, reason_bytes)) {
    std::free(bytes);
    return false;
  }
  image->bytes = bytes;
  image->size = got;
  return true;
}

// Standard input, of unknown size: read in chunks until its end or past the limit.
bool input_read_stream(int fd, InputImage* image, char* reason, size_t reason_bytes) {
  uint8_t* bytes = nullptr;
  size_t got = 0;
  size_t room = 0;
  // Twice the room each time it filled (to the limit and a chunk past it, which tells a
  // stream over the limit), until the stream ends or passes the limit.
  constexpr size_t room_max = static_cast<size_t>(input_bytes_max) + input_chunk_bytes;
  while (got == room && got <= input_bytes_max) {
    const size_t grown_room =
        room == 0 ? input_chunk_bytes : (room > room_max / 2 ? room_max : 2 * room);
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(bytes, grown_room));
    if (grown == nullptr) {
      std::free(bytes);
      return input_out_of_memory(grown_room, reason, reason_bytes);
    }
    bytes = grown;
    room = grown_room;
    if (!input_fill(fd, bytes, room, &got, reason, reason_bytes)) {
      std::free(bytes);
      return false;
    }
  }
  if (input_too_large(got, reason, reason_bytes)) {
    std::free(bytes);
    return false;
  }
  image->bytes = bytes;
  image->size = got;
  return true;
}

bool input_read_standard(InputImage* image, char* reason, size_t reason_bytes) {
  if (isatty(STDIN_FILENO)) {
    input_say(reason, reason_bytes, "standard input is a terminal, not a module", nullptr);
    return false;
  }
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0) {
    input_say(reason, reason_bytes, "cannot read: ", std::strerror(errno));
    return false;
  }
  // A file given with "<" has its size known before reading, as any named file.
  if (S_ISREG(status.st_mode)) {
    if (input_too_large(static_cast<uint64_t>(status.st_size), reason, reason_bytes)) return false;
  }
  return input_read_stream(STDIN_FILENO, image, reason, reason_bytes);
}

}  // namespace

bool input_identify(const char* path, InputIdentity* identity) {
  struct stat status {};
  if (stat(path, &status) != 0) return false;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->inode = static_cast<uint64_t>(status.st_ino);
  return true;
}

int input_open(const char* path, InputIdentity* identity, uint64_t* size, char* reason,
               size_t reason_bytes) {
  // Looked at first, so that a device is never opened (opening some has effects of its
  // own) and a FIFO never waited on.
  struct stat before {};
  if (stat(path, &before) != 0) {
    input_say(reason, reason_bytes, "cannot open: ", std::strerror(errno));
    return -1;
  }
  if (const char* kind = input_kind_refused(before.st_mode)) {
    input_say(reason, reason_bytes, kind, nullptr);
    errno = S_ISDIR(before.st_mode) ? EISDIR : 0;
    return -1;
  }
  // Without blocking all the same: a FIFO put in the file's place meanwhile opens at once
  // (and is refused below) instead of waiting for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    input_say(reason, reason_bytes, "cannot open: ", std::strerror(errno));
    return -1;
  }
  struct stat now {};
  if (fstat(fd, &now) != 0) {
    const int error = errno;
    input_say(reason, reason_bytes, "cannot read: ", std::strerror(error));
    close(fd);
    errno = error;
    return -1;
  }
  const char* kind = input_kind_refused(now.st_mode);
  if (kind == nullptr && (now.st_dev != before.st_dev || now.st_ino != before.st_ino)) {
    kind = "replaced by another file while it was opened";
  }
  if (kind != nullptr) {
    input_say(reason, reason_bytes, kind, nullptr);
    close(fd);
    errno = S_ISDIR(now.st_mode) ? EISDIR : 0;
    return -1;
  }
  if (identity != nullptr) {
    identity->device = static_cast<uint64_t>(now.st_dev);
    identity->inode = static_cast<uint64_t>(now.st_ino);
  }
  if (size != nullptr) *size = static_cast<uint64_t>(now.st_size);
  return fd;
}

bool input_read(const char* path, InputDash dash, InputImage* image, char* reason,
                size_t reason_bytes) {
  *image = InputImage{};
  if (dash == InputDash::standard_input && std::strcmp(path, "-") == 0) {
    return input_read_standard(image, reason, reason_bytes);
  }
  uint64_t size = 0;
  const int fd = input_open(path, nullptr, &size, reason, reason_bytes);
  if (fd < 0) return false;
  const bool ok = !input_too_large(size, reason, reason_bytes) &&
                  input_read_regular(fd, size, image, reason, reason_bytes);
  close(fd);
  return ok;
}

void input_release(InputImage* image) {
  std::free(image->bytes);
  *image = InputImage{};
}
