// Unit tests of row processing: note periods in both frequency modes, the latch rules
// of tone portamento, instrument resets, key-off, the volume column and the tick-0
// effects, on hand-built songs.
#include <gtest/gtest.h>

#include <cstdint>

#include "compact/channel.h"
#include "compact/sequencer.h"
#include "engine/row_cells.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "support/replay_fixture.h"

namespace {

constexpr uint8_t note_c4 = 49;  // cell note of real note 48 at relative note 0
constexpr uint8_t note_c5 = 61;

// Each test writes cells into pattern rows with set_cell, runs chosen rows through row_tick, then
// reads the channel, its voice or the clock. State carries over from one row_tick to the next, so
// rows must run in the order the test needs; calling build again starts over with a new song.
class RowProcessing : public ::testing::Test {
 protected:
  // Two instruments: 1 with one sample (volume 64, pan 128), 2 with two samples, the
  // second (volume 20, pan 200) mapped to every note.
  void build(int rows, bool linear) {
    // This sets the whole fixture up again, so a test that calls build itself must do so before it
    // changes instruments, samples, cells or the clock. The pointers below are reassigned here for
    // the same reason.
    replay_fixture_init(&fixture, 2, rows, linear);
    first = replay_fixture_add_instrument(&fixture);
    first_sample = replay_fixture_add_sample(&fixture, first, 100);
    second = replay_fixture_add_instrument(&fixture);
    replay_fixture_add_sample(&fixture, second, 50);
    second_sample = replay_fixture_add_sample(&fixture, second, 50);
    second_sample->default_volume = 20;
    second_sample->default_pan = 200;
    // Slots count from 0, so slot 1 is the sample with volume 20 and pan 200. The other sample of
    // this instrument is never picked unless a test edits the keymap.
    for (uint8_t& slot : second->keymap) slot = 1;
  }
  void SetUp() override { build(4, true); }
  // The braces at the call sites fill note, instrument, volume column, effect and effect
  // parameter, in that order. Notes and instruments count from 1 in a cell, and 0 means none.
  void set_cell(int row, int channel, NoteCell cell) {
    *replay_cell(&fixture, row, channel) = cell;
  }
  // Sets the clock by hand instead of letting it advance, so only tick 0 of the given row is
  // processed. Slides and other work of later ticks never run in these tests.
  void row_tick(int row) {
    fixture.engine->clock.row = row;
    fixture.engine->clock.tick = 0;
    seq_process_row(fixture.engine);
  }
  ReplayFixture fixture;
  Instrument* first = nullptr;
  Instrument* second = nullptr;
  Sample* first_sample = nullptr;
  Sample* second_sample = nullptr;
};

// In linear mode the period is 7680 - 64 x real note - finetune / 2, with the division truncating
// toward zero: real note 48 with finetune 127 gives 7680 - 3072 - 63 = 4545. The real note is the
// cell note less 1 plus the relative note, wrapped to 8 bits, so 0 - 1 becomes 255 and 7680 - 64 x
// 255 = -8640. In Amiga mode twelve notes halve the period and 128 finetune units make a semitone.
TEST_F(RowProcessing, NotePeriodFollowsRelativeNoteAndFinetuneInBothTables) {
  struct PeriodCase {
    const char* name;
    bool linear;
    uint8_t note;
    int8_t relative_note;
    int8_t finetune;
    int32_t target_period;
  };
  const PeriodCase cases[] = {
      {"note 49 is period 4608", true, note_c4, 0, 0, 4608},
      {"finetune -16 lowers by 8 units", true, note_c4, 0, -16, 4616},
      {"finetune -1 halves to 0", true, note_c4, 0, -1, 4608},
      {"finetune 127 halves to 63", true, note_c4, 0, 127, 4545},
      {"finetune -128 halves to -64", true, note_c4, 0, -128, 4672},
      {"relative note +12 is an octave up", true, note_c4, 12, 0, 3840},
      {"note 1 with relative -1 wraps to real note 255", true, 1, -1, 0, -8640},
      {"note 1 with relative -12 wraps to real note 244", true, 1, -12, 0, -7936},
      {"Amiga: real note 48 is 1712", false, note_c4, 0, 0, 1712},
      {"Amiga: an octave up halves the period", false, note_c5, 0, 0, 856},
      {"Amiga: an octave down doubles it", false, 37, 0, 0, 3424},
      {"Amiga: finetune 64 is half a semitone up", false, note_c4, 0, 64, 1663},
      {"Amiga: finetune -128 is a semitone down", false, note_c4, 0, -128, 1813},
      {"Amiga: the wrapped real note 255 truncates to 0", false, 1, -1, 0, 0},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh song because the frequency mode is chosen at build time; the tuning
    // is written afterwards so that the rebuild does not discard it.
    build(1, c.linear);
    first_sample->relative_note = c.relative_note;
    first_sample->finetune = c.finetune;
    set_cell(0, 0, {c.note, 1, 0, 0, 0});
    row_tick(0);
    EXPECT_EQ(fixture.channels[0].target_period, c.target_period);
    EXPECT_EQ(fixture.channels[0].period, c.target_period);
    // The channel keeps the plain cell note counted from 0. The relative note affects the period
    // but is not stored here.
    EXPECT_EQ(fixture.channels[0].note, c.note - 1);
  }
}

// The step is a 32-bit fraction of a source sample per output sample: 8362 / 44100 x 2^32,
// truncated, is 814388129. The expected value depends on the 44100 Hz output rate.
TEST_F(RowProcessing, AmigaNoteFortyNinePlaysAt8362Hz) {
  build(1, false);
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].voice->step_int, 0u);
  EXPECT_EQ(fixture.channels[0].voice->step_frac, 814388129u);  // 8362 Hz at 44100
}

