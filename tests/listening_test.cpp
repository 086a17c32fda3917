// Behaviour tests: small modules written by the XM writer, rendered offline through the
// player's own path at 44100 Hz, and measured as a listener would hear them: pitch,
// level, balance and clicks, tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/listen.h"
#include "tools/xm_writer.h"

namespace {

constexpr size_t tick_frames = 882;  // 125 BPM at 44100 Hz
constexpr size_t ticks_per_row = 6;  // the fixtures' speed
constexpr size_t row_frames = tick_frames * ticks_per_row;
constexpr size_t ramp_frames = 128;                // volume ramp at 44100 Hz
constexpr size_t settle_frames = ramp_frames + 2;  // a tick's frames after its ramp

constexpr int sine_cycle = 32;  // values per cycle of the fixture sine
constexpr double sine_amplitude = 16000.0;
constexpr uint8_t note_c4 = 49;
constexpr uint8_t note_a4 = 58;
constexpr uint8_t note_c5 = 61;
constexpr double pi = 3.14159265358979323846;

// One looping cycle of a 16-bit sine, centre pan, volume 64.
XmSample sine_sample() {
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < sine_cycle; ++i) {
    sample.values.push_back(
        static_cast<int16_t>(std::lround(sine_amplitude * std::sin(2.0 * pi * i / sine_cycle))));
  }
  sample.loop_type = xm_loop_forward;
  sample.loop_start = 0;
  sample.loop_length = sine_cycle;
  return sample;
}

// One channel, one pattern of `rows` rows at speed 6 and 125 BPM, instrument 1 the sine.
XmModule sine_module(uint16_t rows, uint16_t flags = SONG_LINEAR_FREQUENCIES) {
  XmModule module;
  module.channels = 1;
  module.flags = flags;
  module.speed = ticks_per_row;
  module.bpm = 125;
  module.orders = {0};
  module.patterns.push_back(xm_pattern_make(rows, 1));
  XmInstrument instrument;
  instrument.samples.push_back(sine_sample());
  module.instruments.push_back(instrument);
  return module;
}

NoteCell& cell(XmModule* module, int row) {
  return xm_cell(&module->patterns[0], row, 0);
}

// The pitch a linear period plays the fixture sine at: the engine's 8363 x 2^(...)
// truncated to whole Hz, over one cycle of 32 values.
double sine_pitch_of_period(int32_t period) {
  const double hz = std::trunc(8363.0 * std::pow(2.0, (4608.0 - period) / 768.0));
  return hz / sine_cycle;
}

// Peak of slot `slot` over tick `tick`'s frames after its volume ramp.
int32_t settled_peak(const Heard& heard, size_t tick, int slot) {
  return listen_peak(heard, tick * tick_frames + settle_frames, tick_frames - settle_frames, slot);
}

// Peak the fixture sine reaches at slot volume `volume` (gain volume / 255).
double sine_peak_at(int32_t slot_volume) {
  return sine_amplitude * slot_volume / 255.0;
}

TEST(Listening, SineAtAKnownNotePlaysAtItsFrequencyInBothTables) {
  struct PitchCase {
    const char* name;
    uint16_t flags;
    uint8_t note;
    double hz;
  };
  const PitchCase cases[] = {
      {"linear C-4: 8363 Hz over 32 values", SONG_LINEAR_FREQUENCIES, note_c4, 8363.0 / 32},
      {"linear A-4: 14064 Hz, close to 440 Hz", SONG_LINEAR_FREQUENCIES, note_a4, 14064.0 / 32},
      {"linear C-5: an octave up, 16726 Hz", SONG_LINEAR_FREQUENCIES, note_c5, 16726.0 / 32},
      {"Amiga C-5: period 856, 16725 Hz", 0, note_c5, 16725.0 / 32},
      {"Amiga A-4: period 1017, 14077 Hz", 0, note_a4, 14077.0 / 32},
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = sine_module(64, c.flags);
    cell(&module, 0) = NoteCell{c.note, 1, 0, 0, 0};
    const Heard heard = listen_render(xm_write(&module), 44100);
    ASSERT_GE(heard.frames(), 44100u);
    for (int slot = 0; slot < 2; ++slot) {
      // One second less the ramp: the crossings pin the pitch to a few parts in 10^5.
      EXPECT_NEAR(listen_pitch(heard, 1000, 43000, slot), c.hz, c.hz * 2e-4) << "slot " << slot;
    }
    EXPECT_NEAR(settled_peak(heard, 3, 0), sine_peak_at(63), 0.01 * sine_peak_at(63));
  }
}

