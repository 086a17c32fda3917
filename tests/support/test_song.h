// Songs built directly as records, for the clock and renderer tests that need exact
// pattern lengths and order tables without going through a module file.
#pragma once

#include <cstdint>
#include <vector>

struct Song;

struct TestSongShape {
  int16_t channels = 4;
  std::vector<int32_t> pattern_rows = {64};  // rows of pattern 0, 1, ...
  std::vector<uint8_t> orders = {0};         // the order table; song_length is its size
  int16_t restart_position = 0;
  int16_t default_speed = 6;
  int16_t default_bpm = 125;
};

// A zero-filled song as the loader would leave it: empty cells, no instruments.
Song* test_song_make(const TestSongShape& shape);

// Releases a song made by test_song_make.
void test_song_free(Song* song);