// The linear table lands 1 Hz higher than the Amiga one for the same note. Volume 64 becomes 127
// on the voice, and centre pan 128 gives each side half of that, 63.5, truncated to 63.
TEST_F(RowProcessing, LinearNoteFortyNinePlaysAt8363HzAtFullVolume) {
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  row_tick(0);
  const Voice* voice = fixture.channels[0].voice;
  EXPECT_EQ(voice->sample, first_sample);
  EXPECT_EQ(voice->step_frac, 814485521u);
  EXPECT_EQ(voice->volume, 127);
  EXPECT_EQ(voice->pan, 128);
  EXPECT_EQ(voice->volume0, 63);
  EXPECT_EQ(voice->volume1, 63);
}

TEST_F(RowProcessing, EmptyCellStillRefreshesFrequencyAndVolume) {
  // A period, or the voice update's zero-period guard would drop the frequency flag.
  fixture.channels[0].period = 4608;
  fixture.channels[1].period = 3840;
  row_tick(0);
  for (int c = 0; c < 2; ++c) {
    // Compares the whole flag byte, so it also proves that an empty cell raises neither the
    // trigger nor the pan flag.
    EXPECT_EQ(fixture.channels[c].update_flags, UPDATE_FREQUENCY | UPDATE_VOLUME)
        << "channel " << c;
  }
  // Processing a row leaves both pending jump targets at -1 when no effect asks for a jump.
  EXPECT_EQ(fixture.engine->clock.next_row, -1);
  EXPECT_EQ(fixture.engine->clock.next_order, -1);
}

// A note alone is enough to pick a sample and start a voice, but sample defaults are loaded by the
// instrument byte. With none seen yet, the voice volume stays 0.
TEST_F(RowProcessing, NoteOnAChannelWithoutInstrumentTriggersSilently) {
  set_cell(0, 0, {note_c4, 0, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].voice->sample,
            first_sample);  // instrument index 0 is latched from zero
  EXPECT_EQ(fixture.channels[0].voice->volume, 0);
}

// The new note sets only the target: 7680 - 64 x 60 = 3840, while the period stays at 4608. The
// latched note and instrument stay those of row 0, so sample lookup and the instrument reset both
// still lead to the first instrument, even though the cell names the second.
TEST_F(RowProcessing, TonePortamentoKeepsLatchAndPitchButStillTriggers) {
  for (uint8_t effect : {uint8_t{3}, uint8_t{5}}) {
    SCOPED_TRACE(effect);
    build(2, true);
    set_cell(0, 0, {note_c4, 1, 0, 0, 0});
    set_cell(1, 0, {note_c5, 2, 0, effect, 0});
    row_tick(0);
    row_tick(1);
    const Channel& channel = fixture.channels[0];
    EXPECT_EQ(channel.note, note_c4 - 1);
    EXPECT_EQ(channel.instrument_index, 0);
    EXPECT_EQ(channel.period, 4608);
    EXPECT_EQ(channel.target_period, 3840);
    EXPECT_TRUE(channel.update_flags & UPDATE_TRIGGER);
    // Restarted on the alternate voice, with the old instrument's sample.
    EXPECT_EQ(channel.voice, &fixture.engine->voice_pool[32]);
    EXPECT_EQ(channel.voice->sample, first_sample);
    // The instrument byte still resets, from the old instrument's sample.
    EXPECT_EQ(channel.volume, 64);
    EXPECT_EQ(channel.pan, 128);
  }
}