TEST(Listening, ArpeggioCyclesThreePitchesTickByTick) {
  XmModule module = sine_module(2);
  cell(&module, 0) = NoteCell{note_c5, 1, 0, 0x00, 0x47};
  const Heard heard = listen_render(xm_write(&module), row_frames);
  const int32_t offsets[3] = {0, 4 * 64, 7 * 64};
  for (size_t tick = 0; tick < ticks_per_row; ++tick) {
    SCOPED_TRACE(tick);
    const double expected = sine_pitch_of_period(3840 - offsets[tick % 3]);
    const double heard_hz = listen_pitch(heard, tick * tick_frames + 20, tick_frames - 40, 0);
    EXPECT_NEAR(heard_hz, expected, expected * 3e-3);
  }
}

TEST(Listening, PortamentoDownFallsASemitoneOnEveryEffectTick) {
  XmModule module = sine_module(3);
  cell(&module, 0) = NoteCell{note_c5, 1, 0, 0x02, 0x10};
  cell(&module, 1) = NoteCell{0, 0, 0, 0x02, 0x00};  // on from the memory
  const Heard heard = listen_render(xm_write(&module), 2 * row_frames);
  int32_t period = 3840;
  double previous = 0.0;
  for (size_t tick = 0; tick < 2 * ticks_per_row; ++tick) {
    SCOPED_TRACE(tick);
    if (tick % ticks_per_row != 0) period += 64;  // the row tick itself does not slide
    const double expected = sine_pitch_of_period(period);
    const double heard_hz = listen_pitch(heard, tick * tick_frames + 20, tick_frames - 40, 0);
    EXPECT_NEAR(heard_hz, expected, expected * 3e-3);
    if (tick % ticks_per_row != 0) {
      EXPECT_LT(heard_hz, previous * 0.96);  // a semitone is 5.6 %
    }
    previous = heard_hz;
  }
}

TEST(Listening, VolumeSlideStepsTheLevelAtEachTickAndKeyOffSilencesTheNextRow) {
  XmModule module = sine_module(4);
  cell(&module, 0) = NoteCell{note_c5, 1, 0, 0x0A, 0x08};
  cell(&module, 1) = NoteCell{xm_note_key_off, 0, 0, 0, 0};
  const Heard heard = listen_render(xm_write(&module), 2 * row_frames);

  // Channel volumes 64, 56, .. 24 give voice volumes 127, 111, 95, 79, 63, 47 and, at the
  // centre pan, slot-0 volumes 63, 55, 47, 39, 31, 23.
  const int32_t slot_volumes[ticks_per_row] = {63, 55, 47, 39, 31, 23};
  for (size_t tick = 0; tick < ticks_per_row; ++tick) {
    SCOPED_TRACE(tick);
    const double expected = sine_peak_at(slot_volumes[tick]);
    EXPECT_NEAR(settled_peak(heard, tick, 0), expected, 0.01 * expected + 1);
    if (tick > 0) {
      // The change starts on the tick's first frame: the frames just before it still
      // carry the previous level.
      const double before = sine_peak_at(slot_volumes[tick - 1]);
      EXPECT_NEAR(listen_peak(heard, tick * tick_frames - 200, 200, 0), before, 0.02 * before + 1);
    }
  }
  // Key-off on row 1: the level ramps down from the row's first frame and is silence
  // once the ramp has run.
  const double last = sine_peak_at(23);
  EXPECT_NEAR(listen_peak(heard, row_frames - 200, 200, 0), last, 0.02 * last + 1);
  EXPECT_LE(listen_peak(heard, row_frames + ramp_frames - 16, 16, 0), last * 16 / ramp_frames + 2);
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(listen_peak(heard, row_frames + ramp_frames, row_frames - ramp_frames, slot), 0);
  }
}

TEST(Listening, PanningEnvelopeMovesTheSoundFromSlotOneToSlotZero) {
  XmModule module = sine_module(4);
  XmEnvelope& pan = module.instruments[0].pan;
  pan.points = {{0, 0}, {12, 64}};
  pan.type = ENVELOPE_ON;
  cell(&module, 0) = NoteCell{note_c5, 1, 0, 0, 0};
  const Heard heard = listen_render(xm_write(&module), 3 * row_frames);

  // The envelope rises 64 / 12 per tick in 16.16 (349525 per tick, truncated), so the
  // value is 0, 5, 10, 15, .. 58 and 64 at the last point; the pan is 128 + (value - 32)
  // x 4, clamped: all in slot 1 at tick 0, all in slot 0 from tick 12.
  for (size_t tick = 0; tick <= 12; ++tick) {
    SCOPED_TRACE(tick);
    const int32_t value = tick == 12 ? 64 : static_cast<int32_t>(tick * 349525 >> 16);
    const int32_t pan_of_tick = std::clamp(128 + (value - 32) * 4, 0, 255);
    const double slot0 = sine_peak_at(127 * pan_of_tick / 255);
    const double slot1 = sine_peak_at(127 * (255 - pan_of_tick) / 255);
    EXPECT_NEAR(settled_peak(heard, tick, 0), slot0, 0.01 * slot0 + 1);
    EXPECT_NEAR(settled_peak(heard, tick, 1), slot1, 0.01 * slot1 + 1);
    if (tick > 0) {
      EXPECT_GT(settled_peak(heard, tick, 0), settled_peak(heard, tick - 1, 0));
      EXPECT_LT(settled_peak(heard, tick, 1), settled_peak(heard, tick - 1, 1));
    }
  }
  EXPECT_EQ(settled_peak(heard, 0, 0), 0);
  EXPECT_EQ(settled_peak(heard, 12, 1), 0);
  // The envelope has ended: the balance stays where it arrived.
  EXPECT_EQ(settled_peak(heard, 17, 1), 0);
}

