// Loading fixtures for tests.
#include "support/songs.h"

#include <algorithm>

SongHandle test_load(const std::vector<uint8_t>& image, SongLoad mode) {
  // A fresh allocation of exactly the image's size: nothing lies after its last byte.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() > 0 ? image.size() : 1]);
  std::copy(image.begin(), image.end(), copy.get());
  return SongHandle(song_load_as(copy.get(), image.size(), mode));
}
