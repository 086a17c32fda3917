// The S3M loader and the st3 rules: fixtures built with the S3M writer, loaded through the
// format table, played tick by tick on an engine of their own, with the rules' channel
// state and the voices read after each tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "st3/st3_state.h"
#include "tools/s3m_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr uint8_t c4 = s3m_file_note(4, 0);
constexpr uint8_t fx_d = s3m_letter('D');
constexpr uint8_t fx_e = s3m_letter('E');
constexpr uint8_t fx_f = s3m_letter('F');
constexpr uint8_t fx_g = s3m_letter('G');
constexpr uint8_t fx_s = s3m_letter('S');
constexpr uint8_t fx_a = s3m_letter('A');
constexpr uint8_t fx_t = s3m_letter('T');

struct SongDeleter {
  void operator()(Song* song) const { song_free(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;
struct EngineDeleter {
  void operator()(Engine* engine) const { engine_free(engine); }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

SongPtr load(const std::vector<uint8_t>& image, SongLoad mode = SongLoad::player,
             std::string* reason_out = nullptr) {
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), mode, reason, sizeof reason);
  if (reason_out != nullptr) *reason_out = reason;
  return SongPtr(song);
}

// A looping sample of `frames` values, a ramp so that positions can be told apart.
S3mInstrumentDescription ramp_instrument(int frames, bool loop) {
  S3mInstrumentDescription instrument;
  for (int i = 0; i < frames; ++i) instrument.values.push_back(static_cast<int16_t>((i % 128) * 256 - 16384));
  instrument.loop = loop;
  instrument.loop_start = loop ? static_cast<uint32_t>(frames / 2) : 0;
  instrument.loop_end = loop ? static_cast<uint32_t>(frames) : 0;
  return instrument;
}

// A module of `channels` channels (left, right, left, ...) with one pattern and one
// looping instrument.
S3mModule base_module(int channels = 2) {
  S3mModule module;
  module.channel_settings.clear();
  for (int c = 0; c < channels; ++c) {
    module.channel_settings.push_back(static_cast<uint8_t>(c % 2 == 0 ? c / 2 : 8 + c / 2));
  }
  module.patterns.push_back(s3m_pattern_make(static_cast<uint16_t>(channels)));
  module.instruments.push_back(ramp_instrument(4096, true));
  return module;
}

// The song started by the st3 rules at 44100 Hz.
struct Played {
  SongPtr song;
  EnginePtr engine;
  St3State* state() const { return st3_state(engine.get()); }
  St3Channel& channel(int c) const { return state()->channels[c]; }
  void ticks(int count) const {
    for (int i = 0; i < count; ++i) engine->rules->tick(engine.get());
  }
};

Played play(const S3mModule& module) {
  Played played{load(s3m_write(module)), EnginePtr(engine_create())};
  EXPECT_NE(played.song, nullptr);
  if (played.song == nullptr) return played;
  EXPECT_EQ(song_start_rules(played.engine.get(), played.song.get(), &replay_rules_st3), 1);
  return played;
}

TEST(S3mDetection, SCRMAtOffset44NamesTheFormatAndItsLoaderReadsTheHeader) {
  S3mModule module = base_module(3);
  module.name = "a song name longer than 20";
  module.speed = 5;
  module.tempo = 150;
  module.global_volume = 48;
  module.tracker_version = 0x1320;
  module.orders = {0, s3m_order_skip, 0, s3m_order_end, 0};
  const std::vector<uint8_t> image = s3m_write(module);
  const ModuleFormat* format = module_format_of(image.data(), image.size());
  ASSERT_NE(format, nullptr);
  EXPECT_STREQ(format->name, "S3M");
  SongPtr song = load(image);
  ASSERT_NE(song, nullptr);
  ASSERT_NE(song->s3m, nullptr);
  EXPECT_STREQ(song->format, "S3M");
  EXPECT_STREQ(song->s3m->name, "a song name longer than 20");
  EXPECT_STREQ(song->tracker, "Scream Tracker 3.20");
  EXPECT_EQ(song->num_channels, 3);
  EXPECT_EQ(song->default_speed, 5);
  EXPECT_EQ(song->default_bpm, 150);
  EXPECT_EQ(song->default_global_volume, 48);
  // Every order as stored, markers too: a jump may leap an end marker.
  ASSERT_EQ(song->song_length, 5);
  EXPECT_EQ(song->order_table[1], s3m_order_skip);
  EXPECT_EQ(song->order_table[3], s3m_order_end);
  EXPECT_EQ(replay_rules_default(song.get()), &replay_rules_st3);
  // Each rule set plays its own format alone.
  EnginePtr engine(engine_create());
  EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_ft2), 0);
  EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_compact), 0);
  XmModule xm;
  xm.channels = 2;
  xm.orders = {0};
  xm.patterns.push_back(xm_pattern_make(64, 2));
  SongPtr xm_song = load(xm_write(&xm));
  ASSERT_NE(xm_song, nullptr);
  EXPECT_EQ(song_start_rules(engine.get(), xm_song.get(), &replay_rules_st3), 0);
}

