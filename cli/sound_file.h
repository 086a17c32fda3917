// The sound files the programs write: WAV (the canonical 44-byte header; format 3 with its
// 58-byte header for float samples), FLAC (16-bit, through libFLAC where the build found it)
// and raw stereo frames (16-bit or float), each through the safe output writer (output.h),
// so that an unfinished file never takes an old one's place.
// No process-wide state beyond the writer's; the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/output.h"

enum class SoundFormat : uint8_t { wav, flac, raw };
// The samples a file holds: signed 16-bit, or 32-bit float (WAV and raw only).
enum class SoundSamples : uint8_t { s16, f32 };

// The format named "wav", "flac" or "raw"; false for any other name.
[[nodiscard]] bool sound_format_named(const char* name, SoundFormat* format);
// The format a file name asks for by its extension (.wav, .flac, .raw, in any case); false
// for a name with none of them.
[[nodiscard]] bool sound_format_of_path(const char* path, SoundFormat* format);
const char* sound_format_name(SoundFormat format);  // "wav", "flac", "raw"
// Whether this build writes the format (FLAC needs libFLAC at build time).
bool sound_format_built(SoundFormat format);

// The frame format of every file: 16-bit stereo, as the engine renders, at the rate the
// file is opened with (a WAV's and a FLAC's header say it; raw frames carry none).
constexpr int sound_frame_values = 2;  // left, right

struct SoundFile {
  SoundFormat format = SoundFormat::raw;
  SoundSamples samples = SoundSamples::s16;
  uint32_t rate = 0;  // frames per second
  OutputFile output;
  uint64_t frames_written = 0;
  uint64_t frames_announced = 0;  // the length written in a WAV header up front; 0 unknown
  void* flac = nullptr;           // the FLAC encoder, while open
};

// Opens the output (see output_open) for frames at `rate` Hz and writes what comes before
// them.  `frames` is the length when known in advance, else 0.  True, or false with the
// reason (also for float samples in FLAC, which holds integers only).
[[nodiscard]] bool sound_file_open(SoundFile* file, SoundFormat format, SoundSamples samples,
                                   uint32_t rate, const char* path, const InputIdentity* inputs,
                                   size_t input_count, uint64_t frames, char* reason,
                                   size_t reason_bytes);
// Appends `count` frames (2 * count values, left then right) of the file's samples: 16-bit
// to a file opened for them, float to one opened for float.
[[nodiscard]] bool sound_file_write(SoundFile* file, const int16_t* frames, size_t count,
                                    char* reason, size_t reason_bytes);
[[nodiscard]] bool sound_file_write_float(SoundFile* file, const float* frames, size_t count,
                                          char* reason, size_t reason_bytes);
// Completes the file (a WAV's sizes, FLAC's stream information) and puts it in place.
[[nodiscard]] bool sound_file_finish(SoundFile* file, char* reason, size_t reason_bytes);
// Gives the file up: the old one stays as it was.
void sound_file_discard(SoundFile* file);

// The FLAC encoder behind the SoundFile (flac_file.cpp with libFLAC, flac_none.cpp
// without): start on the open output, add frames, finish, or drop it.
[[nodiscard]] bool flac_file_start(SoundFile* file, char* reason, size_t reason_bytes);
[[nodiscard]] bool flac_file_write(SoundFile* file, const int16_t* frames, size_t count,
                                   char* reason, size_t reason_bytes);
[[nodiscard]] bool flac_file_finish(SoundFile* file, char* reason, size_t reason_bytes);
void flac_file_drop(SoundFile* file);
bool flac_file_built();
