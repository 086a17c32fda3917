// Raw output: the 16-bit stereo frames as the library hands them out, to a file or to
// standard output (raw:-), as fast as they are taken.  Owns the one open file; main thread
// only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "play/output.h"

namespace {

FILE* raw_file = nullptr;
bool raw_to_stdout = false;
const char* raw_path = "";
constexpr size_t raw_buffer_bytes = size_t{1} << 18;
char raw_buffer[raw_buffer_bytes];

int raw_fail(const char* what, char* reason, size_t reason_bytes) {
  std::snprintf(reason, reason_bytes, "raw %s: %s%s", raw_path, what, std::strerror(errno));
  return 0;
}

int raw_open(const char* target, const char*, char* reason, size_t reason_bytes) {
  if (target == nullptr || *target == '\0') {
    std::snprintf(reason, reason_bytes, "raw: name a file (raw:FILE, or raw:- for standard output)");
    return 0;
  }
  raw_path = target;
  raw_to_stdout = std::strcmp(target, "-") == 0;
  if (raw_to_stdout && isatty(STDOUT_FILENO)) {
    std::snprintf(reason, reason_bytes, "raw -: will not write audio to a terminal");
    return 0;
  }
  raw_file = raw_to_stdout ? stdout : std::fopen(target, "wb");
  if (raw_file == nullptr) return raw_fail("cannot create: ", reason, reason_bytes);
  std::setvbuf(raw_file, raw_buffer, _IOFBF, sizeof(raw_buffer));
  return 1;
}

int raw_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  if (std::fwrite(frames, play_frame_bytes, count, raw_file) != count) {
    return raw_fail("cannot write: ", reason, reason_bytes);
  }
  return 1;
}

void raw_drop() {}

int raw_close(char* reason, size_t reason_bytes) {
  bool ok = std::fflush(raw_file) == 0;
  if (!raw_to_stdout && std::fclose(raw_file) != 0) ok = false;
  raw_file = nullptr;
  if (!ok) return raw_fail("cannot write: ", reason, reason_bytes);
  return 1;
}

}  // namespace

extern const PlayOutput play_output_raw = {"raw", false, raw_open, raw_write, raw_drop, raw_close};