// The keymap of the new instrument is looked up with the note latched on row 0, which yields the
// sample with volume 20 and pan 200. The voice remains number 0, where the first trigger put it; a
// restart would have moved it to number 32.
TEST_F(RowProcessing, InstrumentWithoutNoteResetsFromTheOldNoteWithoutTrigger) {
  set_cell(0, 0, {note_c4, 1, 0x30, 0, 0});
  set_cell(1, 0, {0, 2, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].volume, 32);
  row_tick(1);
  const Channel& channel = fixture.channels[0];
  EXPECT_EQ(channel.instrument_index, 1);
  EXPECT_EQ(channel.volume, 20);
  EXPECT_EQ(channel.pan, 200);
  EXPECT_EQ(channel.update_flags, UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN);
  EXPECT_EQ(channel.voice, &fixture.engine->voice_pool[0]);
  EXPECT_EQ(channel.voice->sample, first_sample);  // no restart on the new sample
}

// The instrument reset clears key-off and restores the envelope volume and fadeout, so the key-off
// has to take effect after it. In the reverse order the row would sound at full volume.
TEST_F(RowProcessing, KeyOffTogetherWithAnInstrumentEndsSilent) {
  struct KeyOffCase {
    const char* name;
    NoteCell cell;
  };
  const KeyOffCase cases[] = {
      {"note 255 with an instrument", {note_key_off, 1, 0, 0, 0}},
      {"effect 0x14 with an instrument, any parameter", {0, 1, 0, xm_fx_key_off, 0x37}},
      {"effect 0x14 with an instrument and a note", {note_c4, 1, 0, xm_fx_key_off, 0}},
  };
  for (const KeyOffCase& c : cases) {
    SCOPED_TRACE(c.name);
    build(2, true);
    first->fadeout = 1000;
    set_cell(0, 0, {note_c4, 1, 0, 0, 0});
    set_cell(1, 0, c.cell);
    row_tick(0);
    row_tick(1);
    const Channel& channel = fixture.channels[0];
    EXPECT_EQ(channel.key_off, 1);
    EXPECT_EQ(channel.envelope_volume, 0);
    EXPECT_EQ(channel.fadeout_volume, 65536 - 1000);  // the fadeout runs on the key-off row
    EXPECT_EQ(channel.voice->volume, 0);
    EXPECT_EQ(channel.voice->volume0, 0);
    EXPECT_EQ(channel.voice->volume1, 0);
  }
}

// Row 1 leaves 65536 - 40000 = 25536, and the next step would reach -14464, hence the floor. Only
// row 3, which carries an instrument byte, clears key_off and refills the fadeout to 65536.
TEST_F(RowProcessing, KeyOffStaysInForceUntilTheNextInstrument) {
  first->fadeout = 40000;
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  set_cell(1, 0, {note_key_off, 0, 0, 0, 0});
  set_cell(2, 0, {note_c5, 0, 0, 0, 0});
  set_cell(3, 0, {note_c5, 1, 0, 0, 0});
  row_tick(0);
  row_tick(1);
  EXPECT_EQ(fixture.channels[0].fadeout_volume, 65536 - 40000);
  row_tick(2);  // a note alone does not bring the sound back; the fadeout floors at 0
  EXPECT_EQ(fixture.channels[0].key_off, 1);
  EXPECT_EQ(fixture.channels[0].fadeout_volume, 0);
  EXPECT_EQ(fixture.channels[0].voice->volume, 0);
  row_tick(3);
  EXPECT_EQ(fixture.channels[0].key_off, 0);
  EXPECT_EQ(fixture.channels[0].envelope_volume, 64);
  EXPECT_EQ(fixture.channels[0].fadeout_volume, 65536);
  EXPECT_EQ(fixture.channels[0].voice->volume, 127);
}

