// ALSA output through alsa-lib, on the `default` device unless one is named.  Owns the one
// PCM handle; one thread at a time (see output.h).
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "play/output.h"

namespace {

snd_pcm_t* alsa_pcm = nullptr;
const char* alsa_device = "default";
constexpr unsigned int alsa_latency_us = play_queue_ms * 1000;  // buffer; alsa-lib cuts 4 periods
constexpr int alsa_resample = 1;  // let alsa-lib convert when the device lacks the rate

// alsa-lib's own messages would break the one-line report.
extern "C" void alsa_silent(const char*, int, const char*, int, const char*, ...) {}

int alsa_open(const char* target, const char*, int32_t rate, char* reason, size_t reason_bytes) {
  snd_lib_error_set_handler(alsa_silent);
  alsa_device = target != nullptr && *target != '\0' ? target : "default";
  int error = snd_pcm_open(&alsa_pcm, alsa_device, SND_PCM_STREAM_PLAYBACK, 0);
  if (error >= 0) {
    error = snd_pcm_set_params(alsa_pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                               static_cast<unsigned int>(rate), alsa_resample, alsa_latency_us);
    if (error < 0) {
      snd_pcm_close(alsa_pcm);
      alsa_pcm = nullptr;
    }
  }
  if (error < 0) {
    std::snprintf(reason, reason_bytes, "alsa %s: %s", alsa_device, snd_strerror(error));
    return 0;
  }
  return 1;
}

int alsa_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  while (count > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(alsa_pcm, frames, count);
    if (written < 0) {
      // An underrun (after a pause or a stop with Ctrl-Z) or an interrupted call: start
      // again; anything else means the device is gone.
      written = snd_pcm_recover(alsa_pcm, static_cast<int>(written), 1);
      if (written < 0) {
        std::snprintf(reason, reason_bytes, "alsa %s: %s", alsa_device,
                      snd_strerror(static_cast<int>(written)));
        return 0;
      }
      continue;
    }
    frames += static_cast<size_t>(written) * 2;
    count -= static_cast<size_t>(written);
  }
  return 1;
}

void alsa_drop() {
  snd_pcm_drop(alsa_pcm);
  snd_pcm_prepare(alsa_pcm);
}

int alsa_close(char* reason, size_t reason_bytes) {
  const int error = snd_pcm_drain(alsa_pcm);
  if (error < 0)
    std::snprintf(reason, reason_bytes, "alsa %s: %s", alsa_device, snd_strerror(error));
  snd_pcm_close(alsa_pcm);
  alsa_pcm = nullptr;
  return error < 0 ? 0 : 1;
}

}  // namespace

extern const PlayOutput play_output_alsa = {"alsa",    true,       alsa_open, alsa_write,
                                            alsa_drop, alsa_close, nullptr};
