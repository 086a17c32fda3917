// The voice mixer on hand-built voices and samples: pass cutting at the end point and
// the ramp end, loops and reflections, ramps across calls, and the exact arithmetic
// of a frame, compared by bit pattern where a rounding decides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "mixer/bit_cast.h"
#include "mixer/fixed.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/test_engine.h"
#include "support/test_sample.h"

namespace {

constexpr uint32_t half = 0x80000000u;     // 0.5 as a 32.32 fraction
constexpr uint32_t quarter = 0x40000000u;  // 0.25

uint32_t bits_of(float value) {
  return sv_bit_cast<uint32_t>(value);
}

// Values 0, 10, 20, ...: a frame's interpolated value shows where it was read.
std::vector<int16_t> ramp_values(uint32_t count) {
  std::vector<int16_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int16_t>(10 * i);
  return values;
}

// The interpolation of the frame rule at whole position `at` and fraction `frac`.
double interpolated(const Sample& sample, int32_t at, uint32_t frac) {
  const double s0 = sample.data[at];
  const double s1 = sample.data[at + 1];
  return s0 + (s1 - s0) * (static_cast<double>(frac >> 1) * fixed_interpolation_scale);
}

// The gain of a slot volume: volume x (1/255 rounded down), in single precision.
double gain_of(int32_t volume) {
  return static_cast<float>(volume * static_cast<double>(fixed_gain_per_volume));
}

// What a frame adds to an empty slot.
float frame_value(double x, double gain) {
  return static_cast<float>(0.0 + x * gain);
}

// The frame loops under test: the fastest this machine runs, or the one named by
// SONOVAR_MIX_PATH (ctest runs the whole file once more on the portable reference).
MixPath path_under_test() {
  const char* name = std::getenv("SONOVAR_MIX_PATH");
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (name != nullptr && std::strcmp(name, mixer_path_name(path)) == 0) return path;
  }
  return mixer_best_path();
}

class MixerTest : public testing::Test {
 protected:
  // The mixer as an engine at 44100 Hz sets it up: the path under test, ramps of 128 frames.
  void SetUp() override {
    const MixPath path = path_under_test();
    if (!mixer_path_available(path)) GTEST_SKIP() << mixer_path_name(path) << " not available";
    ASSERT_EQ(mixer_use_path(&engine_->mix_loops, path), 1);
    setup_ = engine_mix_setup(engine_.get());
  }

  // A voice at rest on `sample`: both slots at `volume`, levels matching, no ramp.
  static Voice steady_voice(const Sample* sample, int32_t volume) {
    Voice voice{};
    voice.sample = sample;
    voice.volume = volume;
    voice.volume0 = voice.volume1 = volume;
    voice.ramp_target0 = voice.ramp_target1 = volume;
    voice.ramp_level0 = voice.ramp_level1 = volume * 256;
    voice.direction = VOICE_FORWARD;
    voice.step_int = 1;
    return voice;
  }

  static void place(Voice* voice, uint32_t whole, uint32_t frac, uint32_t step_int,
                    uint32_t step_frac, int32_t direction = VOICE_FORWARD) {
    voice->position = whole;
    voice->position_frac = frac;
    voice->step_int = step_int;
    voice->step_frac = step_frac;
    voice->direction = direction;
  }

  // Mixes `frames` frames into a fresh buffer (of `prefill` values) and returns it.
  std::vector<float> mix(Voice* voice, int32_t frames, float prefill = 0.0f) const {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), prefill);
    mixer_mix_voice(&setup_, frames, buffer.data(), buffer.data() + buffer.size(), voice);
    return buffer;
  }

  EngineHandle engine_ = test_engine_make(44100);
  MixSetup setup_{};
};

// ---- End points and loops -------------------------------------------------------

TEST_F(MixerTest, PassIsCutAtTheLoopEndAndForwardLoopWrapsTo101) {
  const auto made = test_sample_make(ramp_values(160), LOOP_FORWARD, 100, 50);
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 140, half, 1, half);  // 140.5, step 1.5, loop end 150: 7 frames
  const std::vector<float> out = mix(&voice, 8);
  const double gain = gain_of(64);
  // Frames at 140.5, 142.0, ... 149.5; the last reads the guard at 150 (a copy of 100).
  const uint32_t wholes[7] = {140, 142, 143, 145, 146, 148, 149};
  const uint32_t fracs[7] = {half, 0, half, 0, half, 0, half};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const float expected =
        frame_value(interpolated(made->sample, static_cast<int32_t>(wholes[i]), fracs[i]), gain);
    EXPECT_EQ(bits_of(out[2 * i]), bits_of(expected));
    EXPECT_EQ(bits_of(out[2 * i + 1]), bits_of(expected));
  }
  EXPECT_EQ(out[12], frame_value(1490.0 + (1000.0 - 1490.0) *
                                              (double(half >> 1) * fixed_interpolation_scale),
                                 gain));
  // Frame 8 plays at 101.0, after the wrap from 151.0.
  EXPECT_EQ(out[14], frame_value(1010.0, gain));
  EXPECT_EQ(voice.position, 102u);  // 101.0 + 1.5
  EXPECT_EQ(voice.position_frac, half);
  EXPECT_EQ(voice.direction, VOICE_FORWARD);
}

