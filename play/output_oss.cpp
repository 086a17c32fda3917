// OSS output on /dev/dsp (or the device named), as the player `sonovar` uses it.  Owns
// the one device descriptor; one thread at a time (see output.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "play/output.h"

namespace {

int oss_fd = -1;
const char* oss_device = "/dev/dsp";
// Four fragments of 2^12 bytes: 93 ms queued, refilled in 23 ms steps.
constexpr int oss_fragments = 4;
constexpr int oss_fragment_shift = 12;

int oss_fail(const char* what, char* reason, size_t reason_bytes) {
  std::snprintf(reason, reason_bytes, "oss %s: %s", oss_device, what);
  if (oss_fd >= 0) close(oss_fd);
  oss_fd = -1;
  return 0;
}

// One setting: the ioctl must succeed and the device take the value asked for.
int oss_set(unsigned long request, int wanted, const char* what, char* reason,
            size_t reason_bytes) {
  int value = wanted;
  if (ioctl(oss_fd, request, &value) < 0) {
    char text[128];
    std::snprintf(text, sizeof text, "cannot set %s: %s", what, std::strerror(errno));
    return oss_fail(text, reason, reason_bytes);
  }
  if (value != wanted) {
    char text[128];
    std::snprintf(text, sizeof text, "no %s (the device offers %d)", what, value);
    return oss_fail(text, reason, reason_bytes);
  }
  return 1;
}

int oss_open(const char* target, const char*, int32_t rate, char* reason, size_t reason_bytes) {
  oss_device = target != nullptr && *target != '\0' ? target : "/dev/dsp";
  oss_fd = open(oss_device, O_WRONLY | O_CLOEXEC);
  if (oss_fd < 0) return oss_fail(std::strerror(errno), reason, reason_bytes);
  int fragments = oss_fragments << 16 | oss_fragment_shift;
  (void)ioctl(oss_fd, SNDCTL_DSP_SETFRAGMENT, &fragments);  // a wish; the device may differ
  // The device plays the rate asked for or is refused: one that offers another would play
  // the song at another pitch and speed.
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%d Hz", static_cast<int>(rate));
  return oss_set(SNDCTL_DSP_SETFMT, AFMT_S16_NE, "16-bit format", reason, reason_bytes) &&
         oss_set(SNDCTL_DSP_CHANNELS, 2, "stereo", reason, reason_bytes) &&
         oss_set(SNDCTL_DSP_SPEED, rate, rate_text, reason, reason_bytes);
}

int oss_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  const char* bytes = reinterpret_cast<const char*>(frames);
  size_t left = count * play_frame_bytes;
  while (left > 0) {
    const ssize_t written = write(oss_fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::snprintf(reason, reason_bytes, "oss %s: %s", oss_device,
                    written < 0 ? std::strerror(errno) : "the device takes no more");
      return 0;
    }
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  return 1;
}

// The requests take no value; a zero is passed where one is read.
void oss_drop() {
  int unused = 0;
  (void)ioctl(oss_fd, SNDCTL_DSP_RESET, &unused);
}

int oss_close(char*, size_t) {
  int unused = 0;
  (void)ioctl(oss_fd, SNDCTL_DSP_SYNC, &unused);
  close(oss_fd);
  oss_fd = -1;
  return 1;
}

}  // namespace

extern const PlayOutput play_output_oss = {"oss",    true,      oss_open, oss_write,
                                           oss_drop, oss_close, nullptr};
