// WAV, FLAC and raw files over the safe output writer (see sound_file.h).  No process-wide
// state; the calling thread only.
#include "cli/sound_file.h"

#include <strings.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/wav.h"

// Raw frames and WAV data are the engine's 16-bit and float values as held in memory:
// little-endian, and floats in IEEE single precision.
static_assert(std::endian::native == std::endian::little, "samples are written as held");
static_assert(sizeof(float) == 4, "float samples are 32-bit");

namespace {

// Two values of 2 bytes each make 4 bytes a frame; the float frame below takes 8.
constexpr size_t sound_frame_bytes = sound_frame_values * sizeof(int16_t);
constexpr size_t sound_float_frame_bytes = sound_frame_values * sizeof(float);

// Sizes the WAV data both in the header written at open and in the one rewritten at the end, so
// the two agree on the frame size.
size_t sound_bytes_per_frame(const SoundFile* file) {
  return file->samples == SoundSamples::f32 ? sound_float_frame_bytes : sound_frame_bytes;
}

struct SoundFormatName {
  SoundFormat format;
  const char* name;
  const char* extension;
};
// Read by both lookups and by sound_format_name, so a format added here is known to all three.
constexpr SoundFormatName sound_formats[] = {
    {SoundFormat::wav, "wav", ".wav"},
    {SoundFormat::flac, "flac", ".flac"},
    {SoundFormat::raw, "raw", ".raw"},
};

// Returns false so that a caller can report and fail in one statement. The message takes its text
// from errno, so no other library call may come between the failure and this one.
bool sound_fail(const char* what, char* reason, size_t reason_bytes) {
  if (reason != nullptr && reason_bytes > 0) {
    std::snprintf(reason, reason_bytes, "%s%s", what, std::strerror(errno));
  }
  return false;
}

// Writes at the stream's current position: the start of a new file, or wherever the caller has
// moved it. The header's length depends only on the sample type, so a second one covers the first
// exactly and leaves the frames behind it alone.
bool sound_put_wav_header(SoundFile* file, uint64_t data_bytes, char* reason, size_t reason_bytes) {
  // Sized for the longer of the two headers; the 16-bit one fills only the first part.
  uint8_t header[wav_float_header_bytes];
  const bool floats = file->samples == SoundSamples::f32;
  const size_t bytes = floats ? wav_float_header_bytes : wav_header_bytes;
  if (floats) {
    wav_float_header_make(header, data_bytes, file->rate);
  } else {
    wav_header_make(header, data_bytes, file->rate);
  }
  if (std::fwrite(header, 1, bytes, file->output.stream) != bytes) {
    return sound_fail("cannot write: ", reason, reason_bytes);
  }
  return true;
}

// Appends `count` frames of `frame_bytes` bytes each, as held.
bool sound_put_frames(SoundFile* file, const void* frames, size_t frame_bytes, size_t count,
                      char* reason, size_t reason_bytes) {
  // Counted before the write, so after a failure the total may include frames that never reached
  // the file.
  file->frames_written += count;
  // The stream is buffered, so a full disk may show only at a later write or at the flush in
  // output_commit.
  if (std::fwrite(frames, frame_bytes, count, file->output.stream) != count) {
    return sound_fail("cannot write: ", reason, reason_bytes);
  }
  return true;
}

}  // namespace

bool sound_format_named(const char* name, SoundFormat* format) {
  for (const SoundFormatName& entry : sound_formats) {
    if (std::strcmp(entry.name, name) == 0) {
      *format = entry.format;
      return true;
    }
  }
  return false;
}

// The last dot decides, so "a.flac.wav" is WAV.
bool sound_format_of_path(const char* path, SoundFormat* format) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  // A dot before the last slash belongs to a folder: "songs.wav/take" has no extension.
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  for (const SoundFormatName& entry : sound_formats) {
    if (strcasecmp(dot, entry.extension) == 0) {
      *format = entry.format;
      return true;
    }
  }
  return false;
}