struct EndPointCase {
  const char* name;
  uint8_t loop_mode;
  uint32_t loop_start, loop_length;
  uint32_t whole, frac, step_int, step_frac;
  int32_t direction;
  int32_t frames;  // exactly the frames up to the end point
  uint32_t end_whole, end_frac;
  int32_t end_direction;
};

std::ostream& operator<<(std::ostream& out, const EndPointCase& c) {
  return out << c.name;
}

class MixerEndPointTest : public MixerTest, public testing::WithParamInterface<EndPointCase> {};

TEST_P(MixerEndPointTest, PositionAndDirectionAfterTheEndPoint) {
  const EndPointCase& c = GetParam();
  const auto made = test_sample_make(ramp_values(160), c.loop_mode, c.loop_start, c.loop_length);
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, c.whole, c.frac, c.step_int, c.step_frac, c.direction);
  mix(&voice, c.frames);
  EXPECT_EQ(voice.sample, &made->sample);
  EXPECT_EQ(voice.position, c.end_whole);
  EXPECT_EQ(voice.position_frac, c.end_frac);
  EXPECT_EQ(voice.direction, c.end_direction);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, MixerEndPointTest,
    testing::Values(
        EndPointCase{"forward_loop_151_wraps_to_101", LOOP_FORWARD, 100, 50, 140, half, 1, half,
                     VOICE_FORWARD, 7, 101, 0, VOICE_FORWARD},
        EndPointCase{"pingpong_151_reflects_to_148_and_all_ones_backward", LOOP_PINGPONG, 100, 50,
                     140, half, 1, half, VOICE_FORWARD, 7, 148, 0xFFFFFFFFu, VOICE_BACKWARD},
        // 105.5 backward at 1.5: 104.0, 102.5, 101.0, then 99.5 lies past the loop start.
        EndPointCase{"pingpong_99_5_reflects_to_100_and_7fffffff_forward", LOOP_PINGPONG, 100, 50,
                     105, half, 1, half, VOICE_BACKWARD, 4, 100, 0x7FFFFFFFu, VOICE_FORWARD},
        // 100.0 at 3.25 reaches 103.25 in one frame, on a loop of length 1.
        EndPointCase{"forward_loop_of_one_subtracts_three_times", LOOP_FORWARD, 100, 1, 100, 0, 3,
                     quarter, VOICE_FORWARD, 1, 100, quarter, VOICE_FORWARD},
        EndPointCase{"pingpong_loop_of_one_reflects_three_times", LOOP_PINGPONG, 100, 1, 100, 0, 3,
                     quarter, VOICE_FORWARD, 1, 100, 0xBFFFFFFFu, VOICE_BACKWARD}),
    [](const testing::TestParamInfo<EndPointCase>& info) { return info.param.name; });

TEST_F(MixerTest, SampleWithoutLoopEndingMidStretchLeavesTheRestSilentAndGoesIdle) {
  const auto made = test_sample_make(std::vector<int16_t>(10, 1000));
  Voice voice = steady_voice(&made->sample, 64);
  const std::vector<float> out = mix(&voice, 16);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], frame_value(1000.0, gain_of(64))) << i;
  for (int i = 10; i < 16; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(voice.sample, nullptr);
  EXPECT_EQ(voice.position, 0u);
  EXPECT_EQ(voice.position_frac, 0u);
}

TEST_F(MixerTest, PositionWithin2To24OfTheEndGivesAZeroFramePassThatKeepsTheLevels) {
  const auto made = test_sample_make(std::vector<int16_t>(10, 1000));
  Voice voice = steady_voice(&made->sample, 100);
  voice.ramp_level0 = voice.ramp_level1 = 0;  // a fresh trigger: a ramp is set up
  place(&voice, 9, 0xFFFFFF80u, 1, 0);        // 128 units short of the end
  const std::vector<float> out = mix(&voice, 4);
  for (float value : out) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(voice.sample, nullptr);
  EXPECT_EQ(voice.ramp_level0, 0);
  EXPECT_EQ(voice.ramp_level1, 0);
}