struct PanCase {
  const char* name;
  uint8_t master_volume;
  std::vector<uint8_t> pans;
  std::vector<uint8_t> expected;  // pans 0..255 of channels 0..3 (settings L1, R1, L2, R2)
};

class S3mPans : public testing::TestWithParam<PanCase> {};

TEST_P(S3mPans, ChannelsStartAtTheTablesPanOrTheirSidesDefault) {
  S3mModule module = base_module(4);
  module.master_volume = GetParam().master_volume;
  module.pans = GetParam().pans;
  SongPtr song = load(s3m_write(module));
  ASSERT_NE(song, nullptr);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(song->s3m->channel_pans[c], GetParam().expected[static_cast<size_t>(c)]) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3mPans,
    testing::Values(PanCase{"StereoDefaults", 0xB0, {}, {51, 204, 51, 204}},
                    PanCase{"PanTable", 0xB0, {0, 15, 7, 9}, {0, 255, 119, 153}},
                    PanCase{"MonoCentresTheDefaults", 0x30, {}, {128, 128, 128, 128}},
                    // As libopenmpt reads a mono song: the pans the table gives still play.
                    PanCase{"MonoKeepsTheTablesPans", 0x30, {0, 15, 7, 9}, {0, 255, 119, 153}}),
    [](const testing::TestParamInfo<PanCase>& info) { return std::string(info.param.name); });

TEST(S3mLoader, CellsDecodeTheirFieldsAndALaterEntryOfAChannelReplacesItsFieldsOnly) {
  S3mModule module = base_module(2);
  S3mCell& cell = s3m_cell(&module.patterns[0], 0, 0);
  cell = S3mCell{s3m_file_note(5, 3), 1, 40, fx_d, 0x0F};
  s3m_cell(&module.patterns[0], 1, 1) = S3mCell{s3m_file_note_cut, 0, s3m_file_volume_none, 0, 0};
  s3m_cell(&module.patterns[0], 2, 0) = S3mCell{s3m_file_note_none, 0, 64, 30, 0x37};
  std::vector<uint8_t> image = s3m_write(module);
  SongPtr song = load(image);
  ASSERT_NE(song, nullptr);
  const NoteCell* cells = song->patterns[0].cells;
  EXPECT_EQ(cells[0].note, s3m_note(5, 3));
  EXPECT_EQ(cells[0].instrument, 1);
  EXPECT_EQ(cells[0].volume, s3m_volume_cell(40));
  EXPECT_EQ(cells[0].effect, s3m_fx_volume_slide);
  EXPECT_EQ(cells[0].param, 0x0F);
  EXPECT_EQ(cells[2 + 1].note, s3m_note_cut);
  // A command past Z is none, its parameter kept (an empty command fills the memory).
  EXPECT_EQ(cells[4].effect, s3m_fx_none);
  EXPECT_EQ(cells[4].param, 0x37);
  EXPECT_EQ(cells[4].volume, s3m_volume_cell(64));

  // A command byte is its letter with bit 6 set: 66 is B, as 2 is; 130 and 97 are none.
  struct Command {
    uint8_t byte;
    uint8_t effect;
  };
  const Command commands[] = {{2, s3m_fx_jump},    {66, s3m_fx_jump},   {90, 26},
                              {64, s3m_fx_none},   {91, s3m_fx_none},   {97, s3m_fx_none},
                              {130, s3m_fx_none},  {27, s3m_fx_none}};
  S3mModule lettered = base_module(1);
  for (size_t i = 0; i < std::size(commands); ++i) {
    s3m_cell(&lettered.patterns[0], static_cast<int>(i), 0) =
        S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, commands[i].byte, 0x05};
  }
  SongPtr lettered_song = load(s3m_write(lettered));
  ASSERT_NE(lettered_song, nullptr);
  for (size_t i = 0; i < std::size(commands); ++i) {
    EXPECT_EQ(lettered_song->patterns[0].cells[i].effect, commands[i].effect)
        << "byte " << int{commands[i].byte};
  }

  // Two entries for channel 0 in row 0: a note at volume 50, then a volume alone.  The
  // note stays, the volume is the later one's.  (The inserted bytes move what follows
  // the pattern, which the tolerant reading plays as it finds it.)
  S3mModule merged = base_module(2);
  merged.patterns[0] = s3m_pattern_make(2);
  S3mLayout merged_layout;
  std::vector<uint8_t> merged_image = s3m_write(merged, &merged_layout);
  const size_t at = merged_layout.patterns[0] + 2;
  const std::vector<uint8_t> row = {0x20 | 0x40, c4, 1, 50, 0x40, 12};
  merged_image.insert(merged_image.begin() + static_cast<std::ptrdiff_t>(at), row.begin(), row.end());
  SongPtr twice = load(merged_image, SongLoad::tolerant);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->patterns[0].cells[0].note, s3m_note_middle_c);
  EXPECT_EQ(twice->patterns[0].cells[0].volume, s3m_volume_cell(12));
}