// The column runs after the defaults are loaded and replaces only the value it addresses. 0x30
// gives volume 0x30 - 0x10 = 32 and keeps pan 200; 0xC4 gives pan 4 x 16 = 64 and keeps volume 20.
TEST_F(RowProcessing, VolumeColumnOverridesTheInstrumentDefaults) {
  set_cell(0, 0, {note_c4, 2, 0x30, 0, 0});
  set_cell(0, 1, {note_c4, 2, 0xC4, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].volume, 32);
  EXPECT_EQ(fixture.channels[0].pan, 200);
  EXPECT_EQ(fixture.channels[1].volume, 20);
  EXPECT_EQ(fixture.channels[1].pan, 64);
}

// The voice must keep its place in the sample while its step doubles, from 814485521 to
// 1628971042, for the octave. The position of 77 would be lost if the note were triggered.
TEST_F(RowProcessing, VolumeColumnF0ChangesPitchWithoutRestartingTheSample) {
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  set_cell(1, 0, {note_c5, 0, 0xF0, 0, 0});
  row_tick(0);
  fixture.channels[0].voice->position = 77;  // as if mixed for a while
  row_tick(1);
  const Channel& channel = fixture.channels[0];
  EXPECT_EQ(channel.period, 3840);
  EXPECT_EQ(channel.update_flags & UPDATE_TRIGGER, 0);
  EXPECT_EQ(channel.voice, &fixture.engine->voice_pool[0]);
  EXPECT_EQ(channel.voice->position, 77u);
  EXPECT_EQ(channel.voice->step_frac, 1628971042u);
}

// Calls volume_column_row on a bare channel, without a song. The slides down check only the floor
// at 0 and the slides up only the cap at 64, which is why 80 survives 0x60 but not 0x70. Pan
// slides have no limit here, so pan can leave the range 0 to 255.
TEST(VolumeColumnRow, EachValueActsOnVolumeOrPanOnce) {
  struct ColumnCase {
    const char* name;
    uint8_t value;
    int32_t volume, pan;  // before
    int32_t expected_volume, expected_pan;
    uint8_t flags;  // raised, starting from UPDATE_TRIGGER
  };
  // Starting with the trigger raised shows that the other values add their flag and leave it
  // alone, while 0xF0 and 0xFF take it away.
  constexpr uint8_t T = UPDATE_TRIGGER;
  const ColumnCase cases[] = {
      {"0x01 does nothing", 0x01, 40, 100, 40, 100, T},
      {"0x10 sets volume 0", 0x10, 40, 100, 0, 100, T | UPDATE_VOLUME},
      {"0x45 sets volume 53", 0x45, 40, 100, 53, 100, T | UPDATE_VOLUME},
      {"0x50 sets volume 64", 0x50, 40, 100, 64, 100, T | UPDATE_VOLUME},
      {"0x51 does nothing", 0x51, 40, 100, 40, 100, T},
      {"0x65 slides down by 5", 0x65, 40, 100, 35, 100, T | UPDATE_VOLUME},
      {"0x6F floors at 0", 0x6F, 3, 100, 0, 100, T | UPDATE_VOLUME},
      {"0x60 leaves a default of 80", 0x60, 80, 100, 80, 100, T | UPDATE_VOLUME},
      {"0x75 slides up by 5", 0x75, 40, 100, 45, 100, T | UPDATE_VOLUME},
      {"0x70 caps a default of 80 at 64", 0x70, 80, 100, 64, 100, T | UPDATE_VOLUME},
      {"0x85 slides down by 5", 0x85, 40, 100, 35, 100, T | UPDATE_VOLUME},
      {"0x9F caps at 64", 0x9F, 60, 100, 64, 100, T | UPDATE_VOLUME},
      {"0xA5 does nothing", 0xA5, 40, 100, 40, 100, T},
      {"0xB5 does nothing", 0xB5, 40, 100, 40, 100, T},
      {"0xC8 sets pan 128", 0xC8, 40, 100, 40, 128, T | UPDATE_PAN},
      {"0xCF sets pan 240", 0xCF, 40, 100, 40, 240, T | UPDATE_PAN},
      {"0xD5 on pan 2 gives -3, unclamped", 0xD5, 40, 2, 40, -3, T | UPDATE_PAN},
      {"0xE4 on pan 250 gives 254", 0xE4, 40, 250, 40, 254, T | UPDATE_PAN},
      {"0xEF on pan 250 gives 265, unclamped", 0xEF, 40, 250, 40, 265, T | UPDATE_PAN},
      {"0xF0 withdraws the trigger", 0xF0, 40, 100, 40, 100, 0},
      {"0xFF withdraws the trigger", 0xFF, 40, 100, 40, 100, 0},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel{};
    channel.volume = c.volume;
    channel.pan = c.pan;
    channel.update_flags = UPDATE_TRIGGER;
    volume_column_row(&channel, c.value);
    EXPECT_EQ(channel.volume, c.expected_volume);
    EXPECT_EQ(channel.pan, c.expected_pan);
    EXPECT_EQ(channel.update_flags, c.flags);
  }
}