TEST_F(MixerTest, ZeroFramePassOnALoopWrapsAndMixesTheWholeStretch) {
  const auto made = test_sample_make(ramp_values(20), LOOP_FORWARD, 4, 8);
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 11, 0xFFFFFF80u, 1, 0);  // 128 units short of the loop end 12
  const std::vector<float> out = mix(&voice, 3);
  // The wrap leaves 128 units below 4.0: reads 30 and 40 at a weight of nearly 1.
  EXPECT_EQ(out[0], frame_value(interpolated(made->sample, 3, 0xFFFFFF80u), gain_of(64)));
  EXPECT_EQ(voice.position, 6u);
  EXPECT_EQ(voice.position_frac, 0xFFFFFF80u);
}

TEST_F(MixerTest, EmptySampleEndsAtTheFirstCallWithoutReadingData) {
  const Sample all_zero{};  // as empty_sample: no data, loop end 0, loop_mode 0
  Voice voice = steady_voice(&all_zero, 64);
  const std::vector<float> out = mix(&voice, 8);
  for (float value : out) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(voice.sample, nullptr);
}

TEST_F(MixerTest, IdleVoiceIsSkippedWithoutTouchingVoiceOrBuffer) {
  Voice voice = steady_voice(nullptr, 64);
  voice.ramp_level0 = 7;  // would start a ramp if the voice were looked at
  const Voice before = voice;
  const std::vector<float> out = mix(&voice, 8, 0.25f);
  for (float value : out) EXPECT_EQ(value, 0.25f);
  EXPECT_EQ(std::memcmp(&voice, &before, sizeof(Voice)), 0);
}

TEST_F(MixerTest, VoiceAtVolumeZeroOnALoopAddsNothingButMovesOn) {
  const auto made = test_sample_make(ramp_values(64), LOOP_FORWARD, 0, 64);
  Voice voice = steady_voice(&made->sample, 0);
  place(&voice, 0, 0, 2, 0);
  const std::vector<float> out = mix(&voice, 40, 0.5f);
  for (float value : out) EXPECT_EQ(value, 0.5f);
  EXPECT_EQ(voice.sample, &made->sample);
  EXPECT_EQ(voice.position, 16u);  // 80 samples on, once round the 64-value loop
}

TEST_F(MixerTest, SteadyVoiceGivesTheSameBitsMixedWholeOrInChunksAcrossLoopTurns) {
  for (uint8_t mode : {LOOP_FORWARD, LOOP_PINGPONG}) {
    SCOPED_TRACE(int(mode));
    const auto made = test_sample_make(ramp_values(40), mode, 5, 29);
    Voice whole_voice = steady_voice(&made->sample, 90);
    place(&whole_voice, 0, 0, 1, 0x3064AF2Du);
    Voice chunked_voice = whole_voice;
    const std::vector<float> whole = mix(&whole_voice, 2048);
    std::vector<float> chunked(2 * 2048, 0.0f);
    const int32_t sizes[] = {1, 7, 128, 333, 2, 882, 695};
    int32_t at = 0;
    for (int32_t size : sizes) {
      mixer_mix_voice(&setup_, size, chunked.data() + 2 * at, chunked.data() + 2 * (at + size),
                      &chunked_voice);
      at += size;
    }
    ASSERT_EQ(at, 2048);
    EXPECT_EQ(std::memcmp(whole.data(), chunked.data(), whole.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&whole_voice, &chunked_voice, sizeof(Voice)), 0);
  }
}

// ---- Ramps ------------------------------------------------------------------------

TEST_F(MixerTest, TriggeredRampRunsAcrossTwoCallsThenSettles) {
  const auto made = test_sample_make(std::vector<int16_t>(1000, 1000), LOOP_FORWARD, 0, 1000);
  Voice voice = steady_voice(&made->sample, 0);
  voice.volume0 = 100;
  voice.volume1 = 50;
  voice.ramp_level0 = voice.ramp_level1 = 0;

  const std::vector<float> first = mix(&voice, 100);
  EXPECT_EQ(first[0], 0.0f);  // the first frame plays at gain 0
  EXPECT_EQ(first[1], 0.0f);
  // 100 x (1/255 rounded down) / 128, exact in single precision.
  EXPECT_EQ(voice.ramp_step0, static_cast<float>(100 * 65793) * 0x1p-31f);
  EXPECT_EQ(voice.ramp_step1, static_cast<float>(50 * 65793) * 0x1p-31f);
  EXPECT_NEAR(voice.ramp_step0, 0.0030637, 1e-7);
  EXPECT_NEAR(voice.ramp_step1, 0.0015319, 1e-7);
  EXPECT_EQ(voice.ramp_level0, 20000);
  EXPECT_EQ(voice.ramp_level1, 10000);
  EXPECT_EQ(voice.ramp_frames_left, 28);
  EXPECT_EQ(voice.ramp_target0, 100);
  EXPECT_EQ(voice.ramp_target1, 50);
  // Frame i plays at i steps: the gain rises linearly.
  EXPECT_EQ(first[2 * 99], frame_value(1000.0, 99.0 * voice.ramp_step0));

  const std::vector<float> second = mix(&voice, 100);
  // The continuation starts from the level reached, 20000 / 256 volumes.
  EXPECT_EQ(second[0],
            frame_value(1000.0, static_cast<float>(20000 / 256.0 * double(fixed_gain_per_volume))));
  EXPECT_EQ(voice.ramp_frames_left, 0);
  EXPECT_EQ(voice.ramp_level0, 25600);
  EXPECT_EQ(voice.ramp_level1, 12800);
  EXPECT_EQ(voice.ramp_step0, 0.0f);
  EXPECT_EQ(voice.ramp_step1, 0.0f);
  // After 28 ramp frames the rest of the stretch plays at the slot gains.
  for (int i = 28; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(second[2 * i], frame_value(1000.0, gain_of(100)));
    EXPECT_EQ(second[2 * i + 1], frame_value(1000.0, gain_of(50)));
  }
  EXPECT_LT(second[2 * 27], second[2 * 28]);
}

