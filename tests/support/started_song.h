// A test fixture for the clock and renderer tests: songs built as records (test_song.h),
// started at 44100 Hz on the fixture's own engine as playback would start them, and freed
// after the test.
#pragma once

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/test_engine.h"
#include "support/test_song.h"

class StartedSongTest : public ::testing::Test {
 protected:
  void TearDown() override { test_song_free(song_); }

  // Makes the song and starts it on the engine (play state from its defaults, channels
  // bound); the engine, whose clock is the song's play state.
  Engine* start(const TestSongShape& shape) {
    song_ = test_song_make(shape);
    EXPECT_EQ(song_start(engine_, song_), 1);
    return engine_;
  }

  EngineHandle engine_handle_ = test_engine_make(44100);
  Engine* engine_ = engine_handle_.get();
  Song* song_ = nullptr;
};