TEST(S3mLoader, SamplesAreUnsignedOrSignedEightOrSixteenBitMonoOrStereoWithTheLoopGuard) {
  S3mModule module = base_module(2);
  S3mInstrumentDescription wide;
  wide.wide = true;
  wide.values = {-32768, -1, 0, 32767, 1000, -1000};
  wide.right = {1, 2, 3, 4, 5, 6};
  wide.loop = true;
  wide.loop_start = 2;
  wide.loop_end = 100;  // past the end: cut back to the length
  module.instruments.push_back(wide);
  for (uint16_t format : {uint16_t{2}, uint16_t{1}}) {
    module.sample_format = format;
    SongPtr song = load(s3m_write(module));
    ASSERT_NE(song, nullptr);
    const Sample* ramp = song->instruments[0].samples[0];
    EXPECT_EQ(ramp->data[0], -16384) << format;
    EXPECT_EQ(ramp->data[127], 127 * 256 - 16384) << format;
    EXPECT_EQ(ramp->data_second, nullptr);
    const Sample* sample = song->instruments[1].samples[0];
    ASSERT_EQ(sample->length, 6u);
    EXPECT_EQ(sample->loop_mode, LOOP_FORWARD);
    EXPECT_EQ(sample->loop_start, 2u);
    EXPECT_EQ(sample->loop_length, 4u);
    EXPECT_EQ(sample->data[0], -32768);
    EXPECT_EQ(sample->data[3], 32767);
    ASSERT_NE(sample->data_second, nullptr);
    EXPECT_EQ(sample->data_second[5], 6);
    EXPECT_EQ(sample->data[6], sample->data[2]) << "the guard after the loop end";
    EXPECT_EQ(sample->data_second[6], sample->data_second[2]);
  }
}

TEST(S3mLoader, ADamagedFileIsRefusedOrPlayedWithTheDamageNamed) {
  S3mModule module = base_module(2);
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1};
  S3mLayout layout;
  std::vector<uint8_t> image = s3m_write(module, &layout);
  image.resize(static_cast<size_t>(layout.samples[0] + 100));  // the sample cut off
  std::string reason;
  EXPECT_EQ(load(image, SongLoad::player, &reason), nullptr);
  EXPECT_NE(reason.find("instrument 1 sample data"), std::string::npos) << reason;
  SongPtr song = load(image, SongLoad::tolerant, &reason);
  ASSERT_NE(song, nullptr) << reason;
  EXPECT_NE(std::string(song->warnings).find("damaged: instrument 1 sample data"), std::string::npos)
      << song->warnings;
  const Sample* sample = song->instruments[0].samples[0];
  EXPECT_EQ(sample->length, 4096u);
  EXPECT_EQ(sample->data[99], 99 * 256 - 16384);
  EXPECT_EQ(sample->data[100], 0) << "what is missing is silent";
  // Cut inside the header: nothing to play.
  image.resize(0x50);
  EXPECT_EQ(load(image, SongLoad::tolerant, &reason), nullptr);
  EXPECT_NE(reason.find("module header"), std::string::npos) << reason;
}