TEST_F(MixerTest, SlotWhoseLevelMatchesKeepsStepZeroForTheWholeRamp) {
  const auto made = test_sample_make(std::vector<int16_t>(1000, 1000), LOOP_FORWARD, 0, 1000);
  Voice voice = steady_voice(&made->sample, 60);
  voice.volume0 = 0;  // a hand-over: slot 0 fades out, slot 1 already at its volume 60
  voice.volume1 = 60;
  const std::vector<float> first = mix(&voice, 50);
  EXPECT_NE(voice.ramp_step0, 0.0f);
  EXPECT_EQ(voice.ramp_step1, 0.0f);
  const std::vector<float> second = mix(&voice, 50);
  const float steady = frame_value(1000.0, gain_of(60));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(first[2 * i + 1], steady) << i;
    EXPECT_EQ(second[2 * i + 1], steady) << i;
  }
  EXPECT_EQ(voice.ramp_frames_left, 28);
  EXPECT_EQ(voice.ramp_level1, 60 * 256);
}

// A running ramp (50 frames left, targets 100 and 50) meets changed volumes.
struct ContinuationCase {
  const char* name;
  int32_t volume0, volume1;
  int32_t frames_left_after;  // after a 10-frame call
};

std::ostream& operator<<(std::ostream& out, const ContinuationCase& c) {
  return out << c.name;
}

class MixerContinuationTest : public MixerTest,
                              public testing::WithParamInterface<ContinuationCase> {};

TEST_P(MixerContinuationTest, RampContinuesOnlyWhileBothVolumesEqualTheirTargets) {
  const ContinuationCase& c = GetParam();
  const auto made = test_sample_make(std::vector<int16_t>(1000, 1000), LOOP_FORWARD, 0, 1000);
  Voice voice = steady_voice(&made->sample, 0);
  voice.ramp_target0 = 100;
  voice.ramp_target1 = 50;
  voice.ramp_level0 = 5000;
  voice.ramp_level1 = 2500;
  voice.ramp_step0 = 0.001f;
  voice.ramp_step1 = 0.0005f;
  voice.ramp_frames_left = 50;
  voice.volume0 = c.volume0;
  voice.volume1 = c.volume1;
  mix(&voice, 10);
  EXPECT_EQ(voice.ramp_frames_left, c.frames_left_after);
  EXPECT_EQ(voice.ramp_target0, c.volume0);
  EXPECT_EQ(voice.ramp_target1, c.volume1);
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, MixerContinuationTest,
    testing::Values(ContinuationCase{"both_volumes_on_target_continue", 100, 50, 40},
                    ContinuationCase{"slot_0_changed_restarts_for_128", 90, 50, 118},
                    ContinuationCase{"slot_1_changed_restarts_for_128", 100, 40, 118}),
    [](const testing::TestParamInfo<ContinuationCase>& info) { return info.param.name; });

