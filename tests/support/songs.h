// Loading fixtures for tests: a song handle that frees itself, and the image loaded
// from an exact-size copy so that a one-byte over-read shows under the sanitizers, with the
// loader's reason kept for the test's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "music/song.h"

struct SongFree {
  void operator()(Song* song) const { song_free(song); }
};
using SongHandle = std::unique_ptr<Song, SongFree>;

// song_load_as (by default the player's reading, song_load) on a heap copy of exactly
// image.size() bytes; null when refused.
SongHandle test_load(const std::vector<uint8_t>& image, SongLoad mode = SongLoad::player);

// The same through the format table (music/format.h): the detection hands the image to its
// format's loader (MOD, XM, ...).
SongHandle test_load_module(const std::vector<uint8_t>& image, SongLoad mode = SongLoad::player);

// The reason the last test_load or test_load_module on this thread gave: "" after a load, one line
// after a refusal.
const char* test_load_reason();