TEST(S3mLoader, AdlibInstrumentsKeepTheirRegistersAndHaveNoSample) {
  S3mModule module = base_module(1);
  module.channel_settings = {16};
  S3mInstrumentDescription adlib;
  adlib.kind = S3M_INSTRUMENT_ADLIB_MELODY;
  adlib.adlib = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  adlib.c2spd = 8363;
  module.instruments[0] = adlib;
  SongPtr song = load(s3m_write(module));
  ASSERT_NE(song, nullptr);
  EXPECT_TRUE(s3m_channel_is_adlib(song->s3m->channel_settings[0]));
  const S3mInstrument& record = song->s3m->instruments[0];
  EXPECT_EQ(record.kind, S3M_INSTRUMENT_ADLIB_MELODY);
  EXPECT_EQ(record.adlib[0], 0x01);
  EXPECT_EQ(record.adlib[11], 0x0C);
  EXPECT_EQ(song->instruments[0].samples[0], &empty_sample);
}

// ---- the st3 rules ----

TEST(St3Pitch, NotePeriodsFollowTheOctaveTableAndTheSamplesC2spd) {
  EXPECT_EQ(st3_note_period(s3m_note_middle_c, 8363), 1712);
  EXPECT_EQ(st3_note_period(s3m_note(4, 11), 8363), 907);
  EXPECT_EQ(st3_note_period(s3m_note(5, 0), 8363), 856);
  EXPECT_EQ(st3_note_period(s3m_note_middle_c, 16726), 856);
  // High notes keep their tuning: C-9 is 1712 / 32 = 53.5, not 1712 >> 9 x 16.
  EXPECT_EQ(st3_note_period(s3m_note(9, 0), 8363), 53);
  EXPECT_EQ(st3_note_period(s3m_note_cut, 8363), 0);
}

TEST(St3Pitch, ImpulseTrackersFilesPlayTheExactFrequencyScreamTrackersTheTablesPeriod) {
  S3mModule module = base_module(2);
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note(5, 7), 1};  // G-5
  for (uint16_t tracker : {uint16_t{0x1320}, uint16_t{0x3211}}) {
    module.tracker_version = tracker;
    Played played = play(module);
    played.ticks(1);
    const Voice* voice = played.channel(0).voice;
    const uint64_t step = uint64_t{voice->step_int} << 32 | voice->step_frac;
    // G-5 at C2SPD 8363: 8363 x 2^(19/12) = 25060.4 Hz exactly; the octave table's period
    // 1140 >> 1 gives 8363 x 1712 / 570 = 25118.3 Hz (C-4's period 1712 plays 8363 Hz).
    const double hz = static_cast<double>(step) / 4294967296.0 * 44100.0;
    if (tracker == 0x3211) {
      EXPECT_NEAR(hz, 8363.0 * std::pow(2.0, 19.0 / 12.0), 0.01);
      EXPECT_EQ(played.channel(0).period, st3_note_period_exact(s3m_note(5, 7), 8363));
    } else {
      EXPECT_NEAR(hz, 8363.0 * 1712.0 / 570.0, 0.01);
      EXPECT_EQ(played.channel(0).period, 570);
    }
  }
}