TEST_F(MixerTest, SetUpFindingNoDifferenceKeepsFramesLeftAndTheNextCallRunsThemAtStepZero) {
  const auto made = test_sample_make(std::vector<int16_t>(1000, 1000), LOOP_FORWARD, 0, 1000);
  Voice voice = steady_voice(&made->sample, 0);
  voice.ramp_target0 = 100;  // ramping towards 100 and 50 ...
  voice.ramp_target1 = 50;
  voice.ramp_level0 = 80 * 256 + 10;  // ... when the volumes change to the levels' whole volumes
  voice.ramp_level1 = 40 * 256;
  voice.ramp_step0 = 0.001f;
  voice.ramp_step1 = 0.001f;
  voice.ramp_frames_left = 50;
  voice.volume0 = 80;
  voice.volume1 = 40;
  const std::vector<float> first = mix(&voice, 9);
  EXPECT_EQ(voice.ramp_frames_left, 50);
  EXPECT_EQ(voice.ramp_step0, 0.0f);
  EXPECT_EQ(voice.ramp_step1, 0.0f);
  EXPECT_EQ(voice.ramp_level0, 80 * 256 + 10);
  EXPECT_EQ(first[0], frame_value(1000.0, gain_of(80)));  // no ramp: slot gains in pairs
  const std::vector<float> second = mix(&voice, 60);
  const float level_gain = static_cast<float>((80 * 256 + 10) / 256.0 * fixed_gain_per_volume);
  EXPECT_EQ(second[0], frame_value(1000.0, level_gain));
  EXPECT_EQ(second[2 * 49], frame_value(1000.0, level_gain));
  EXPECT_EQ(second[2 * 50], frame_value(1000.0, gain_of(80)));
  EXPECT_EQ(voice.ramp_frames_left, 0);
  EXPECT_EQ(voice.ramp_level0, 80 * 256);
}

// ---- The arithmetic of a frame, by bit pattern --------------------------------------

TEST_F(MixerTest, FiveFramePassMixesFourInPairsAtSlotGainsAndTheFifthAtLevelGains) {
  const auto made = test_sample_make(std::vector<int16_t>(100, 1000), LOOP_FORWARD, 0, 100);
  Voice voice = steady_voice(&made->sample, 0);
  voice.volume0 = voice.ramp_target0 = 100;
  voice.ramp_level0 = 25800;  // whole volume 100: no ramp, but a level gain above the slot gain
  voice.volume1 = voice.ramp_target1 = 50;
  voice.ramp_level1 = 12900;
  const std::vector<float> out = mix(&voice, 5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits_of(out[2 * i]), 0x43C41413u);      // 392.15683
    EXPECT_EQ(bits_of(out[2 * i + 1]), 0x43441413u);  // 196.07841
  }
  // The level gains rounded to single precision before they multiply: 0x43C59C3B and
  // 0x43459C3B would mean the rounding was dropped.
  EXPECT_EQ(bits_of(out[8]), 0x43C59C3Cu);  // 395.22058
  EXPECT_EQ(bits_of(out[9]), 0x43459C3Cu);  // 197.61029
}

TEST_F(MixerTest, FrameAddsItsProductInDoubleAndRoundsOnceOnTheStore) {
  const auto made = test_sample_make(std::vector<int16_t>(100, 777), LOOP_FORWARD, 0, 100);
  Voice voice = steady_voice(&made->sample, 100);
  const std::vector<float> out = mix(&voice, 2, 1.0f / 3.0f);
  // A product rounded to single before the sum would give 0x43988505.
  EXPECT_EQ(bits_of(out[0]), 0x43988504u);
  EXPECT_EQ(bits_of(out[2]), 0x43988504u);
}

TEST(MixerFixed, RoundHalfEvenTiesToEvenAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{0.5, 0},         {1.5, 2},         {2.5, 2},         {-0.5, 0},
               {-1.5, -2},       {20000.5, 20000}, {20001.5, 20002}, {19999.9988, 20000},
               {3e9, INT32_MAX}, {-3e9, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(fixed_round_half_even(c.in), c.out) << c.in;
}

// ---- Decided readings at the edges of the arithmetic --------------------------------

// A pass that ends 2 units short of the end point: the 2^-24 count drops the distance's
// low 8 bits, so a step of 0.5 covers 0.5 + 2 units in one frame.
TEST_F(MixerTest, ShortPassOnALoopFromOneOrLaterKeepsTheArithmeticPosition) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t end_whole, end_frac;
    int32_t end_direction;
  } cases[] = {
      // Forward wrap: a fraction below the loop start 4.
      {"forward", LOOP_FORWARD, 3, 0xFFFFFFFEu, VOICE_FORWARD},
      // Reflection at the end: a fraction past the loop end 12, moving backward.
      {"pingpong", LOOP_PINGPONG, 12, 1, VOICE_BACKWARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = test_sample_make(ramp_values(20), c.mode, 4, 8);
    Voice voice = steady_voice(&made->sample, 64);
    place(&voice, 11, half - 2, 0, half);  // reaches 12.0 - 2 units
    mix(&voice, 1);
    EXPECT_EQ(voice.position, c.end_whole);
    EXPECT_EQ(voice.position_frac, c.end_frac);
    EXPECT_EQ(voice.direction, c.end_direction);
  }
}

