// Hand-built songs for the compact rules' unit tests: one pattern, instruments and samples
// made in code, played on the fixture's own engine with its channels bound to voices as the
// rules' start leaves them.  Test thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "compact/channel.h"
#include "music/song.h"
#include "support/test_engine.h"

struct ReplayFixture {
  Song song{};
  EngineHandle engine_handle = test_engine_make();
  Engine* engine = engine_handle.get();  // plays `song` by the compact rules
  Channel* channels = nullptr;           // the compact rules' channels in the engine
  std::vector<Pattern> patterns;
  std::vector<std::vector<NoteCell>> cells;
  std::vector<Instrument> instruments;  // room reserved once: song.instruments stays valid
  std::deque<Sample> samples;           // stable addresses for the instruments' slots
  std::vector<std::unique_ptr<int16_t[]>> buffers;
};

constexpr int replay_fixture_max_instruments = 16;

// A song of `num_channels` channels and one pattern of `rows` rows (0 allowed), linear
// frequencies or not, on the engine by the compact rules: speed 6 and 125 BPM, global
// volume 64, positioned at order 0, row 0, tick 0.  The engine at 44100 Hz, its voice pool
// reset, channel c cleared and on voice c.
void replay_fixture_init(ReplayFixture* fixture, int num_channels, int rows, bool linear);

// Appends an instrument whose 16 slots hold empty_sample and whose keymap selects slot 0.
Instrument* replay_fixture_add_instrument(ReplayFixture* fixture);

// Appends a sample of `length` values (value i is values[i], or 0 past the list) to the
// instrument's next slot: no loop, default volume 64, pan 128.  Its data points one value
// into a zero-filled allocation holding one zero value in front, the values, then 8 more.
Sample* replay_fixture_add_sample(ReplayFixture* fixture, Instrument* instrument, uint32_t length,
                                  const std::vector<int16_t>& values = {});

// The cell of `row` and `channel` in the pattern.
NoteCell* replay_cell(ReplayFixture* fixture, int row, int channel);

// Runs one row as the clock would: tick 0 through seq_process_row, then ticks 1..speed-1
// through seq_process_effects (the clock's tick set for each).  `after_tick`, when given, is
// called after every tick with the tick's number.
void replay_run_row(ReplayFixture* fixture, int row,
                    const std::function<void(int)>& after_tick = {});
