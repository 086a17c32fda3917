// A test fixture for the clock and renderer tests: songs built as records (test_song.h),
// started at 44100 Hz as playback would start them, and freed after the test.
#pragma once

#include <gtest/gtest.h>

#include "sound/playback.h"
#include "sound/rates.h"
#include "support/test_song.h"

class StartedSongTest : public ::testing::Test {
 protected:
  void SetUp() override { sound_set_rate(44100); }
  void TearDown() override { test_song_free(song_); }

  // Makes the song and starts it (play state from its defaults, channels bound).
  Song* start(const TestSongShape& shape) {
    song_ = test_song_make(shape);
    EXPECT_EQ(song_start(song_), 1);
    return song_;
  }

  Song* song_ = nullptr;
};