TEST_F(MixerTest, ReflectionAtTheEndTestsOnlyBelowTheStartSoThePositionStaysPastTheEnd) {
  const auto made = test_sample_make(ramp_values(20), LOOP_PINGPONG, 4, 8);
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 11, half - 2, 0, half);
  const std::vector<float> out = mix(&voice, 2);
  // Frame 2 reads the guard at 12 (a copy of 110) and the zero beyond it.
  EXPECT_EQ(out[2], frame_value(interpolated(made->sample, 12, 1), gain_of(64)));
  EXPECT_EQ(voice.direction, VOICE_BACKWARD);
  EXPECT_EQ(voice.position, 11u);
}

TEST_F(MixerTest, LoopFromZeroPutsAFractionBelowZeroAtTheLoopStart) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t whole, frac, step_int, step_frac;
    int32_t direction;
    int32_t end_direction;
  } cases[] = {
      // Forward wrap whose one subtraction would go below 0.
      {"forward_wrap_short", LOOP_FORWARD, 7, half - 2, 0, half, VOICE_FORWARD, VOICE_FORWARD},
      // Backward pass short of 0: the reflection comes out negative.
      {"pingpong_start_short", LOOP_PINGPONG, 0, half + 2, 0, half, VOICE_BACKWARD, VOICE_FORWARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = test_sample_make(ramp_values(20), c.mode, 0, 8);
    Voice voice = steady_voice(&made->sample, 64);
    place(&voice, c.whole, c.frac, c.step_int, c.step_frac, c.direction);
    mix(&voice, 1);
    EXPECT_EQ(voice.position, 0u);
    EXPECT_EQ(voice.position_frac, 0u);
    EXPECT_EQ(voice.direction, c.end_direction);
  }
}

// A loop from 0 reflects under the signed tests like any other loop: a reflection that
// lands below 0 counts as below the start and is reflected again.
TEST_F(MixerTest, PingPongFromZeroOvershotByMoreThanALoopLengthReflectsUntilInside) {
  struct Case {
    const char* name;
    uint32_t whole, step_int;
    int32_t direction;
    uint32_t end_whole, end_frac;
    int32_t end_direction;
  } cases[] = {
      // Loop 0..8 reached at 20.0: 2E - P - 2^-32 = -4 - 2^-32, below S, so 2S - P - 2^-32
      // = 4.0 exactly, moving forward.
      {"forward_to_20", 7, 13, VOICE_FORWARD, 4, 0, VOICE_FORWARD},
      // Reached at 24.0, two loop lengths past: three reflections, 8 - 2^-32 backward.
      {"forward_to_24", 7, 17, VOICE_FORWARD, 7, 0xFFFFFFFFu, VOICE_BACKWARD},
      // Backward from 3.0 to -13.0: 13 - 2^-32 is at or past E, so 16 - 13 + 2^-32 - 2^-32
      // = 3.0, moving backward.
      {"backward_to_minus_13", 3, 16, VOICE_BACKWARD, 3, 0, VOICE_BACKWARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = test_sample_make(ramp_values(11), LOOP_PINGPONG, 0, 8);
    Voice voice = steady_voice(&made->sample, 64);
    place(&voice, c.whole, 0, c.step_int, 0, c.direction);
    mix(&voice, 1);
    EXPECT_EQ(voice.position, c.end_whole);
    EXPECT_EQ(voice.position_frac, c.end_frac);
    EXPECT_EQ(voice.direction, c.end_direction);
  }
}

TEST_F(MixerTest, BackwardFrameAHairBelowALoopStartOfZeroReadsZeroBeforeTheFirstValue) {
  std::vector<int16_t> values(8, 0);
  values[0] = 1000;
  const auto made = test_sample_make(values, LOOP_PINGPONG, 0, 8);
  Voice voice = steady_voice(&made->sample, 64);
  // 2.0 + 256 units backward at 1.0 + 255 units: the 2^-24 count gives 3 frames, the
  // third at -255 units.
  place(&voice, 2, 256, 1, 255, VOICE_BACKWARD);
  const std::vector<float> out = mix(&voice, 3);
  const double weight = static_cast<double>((0u - 255u) >> 1) * fixed_interpolation_scale;
  EXPECT_EQ(out[4], frame_value(0.0 + 1000.0 * weight, gain_of(64)));
  EXPECT_EQ(voice.direction, VOICE_FORWARD);
  // The pass ends at -1.0 - 511 units; reflected at 0: 1.0 + 510 units.
  EXPECT_EQ(voice.position, 1u);
  EXPECT_EQ(voice.position_frac, 510u);
}

TEST_F(MixerTest, StepOf256SamplesOrMoreStillStopsAtTheEndPoint) {
  const auto made = test_sample_make(ramp_values(1000));
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 0, 0, 300, 0);  // 8.24 would keep only 300 & 255 = 44 of the whole step
  const std::vector<float> out = mix(&voice, 8);
  EXPECT_EQ(out[6], frame_value(9000.0, gain_of(64)));  // frames at 0, 300, 600, 900
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(voice.sample, nullptr);
}

