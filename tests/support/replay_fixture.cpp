// Hand-built songs for the compact rules' unit tests, on the fixture's engine; test
// thread only.
#include "support/replay_fixture.h"

#include <cstring>

#include "compact/channel.h"
#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "mixer/voice.h"

namespace {
constexpr int32_t fixture_rate = 44100;
constexpr int32_t fixture_speed = 6;
constexpr int32_t fixture_bpm = 125;
constexpr int32_t fixture_global_volume = 64;
constexpr uint8_t fixture_volume = 64;
constexpr uint32_t fixture_pan = 128;
constexpr uint32_t guard_values = 8;  // values of room after the sample's last one
}  // namespace

// Can be called again on the same fixture, but instrument, sample and cell pointers handed out
// before are then no longer valid.
void replay_fixture_init(ReplayFixture* fixture, int num_channels, int rows, bool linear) {
  Engine* engine = fixture->engine;
  engine_set_rate(engine, fixture_rate);
  fixture->instruments.clear();
  // The capacity is taken up front so that later appends never move the elements: song.instruments
  // and the pointers returned to tests point into this vector.
  fixture->instruments.reserve(replay_fixture_max_instruments);
  fixture->samples.clear();
  fixture->buffers.clear();
  // Cells lie row after row, num_channels to a row, which is the layout replay_cell indexes.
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
  song.format = xm_format_name;

  // The engine keeps the address of the fixture's own song, so the fixture must stay where it is
  // while the engine plays.
  engine->song = &song;
  engine->rules = &replay_rules_compact;
  engine->voices_mixed = replay_rules_compact.voices_mixed;
  engine->clock = SongClock{};
  engine->clock.global_volume = fixture_global_volume;
  engine->clock.speed = fixture_speed;
  engine->clock.bpm = fixture_bpm;
  engine->clock.next_row = -1;
  engine->clock.next_order = -1;

  fixture->channels = compact_state(engine)->channels;
  // Clearing wipes the voice pointers too, so the binding below has to come after it.
  std::memset(fixture->channels, 0, sizeof(Channel) * channel_count);
  for (int c = 0; c < channel_count; ++c) fixture->channels[c].voice = &engine->voice_pool[c];
}

Instrument* replay_fixture_add_instrument(ReplayFixture* fixture) {
  // A seventeenth instrument gets null, since growing past the reserved room would move the
  // others.
  if (fixture->instruments.size() >= replay_fixture_max_instruments) return nullptr;
  Instrument& instrument = fixture->instruments.emplace_back();
  instrument = Instrument{};
  for (const Sample*& slot : instrument.samples) slot = &empty_sample;
  fixture->song.instruments = fixture->instruments.data();
  fixture->song.num_instruments = static_cast<int16_t>(fixture->instruments.size());
  return &instrument;
}

Sample* replay_fixture_add_sample(ReplayFixture* fixture, Instrument* instrument, uint32_t length,
                                  const std::vector<int16_t>& values) {
  Sample& sample = fixture->samples.emplace_back();
  sample = Sample{};
  if (length != 0) {
    // One zero in front, the values, then the guard room; all zero-filled.
    auto buffer = std::make_unique<int16_t[]>(1 + length + guard_values);
    // Values past length are ignored and missing ones stay 0: length 4 with {5, 6} allocates 13
    // values, and data[0] to data[3] read 5, 6, 0, 0.
    for (uint32_t i = 0; i < length && i < values.size(); ++i) buffer[1 + i] = values[i];
    sample.data = buffer.get() + 1;
    fixture->buffers.push_back(std::move(buffer));
  }
  sample.length = length;
  sample.loop_start = 0;
  // Without a loop the range still spans the whole sample, as loop_start + loop_length serves as
  // its end point.
  sample.loop_length = length;
  sample.default_volume = fixture_volume;
  sample.default_pan = fixture_pan;
  sample.bits = 16;
  sample.loop_mode = LOOP_NONE;
  // With all slots taken, the sample is still made and returned, but the instrument does not refer
  // to it.
  if (instrument->num_samples < instrument_max_samples) {
    instrument->samples[instrument->num_samples++] = &sample;
  }
  return &sample;
}

NoteCell* replay_cell(ReplayFixture* fixture, int row, int channel) {
  // With 4 channels, row 2 and channel 1 give cell 9; neither index is checked against the
  // pattern.
  return &fixture->cells[0][static_cast<size_t>(row) * fixture->song.num_channels + channel];
}

void replay_run_row(ReplayFixture* fixture, int row, const std::function<void(int)>& after_tick) {
  Engine* engine = fixture->engine;
  SongClock& clock = engine->clock;
  clock.row = row;
  clock.tick = 0;
  seq_process_row(engine);
  if (after_tick) after_tick(0);
  // The speed is read again on each pass, so a change made during the row alters how many ticks it
  // still runs; at speed 1 no effect tick follows.
  for (int tick = 1; tick < clock.speed; ++tick) {
    clock.tick = tick;
    seq_process_effects(engine);
    if (after_tick) after_tick(tick);
  }
  clock.tick = 0;
}