// Volume ramps as libopenmpt plays Scream Tracker 3's: a note's start rises over 16 frames at
// 44100 Hz (363 us), a fall takes 42 (952 us), and so does the sound a new note replaces.
TEST(St3Voice, ANoteRisesOver16FramesAFallAndTheReplacedSoundFadeOver42) {
  S3mModule module = base_module(2);
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1, s3m_file_volume_none, fx_d, 0x04};
  s3m_cell(&module.patterns[0], 1, 0) = S3mCell{c4, 1};
  Played played = play(module);
  played.ticks(1);
  const Voice* first = played.channel(0).voice;
  EXPECT_EQ(first->ramp_frames_own, 16u) << "the note's start";
  played.ticks(1);
  EXPECT_EQ(played.channel(0).voice->ramp_frames_own, 42u) << "D04's fall";
  played.ticks(module.speed - 1);  // row 1: the note again
  const Voice* second = played.channel(0).voice;
  ASSERT_NE(second, first);
  EXPECT_EQ(first->ramp_frames_own, 42u) << "the replaced sound";
  EXPECT_EQ(second->ramp_frames_own, 16u);
}

TEST(St3Clock, TicksLastTwoAndAHalfOverTheTempoSecondsCutToWholeFrames) {
  S3mModule module = base_module(2);
  module.tempo = 170;  // 648.5 frames a tick at 44100 Hz
  Played played = play(module);
  played.ticks(1);
  EXPECT_EQ(played.engine->clock.frames_per_tick, 648);
  // Txx below 0x21 is no tempo.
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_t, 0x20};
  Played low = play(module);
  low.ticks(1);
  EXPECT_EQ(low.engine->clock.bpm, 170);
}

TEST(St3Effects, OneMemoryServesEveryEffectAndAnEmptyCommandFillsIt) {
  S3mModule module = base_module(2);
  S3mPattern& p = module.patterns[0];
  s3m_cell(&p, 0, 0) = S3mCell{c4, 1, s3m_file_volume_none, fx_d, 0x04};  // D04: memory 04
  s3m_cell(&p, 1, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_e, 0x00};
  s3m_cell(&p, 2, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, 0, 0x02};
  s3m_cell(&p, 3, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_f, 0x00};
  Played played = play(module);
  played.ticks(6);
  EXPECT_EQ(played.channel(0).volume, 64 - 5 * 4);
  played.ticks(6);  // E00 is E04: 5 ticks of 16 periods down
  EXPECT_EQ(played.channel(0).period, 1712 + 5 * 16);
  played.ticks(6);  // the empty command's 02 is the memory now
  played.ticks(6);  // F00 is F02: 5 ticks of 8 periods up
  EXPECT_EQ(played.channel(0).period, 1712 + 5 * 16 - 5 * 8);
}

struct SlideCase {
  const char* name;
  uint8_t param;
  uint16_t tracker;
  uint16_t flags;
  int32_t expected;  // volume after the row (speed 6) from 32
};

class St3VolumeSlides : public testing::TestWithParam<SlideCase> {};

TEST_P(St3VolumeSlides, SlideOnTheirTicks) {
  S3mModule module = base_module(2);
  module.tracker_version = GetParam().tracker;
  module.flags = GetParam().flags;
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1, 32, fx_d, GetParam().param};
  Played played = play(module);
  played.ticks(6);
  EXPECT_EQ(played.channel(0).volume, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, St3VolumeSlides,
    testing::Values(SlideCase{"DownOnTheTicksAfterTheFirst", 0x02, 0x1320, 0, 32 - 5 * 2},
                    SlideCase{"UpOnTheTicksAfterTheFirst", 0x20, 0x1320, 0, 32 + 5 * 2},
                    SlideCase{"FineUpOnTheFirst", 0x3F, 0x1320, 0, 35},
                    SlideCase{"FineDownOnTheFirst", 0xF3, 0x1320, 0, 29},
                    SlideCase{"D0FOnEveryTick", 0x0F, 0x1320, 0, 0},
                    SlideCase{"DF0OnEveryTick", 0xF0, 0x1320, 0, 64},
                    SlideCase{"BothDigitsSlideDown", 0x32, 0x1320, 0, 32 - 5 * 2},
                    SlideCase{"FastSlidesFlagTheFirstToo", 0x02, 0x1320, S3M_FLAG_FAST_SLIDES, 32 - 6 * 2},
                    SlideCase{"ScreamTracker300FastAlways", 0x02, 0x1300, 0, 32 - 6 * 2}),
    [](const testing::TestParamInfo<SlideCase>& info) { return std::string(info.param.name); });

