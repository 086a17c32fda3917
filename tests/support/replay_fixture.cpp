// Hand-built songs for the replay engine's unit tests.  Resets the process-wide rate
// values, voice pool and channels; test thread only.
#include "support/replay_fixture.h"

#include <cstring>

#include "mixer/voice.h"
#include "music/channel.h"
#include "music/sequencer.h"
#include "sound/rates.h"

namespace {
// Builds a small song in memory and drives the sequencer over it one row at a time, with no module
// file involved. Init comes first: it empties the containers, points the song into them and binds
// each channel to a voice; instruments, samples and cells are filled in afterwards, and then rows
// are run. The song and its instruments hold raw pointers into the fixture's containers, so the
// fixture must outlive their use.
constexpr int32_t fixture_rate = 44100;
constexpr int32_t fixture_speed = 6;
constexpr int32_t fixture_bpm = 125;
constexpr int32_t fixture_global_volume = 64;
constexpr uint8_t fixture_volume = 64;
constexpr uint32_t fixture_pan = 128;
constexpr uint32_t guard_values = 8;  // values of room after the sample's last one
}  // namespace

void replay_fixture_init(ReplayFixture* fixture, int num_channels, int rows, bool linear) {
  sound_set_rate(fixture_rate);
  fixture->instruments.clear();
  // Without this room a later emplace_back could reallocate and leave earlier Instrument pointers
  // dangling; the size limit in replay_fixture_add_instrument keeps growth within it.
  fixture->instruments.reserve(replay_fixture_max_instruments);
  fixture->samples.clear();
  fixture->buffers.clear();
  fixture->cells.assign(1, std::vector<NoteCell>(static_cast<size_t>(rows) * num_channels));
  fixture->patterns.assign(1, Pattern{rows, fixture->cells[0].data()});

  Song& song = fixture->song;
  song = Song{};
  song.patterns = fixture->patterns.data();
  song.instruments = fixture->instruments.data();
  song.song_length = 1;
  song.num_channels = static_cast<int16_t>(num_channels);
  song.patterns_referenced = 1;
  song.pattern_slots = 1;
  song.flags = linear ? SONG_LINEAR_FREQUENCIES : 0;
  song.default_speed = fixture_speed;
  song.default_bpm = fixture_bpm;
  song.default_global_volume = fixture_global_volume;
  song.global_volume = fixture_global_volume;
  song.speed = fixture_speed;
  song.bpm = fixture_bpm;
  song.next_row = -1;
  song.next_order = -1;

  std::memset(channels, 0, sizeof(channels));
  // Has to follow the memset, which would wipe the voice pointers.
  for (int c = 0; c < channel_count; ++c) channels[c].voice = &voice_pool[c];
}

Instrument* replay_fixture_add_instrument(ReplayFixture* fixture) {
  if (fixture->instruments.size() >= replay_fixture_max_instruments) return nullptr;
  Instrument& instrument = fixture->instruments.emplace_back();
  instrument = Instrument{};
  // Unfilled slots share one placeholder instead of null, the same rule song_check_playable
  // demands of loaded songs.
  for (Sample*& slot : instrument.samples) slot = &empty_sample;
  fixture->song.instruments = fixture->instruments.data();
  fixture->song.num_instruments = static_cast<int16_t>(fixture->instruments.size());
  return &instrument;
}

Sample* replay_fixture_add_sample(ReplayFixture* fixture, Instrument* instrument, uint32_t length,
                                  const std::vector<int16_t>& values) {
  Sample& sample = fixture->samples.emplace_back();
  sample = Sample{};
  // A length of 0 allocates nothing and leaves data null.
  if (length != 0) {
    // One zero in front, the values, then the guard room; all zero-filled.
    auto buffer = std::make_unique<int16_t[]>(1 + length + guard_values);
    for (uint32_t i = 0; i < length && i < values.size(); ++i) buffer[1 + i] = values[i];
    // For length 3 the buffer has 12 values: index 0 is the leading zero, 1 to 3 the sample, 4 to
    // 11 the guard room.
    sample.data = buffer.get() + 1;
    fixture->buffers.push_back(std::move(buffer));
  }
  sample.length = length;
  sample.loop_start = 0;
  sample.loop_length = length;
  sample.default_volume = fixture_volume;
  sample.default_pan = fixture_pan;
  sample.bits = 16;
  sample.loop_mode = LOOP_NONE;
  // When all slots are taken the sample is still created and returned, but the instrument does not
  // refer to it.
  if (instrument->num_samples < instrument_max_samples) {
    instrument->samples[instrument->num_samples++] = &sample;
  }
  return &sample;
}

NoteCell* replay_cell(ReplayFixture* fixture, int row, int channel) {
  // Cells lie row by row: with 4 channels, row 2 channel 1 is index 9. Neither index is
  // range-checked.
  return &fixture->cells[0][static_cast<size_t>(row) * fixture->song.num_channels + channel];
}

void replay_run_row(ReplayFixture* fixture, int row, const std::function<void(int)>& after_tick) {
  Song& song = fixture->song;
  song.row = row;
  song.tick = 0;
  seq_process_row(&song);
  if (after_tick) after_tick(0);
  // The speed is read again on each pass, so a change made during the row alters its own length;
  // speed 6 gives ticks 1 to 5 here.
  for (int tick = 1; tick < song.speed; ++tick) {
    song.tick = tick;
    seq_process_effects(&song);
    if (after_tick) after_tick(tick);
  }
  song.tick = 0;
}
