// Loading fixtures for tests.  The last reason is kept per thread.
#include "support/songs.h"

#include <algorithm>

#include "music/format.h"

namespace {
thread_local char last_reason[song_reason_bytes];
}  // namespace

SongHandle test_load(const std::vector<uint8_t>& image, SongLoad mode) {
  // A fresh allocation of exactly the image's size: nothing lies after its last byte.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() > 0 ? image.size() : 1]);
  std::copy(image.begin(), image.end(), copy.get());
  return SongHandle(song_load_as(copy.get(), image.size(), mode, last_reason, sizeof last_reason));
}

SongHandle test_load_module(const std::vector<uint8_t>& image, SongLoad mode) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() > 0 ? image.size() : 1]);
  std::copy(image.begin(), image.end(), copy.get());
  return SongHandle(module_load(copy.get(), image.size(), mode, last_reason, sizeof last_reason));
}

const char* test_load_reason() {
  return last_reason;
}