TEST(St3Effects, ASlidePastTheHighestPitchEndsTheNoteAndAmigaLimitsClampIt) {
  S3mModule module = base_module(2);
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note(7, 0), 1, s3m_file_volume_none, fx_f, 0xDF};
  Played played = play(module);
  played.ticks(3);
  EXPECT_FALSE(played.channel(0).sounding);
  EXPECT_EQ(played.channel(0).period, 0);
  module.flags = S3M_FLAG_AMIGA_LIMITS;
  Played limited = play(module);
  limited.ticks(6);
  EXPECT_TRUE(limited.channel(0).sounding);
  EXPECT_EQ(limited.channel(0).period, st3_amiga_period_min);
}

TEST(St3Flow, TheFirstRowDelayCountsInTheLeftThenRightChannelOrder) {
  S3mModule module = base_module(4);  // L1, R1, L2, R2
  module.speed = 2;
  s3m_cell(&module.patterns[0], 0, 1) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_s, 0xE5};
  s3m_cell(&module.patterns[0], 0, 2) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_s, 0xE2};
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_s, 0xE0};
  Played played = play(module);
  played.ticks(2 * 3);  // L2's SE2 wins over R1's SE5, and L1's SE0 is no delay
  EXPECT_EQ(played.engine->clock.next_row, 1);
  EXPECT_EQ(played.engine->clock.row, 0);
}

TEST(St3Flow, OnePatternLoopServesAllChannelsAndEachPatternStartsItAtRowZero) {
  S3mModule module = base_module(2);
  module.speed = 1;
  module.orders = {0, 0};
  s3m_cell(&module.patterns[0], 2, 1) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_s, 0xB0};
  s3m_cell(&module.patterns[0], 3, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, fx_s, 0xB1};
  s3m_cell(&module.patterns[0], 5, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('C'), 0};
  Played played = play(module);
  std::vector<int> rows;
  for (int i = 0; i < 14; ++i) {
    played.ticks(1);
    rows.push_back(played.engine->clock.row);
  }
  // Channel 1's SB0 marks row 2 for channel 0's SB1; the loop done, the next pattern
  // entered, its loop starts at row 0 again.
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 2, 3, 4, 5, 0, 1, 2, 3, 2, 3}));
}

TEST(St3Notes, ATonePortamentoAfterTheSoundEndedStartsTheSampleAtTheChannelsPeriod) {
  S3mModule module = base_module(2);
  module.instruments[0] = ramp_instrument(1024, false);  // ends within a row
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1};
  s3m_cell(&module.patterns[0], 2, 0) = S3mCell{s3m_file_note(5, 0), 1, s3m_file_volume_none, fx_g, 0x10};
  Played played = play(module);
  // Through the mixer, so that the one-shot runs out.
  while (played.engine->clock.row < 1) render_block(played.engine.get());
  render_block(played.engine.get());
  EXPECT_EQ(played.channel(0).voice->sample, nullptr) << "the one-shot has ended";
  while (played.engine->clock.row < 2) render_block(played.engine.get());
  EXPECT_NE(played.channel(0).voice->sample, nullptr) << "started again";
  EXPECT_EQ(played.channel(0).target_period, 856);
  // It slides from where the channel stood (1712) by 64 a tick, not from the new note.
  const int32_t ticks_into_row = played.engine->clock.tick;
  EXPECT_EQ(played.channel(0).period, 1712 - 64 * (ticks_into_row - 1));
}

