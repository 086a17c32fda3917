// OSS output on /dev/dsp (or the device named), as the player `sonovar` uses it.  Owns
// the one device descriptor; main thread only.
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
  std::snprintf(reason, reason_bytes, "oss %s: %s%s", oss_device, what, std::strerror(errno));
  if (oss_fd >= 0) close(oss_fd);
  oss_fd = -1;
  return 0;
}

int oss_open(const char* target, const char*, char* reason, size_t reason_bytes) {
  oss_device = target != nullptr && *target != '\0' ? target : "/dev/dsp";
  oss_fd = open(oss_device, O_WRONLY | O_CLOEXEC);
  if (oss_fd < 0) return oss_fail("", reason, reason_bytes);
  int fragments = oss_fragments << 16 | oss_fragment_shift;
  (void)ioctl(oss_fd, SNDCTL_DSP_SETFRAGMENT, &fragments);  // a wish; the device may differ
  int format = AFMT_S16_NE;
  int channels = 2;
  int rate = play_rate;
  if (ioctl(oss_fd, SNDCTL_DSP_SETFMT, &format) < 0 || format != AFMT_S16_NE) {
    return oss_fail("no 16-bit format: ", reason, reason_bytes);
  }
  if (ioctl(oss_fd, SNDCTL_DSP_CHANNELS, &channels) < 0 || channels != 2) {
    return oss_fail("no stereo: ", reason, reason_bytes);
  }
  if (ioctl(oss_fd, SNDCTL_DSP_SPEED, &rate) < 0 || rate != play_rate) {
    return oss_fail("no 44100 Hz: ", reason, reason_bytes);
  }
  return 1;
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

void oss_drop() {
  (void)ioctl(oss_fd, SNDCTL_DSP_RESET, nullptr);
}

int oss_close(char*, size_t) {
  (void)ioctl(oss_fd, SNDCTL_DSP_SYNC, nullptr);
  close(oss_fd);
  oss_fd = -1;
  return 1;
}

}  // namespace

extern const PlayOutput play_output_oss = {"oss", true, oss_open, oss_write, oss_drop, oss_close};