TEST_F(MixerTest, FrameCountAbove32BitsDoesNotWrapIntoAFalseEnd) {
  // 2^20 samples to go at 2^-24 per frame: 2^44 frames, 0 modulo 2^32.
  const auto made = test_sample_make(std::vector<int16_t>(uint32_t{1} << 20, 1));
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 0, 0, 0, 256);
  mix(&voice, 16);
  EXPECT_EQ(voice.sample, &made->sample);
  EXPECT_EQ(voice.position_frac, 16u * 256u);
}

TEST_F(MixerTest, StepBelow2To24StillEndsAtTheEndPoint) {
  const auto made = test_sample_make(std::vector<int16_t>(10, 1000));
  Voice voice = steady_voice(&made->sample, 64);
  place(&voice, 9, 0u - 1000u, 0, 100);  // 1000 units to go at 100 per frame
  const std::vector<float> out = mix(&voice, 16);
  EXPECT_NE(out[2 * 9], 0.0f);
  EXPECT_EQ(out[2 * 10], 0.0f);
  EXPECT_EQ(voice.sample, nullptr);
}

// ---- Closed-form reduction against the literal loop rules ---------------------------

struct Folded {
  int64_t pos;  // 32.32, signed
  int32_t direction;
};

// The end point handled as the rules state it, one subtraction or reflection at a time.
// Ping-pong: the reflections alternate while the position lies outside, the whole
// positions compared as signed 32-bit numbers; only afterwards does a position still
// below 0 (a loop from 0 whose pass ended a fraction short) go to the start, fraction 0.
Folded fold_literally(int64_t pos, int32_t direction, uint8_t mode, int64_t start, int64_t end) {
  const int64_t length = end - start;
  const auto whole = [](int64_t q32) { return static_cast<int32_t>(q32 >> 32); };
  if (mode == LOOP_FORWARD) {
    pos -= length;
    if (start == 0 && pos < 0) return {0, direction};
    while (pos >= end) pos -= length;
    return {pos, direction};
  }
  bool at_end = direction == VOICE_FORWARD;
  for (;;) {
    pos = at_end ? 2 * end - pos - 1 : 2 * start - pos - 1;
    direction = at_end ? VOICE_BACKWARD : VOICE_FORWARD;
    const bool outside = at_end ? whole(pos) < whole(start) : whole(pos) >= whole(end);
    if (!outside) break;
    at_end = !at_end;
  }
  if (whole(pos) < 0) pos = start;
  return {pos, direction};
}

TEST_F(MixerTest, OvershootsOfAnySizeReduceInClosedFormToTheLiteralLoopRules) {
  // SONOVAR_TEST_SEED replays a printed seed.
  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const uint8_t mode = pick(0, 1) ? LOOP_FORWARD : LOOP_PINGPONG;
    const uint32_t start = pick(0, 3) == 0 ? 0 : pick(1, 40);
    const uint32_t length = pick(3, 24);
    const auto made = test_sample_make(ramp_values(start + length), mode, start, length);
    Voice voice = steady_voice(&made->sample, 64);
    const int32_t direction = mode == LOOP_PINGPONG && pick(0, 1) ? VOICE_BACKWARD : VOICE_FORWARD;
    // At least a sample from either end point, and a step that reaches the end point in
    // one frame and overshoots it by 2^k units plus random lower bits, k = 1..44: from a
    // few units of 2^-32 to about 4000 samples, hundreds of loop lengths.
    const uint32_t whole = pick(start + 1, start + length - 2);
    const uint32_t frac = pick(0, 0xFFFFFFFFu) & ~1u;
    const uint64_t here = fixed_join(whole, frac);
    const uint64_t distance = direction == VOICE_FORWARD ? fixed_join(start + length, 0) - here
                                                         : here - fixed_join(start, 0);
    const int k = static_cast<int>(pick(1, 44));
    const uint64_t low_bits = (uint64_t{pick(0, 0xFFFFFFFFu)} << 32 | pick(0, 0xFFFFFFFFu)) &
                              ((uint64_t{1} << (k - 1)) - 1);
    const uint64_t step_q32 = distance + (uint64_t{1} << (k - 1)) + low_bits;
    const uint32_t step_int = fixed_whole(step_q32);
    const uint32_t step_frac = fixed_frac(step_q32);
    place(&voice, whole, frac, step_int, step_frac, direction);
    const int64_t before = static_cast<int64_t>(fixed_join(whole, frac));
    const int64_t step = static_cast<int64_t>(fixed_join(step_int, step_frac));
    const int64_t reached = direction == VOICE_FORWARD ? before + step : before - step;
    const Folded expected = fold_literally(reached, direction, mode, int64_t{start} << 32,
                                           int64_t{start + length} << 32);
    mix(&voice, 1);
    ASSERT_EQ(static_cast<int64_t>(fixed_join(voice.position, voice.position_frac)), expected.pos)
        << "trial " << trial << " mode " << int(mode) << " loop " << start << "+" << length
        << " at " << whole << "." << frac << " step " << step_int << "." << step_frac;
    ASSERT_EQ(voice.direction, expected.direction) << "trial " << trial;
  }
}

}  // namespace

