// FLAC files through libFLAC: 16-bit stereo at the file's rate, compression level 5 (the flac
// program's default), written through the safe output's stream; on a file the encoder goes
// back to complete the stream information (length, MD5 of the samples), on a pipe it stays
// open-ended.  The encoder and its conversion buffer belong to the SoundFile being
// written; the calling thread only.
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/sound_file.h"

namespace {

constexpr uint32_t flac_bits = 16;
constexpr uint32_t flac_compression_level = 5;
constexpr size_t flac_chunk_frames = 2048;  // frames converted to 32-bit values at once

struct FlacState {
  FLAC__StreamEncoder* encoder;
  FILE* stream;
  int write_error;  // errno of the first failed write, 0 none
  FLAC__int32 values[flac_chunk_frames * sound_frame_values];
};

FLAC__StreamEncoderWriteStatus flac_on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                             size_t bytes, uint32_t, uint32_t, void* client) {
  FlacState* state = static_cast<FlacState*>(client);
  if (std::fwrite(buffer, 1, bytes, state->stream) != bytes) {
    if (state->write_error == 0) state->write_error = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flac_on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                           void* client) {
  FlacState* state = static_cast<FlacState*>(client);
  return fseeko(state->stream, static_cast<off_t>(offset), SEEK_SET) == 0
             ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
             : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus flac_on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                           void* client) {
  FlacState* state = static_cast<FlacState*>(client);
  const off_t at = ftello(state->stream);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool flac_fail(const FlacState* state, const char* what, char* reason, size_t reason_bytes) {
  if (reason == nullptr || reason_bytes == 0) return false;
  if (state != nullptr && state->write_error != 0) {
    std::snprintf(reason, reason_bytes, "cannot write: %s", std::strerror(state->write_error));
  } else if (state != nullptr && state->encoder != nullptr) {
    std::snprintf(reason, reason_bytes, "%s: %s", what,
                  FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(state->encoder)]);
  } else {
    std::snprintf(reason, reason_bytes, "%s", what);
  }
  return false;
}

}  // namespace

bool flac_file_built() {
  return true;
}

bool flac_file_start(SoundFile* file, char* reason, size_t reason_bytes) {
  FlacState* state = new (std::nothrow) FlacState{};
  if (state == nullptr)
    return flac_fail(nullptr, "out of memory for the FLAC encoder", reason, reason_bytes);
  state->stream = file->output.stream;
  state->encoder = FLAC__stream_encoder_new();
  file->flac = state;
  if (state->encoder == nullptr) {
    return flac_fail(nullptr, "out of memory for the FLAC encoder", reason, reason_bytes);
  }
  FLAC__StreamEncoder* encoder = state->encoder;
  bool ok = FLAC__stream_encoder_set_channels(encoder, sound_frame_values) &&
            FLAC__stream_encoder_set_bits_per_sample(encoder, flac_bits) &&
            FLAC__stream_encoder_set_sample_rate(encoder, file->rate) &&
            // A rate the frame headers cannot carry (above 65535 Hz and not a multiple of
            // 10 Hz) lies outside the streamable subset: the stream information holds it,
            // and every decoder reads it from there.
            FLAC__stream_encoder_set_streamable_subset(
                encoder, FLAC__format_sample_rate_is_subset(file->rate)) &&
            FLAC__stream_encoder_set_compression_level(encoder, flac_compression_level);
  if (ok && file->frames_announced > 0) {
    ok = FLAC__stream_encoder_set_total_samples_estimate(encoder, file->frames_announced);
  }
  if (!ok) return flac_fail(state, "the FLAC encoder refuses its settings", reason, reason_bytes);
  const bool seekable = output_seekable(&file->output);
  const FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(encoder, flac_on_write, seekable ? flac_on_seek : nullptr,
                                       seekable ? flac_on_tell : nullptr, nullptr, state);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return flac_fail(state, "the FLAC encoder does not start", reason, reason_bytes);
  }
  return true;
}

bool flac_file_write(SoundFile* file, const int16_t* frames, size_t count, char* reason,
                     size_t reason_bytes) {
  FlacState* state = static_cast<FlacState*>(file->flac);
  size_t done = 0;
  while (done < count) {
    const size_t n = count - done < flac_chunk_frames ? count - done : flac_chunk_frames;
    const int16_t* from = frames + done * sound_frame_values;
    for (size_t i = 0; i < n * sound_frame_values; ++i) state->values[i] = from[i];
    if (!FLAC__stream_encoder_process_interleaved(state->encoder, state->values,
                                                  static_cast<uint32_t>(n))) {
      return flac_fail(state, "the FLAC encoder failed", reason, reason_bytes);
    }
    done += n;
  }
  return true;
}

bool flac_file_finish(SoundFile* file, char* reason, size_t reason_bytes) {
  FlacState* state = static_cast<FlacState*>(file->flac);
  const bool ok = FLAC__stream_encoder_finish(state->encoder) != 0;
  if (!ok) flac_fail(state, "the FLAC encoder failed", reason, reason_bytes);
  FLAC__stream_encoder_delete(state->encoder);
  delete state;
  file->flac = nullptr;
  return ok;
}

void flac_file_drop(SoundFile* file) {
  FlacState* state = static_cast<FlacState*>(file->flac);
  if (state == nullptr) return;
  // Finished only to release what the encoder holds; the output is discarded after.
  if (state->encoder != nullptr) {
    if (FLAC__stream_encoder_get_state(state->encoder) == FLAC__STREAM_ENCODER_OK) {
      (void)FLAC__stream_encoder_finish(state->encoder);
    }
    FLAC__stream_encoder_delete(state->encoder);
  }
  delete state;
  file->flac = nullptr;
}
