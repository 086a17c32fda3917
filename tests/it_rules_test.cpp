// The it rules: the tick length, the walk through orders and rows (breaks past the last
// order, the end, pattern loops), notes and lone instrument numbers, new note actions and
// the voice bound, retrigger counts, envelope pauses, muted channels and repeatable random
// swings: each behaviour pinned on a small fixture written with the IT writer, most of them
// the way the peer comparison found libopenmpt's Impulse Tracker reading to play them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bench/dense_it.h"
#include "engine/control.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "it/it_state.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/it_effects.h"
#include "music/song.h"
#include "tools/it_writer.h"

namespace {

struct Played {
  Song* song = nullptr;
  Engine* engine = nullptr;
  ~Played() {
    engine_free(engine);
    song_free(song);
  }
};

// The module loaded and started by the it rules at 44100 Hz.
std::unique_ptr<Played> play(const ItModule& module) {
  auto played = std::make_unique<Played>();
  const std::vector<uint8_t> image = it_write(&module);
  char reason[song_reason_bytes];
  played->song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  EXPECT_NE(played->song, nullptr) << reason;
  played->engine = engine_create();
  if (played->song != nullptr) {
    EXPECT_TRUE(song_start_rules(played->engine, played->song, replay_rules_named("it")));
  }
  return played;
}

ItSampleText sine(int values = 100) {
  ItSampleText s;
  s.sixteen_bit = true;
  for (int i = 0; i < values; ++i)
    s.values.push_back(
        static_cast<int16_t>(std::lround(16000 * std::sin(6.283185307 * i / values))));
  s.loop = true;
  s.loop_end = static_cast<uint32_t>(values);
  s.c5_speed = 44100;
  return s;
}

ItModule one_channel(int rows = 16) {
  ItModule module;
  module.orders = {0};
  module.patterns.push_back(it_pattern_make(static_cast<uint16_t>(rows)));
  module.samples.push_back(sine());
  return module;
}

ItCell& at(ItModule* module, int row, int channel = 0, int pattern = 0) {
  return it_cell(&module->patterns[static_cast<size_t>(pattern)], row, channel);
}

const ItState* state_of(const Played& played) {
  return static_cast<const ItState*>(played.engine->rules_state);
}

// The (order, row) of each row start over `ticks` ticks.
std::vector<std::pair<int, int>> rows_played(Played* played, int ticks) {
  std::vector<std::pair<int, int>> rows;
  const ReplayRules* rules = played->engine->rules;
  for (int t = 0; t < ticks; ++t) {
    rules->tick(played->engine);
    const std::pair<int, int> now{played->engine->clock.order, played->engine->clock.row};
    if (rules->end_count(played->engine) != 0) break;
    if (rows.empty() || rows.back() != now) rows.push_back(now);
  }
  return rows;
}

TEST(ItClock, ATickIsTheRatesTwoAndAHalfSecondsOverTheTempoWithoutAFractionCarried) {
  struct Case {
    int tempo;
    int32_t frames;
  };
  const Case cases[] = {{125, 882}, {170, 648}, {31, 3556}, {255, 432}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    ItModule module = one_channel();
    module.tempo = static_cast<uint8_t>(c.tempo);
    auto played = play(module);
    for (int t = 0; t < 5; ++t) {
      played->engine->rules->tick(played->engine);
      EXPECT_EQ(played->engine->clock.frames_per_tick, c.frames);
    }
  }
}

TEST(ItClock, OrdersSkipMarkersWrapWithTheBreakRowAndEndAtARowPlayedBefore) {
  ItModule module = one_channel(4);
  module.speed = 1;
  module.patterns.push_back(it_pattern_make(4));
  module.orders = {254, 1, 0};  // starts at order 1; the writer ends the list with 255
  at(&module, 1, 0, 1) = ItCell{-1, 0, -1, it_fx_break, 2};  // to row 2 of order 2
  at(&module, 3, 0, 0) = ItCell{-1, 0, -1, it_fx_break, 1};  // past the last order: order 1, row 1
  auto played = play(module);
  // Back at (1, 1), played before: the song ends there.
  const std::vector<std::pair<int, int>> expected = {{1, 0}, {1, 1}, {2, 2}, {2, 3}};
  EXPECT_EQ(rows_played(played.get(), 40), expected);
  EXPECT_EQ(played->engine->rules->end_count(played->engine), 1u);
  EXPECT_EQ(played->engine->clock.order, 1);
  EXPECT_EQ(played->engine->clock.row, 1);
}

TEST(ItClock, AFinishedPatternLoopStartsAfterItsEndNextTime) {
  // SB0 on row 0, SB1 on row 1: 0 1 0 1, then the loop's start is row 2, and the next SB1
  // (on row 3) loops back there once: 2 3 2 3.
  ItModule module = one_channel(5);
  module.speed = 1;
  at(&module, 0) = ItCell{-1, 0, -1, it_fx_special, 0xB0};
  at(&module, 1) = ItCell{-1, 0, -1, it_fx_special, 0xB1};
  at(&module, 3) = ItCell{-1, 0, -1, it_fx_special, 0xB1};
  auto played = play(module);
  std::vector<int> rows;
  for (const auto& p : rows_played(played.get(), 40)) rows.push_back(p.second);
  const std::vector<int> expected = {0, 1, 0, 1, 2, 3, 2, 3, 4};
  EXPECT_EQ(rows, expected);
}

// The channel's note volume and whether a voice sounds, row by row (speed 1).
struct Heard {
  bool sounds;
  int32_t volume;
};
std::vector<Heard> heard_by_row(const ItModule& module, int rows) {
  auto played = play(module);
  std::vector<Heard> result;
  for (int r = 0; r < rows; ++r) {
    played->engine->rules->tick(played->engine);
    const ItState* state = state_of(*played);
    const ItChannel& channel = state->channels[0];
    const bool sounds = channel.voice != it_no_voice &&
                        it_voice_sounds(played->engine, &state->voices[channel.voice]);
    result.push_back({sounds, sounds ? state->voices[channel.voice].volume : -1});
  }
  return result;
}

TEST(ItNotes, LoneInstrumentNumbersAsLibopenmptPlaysThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, ItCell>> cells;
    bool c0_unmapped;
    std::vector<bool> sounds;  // rows 0..3
    int32_t volume_at_3;       // 0..256, -1 silent
  };
  const ItCell lone{-1, 1, -1, 0, 0};
  const ItCell bare{60, 0, -1, 0, 0};
  const Case cases[] = {
      // A note without an instrument plays nothing until a lone instrument number starts it.
      {"bare note, then the number",
       {{0, bare}, {2, lone}},
       false,
       {false, false, true, true},
       128},
      // A lone number whose key plays no sample gives the next note its sample's volume.
      {"number with no sample at its key, then a bare note",
       {{0, lone}, {2, bare}},
       true,
       {false, false, true, true},
       128},
      // A cut note is not restarted by a lone number.
      {"cut, then the number",
       {{0, ItCell{60, 1, 10, 0, 0}}, {1, ItCell{it_file_note_cut, 0, -1, 0, 0}}, {2, lone}},
       false,
       {true, false, false, false},
       -1},
      // A lone number resets a sounding note's volume to its sample's.
      {"note at volume 10, then the number",
       {{0, ItCell{60, 1, 10, 0, 0}}, {2, lone}},
       false,
       {true, true, true, true},
       128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItModule module = one_channel(8);
    module.speed = 1;
    module.samples[0].volume = 32;
    ItInstrumentText instrument;
    it_keyboard_fill(&instrument, 1);
    if (c.c0_unmapped) instrument.keyboard[0] = {0, 0};
    module.instruments.push_back(instrument);
    for (const auto& [row, cell] : c.cells) at(&module, row) = cell;
    const std::vector<Heard> heard = heard_by_row(module, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(heard[r].sounds, c.sounds[r]) << "row " << r;
    EXPECT_EQ(heard[3].volume, c.volume_at_3);
  }
}

TEST(ItNotes, ANewNoteActionLeavesTheOldNoteItsOwnVolume) {
  ItModule module = one_channel(8);
  module.speed = 1;
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.nna = it_nna_continue;
  module.instruments.push_back(instrument);
  at(&module, 0) = ItCell{60, 1, 40, 0, 0};
  at(&module, 2) = ItCell{64, 1, -1, 0, 0};  // the sample's volume (64) for the new note
  auto played = play(module);
  for (int t = 0; t < 4; ++t) played->engine->rules->tick(played->engine);
  const ItState* state = state_of(*played);
  int background = 0;
  for (const ItVoice& v : state->voices) {
    if (!v.active || v.foreground) continue;
    ++background;
    EXPECT_EQ(v.volume, 40 * it_volume_scale);
  }
  EXPECT_EQ(background, 1);
  EXPECT_EQ(state->voices[state->channels[0].voice].volume, 64 * it_volume_scale);
}

TEST(ItNotes, VoicesStayWithinThePoolAndAFullPoolGivesUpItsQuietestBackgroundVoice) {
  // 64 channels, each a new note on every tick whose old note continues: far more notes
  // than voices.  The pool holds 256; the foreground ones are never taken.
  ItModule module;
  module.orders = {0};
  module.speed = 1;
  ItPattern pattern = it_pattern_make(64);
  for (int row = 0; row < 64; ++row) {
    for (int c = 0; c < 64; ++c)
      pattern.cells[static_cast<size_t>(row) * 64 + c] =
          ItCell{60, 1, static_cast<int16_t>(1 + (row + c) % 64), 0, 0};
  }
  module.patterns.push_back(pattern);
  module.samples.push_back(sine());
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.nna = it_nna_continue;
  module.instruments.push_back(instrument);
  auto played = play(module);
  for (int t = 0; t < 10; ++t) played->engine->rules->tick(played->engine);
  const ItState* state = state_of(*played);
  int active = 0;
  int foreground = 0;
  for (const ItVoice& v : state->voices) {
    active += v.active;
    foreground += v.active && v.foreground;
  }
  EXPECT_EQ(active, it_voice_count);
  EXPECT_EQ(foreground, 64);
  EXPECT_EQ(played->engine->voices_mixed, it_voice_count);
  for (int c = 0; c < 64; ++c) EXPECT_NE(state->channels[c].voice, it_no_voice);
}

TEST(ItEffects, RetriggerCountsThroughRowStartsAndANewNoteStartsItAfresh) {
  // Q03: the note on row 0, then every third tick (speed 2: ticks 3, 6 and 9 are row 1's
  // second tick, row 3's first and row 4's second); the note on row 5 starts the count again.
  ItModule module = one_channel(8);
  module.speed = 2;
  for (int row = 0; row < 8; ++row) at(&module, row) = ItCell{-1, 0, -1, it_fx_retrigger, 0x03};
  at(&module, 0).note = 60;
  at(&module, 0).instrument = 1;
  at(&module, 5).note = 60;
  at(&module, 5).instrument = 1;
  auto played = play(module);
  // The ticks after which the channel's sound starts from the sample's beginning (the mixer
  // moves it on between ticks): the two notes and the retriggers.
  std::vector<int> restarts;
  for (int t = 0; t < 16; ++t) {
    played->engine->rules->tick(played->engine);
    const ItState* state = state_of(*played);
    Voice* voice = &played->engine->voice_pool[state->channels[0].voice];
    if (voice->position == 0 && voice->ramp_level0 == 0) restarts.push_back(t);
    const MixSetup setup = engine_mix_setup(played->engine);
    float mix[2 * 100] = {};
    mixer_mix_voice(&setup, 100, mix, mix + 200, voice);
  }
  const std::vector<int> expected = {0, 3, 6, 9, 10, 13};
  EXPECT_EQ(restarts, expected);
}

TEST(ItEffects, S77HoldsTheVolumeEnvelopeWhereItStandsAndS78GoesOn) {
  ItModule module = one_channel(8);
  module.speed = 1;
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.volume.flags = IT_ENV_ON;
  instrument.volume.nodes = {{64, 0}, {0, 8}};
  module.instruments.push_back(instrument);
  at(&module, 0) = ItCell{60, 1, -1, 0, 0};
  at(&module, 3) = ItCell{-1, 0, -1, it_fx_special, 0x77};
  at(&module, 6) = ItCell{-1, 0, -1, it_fx_special, 0x78};
  auto played = play(module);
  std::vector<int32_t> values;
  for (int t = 0; t < 8; ++t) {
    played->engine->rules->tick(played->engine);
    const ItState* state = state_of(*played);
    values.push_back(state->voices[state->channels[0].voice].volume_envelope.value >>
                     it_envelope_shift);
  }
  const std::vector<int32_t> expected = {64, 56, 48, 48, 48, 48, 40, 32};
  EXPECT_EQ(values, expected);
}

TEST(ItChannels, ADisabledChannelSilencesEveryVoiceItStartedAndItsEffectsStillRun) {
  ItModule module = one_channel(8);
  module.speed = 1;
  module.channel_pan[0] = 32 | 0x80;
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.nna = it_nna_continue;
  module.instruments.push_back(instrument);
  at(&module, 0) = ItCell{60, 1, -1, 0, 0};
  at(&module, 1) = ItCell{64, 1, -1, it_fx_speed, 3};
  auto played = play(module);
  for (int t = 0; t < 3; ++t) played->engine->rules->tick(played->engine);
  EXPECT_EQ(played->engine->clock.speed, 3);  // the disabled channel's Axx played
  int voices = 0;
  for (int i = 0; i < it_voice_count; ++i) {
    const Voice& v = played->engine->voice_pool[i];
    if (v.sample == nullptr) continue;
    ++voices;
    EXPECT_EQ(v.volume0, 0);
    EXPECT_EQ(v.volume1, 0);
  }
  EXPECT_EQ(voices, 2);
}

// The listener's mute and solo reach the notes a channel's new note actions left behind,
// not only its own: each sound carries the channel that started it.
TEST(ItChannels, TheListenersMuteSilencesTheNotesAChannelLeftBehind) {
  ItModule module = one_channel(8);
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.nna = it_nna_continue;
  module.instruments.push_back(instrument);
  at(&module, 0, 0) = ItCell{60, 1, -1, 0, 0};
  at(&module, 2, 0) = ItCell{67, 1, -1, 0, 0};  // the first note continues behind it
  at(&module, 4, 1) = ItCell{72, 1, -1, 0, 0};
  const auto peak = [](Played* played, int blocks) {
    int peak_value = 0;
    for (int b = 0; b < blocks; ++b) {
      render_block(played->engine);
      for (int i = 0; i < engine_block_frames * 2; ++i)
        peak_value = std::max(peak_value, std::abs(int{played->engine->output_buffer[i]}));
    }
    return peak_value;
  };
  auto heard = play(module);
  EXPECT_GT(peak(heard.get(), 12), 1000);
  auto muted = play(module);
  ASSERT_TRUE(control_set_mute(muted->engine, 0, true));
  ASSERT_TRUE(control_set_mute(muted->engine, 1, true));
  EXPECT_EQ(peak(muted.get(), 12), 0);
  // Channel 1 alone: the two notes of channel 0 are silent from the first frame on, channel
  // 1's sounds from row 4 (about 0.4 s in, block 9).
  auto solo = play(module);
  ASSERT_TRUE(control_set_solo(solo->engine, 1, true));
  EXPECT_EQ(peak(solo.get(), 8), 0);
  EXPECT_GT(peak(solo.get(), 4), 1000);
}

// The dense benchmark's IT module keeps the load it is measured for: at least 96 voices
// sounding at once on its 32 channels (notes continuing behind the next), and never more
// than the pool.
TEST(ItVoices, TheDenseBenchmarkModuleKeepsAtLeast96VoicesSounding) {
  const std::vector<uint8_t> image = dense_it_module(32);
  Played played;
  char reason[song_reason_bytes];
  played.song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  ASSERT_NE(played.song, nullptr) << reason;
  played.engine = engine_create();
  ASSERT_TRUE(song_start_rules(played.engine, played.song, replay_rules_named("it")));
  constexpr int blocks = 200;  // about 9 s
  int least = it_voice_count;
  int most = 0;
  for (int b = 0; b < blocks; ++b) {
    render_block(played.engine);
    int sounding = 0;
    for (int i = 0; i < it_voice_count; ++i)
      sounding += played.engine->voice_pool[i].sample != nullptr ? 1 : 0;
    if (b >= blocks / 4) least = std::min(least, sounding);  // once the voices have piled up
    most = std::max(most, sounding);
  }
  EXPECT_GE(least, 96);
  EXPECT_LE(most, it_voice_count);
}

// A channel whose note has run out no longer owns that voice: when another channel's new
// note takes it, this channel's next new note action must leave it alone (a regression:
// every second kick of the shared Aztech.it was cut by another channel's note on its row).
TEST(ItNotes, ANoteThatRanOutLeavesItsVoiceToTheNextChannelThatTakesIt) {
  ItModule module = one_channel(4);
  module.speed = 6;
  ItSampleText loud = sine(100);
  loud.loop = false;
  for (int i = 0; i < 200; ++i) loud.values.insert(loud.values.end(), loud.values.begin(), loud.values.begin() + 100);
  ItSampleText short_note = sine(100);  // over within row 0
  short_note.loop = false;
  ItSampleText silent = loud;
  std::fill(silent.values.begin(), silent.values.end(), int16_t{0});
  module.samples = {loud, short_note, silent};
  for (uint8_t sample = 1; sample <= 3; ++sample) {
    ItInstrumentText instrument;  // new note action cut
    it_keyboard_fill(&instrument, sample);
    module.instruments.push_back(instrument);
  }
  at(&module, 0, 0) = ItCell{60, 1, -1, 0, 0};
  at(&module, 0, 1) = ItCell{60, 2, -1, 0, 0};
  at(&module, 1, 0) = ItCell{60, 1, -1, 0, 0};  // takes the voice channel 1's note left
  at(&module, 1, 1) = ItCell{60, 3, -1, 0, 0};  // cuts only its own (ended) note
  auto played = play(module);
  constexpr int32_t row_frames = 6 * 882;
  int64_t frame = 0;
  int peak_row1 = 0;
  while (frame < 2 * row_frames) {
    render_block(played->engine);
    for (int i = 0; i < engine_block_frames; ++i, ++frame) {
      if (frame < row_frames + 256 || frame >= 2 * row_frames) continue;  // row 1, ramps past
      peak_row1 = std::max(peak_row1, std::abs(int{played->engine->output_buffer[2 * i]}));
    }
  }
  EXPECT_GT(peak_row1, 1000);
}

TEST(ItVoices, RandomSwingsRepeatFromEachStart) {
  ItModule module = one_channel(16);
  ItInstrumentText instrument;
  it_keyboard_fill(&instrument, 1);
  instrument.random_volume = 50;
  instrument.random_pan = 30;
  module.instruments.push_back(instrument);
  for (int row = 0; row < 16; row += 2) at(&module, row) = ItCell{60, 1, -1, 0, 0};
  auto played = play(module);
  auto render = [&] {
    std::vector<int16_t> bytes;
    for (int b = 0; b < 8; ++b) {
      render_block(played->engine);
      bytes.insert(bytes.end(), played->engine->output_buffer,
                   played->engine->output_buffer + 2 * played->engine->block_frames);
    }
    return bytes;
  };
  const std::vector<int16_t> first = render();
  ASSERT_TRUE(song_start_rules(played->engine, played->song, replay_rules_named("it")));
  EXPECT_EQ(render(), first);
  // And the swings do vary from note to note.
  std::vector<int32_t> swings;
  ASSERT_TRUE(song_start_rules(played->engine, played->song, replay_rules_named("it")));
  for (int t = 0; t < 6 * 16; ++t) {
    played->engine->rules->tick(played->engine);
    const ItState* state = state_of(*played);
    swings.push_back(state->voices[state->channels[0].voice].volume_swing);
  }
  std::sort(swings.begin(), swings.end());
  EXPECT_GT(std::unique(swings.begin(), swings.end()) - swings.begin(), 2);
}

TEST(ItRules, TheRuleSetsPlayTheirOwnFormatsAlone) {
  ItModule module = one_channel();
  const std::vector<uint8_t> image = it_write(&module);
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  Engine* engine = engine_create();
  EXPECT_FALSE(song_start_rules(engine, song, replay_rules_named("ft2")));
  EXPECT_FALSE(song_start_rules(engine, song, replay_rules_named("compact")));
  EXPECT_TRUE(song_start_rules(engine, song, replay_rules_named("it")));
  EXPECT_STREQ(replay_rules_default(song)->name, "it");
  engine_free(engine);
  song_free(song);
}

}  // namespace