TEST(St3Effects, O00RecallsItsOwnMemoryAndACutLeavesVolumeZero) {
  S3mModule module = base_module(2);
  S3mPattern& p = module.patterns[0];
  s3m_cell(&p, 0, 0) = S3mCell{c4, 1, s3m_file_volume_none, s3m_letter('O'), 0x04};
  s3m_cell(&p, 1, 0) = S3mCell{c4, 1, s3m_file_volume_none, s3m_letter('D'), 0x01};  // memory 01
  s3m_cell(&p, 2, 0) = S3mCell{c4, 1, s3m_file_volume_none, s3m_letter('O'), 0x00};
  s3m_cell(&p, 3, 0) = S3mCell{s3m_file_note_cut, 0};
  s3m_cell(&p, 4, 0) = S3mCell{c4, 0};
  Played played = play(module);
  played.ticks(1);
  EXPECT_EQ(played.channel(0).start_position, 0x400u);
  played.ticks(6 + 6);
  // O00 is the offset's own 04, not the shared memory's 01.
  EXPECT_EQ(played.channel(0).start_position, 0x400u);
  played.ticks(5 + 1);  // row 3's cut
  EXPECT_EQ(played.channel(0).volume, 0);
  EXPECT_FALSE(played.channel(0).sounding);
  played.ticks(6);  // row 4's note without an instrument
  EXPECT_TRUE(played.channel(0).sounding) << "the note after the cut starts";
  EXPECT_EQ(played.channel(0).volume, 0) << "at the volume the cut left";
}

TEST(St3Effects, VibratoIsHeardWhereItStandsOnTheFirstTickOfAVibratoRow) {
  S3mModule module = base_module(2);
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1, s3m_file_volume_none, s3m_letter('H'), 0x48};
  s3m_cell(&module.patterns[0], 1, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('H'), 0};
  Played played = play(module);
  played.ticks(6);
  const uint8_t position = played.channel(0).vibrato_position;
  ASSERT_NE(position, 0);
  played.ticks(1);  // row 1, tick 0: the offset at the position, the position not moved on
  EXPECT_EQ(played.channel(0).vibrato_position, position);
  uint32_t random = 0;
  EXPECT_EQ(played.channel(0).out_period,
            1712 + ((st3_waveform(0, position, &random) * 8) >> 5));
}

TEST(St3Flow, AJumpLeapsAnEndMarkerAndReachingOneEndsTheSong) {
  S3mModule module = base_module(2);
  module.speed = 1;
  module.orders = {0, s3m_order_end, 1, s3m_order_skip, 1};
  module.patterns.push_back(s3m_pattern_make(2));
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('B'), 2};
  s3m_cell(&module.patterns[1], 0, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('C'), 0};
  Played played = play(module);
  std::vector<int> orders;
  for (int i = 0; i < 4; ++i) {
    played.ticks(1);
    orders.push_back(played.engine->clock.order);
  }
  // Order 0 jumps over the "---" to 2, whose break passes the "+++" to 4; after the last
  // order the song goes back to the first, which it played before: one end.
  EXPECT_EQ(orders, (std::vector<int>{0, 2, 4, 0}));
  EXPECT_EQ(replay_rules_st3.end_count(played.engine.get()), 1u);
}

struct OffsetCase {
  const char* name;
  uint16_t tracker;
  uint16_t runtime_address;  // the sample header's field at 0x28
  bool sounds;
  uint32_t position;  // where the voice starts, when it sounds
};

class St3OffsetPastTheLoop : public testing::TestWithParam<OffsetCase> {};