// A non-zero parameter replaces the memory as a whole, not digit by digit: 0x40 after 0x23 leaves
// 0x40, not 0x43.
TEST_F(RowProcessing, SlideEffectsRememberOnlyNonZeroParameters) {
  set_cell(0, 0, {note_c4, 1, 0, 0x02, 0x10});
  set_cell(0, 1, {note_c4, 1, 0, 0x0A, 0x23});
  set_cell(1, 0, {0, 1, 0, 0x02, 0x00});
  set_cell(1, 1, {0, 1, 0, 0x0A, 0x00});
  set_cell(2, 0, {0, 0, 0, 0x02, 0x07});
  set_cell(2, 1, {0, 0, 0, 0x0A, 0x40});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].porta_down_memory, 0x10);
  EXPECT_EQ(fixture.channels[1].volume_slide_memory, 0x23);
  row_tick(1);  // parameter 0 and an instrument reset both keep the memories
  EXPECT_EQ(fixture.channels[0].porta_down_memory, 0x10);
  EXPECT_EQ(fixture.channels[1].volume_slide_memory, 0x23);
  row_tick(2);
  EXPECT_EQ(fixture.channels[0].porta_down_memory, 0x07);
  EXPECT_EQ(fixture.channels[1].volume_slide_memory, 0x40);
  // Nothing slides on the row tick itself.
  EXPECT_EQ(fixture.channels[0].period, 4608);
  // Row 2 has no instrument byte, so no reset could hide a slide made on that row.
  EXPECT_EQ(fixture.channels[1].volume, 64);
}

// Parameters 0 to 31 set the speed and keep bpm at 125; 32 and above set bpm and keep the speed at
// 6. A 0 is stored as speed 0, so code that reads the clock can meet it.
TEST_F(RowProcessing, SpeedAndTempoEffectSplitsAtThirtyTwo) {
  struct SpeedCase {
    uint8_t param;
    int32_t speed, bpm;
  };
  const SpeedCase cases[] = {{0, 0, 125}, {1, 1, 125}, {31, 31, 125}, {32, 6, 32}, {255, 6, 255}};
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.param);
    build(1, true);
    set_cell(0, 0, {0, 0, 0, xm_fx_speed_tempo, c.param});
    row_tick(0);
    EXPECT_EQ(fixture.engine->clock.speed, c.speed);
    EXPECT_EQ(fixture.engine->clock.bpm, c.bpm);
  }
}

// The index is latched as 5 - 1 = 4 although the song holds two instruments, so every lookup by
// instrument_index must cope with a value past the end. Volume and pan come out as 0 from the
// defaults of empty_sample.
TEST_F(RowProcessing, InstrumentBeyondTheSongResetsToSilenceFromEmptySample) {
  set_cell(0, 0, {note_c4, 5, 0, 0, 0});
  row_tick(0);
  const Channel& channel = fixture.channels[0];
  EXPECT_EQ(channel.instrument_index, 4);
  EXPECT_EQ(channel.volume, 0);
  EXPECT_EQ(channel.pan, 0);
  EXPECT_EQ(channel.voice->sample, &empty_sample);
  EXPECT_EQ(channel.voice->volume, 0);
}