const char* sound_format_name(SoundFormat format) {
  for (const SoundFormatName& entry : sound_formats) {
    if (entry.format == format) return entry.name;
  }
  return "?";
}

bool sound_format_built(SoundFormat format) {
  return format != SoundFormat::flac || flac_file_built();
}

bool sound_file_open(SoundFile* file, SoundFormat format, SoundSamples samples, uint32_t rate,
                     const char* path, const InputIdentity* inputs, size_t input_count,
                     uint64_t frames, char* reason, size_t reason_bytes) {
  *file = SoundFile{};
  // Set before anything can fail or be written, since the header and the frame size are worked out
  // from these fields.
  file->format = format;
  file->samples = samples;
  file->rate = rate;
  // Both refusals come before output_open, so no temporary file has been created yet.
  if (!sound_format_built(format)) {
    std::snprintf(reason, reason_bytes,
                  "this build writes no FLAC (libFLAC was not found when it was built)");
    return false;
  }
  if (format == SoundFormat::flac && samples == SoundSamples::f32) {
    std::snprintf(reason, reason_bytes,
                  "FLAC holds integer samples only: float goes to WAV or raw");
    return false;
  }
  if (!output_open(&file->output, path, inputs, input_count, reason, reason_bytes)) return false;
  bool ok = true;
  file->frames_announced = frames;
  if (format == SoundFormat::wav) {
    // With the length known, 1000 frames of 16-bit samples announce 4000 bytes; a length of 0
    // announces the unknown size instead.
    ok = sound_put_wav_header(file,
                              frames > 0 ? frames * sound_bytes_per_frame(file) : wav_size_unknown,
                              reason, reason_bytes);
  } else if (format == SoundFormat::flac) {
    ok = flac_file_start(file, reason, reason_bytes);
  }
  // The output is already open here, so its temporary file has to be removed before the failure is
  // returned.
  if (!ok) sound_file_discard(file);
  return ok;
}

bool sound_file_write(SoundFile* file, const int16_t* frames, size_t count, char* reason,
                      size_t reason_bytes) {
  if (file->format == SoundFormat::flac) {
    // FLAC frames bypass sound_put_frames, which counts the others.
    file->frames_written += count;
    return flac_file_write(file, frames, count, reason, reason_bytes);
  }
  return sound_put_frames(file, frames, sound_frame_bytes, count, reason, reason_bytes);
}

bool sound_file_write_float(SoundFile* file, const float* frames, size_t count, char* reason,
                            size_t reason_bytes) {
  return sound_put_frames(file, frames, sound_float_frame_bytes, count, reason, reason_bytes);
}

// The header is rewritten only when it could be wrong: 1000 frames announced and 1000 written
// leave it alone, while 900 written, or no length announced, send it back to the start. fseek
// writes out the buffered frames before it moves.
bool sound_file_finish(SoundFile* file, char* reason, size_t reason_bytes) {
  bool ok = true;
  if (file->format == SoundFormat::flac) {
    ok = flac_file_finish(file, reason, reason_bytes);
  } else if (file->format == SoundFormat::wav && output_seekable(&file->output) &&
             !(file->frames_announced > 0 && file->frames_written == file->frames_announced)) {
    // The length found at the end; a pipe keeps the open-ended sizes.
    ok = std::fseek(file->output.stream, 0, SEEK_SET) == 0
             ? sound_put_wav_header(file, file->frames_written * sound_bytes_per_frame(file),
                                    reason, reason_bytes)
             : sound_fail("cannot write: ", reason, reason_bytes);
  }
  // output_commit cleans up after its own failures; an earlier one has to be cleaned up here.
  if (!ok) {
    sound_file_discard(file);
    return false;
  }
  // The rename comes last, so the target's name never leads to a file whose header is still
  // unfinished.
  return output_commit(&file->output, reason, reason_bytes);
}

void sound_file_discard(SoundFile* file) {
  // The encoder goes first, while the output's stream is still open; output_discard then closes
  // it.
  if (file->flac != nullptr) flac_file_drop(file);
  output_discard(&file->output);
}
