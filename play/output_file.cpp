// The file outputs of sonovar-play: wav:FILE, flac:FILE and raw:FILE (- for standard
// output), holding the bytes sonovar-render writes, several modules one after another in
// one file, as fast as the disk takes them.  Each goes through the safe output writer: the
// file takes its place only when complete, so that an interrupted run, or one in which no
// module played, leaves the old file as it was.  Owns the one open file; one thread at a
// time (see output.h).
#include <cstdio>
#include <cstring>

#include "cli/sound_file.h"
#include "cli/text.h"
#include "play/output.h"

namespace {

SoundFile file_open_file;
const char* file_path = "";
bool file_is_open = false;

int file_fail(const char* reason_text, char* reason, size_t reason_bytes) {
  std::snprintf(reason, reason_bytes, "%s %s: %s", sound_format_name(file_open_file.format),
                cli_shown_output(file_path).c_str(), reason_text);
  return 0;
}

int file_open(SoundFormat format, const char* target, int32_t rate, char* reason,
              size_t reason_bytes) {
  if (target == nullptr || *target == '\0') {
    std::snprintf(reason, reason_bytes, "%s: name a file (%s:FILE, or %s:- for standard output)",
                  sound_format_name(format), sound_format_name(format), sound_format_name(format));
    return 0;
  }
  file_path = target;
  file_open_file.format = format;
  char why[SV_REASON_BYTES];
  // The inputs were compared with the target before (play_open_output): none is passed here.
  if (!sound_file_open(&file_open_file, format, SoundSamples::s16, static_cast<uint32_t>(rate),
                       target, nullptr, 0, 0, why, sizeof why)) {
    return file_fail(why, reason, reason_bytes);
  }
  file_is_open = true;
  return 1;
}

int file_open_wav(const char* target, const char*, int32_t rate, char* reason,
                  size_t reason_bytes) {
  return file_open(SoundFormat::wav, target, rate, reason, reason_bytes);
}

int file_open_flac(const char* target, const char*, int32_t rate, char* reason,
                   size_t reason_bytes) {
  return file_open(SoundFormat::flac, target, rate, reason, reason_bytes);
}

int file_open_raw(const char* target, const char*, int32_t rate, char* reason,
                  size_t reason_bytes) {
  return file_open(SoundFormat::raw, target, rate, reason, reason_bytes);
}

int file_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  char why[SV_REASON_BYTES];
  if (!sound_file_write(&file_open_file, frames, count, why, sizeof why)) {
    return file_fail(why, reason, reason_bytes);
  }
  return 1;
}

void file_drop() {}

// Nothing played into it: the old file stays; else the file is completed and put in place.
int file_close(char* reason, size_t reason_bytes) {
  if (!file_is_open) return 1;
  file_is_open = false;
  if (file_open_file.frames_written == 0) {
    sound_file_discard(&file_open_file);
    return 1;
  }
  char why[SV_REASON_BYTES];
  if (!sound_file_finish(&file_open_file, why, sizeof why))
    return file_fail(why, reason, reason_bytes);
  return 1;
}

void file_abandon() {
  if (!file_is_open) return;
  file_is_open = false;
  sound_file_discard(&file_open_file);
}

}  // namespace

extern const PlayOutput play_output_wav = {"wav",     false,      file_open_wav, file_write,
                                           file_drop, file_close, file_abandon};
extern const PlayOutput play_output_flac = {"flac",    false,      file_open_flac, file_write,
                                            file_drop, file_close, file_abandon};
extern const PlayOutput play_output_raw = {"raw",     false,      file_open_raw, file_write,
                                           file_drop, file_close, file_abandon};