// Two different lookups fail here: 16 is no possible slot, while 9 is a possible slot with no
// sample in it. The keymap is indexed by the note counted from 0, hence the - 1.
TEST_F(RowProcessing, KeymapSlotAboveFifteenOrWithoutSampleSelectsEmptySample) {
  second->keymap[note_c4 - 1] = 16;
  second->keymap[note_c5 - 1] = 9;  // a slot past the instrument's two samples
  set_cell(0, 0, {note_c4, 2, 0, 0, 0});
  set_cell(0, 1, {note_c5, 2, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].voice->sample, &empty_sample);
  EXPECT_EQ(fixture.channels[1].voice->sample, &empty_sample);
}

// Note index 119 finds no keymap entry, so there is no sample tuning to add and the period is 7680
// - 7616 = 64. The key-off effect is in the cell so that the fadeout takes one step, which shows
// that the instrument itself is still in use.
TEST_F(RowProcessing, NoteBeyondTheKeymapTriggersEmptySampleUnderItsInstrument) {
  first->fadeout = 500;
  first->pan_type = ENVELOPE_ON;
  first->pan_points = 2;
  first->pan_envelope[0] = {0, 48};
  first->pan_envelope[1] = {8, 16};
  set_cell(0, 0, {120, 1, 0, xm_fx_key_off, 0});
  row_tick(0);
  const Channel& channel = fixture.channels[0];
  EXPECT_EQ(channel.note, 119);
  EXPECT_EQ(channel.target_period, 7680 - 64 * 119);  // from the cell note
  EXPECT_EQ(channel.voice->sample, &empty_sample);
  // The instrument still applies: its pan envelope and its fadeout.
  EXPECT_EQ(channel.pan_env_value, 48);
  EXPECT_EQ(channel.fadeout_volume, 65536 - 500);
}

// The value is taken before the tick advances, so the first point, 0, is heard on the row tick
// while the counter already reads 1. With pan at 0, volume1 gets the full 127.
TEST_F(RowProcessing, PanEnvelopeTakesItsFirstStepOnTheRowTick) {
  first->pan_type = ENVELOPE_ON;
  first->pan_points = 2;
  first->pan_envelope[0] = {0, 0};
  first->pan_envelope[1] = {4, 64};
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].pan_env_value, 0);
  EXPECT_EQ(fixture.channels[0].pan_env_tick, 1);
  EXPECT_EQ(fixture.channels[0].voice->pan, 0);  // 128 + (0 - 32) x 4
  EXPECT_EQ(fixture.channels[0].voice->volume1, 127);
}

// Having points and a sustain bit is not enough to run an envelope. The value stays at 32, the
// neutral middle: 128 + (32 - 32) x 4 leaves the pan at 128.
TEST_F(RowProcessing, EnvelopeSwitchedOffIsNeverStepped) {
  first->pan_type = ENVELOPE_SUSTAIN;  // on bit clear
  first->pan_points = 2;
  first->pan_envelope[0] = {0, 0};
  first->pan_envelope[1] = {4, 64};
  set_cell(0, 0, {note_c4, 1, 0, 0, 0});
  row_tick(0);
  EXPECT_EQ(fixture.channels[0].pan_env_value, 32);
  EXPECT_EQ(fixture.channels[0].pan_env_tick, 0);
  EXPECT_EQ(fixture.channels[0].voice->pan, 128);
}

// The values 5 and 0xF0 are markers. The jump targets must be cleared even when there are no cells
// to read, while the channel flags must survive, since an ordinary empty row would have rewritten
// them.
TEST_F(RowProcessing, PatternWithoutRowsOrCellsTouchesNoChannel) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "0 rows" : "no cell array");
    build(variant == 0 ? 0 : 1, true);
    if (variant == 1) fixture.patterns[0].cells = nullptr;
    fixture.engine->clock.next_row = 5;
    fixture.engine->clock.next_order = 5;
    fixture.channels[0].update_flags = 0xF0;
    row_tick(0);
    EXPECT_EQ(fixture.engine->clock.next_row, -1);
    EXPECT_EQ(fixture.engine->clock.next_order, -1);
    EXPECT_EQ(fixture.channels[0].update_flags, 0xF0);
    EXPECT_EQ(seq_row_cells(fixture.engine), nullptr);
  }
}

}  // namespace