// ---- The short ping-pong loop and the resonant filter -------------------------------

TEST_F(MixerTest, ShortPingPongHearsTheLoopEndTwiceAndTheStartOnceACycle) {
  // Loop 2..6 of distinct values at one value a frame: the values a voice plays from 2.
  std::vector<int16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
  struct Case {
    uint8_t mode;
    std::vector<int16_t> heard;
  };
  // The end value twice, the start value once: 2L - 1 values a cycle, each turn exact (the
  // position mirrored at L - 1/2 and at the start, where LOOP_PINGPONG's turns land 2^-32
  // short of a whole value).
  const Case cases[] = {
      {LOOP_PINGPONG_SHORT, {300, 400, 500, 600, 600, 500, 400, 300, 400, 500, 600, 600, 500}},
  };
  for (const Case& c : cases) {
    const auto made = test_sample_make(values, c.mode, 2, 4);
    Voice voice = steady_voice(&made->sample, 255);
    place(&voice, 2, 0, 1, 0);
    const std::vector<float> out = mix(&voice, static_cast<int32_t>(c.heard.size()));
    for (size_t i = 0; i < c.heard.size(); ++i) {
      const double gain = fixed_round_single(255 * static_cast<double>(fixed_gain_per_volume));
      EXPECT_EQ(out[2 * i], static_cast<float>(c.heard[i] * gain)) << "frame " << i;
    }
    EXPECT_EQ(voice.position, 3u);  // the 14th frame reads 3, moving back
    EXPECT_EQ(voice.direction, VOICE_BACKWARD);
  }
}

TEST_F(MixerTest, FilteredVoiceAddsTheRecursionOfItsValuesInDoubleAndKeepsItsHistory) {
  std::vector<int16_t> values(64);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>((i * 977) % 2001 - 1000);
  const auto made = test_sample_make(values, LOOP_FORWARD, 0, 64);
  Voice voice = steady_voice(&made->sample, 200);
  voice.filter = VoiceFilter{0.25, 1.3, -0.55, {40.0, 40.0}, {-12.0, -12.0}, 1};
  const double gain = fixed_round_single(200 * static_cast<double>(fixed_gain_per_volume));
  // The definition: y = (a x + b y1) + c y2 on each value, y times the gain added in double,
  // rounded once on the store; 100 frames in pieces of 30, 1 and 69.
  double y1 = 40.0, y2 = -12.0;
  std::vector<float> expected;
  for (int i = 0; i < 100; ++i) {
    const double y = 0.25 * values[i % 64] + 1.3 * y1 + -0.55 * y2;
    y2 = y1;
    y1 = y;
    expected.push_back(static_cast<float>(0.0 + y * gain));
  }
  std::vector<float> heard;
  for (int32_t piece : {30, 1, 69}) {
    const std::vector<float> out = mix(&voice, piece);
    for (int32_t i = 0; i < piece; ++i) {
      heard.push_back(out[2 * static_cast<size_t>(i)]);
      EXPECT_EQ(out[2 * static_cast<size_t>(i)], out[2 * static_cast<size_t>(i) + 1]);
    }
  }
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(voice.filter.y1[0], y1);
  EXPECT_EQ(voice.filter.y2[0], y2);
}

TEST_F(MixerTest, ShortPingPongVoicePastItsTurnReflectsBeforeItsFirstFrame) {
  // Loop 2..6 turns at 5.5; a voice set at 5.75 moving forward (a new sample or position
  // can put it there) is mirrored to 5.25 first: it reads inside the loop, moving back.
  const std::vector<int16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
  const auto made = test_sample_make(values, LOOP_PINGPONG_SHORT, 2, 4);
  Voice voice = steady_voice(&made->sample, 255);
  place(&voice, 5, 0xC0000000u, 1, 0);
  const std::vector<float> out = mix(&voice, 2);
  const double gain = fixed_round_single(255 * static_cast<double>(fixed_gain_per_volume));
  EXPECT_EQ(out[0], static_cast<float>(600 * gain));  // 5.25: 600 and the guard value 600
  EXPECT_NEAR(out[2], 525 * gain, 0.01);              // 4.25: a quarter of the way to 600
  EXPECT_EQ(voice.direction, VOICE_BACKWARD);
  EXPECT_EQ(voice.position, 3u);
}