TEST_P(St3OffsetPastTheLoop, StopsUnderTheSoundBlasterDriverAndWrapsIntoTheLoopElsewhere) {
  S3mModule module = base_module(2);
  module.tracker_version = GetParam().tracker;
  module.instruments[0].runtime_address = GetParam().runtime_address;  // loop 2048..4096
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1, s3m_file_volume_none, s3m_letter('O'), 0x11};
  Played played = play(module);
  EXPECT_EQ(played.song->s3m->gus_driver, GetParam().runtime_address > 1 && GetParam().tracker == 0x1320);
  played.ticks(1);
  const Voice* voice = played.channel(0).voice;
  ASSERT_EQ(voice->sample != nullptr, GetParam().sounds);
  if (GetParam().sounds) {
    EXPECT_EQ(voice->position, GetParam().position);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, St3OffsetPastTheLoop,
    testing::Values(OffsetCase{"ScreamTracker3SoundBlaster", 0x1320, 1, false, 0},
                    // 0x1100 is 256 frames past the loop end: 256 into the loop.
                    OffsetCase{"ScreamTracker3UltraSound", 0x1320, 0x1B6, true, 2048 + 256},
                    OffsetCase{"OpenMpt", 0x5130, 0, true, 2048 + 256}),
    [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

TEST(St3Channels, ADisabledChannelPlaysNothingItsEffectsIncluded) {
  S3mModule module = base_module(2);
  module.channel_settings = {0, 8 | s3m_channel_disabled};
  s3m_cell(&module.patterns[0], 0, 1) = S3mCell{c4, 1, s3m_file_volume_none, fx_a, 0x02};
  Played played = play(module);
  played.ticks(1);
  EXPECT_EQ(played.engine->clock.speed, 6);
  EXPECT_FALSE(played.channel(1).sounding);
}

// One AdLib channel playing a plain organ tone (both operators sustained, the carrier loud).
std::vector<uint8_t> adlib_tone_module() {
  S3mModule module = base_module(1);
  module.channel_settings = {16};
  S3mInstrumentDescription adlib;
  adlib.kind = S3M_INSTRUMENT_ADLIB_MELODY;
  adlib.adlib = {0x21, 0x21, 0x10, 0x00, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  module.instruments[0] = adlib;
  s3m_cell(&module.patterns[0], 0, 0) = S3mCell{c4, 1};
  return s3m_write(module);
}

int peak_of(const std::vector<int16_t>& audio) {
  int peak = 0;
  for (int16_t v : audio) peak = std::max(peak, v < 0 ? -v : static_cast<int>(v));
  return peak;
}

TEST(St3Adlib, AdlibNotesRenderTheSameBytesTwiceWhereTheEmulatorIsAndSilenceElsewhere) {
  const std::vector<uint8_t> image = adlib_tone_module();
  auto render = [&image]() {
    SongPtr song = load(image);
    EnginePtr engine(engine_create());
    EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_st3), 1);
    std::vector<int16_t> audio;
    for (int b = 0; b < 8; ++b) {
      render_block(engine.get());
      audio.insert(audio.end(), engine->output_buffer, engine->output_buffer + 2 * engine->block_frames);
    }
    return audio;
  };
  const std::vector<int16_t> first = render();
  const std::vector<int16_t> second = render();
  EXPECT_EQ(first, second);
  const int peak = peak_of(first);
  if (opl_available()) {
    EXPECT_GT(peak, 1000) << "the note sounds";
  } else {
    EXPECT_EQ(peak, 0) << "no emulator: silent";
  }
}

// The listener's mute and channel volume reach the chip's level as they reach sampled voices
// gains; the pitch factor moves the chip's frequency number.
TEST(St3Adlib, TheListenersControlsReachTheAdlibChannels) {
  if (!opl_available()) GTEST_SKIP() << "this build has no OPL emulator";
  const std::vector<uint8_t> image = adlib_tone_module();
  SongPtr song = load(image);
  const auto render = [&song](uint32_t volume, uint32_t pitch, uint16_t* fnum) {
    EnginePtr engine(engine_create());
    EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_st3), 1);
    EXPECT_EQ(control_set_volume(engine.get(), 0, volume), 1);
    EXPECT_EQ(control_set_pitch_factor(engine.get(), pitch), 1);
    std::vector<int16_t> audio;
    for (int b = 0; b < 8; ++b) {
      render_block(engine.get());
      audio.insert(audio.end(), engine->output_buffer, engine->output_buffer + 2 * engine->block_frames);
    }
    *fnum = st3_state(engine.get())->channels[0].opl.fnum;
    return audio;
  };
  uint16_t fnum_plain = 0;
  uint16_t fnum_fifth = 0;
  uint16_t fnum_muted = 0;
  const int full = peak_of(render(control_unity, control_unity, &fnum_plain));
  const int muted = peak_of(render(0, control_unity, &fnum_muted));
  const int half = peak_of(render(control_unity / 2, control_unity * 3 / 2, &fnum_fifth));
  EXPECT_GT(full, 1000);
  EXPECT_EQ(muted, 0);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, full * 3 / 4);
  // A factor of 1.5 raises the tone a fifth: the frequency number by 1.5 in the same block,
  // or by 0.75 in the block above.
  const double ratio = static_cast<double>(fnum_fifth) / fnum_plain;
  EXPECT_TRUE(std::abs(ratio - 1.5) < 0.01 || std::abs(ratio - 0.75) < 0.01) << ratio;
}

}  // namespace
