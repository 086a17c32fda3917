// PulseAudio output through the simple API (PipeWire desktops serve it through
// pipewire-pulse).  Owns the one pa_simple stream; one thread at a time (see output.h).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>

#include "play/output.h"

namespace {

pa_simple* pulse_stream = nullptr;

constexpr uint32_t pulse_refill_bytes = play_chunk_frames * play_frame_bytes;
constexpr uint32_t pulse_default = static_cast<uint32_t>(-1);  // the server's choice

int pulse_open(const char* target, const char* stream_name, int32_t rate, char* reason,
               size_t reason_bytes) {
  // libpulse's own log lines would break the one-line report; the user's setting wins.
  setenv("PULSE_LOG", "0", 0);
  pa_sample_spec sample_format{};
  sample_format.format = PA_SAMPLE_S16NE;
  sample_format.rate = static_cast<uint32_t>(rate);  // the server converts for its sink
  sample_format.channels = 2;
  // The queue the server keeps for us: play_queue_ms in all, refilled a block at a time.
  pa_buffer_attr attributes{};
  attributes.maxlength = pulse_default;
  attributes.tlength = static_cast<uint32_t>(rate) * play_queue_ms / 1000 * play_frame_bytes;
  attributes.prebuf = pulse_default;
  attributes.minreq = pulse_refill_bytes;
  attributes.fragsize = pulse_default;
  const char* server = target != nullptr && *target != '\0' ? target : nullptr;
  int error = 0;
  pulse_stream = pa_simple_new(server, "sonovar-play", PA_STREAM_PLAYBACK, nullptr, stream_name,
                               &sample_format, nullptr, &attributes, &error);
  if (pulse_stream == nullptr) {
    std::snprintf(reason, reason_bytes, "pulse%s%s: %s", server ? " " : "", server ? server : "",
                  pa_strerror(error));
    return 0;
  }
  return 1;
}

int pulse_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  int error = 0;
  if (pa_simple_write(pulse_stream, frames, count * play_frame_bytes, &error) < 0) {
    std::snprintf(reason, reason_bytes, "pulse: %s", pa_strerror(error));
    return 0;
  }
  return 1;
}

void pulse_drop() {
  int error = 0;
  (void)pa_simple_flush(pulse_stream, &error);
}

int pulse_close(char* reason, size_t reason_bytes) {
  int error = 0;
  const bool drained = pa_simple_drain(pulse_stream, &error) >= 0;
  if (!drained) std::snprintf(reason, reason_bytes, "pulse: %s", pa_strerror(error));
  pa_simple_free(pulse_stream);
  pulse_stream = nullptr;
  return drained ? 1 : 0;
}

}  // namespace

extern const PlayOutput play_output_pulse = {"pulse",    true,        pulse_open, pulse_write,
                                             pulse_drop, pulse_close, nullptr};
