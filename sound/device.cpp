// The OSS sound device: opens and configures /dev/dsp, then fixes the engine's rate values.
// Owns device_fd.  Runs on the main thread before the output thread exists; afterwards
// only the output thread writes to device_fd.
#include "sound/device.h"

#include <fcntl.h>

#include "engine/engine.h"
#include "sound/dsp.h"

int32_t device_fd = -1;

namespace {

constexpr const char* dsp_path = "/dev/dsp";

// Request numbers of the OSS programming interface (each carries a 32-bit argument).
constexpr unsigned long dsp_request_setfmt = 0xC0045005ul;
constexpr unsigned long dsp_request_stereo = 0xC0045003ul;
constexpr unsigned long dsp_request_speed = 0xC0045002ul;
constexpr unsigned long dsp_request_setfragment = 0xC004500Aul;

constexpr int32_t dsp_format_s16_le = 16;  // signed 16-bit little-endian samples
constexpr int32_t dsp_stereo_on = 1;
// At most 8 fragments of 2^11 = 2048 bytes: 16384 bytes, two blocks of 2048 frames.
constexpr int32_t dsp_fragment_request = 0x0008000B;
constexpr int32_t dsp_fragment_size_log2 = 11;
constexpr int32_t dsp_fragment_size_mask = 0xFFFF;  // the selector's low half: log2 of the size

// Issues one request; the driver may rewrite the argument.  Only the read-back decides
// whether the device accepted, never the call's own result.
int32_t dsp_request(unsigned long request, int32_t argument) {
  (void)dsp_ioctl(device_fd, request, &argument);
  return argument;
}

}  // namespace

int sound_open(Engine* engine, int32_t rate) {
  engine->mix_rate = rate;  // first of all: it holds the requested rate even when the open fails
  device_fd = dsp_open(dsp_path, O_WRONLY);
  if (device_fd == -1) return 0;

  if (dsp_request(dsp_request_setfmt, dsp_format_s16_le) != dsp_format_s16_le ||
      dsp_request(dsp_request_stereo, dsp_stereo_on) != dsp_stereo_on) {
    sound_close();
    return 0;
  }
  // The rate the device answers is ignored: mixing runs at the requested rate.
  (void)dsp_request(dsp_request_speed, rate);
  if ((dsp_request(dsp_request_setfragment, dsp_fragment_request) & dsp_fragment_size_mask) !=
      dsp_fragment_size_log2) {
    sound_close();
    return 0;
  }
  engine_set_rate(engine, rate);
  return 1;
}

void sound_close() {
  if (device_fd == -1) return;
  (void)dsp_close(device_fd);
  // Forget the descriptor so nothing later writes to whatever file reuses its number.
  device_fd = -1;
}