TEST(Listening, RetriggeredNoteFadesTheOldSoundOverOneRampWithoutAClick) {
  XmModule retriggered = sine_module(4);
  cell(&retriggered, 0) = NoteCell{note_c5, 1, 0, 0, 0};
  cell(&retriggered, 1) = NoteCell{note_c5, 1, 0, 0, 0};
  XmModule alone = sine_module(4);  // the second note only
  cell(&alone, 1) = NoteCell{note_c5, 1, 0, 0, 0};
  const Heard heard = listen_render(xm_write(&retriggered), 2 * row_frames);
  const Heard reference = listen_render(xm_write(&alone), 2 * row_frames);
  ASSERT_EQ(heard.frames(), reference.frames());

  const size_t retrigger = row_frames;
  const double amplitude = sine_peak_at(63);
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    // What remains of the old sound is the difference from the new note alone: it falls
    // along the ramp and is gone exactly when the ramp ends.
    int32_t remains_at_start = 0;
    for (size_t i = retrigger; i < retrigger + ramp_frames; ++i) {
      const int32_t old_part = heard.at(i, slot) - reference.at(i, slot);
      const double envelope =
          amplitude * static_cast<double>(retrigger + ramp_frames - i) / ramp_frames;
      EXPECT_LE(std::abs(old_part), envelope + 2) << "frame " << i;
      if (i < retrigger + 16) remains_at_start = std::max(remains_at_start, std::abs(old_part));
    }
    EXPECT_GT(remains_at_start, amplitude / 2);  // the old sound was there, fading
    for (size_t i = retrigger + ramp_frames; i < heard.frames(); ++i) {
      ASSERT_EQ(heard.at(i, slot), reference.at(i, slot)) << "frame " << i;
    }
    // No click: while one sound fades out and the other in (gains adding up to one),
    // a frame moves at most as far as the sine itself does, plus what both ramps move
    // it (2 x amplitude / 128); a cut would jump by up to twice the amplitude.
    const int32_t own = listen_largest_jump(heard, 1000, retrigger - 1200, slot);
    const double bound = own + 2.0 * amplitude / ramp_frames + 2;
    EXPECT_LE(listen_largest_jump(heard, retrigger - 200, ramp_frames + 400, slot), bound);
    // Cutting the old sound here instead would jump from its last frame to the new note's
    // first, far beyond the bound.
    EXPECT_GT(std::abs(heard.at(retrigger - 1, slot) - reference.at(retrigger, slot)), bound);
  }
}

// A short ping-pong loop from sample 0 played far above its length per frame: every frame
// overshoots the loop several times and must reflect back inside it, so the voice keeps
// sounding the loop's values instead of sitting on the first one.
TEST(Listening, PingPongLoopFromZeroAtAStepAboveItsLengthKeepsSounding) {
  XmModule module = sine_module(2);
  XmSample& sample = module.instruments[0].samples[0];
  sample.values = {-9000, -6000, -3000, 0, 3000, 6000, 9000, 12000, 0, 0, 0};
  sample.loop_type = xm_loop_pingpong;
  sample.loop_start = 0;
  sample.loop_length = 8;
  sample.relative_note = 32;  // note 96 plays real note 127: about 18 samples per frame
  cell(&module, 0) = NoteCell{96, 1, 0, 0, 0};
  const Heard heard = listen_render(xm_write(&module), row_frames);
  ASSERT_GE(heard.frames(), row_frames);
  // After the fade-in the frames take many values, none held for long.
  std::vector<int16_t> seen;
  size_t longest_hold = 0;
  size_t hold = 0;
  for (size_t i = settle_frames; i < row_frames; ++i) {
    seen.push_back(heard.at(i, 0));
    hold = heard.at(i, 0) == heard.at(i - 1, 0) ? hold + 1 : 0;
    longest_hold = std::max(longest_hold, hold);
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_GT(seen.size(), 50u);
  EXPECT_LT(longest_hold, 8u);
}

}  // namespace
