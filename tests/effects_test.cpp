// Unit tests of the ticks between rows: arpeggio offsets, portamento down, volume
// slides, the volume column's continuous slides, fadeout and the pan envelope, driven
// row by row as the clock drives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compact/channel.h"
#include "compact/sequencer.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/replay_fixture.h"

namespace {

// The cell's note number is one above what the channel keeps, so this note is latched as 48. Its
// period is 4608 in a linear song and 1712 in an Amiga one.
constexpr uint8_t note_c4 = 49;

// Each test fills cells of a one-channel song, then replay_run_row plays a row and calls back
// after each of its six ticks, so index 0 of a trace is the row tick and 1 to 5 are the effect
// ticks.
class EffectTicks : public ::testing::Test {
 protected:
  // Tests call this again to start from a fresh song or another period mode. It replaces the
  // instrument and sample pointers, so changes to either, and the cells, must be made after it.
  void build(int rows, bool linear) {
    replay_fixture_init(&fixture, 1, rows, linear);
    instrument = replay_fixture_add_instrument(&fixture);
    sample = replay_fixture_add_sample(&fixture, instrument, 100);
  }
  void SetUp() override { build(2, true); }
  // The cell's fields are, in order, note, instrument, volume column, effect and effect parameter.
  void set_cell(int row, NoteCell cell) { *replay_cell(&fixture, row, 0) = cell; }
  // A channel value after each tick of one row.
  std::vector<int32_t> trace_row(int row, int32_t Channel::*field) {
    // The member pointer picks the channel field to record, so one helper serves period, volume
    // and pan.
    std::vector<int32_t> values;
    replay_run_row(&fixture, row, [&](int) { values.push_back(fixture.channels[0].*field); });
    return values;
  }
  std::vector<uint8_t> flags_of_row(int row) {
    std::vector<uint8_t> flags;
    replay_run_row(&fixture, row, [&](int) { flags.push_back(fixture.channels[0].update_flags); });
    return flags;
  }
  ReplayFixture fixture;
  Instrument* instrument = nullptr;
  Sample* sample = nullptr;
};

TEST_F(EffectTicks, ArpeggioCyclesBaseNoteAndBothOffsetsByTickModThree) {
  // Parameter 0x37 means 3 and 7 semitones at 64 period units each: 3 x 64 = 192 and 7 x 64 = 448.
  // Ticks 0 and 3 play the plain note.
  set_cell(0, {note_c4, 1, 0, 0x00, 0x37});
  const std::vector<int32_t> expected = {0, 192, 448, 0, 192, 448};
  std::vector<int32_t> offsets;
  std::vector<uint32_t> steps;
  replay_run_row(&fixture, 0, [&](int) {
    offsets.push_back(fixture.channels[0].period_offset);
    // The fraction alone shows the pitch here, as the step stays below one sample per frame:
    // 814485521 / 2^32 is about 0.1896, which is 8363 / 44100.
    steps.push_back(fixture.channels[0].voice->step_frac);
  });
  EXPECT_EQ(offsets, expected);
  // The voice follows: 8363 Hz, +3 semitones, +7 semitones, back to 8363 Hz.
  EXPECT_EQ(steps[0], 814485521u);
  EXPECT_EQ(steps[3], 814485521u);
  EXPECT_GT(steps[1], steps[0]);
  EXPECT_GT(steps[2], steps[1]);
  EXPECT_EQ(steps[4], steps[1]);
  EXPECT_EQ(steps[5], steps[2]);
}

TEST_F(EffectTicks, ArpeggioInAnAmigaSongRaisesOnlyTheFrequencyFlag) {
  build(1, false);
  set_cell(0, {note_c4, 1, 0, 0x00, 0x37});
  std::vector<int32_t> offsets;
  std::vector<uint8_t> flags;
  replay_run_row(&fixture, 0, [&](int) {
    offsets.push_back(fixture.channels[0].period_offset);
    flags.push_back(fixture.channels[0].update_flags);
  });
  EXPECT_EQ(offsets, std::vector<int32_t>(6, 0));
  // Starts at tick 1 because the note on tick 0 raises trigger, volume and pan flags as well.
  for (size_t tick = 1; tick < flags.size(); ++tick) {
    EXPECT_EQ(flags[tick], UPDATE_FREQUENCY) << "tick " << tick;
  }
}

TEST_F(EffectTicks, ArpeggioWithParameterZeroIsNoEffect) {
  // Effect 0 with parameter 0 is the same as an empty effect field, so it must not be taken for an
  // arpeggio with two zero offsets, which would raise the frequency flag.
  set_cell(0, {note_c4, 1, 0, 0x00, 0x00});
  const std::vector<uint8_t> flags = flags_of_row(0);
  EXPECT_EQ(flags[0], UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN);
  for (size_t tick = 1; tick < flags.size(); ++tick) EXPECT_EQ(flags[tick], 0) << "tick " << tick;
}

TEST_F(EffectTicks, PortamentoDownFallsFourUnitsPerMemoryStepOnEachEffectTick) {
  // The parameter 0x10 is 16, and 16 x 4 = 64 units per effect tick. Five such ticks take the
  // period from 4608 to 4928, and a larger period is a lower pitch.
  set_cell(0, {note_c4, 1, 0, 0x02, 0x10});
  set_cell(1, {0, 0, 0, 0x02, 0x00});
  EXPECT_EQ(trace_row(0, &Channel::period),
            (std::vector<int32_t>{4608, 4672, 4736, 4800, 4864, 4928}));
  // Parameter 0 slides on from the memory; the row tick itself never slides.
  EXPECT_EQ(trace_row(1, &Channel::period),
            (std::vector<int32_t>{4928, 4992, 5056, 5120, 5184, 5248}));
  EXPECT_LT(fixture.channels[0].voice->step_frac, 814485521u);  // lower than the note's 8363 Hz
}

TEST_F(EffectTicks, PortamentoDownWithoutMemoryKeepsThePeriodButRaisesTheFlag) {
  // Nothing has been stored in the memory of a fresh song, so each effect tick adds 0 and still
  // marks the frequency for update.
  set_cell(0, {note_c4, 1, 0, 0x02, 0x00});
  const std::vector<uint8_t> flags = flags_of_row(0);
  EXPECT_EQ(fixture.channels[0].period, 4608);
  for (size_t tick = 1; tick < flags.size(); ++tick) {
    EXPECT_EQ(flags[tick], UPDATE_FREQUENCY) << "tick " << tick;
  }
}

TEST_F(EffectTicks, PortamentoDownInAnAmigaSongLowersThePitchToo) {
  // The step is the same 64 units as in a linear song; just the starting period differs, 1712
  // instead of 4608.
  build(1, false);
  set_cell(0, {note_c4, 1, 0, 0x02, 0x10});
  EXPECT_EQ(trace_row(0, &Channel::period),
            (std::vector<int32_t>{1712, 1776, 1840, 1904, 1968, 2032}));
}

TEST_F(EffectTicks, VolumeSlideTakesTheUpperNibbleFirstAndClamps) {
  struct SlideCase {
    const char* name;
    uint8_t start_volume;  // the sample's default volume
    uint8_t memory;
    std::vector<int32_t> volumes;  // after ticks 0..5
  };
  // The cap of 64 applies when sliding up and the floor of 0 when sliding down. So 80 with 0x01
  // goes to 79 uncapped, while 80 with 0x10 would reach 81 and is cut to 64.
  const SlideCase cases[] = {
      {"0x12 raises by 1, the upper nibble wins", 40, 0x12, {40, 41, 42, 43, 44, 45}},
      {"0x02 lowers by 2", 40, 0x02, {40, 38, 36, 34, 32, 30}},
      {"0x00 changes nothing", 40, 0x00, {40, 40, 40, 40, 40, 40}},
      {"62 with 0x40 caps at 64", 62, 0x40, {62, 64, 64, 64, 64, 64}},
      {"0x0F floors at 0", 20, 0x0F, {20, 5, 0, 0, 0, 0}},
      {"80 sliding down stays above 64", 80, 0x01, {80, 79, 78, 77, 76, 75}},
      {"80 sliding up drops to 64", 80, 0x10, {80, 64, 64, 64, 64, 64}},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new song for each case keeps the last case's slide memory out; otherwise parameter 0x00
    // would go on sliding with it.
    build(1, true);
    // Must follow build(), which adds a new sample. The cell's volume column is empty, so the note
    // starts at this volume.
    sample->default_volume = c.start_volume;
    set_cell(0, {note_c4, 1, 0, 0x0A, c.memory});
    std::vector<int32_t> volumes;
    std::vector<uint8_t> flags;
    replay_run_row(&fixture, 0, [&](int) {
      volumes.push_back(fixture.channels[0].volume);
      flags.push_back(fixture.channels[0].update_flags);
    });
    EXPECT_EQ(volumes, c.volumes);
    for (size_t tick = 1; tick < flags.size(); ++tick) {
      // The flag is raised even when the volume stays put, as with 0x00 or at a limit.
      EXPECT_EQ(flags[tick], UPDATE_VOLUME) << "tick " << tick;
    }
  }
}

TEST_F(EffectTicks, VolumeColumnSlidesActOnEveryTickOrOnlyOnTheRowTick) {
  struct ColumnCase {
    const char* name;
    uint8_t value;
    int32_t Channel::*field;
    std::vector<int32_t> trace;
  };
  // The note starts with volume 64 and pan 128, and the column already acts on tick 0: 64 - 5 = 59
  // for 0x65, 128 - 2 = 126 for 0xD2. The 0x73 case starts at the cap and is held there.
  const ColumnCase cases[] = {
      {"0x65 slides down 5 on all six ticks", 0x65, &Channel::volume, {59, 54, 49, 44, 39, 34}},
      {"0x73 slides up 3 on all six ticks", 0x73, &Channel::volume, {64, 64, 64, 64, 64, 64}},
      {"0x85 slides down 5 once", 0x85, &Channel::volume, {59, 59, 59, 59, 59, 59}},
      {"0xD2 moves the pan left 2 on every tick",
       0xD2,
       &Channel::pan,
       {126, 124, 122, 120, 118, 116}},
      {"0xE4 moves the pan right 4 on every tick",
       0xE4,
       &Channel::pan,
       {132, 136, 140, 144, 148, 152}},
      {"0xC0 sets the pan once", 0xC0, &Channel::pan, {0, 0, 0, 0, 0, 0}},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    build(1, true);
    set_cell(0, {note_c4, 1, c.value, 0, 0});
    EXPECT_EQ(trace_row(0, c.field), c.trace);
  }
}

TEST_F(EffectTicks, PanSlidePastTheEdgeIsClampedOnlyInTheVoice) {
  // From 250 the slide adds 4 on each tick, tick 0 included, and the channel runs on to 274. The
  // voice gets 255, where volume1 is 0 and volume0 carries the whole level.
  sample->default_pan = 250;
  set_cell(0, {note_c4, 1, 0xE4, 0, 0});
  EXPECT_EQ(trace_row(0, &Channel::pan), (std::vector<int32_t>{254, 258, 262, 266, 270, 274}));
  EXPECT_EQ(fixture.channels[0].voice->pan, 255);
  EXPECT_EQ(fixture.channels[0].voice->volume0, 127);
  EXPECT_EQ(fixture.channels[0].voice->volume1, 0);
}

TEST_F(EffectTicks, FadeoutAfterKeyOffRaisesTheVolumeFlagOnEveryTick) {
  for (uint16_t fadeout : {uint16_t{0}, uint16_t{8000}}) {
    SCOPED_TRACE(fadeout);
    build(2, true);
    instrument->fadeout = fadeout;
    set_cell(0, {note_c4, 1, 0, 0, 0});
    set_cell(1, {note_key_off, 0, 0, 0, 0});
    // The note has to be sounding before row 1 can release it.
    replay_run_row(&fixture, 0);
    std::vector<int32_t> fades;
    std::vector<uint8_t> flags;
    replay_run_row(&fixture, 1, [&](int) {
      fades.push_back(fixture.channels[0].fadeout_volume);
      flags.push_back(fixture.channels[0].update_flags);
    });
    for (size_t tick = 0; tick < fades.size(); ++tick) {
      // The fade starts on the key-off tick itself, hence tick + 1: a fadeout of 8000 leaves 57536
      // after tick 0 and 17536 after tick 5, and a fadeout of 0 stays at 65536.
      const int32_t expected =
          65536 - static_cast<int32_t>(fadeout) * static_cast<int32_t>(tick + 1);
      EXPECT_EQ(fades[tick], expected < 0 ? 0 : expected) << "tick " << tick;
      EXPECT_TRUE(flags[tick] & UPDATE_VOLUME) << "tick " << tick;
    }
    // In both runs the fade is still above 0 at this point, so the silence comes from the key-off
    // and not from the fade.
    EXPECT_EQ(fixture.channels[0].voice->volume, 0);
  }
}

TEST_F(EffectTicks, PanEnvelopeAdvancesOnEveryTickAndMovesTheVoice) {
  instrument->pan_type = ENVELOPE_ON;
  // Two points, 32 at tick 0 and 64 at tick 4, rise by 8 per tick. An envelope value of 32 leaves
  // the pan alone and, from a pan of 128, each unit above it moves the voice by 4: 40 gives 128 +
  // 8 x 4 = 160, and 64 gives 256, clamped to 255.
  instrument->pan_points = 2;
  instrument->pan_envelope[0] = {0, 32};
  instrument->pan_envelope[1] = {4, 64};
  set_cell(0, {note_c4, 1, 0, 0, 0});
  std::vector<int32_t> values;
  std::vector<int32_t> pans;
  replay_run_row(&fixture, 0, [&](int) {
    values.push_back(fixture.channels[0].pan_env_value);
    pans.push_back(fixture.channels[0].voice->pan);
  });
  EXPECT_EQ(values, (std::vector<int32_t>{32, 40, 48, 56, 64, 64}));
  EXPECT_EQ(pans, (std::vector<int32_t>{128, 160, 192, 224, 255, 255}));
  // The end is marked once the last point is reached, and the value then holds at 64.
  EXPECT_EQ(fixture.channels[0].pan_env_done, 1);
}

TEST_F(EffectTicks, EffectTicksLatchNothingAndSkipAPatternWithoutRows) {
  set_cell(0, {note_c4, 1, 0, 0, 0});
  replay_run_row(&fixture, 0);
  set_cell(1, {note_c4 + 12, 0, 0, 0, 0});
  // The clock is set by hand to skip tick 0 of row 1, the tick on which a cell is read. The
  // channel must therefore keep the note and period of row 0.
  fixture.engine->clock.row = 1;
  fixture.engine->clock.tick = 1;
  seq_process_effects(fixture.engine);  // an effect tick of a row whose tick 0 did not run
  EXPECT_EQ(fixture.channels[0].note, note_c4 - 1);
  EXPECT_EQ(fixture.channels[0].period, 4608);

  build(0, true);
  // A marker value: an effect tick that reached this channel would overwrite it, since a tick
  // without an effect leaves the flags at 0.
  fixture.channels[0].update_flags = 0xF0;
  fixture.engine->clock.tick = 1;
  seq_process_effects(fixture.engine);
  EXPECT_EQ(fixture.channels[0].update_flags, 0xF0);
}

}  // namespace
