// A build without libFLAC: FLAC files are refused in one line (sound_file_open says it
// before anything is opened), and these are never reached.  No state.
#include "cli/sound_file.h"

bool flac_file_built() {
  return false;
}

bool flac_file_start(SoundFile*, char*, size_t) {
  return false;
}

bool flac_file_write(SoundFile*, const int16_t*, size_t, char*, size_t) {
  return false;
}

bool flac_file_finish(SoundFile*, char*, size_t) {
  return false;
}

void flac_file_drop(SoundFile* file) {
  file->flac = nullptr;
}
