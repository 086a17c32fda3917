// The interpolations other than linear: each value against a slow double-precision
// reference over the whole input range, and the values a voice hears near a loop's ends and
// a sample's start and end, on every mixer path, for mono and two-channel samples.
// Each test mixes through an engine of its own; test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "mixer/bit_cast.h"
#include "mixer/fixed.h"
#include "mixer/mix.h"
#include "mixer/mix_kernels.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/test_engine.h"
#include "support/test_sample.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t test_rate = 44100;
constexpr int32_t full_volume = 255;

uint32_t test_seed() {
  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u\n", seed);
  return seed;
}

// The mixer set-up of `engine` on (path, interpolation); the test fails when the path is
// not available.
MixSetup test_use(Engine* engine, MixPath path, MixInterpolation interpolation) {
  EXPECT_EQ(mixer_use(&engine->mix_loops, path, interpolation), 1);
  return engine_mix_setup(engine);
}

std::vector<MixPath> test_paths() {
  std::vector<MixPath> paths;
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (mixer_path_available(path)) paths.push_back(path);
  }
  return paths;
}

constexpr MixInterpolation loop_aware[] = {MixInterpolation::nearest, MixInterpolation::cubic,
                                           MixInterpolation::sinc};

// The ideal Kaiser-windowed sinc of the table's design, in double, at a continuous fraction.
double ideal_sinc(const int16_t* data, int32_t whole, double t, double step) {
  double bound = 1.0;
  while (bound < 8.0 && step > bound * (1.0 + 1e-12)) bound *= std::sqrt(2.0);
  const double cutoff = 0.5 / bound;
  auto i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  double weighted = 0.0, total = 0.0;
  for (int j = 0; j < mix_sinc_taps; ++j) {
    const double x = (j - mix_sinc_taps_before) - t;
    const double u = x / 8.0;
    const double window = std::fabs(u) >= 1.0 ? 0.0
                                              : i0(mix_sinc_kaiser_beta * std::sqrt(1.0 - u * u)) /
                                                    i0(mix_sinc_kaiser_beta);
    const double h = x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * x) / (pi * x) * window;
    weighted += h * data[whole - mix_sinc_taps_before + j];
    total += h;
  }
  return weighted / total;
}

// Each value at random positions and random 16-bit values (the extremes often): nearest
// exactly the nearest value, cubic Catmull-Rom's polynomial within rounding, sinc the ideal
// windowed sinc within the table's quantisation and the blend between its phases (below 2 of
// the 32768 of full scale even for the worst values, -84 dB).
TEST(Interpolation, ValuesFollowTheirDoublePrecisionDefinitions) {
  const uint32_t seed = test_seed();
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  std::vector<int16_t> storage(64);
  int16_t* data = storage.data() + 24;
  double cubic_error = 0.0, sinc_error = 0.0;
  for (int c = 0; c < 20000; ++c) {
    for (int16_t& value : storage) {
      const uint32_t kind = random() % 8;
      value = kind == 0   ? int16_t{32767}
              : kind == 1 ? int16_t{-32768}
                          : static_cast<int16_t>(random());
    }
    const uint32_t frac = static_cast<uint32_t>(random());
    const uint64_t pos = fixed_join(0, frac);
    // Nearest: the value at the rounded position.
    ASSERT_EQ(mix_value_nearest(data, nullptr, pos), data[frac >= 0x80000000u ? 1 : 0]) << c;
    // Cubic: Catmull-Rom from its textbook form.
    const long double t = static_cast<long double>(frac >> 1) / 2147483648.0L;
    const long double p0 = data[-1], p1 = data[0], p2 = data[1], p3 = data[2];
    const long double cubic =
        0.5L * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
    const double cubic_got = mix_value_cubic(data, nullptr, pos);
    cubic_error = std::fmax(cubic_error, std::fabs(static_cast<double>(cubic - cubic_got)));
    // Sinc: every bank, at a step inside it.
    const double step =
        std::ldexp(1.0, static_cast<int>(random() % 5) - 1) * (1.0 + (random() % 1000) / 1000.0);
    const uint64_t step_q32 = static_cast<uint64_t>(step * 4294967296.0);
    const double sinc_got = mix_value_sinc(data, mix_sinc_bank_for(step_q32), pos);
    const double ideal = ideal_sinc(data, 0, static_cast<double>(frac >> 1) / 2147483648.0,
                                    static_cast<double>(step_q32) / 4294967296.0);
    sinc_error = std::fmax(sinc_error, std::fabs(sinc_got - ideal));
  }
  std::printf("largest error: cubic %.3g, sinc %.3g (of 32768)\n", cubic_error, sinc_error);
  EXPECT_LT(cubic_error, 1e-6);
  EXPECT_LT(sinc_error, 2.0);
}

// A voice at full volume, steady, on `sample`.
Voice test_voice(const Sample* sample, uint64_t step) {
  Voice voice{};
  voice.sample = sample;
  voice.volume0 = voice.volume1 = voice.ramp_target0 = voice.ramp_target1 = full_volume;
  voice.ramp_level0 = voice.ramp_level1 = full_volume << fixed_level_shift;
  voice.direction = VOICE_FORWARD;
  voice_set_step(&voice, step);
  return voice;
}

// The value the frame rule gives for `x` at full volume, as a float.
float at_full_volume(double x) {
  const double gain = fixed_round_single(full_volume * static_cast<double>(fixed_gain_per_volume));
  return static_cast<float>(0.0 + x * gain);
}

double value_of(MixInterpolation interpolation, const int16_t* data, uint64_t step, uint64_t pos) {
  switch (interpolation) {
    case MixInterpolation::nearest:
      return mix_value_nearest(data, nullptr, pos);
    case MixInterpolation::cubic:
      return mix_value_cubic(data, nullptr, pos);
    case MixInterpolation::sinc:
      return mix_value_sinc(data, mix_sinc_bank_for(step), pos);
    case MixInterpolation::linear:
      break;
  }
  return mix_value_linear(data, nullptr, pos);
}

// One voice on a forward loop or a sample without loop, mixed in one call from a whole
// position.
struct ForwardCase {
  std::vector<int16_t> first;
  std::vector<int16_t> second;  // empty: a one-channel sample
  bool looping;                 // a forward loop, else no loop (loop 0 + length)
  uint32_t loop_start;
  uint32_t loop_length;
  uint64_t step;  // 32.32
  uint32_t start_position;
};

// The frames of the pass that reaches the loop end from whole position `start` at `step`: its
// frame count is found at 2^-24 sample, so that pass may run a frame beyond the loop end, and
// until its end the voice has not looped (the reads before the loop start hear the stored
// values).  The wrap comes after it.
uint64_t frames_before_first_wrap(uint32_t start, int64_t loop_end, uint64_t step) {
  constexpr int q24_shift = 8;  // 32.32 to 8.24
  const uint64_t distance_q24 = (static_cast<uint64_t>(loop_end - start) << 32) >> q24_shift;
  const uint64_t step_q24 = step >> q24_shift;
  return (distance_q24 + step_q24 - 1) / step_q24;
}

// A forward loop and a sample without loop, unrolled: until the voice first wraps the stored
// values (zeros before the start and after the end of a sample without loop) with the loop
// repeated after its end; from the first wrap on the loop alone, repeated both ways.  The
// voice's frames must be the interpolation of that sound at the unwrapped position, bit for
// bit: around each wrap the reads hear the loop's end before its start and its start after
// its end, whatever the loop's length (1 value up), on every path, in each channel of a
// two-channel sample.
void expect_forward_case_plays_unrolled(Engine* engine, const ForwardCase& fc) {
  constexpr int32_t frames = 700;
  constexpr int64_t lead = 16;
  const uint32_t length = static_cast<uint32_t>(fc.first.size());
  const bool stereo = !fc.second.empty();
  const uint8_t mode = fc.looping ? LOOP_FORWARD : LOOP_NONE;
  auto sample =
      stereo ? test_sample_make_stereo(fc.first, fc.second, mode, fc.loop_start, fc.loop_length)
             : test_sample_make(fc.first, mode, fc.loop_start, fc.loop_length);
  const uint64_t reach = (uint64_t{frames} * fc.step >> 32) + 64;
  const int64_t loop_end = int64_t{fc.loop_start} + fc.loop_length;
  auto unroll = [&](const std::vector<int16_t>& values, bool periodic) {
    std::vector<int16_t> sound(lead + reach + length, 0);
    for (int64_t p = -lead; p < static_cast<int64_t>(reach + length); ++p) {
      int16_t v = 0;
      if (fc.looping && (periodic || p >= loop_end)) {
        int64_t q = (p - fc.loop_start) % fc.loop_length;
        if (q < 0) q += fc.loop_length;
        v = values[fc.loop_start + q];
      } else if (p >= 0 && p < loop_end) {
        v = values[p];
      }
      sound[lead + p] = v;
    }
    return sound;
  };
  const std::vector<int16_t>& second_values = stereo ? fc.second : fc.first;
  const std::vector<int16_t> history_first = unroll(fc.first, false);
  const std::vector<int16_t> history_second = unroll(second_values, false);
  const std::vector<int16_t> looped_first = unroll(fc.first, true);
  const std::vector<int16_t> looped_second = unroll(second_values, true);
  const uint64_t first_wrap = frames_before_first_wrap(fc.start_position, loop_end, fc.step);
  for (MixInterpolation interpolation : loop_aware) {
    for (MixPath path : test_paths()) {
      const MixSetup setup = test_use(engine, path, interpolation);
      Voice voice = test_voice(&sample->sample, fc.step);
      voice.position = fc.start_position;
      std::vector<float> out(2 * frames, 0.0f);
      mixer_mix_voice(&setup, frames, out.data(), out.data() + 2 * frames, &voice);
      uint64_t read = fixed_join(fc.start_position, 0);
      for (int32_t k = 0; k < frames; ++k) {
        const uint64_t unrolled = read + (static_cast<uint64_t>(lead) << 32);
        if (!fc.looping && fixed_whole(read) >= length) break;  // the voice has ended
        const bool wrapped = fc.looping && static_cast<uint64_t>(k) >= first_wrap;
        const int16_t* heard0 = wrapped ? looped_first.data() : history_first.data();
        const int16_t* heard1 = wrapped ? looped_second.data() : history_second.data();
        const float want0 = at_full_volume(value_of(interpolation, heard0, fc.step, unrolled));
        const float want1 = at_full_volume(value_of(interpolation, heard1, fc.step, unrolled));
        ASSERT_EQ(sv_bit_cast<uint32_t>(out[2 * k]), sv_bit_cast<uint32_t>(want0))
            << mixer_interpolation_name(interpolation) << " on " << mixer_path_name(path)
            << " frame " << k << " length " << length << " loop " << fc.loop_start << "+"
            << fc.loop_length << (fc.looping ? "" : " (none)") << " step " << fc.step << " read "
            << read;
        ASSERT_EQ(sv_bit_cast<uint32_t>(out[2 * k + 1]), sv_bit_cast<uint32_t>(want1))
            << "slot 1 frame " << k;
        read = mix_read_start(read) + mix_read_step(fc.step);
      }
    }
  }
}

TEST(Interpolation, ForwardLoopsAndOneShotsReadTheSoundTheVoicePlays) {
  const EngineHandle engine = test_engine_make(test_rate);
  const uint32_t seed = test_seed();
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  for (int c = 0; c < 300; ++c) {
    ForwardCase fc{};
    const uint32_t length = 1 + random() % 40;
    fc.looping = random() % 4 != 0;
    fc.loop_start = fc.looping ? random() % length : 0;
    fc.loop_length = fc.looping ? 1 + random() % (length - fc.loop_start) : length;
    fc.first.resize(length);
    std::vector<int16_t> second(length);
    for (uint32_t i = 0; i < length; ++i) {
      fc.first[i] = static_cast<int16_t>(random());
      second[i] = static_cast<int16_t>(random());
    }
    if (random() % 2 == 0) fc.second = second;
    // Beyond a loop's end, the stored values past it: the reads must never hear them.
    // Steps from 2^-8 up, so that most voices wrap within the frames mixed.
    fc.step = (random() % 3 == 0 ? 0 : uint64_t{random() % 3} << 32) |
              (static_cast<uint32_t>(random()) | 0x01000000u);
    fc.start_position = random() % (fc.loop_start + fc.loop_length);
    SCOPED_TRACE(testing::Message() << "case " << c);
    ASSERT_NO_FATAL_FAILURE(expect_forward_case_plays_unrolled(engine.get(), fc));
  }
}

// The voices whose pass to the loop end runs a frame beyond it (found by seeds 3 and
// 1944265230 of the random test): at that frame the read is just past the loop end, its
// reads behind the position still hear the stored values before the loop start, and the
// loop alone only from the wrap on.  Steps below 2^-6 sample, from position 0.
TEST(Interpolation, AFrameBeyondTheLoopEndBeforeTheWrapHearsTheStoredValues) {
  struct Named {
    const char* name;
    ForwardCase fc;
  };
  const Named cases[] = {
      {"loop 2+1 of 3, step 0x1218e64", {{-17526, -13576, 21811}, {}, true, 2, 1, 0x1218e64, 0}},
      {"loop 1+1 of 9, step 0x1e3a937",
       {{17199, 14041, 5049, -29801, -19085, 22776, -29866, 19846, -3876},
        {},
        true,
        1,
        1,
        0x1e3a937,
        0}},
  };
  const EngineHandle engine = test_engine_make(test_rate);
  for (const Named& named : cases) {
    SCOPED_TRACE(named.name);
    const ForwardCase& fc = named.fc;
    // The edge itself: the last frame before the wrap reads at or past the loop end.
    const int64_t loop_end = int64_t{fc.loop_start} + fc.loop_length;
    const uint64_t first_wrap = frames_before_first_wrap(fc.start_position, loop_end, fc.step);
    const uint64_t last_read =
        fixed_join(fc.start_position, 0) + (first_wrap - 1) * mix_read_step(fc.step);
    EXPECT_GE(fixed_whole_signed(last_read), loop_end);
    ASSERT_NO_FATAL_FAILURE(expect_forward_case_plays_unrolled(engine.get(), fc));
  }
}

// A ping-pong loop of one value after a lead-in of another: once the voice has turned at
// the loop's end, every read around it, also before the loop start, hears the loop's value,
// so each frame is that value exactly (the kernels' weights sum to one).
TEST(Interpolation, PingPongTurnsReadTheLoopsOwnValues) {
  const EngineHandle engine = test_engine_make(test_rate);
  constexpr int16_t lead_in = -20000;
  constexpr int16_t looped = 12345;
  constexpr uint32_t lead_values = 24;
  for (uint32_t loop_length : {1u, 2u, 3u, 9u, 40u}) {
    std::vector<int16_t> values(lead_values, lead_in);
    values.resize(lead_values + loop_length, looped);
    for (bool stereo : {false, true}) {
      auto sample =
          stereo ? test_sample_make_stereo(values, values, LOOP_PINGPONG, lead_values, loop_length)
                 : test_sample_make(values, LOOP_PINGPONG, lead_values, loop_length);
      for (uint64_t step :
           {uint64_t{0x5F3A1234u}, uint64_t{0x1'3B00FFEEu}, uint64_t{0x3'1234567u}}) {
        for (MixInterpolation interpolation : loop_aware) {
          for (MixPath path : test_paths()) {
            const MixSetup setup = test_use(engine.get(), path, interpolation);
            Voice voice = test_voice(&sample->sample, step);
            voice.position = lead_values + loop_length - 1;  // the first turn comes at once
            constexpr int32_t frames = 2000;
            std::vector<float> out(2 * frames, 0.0f);
            mixer_mix_voice(&setup, frames, out.data(), out.data() + 2 * frames, &voice);
            // The frames before the first turn may still hear the lead-in behind the position.
            const int32_t first_turn =
                static_cast<int32_t>((uint64_t{loop_length} << 32) / step) + 2;
            for (int32_t k = first_turn; k < frames; ++k) {
              ASSERT_EQ(out[2 * k], at_full_volume(looped))
                  << mixer_interpolation_name(interpolation) << " on " << mixer_path_name(path)
                  << " loop " << loop_length << " step " << step << " frame " << k;
              ASSERT_EQ(out[2 * k + 1], out[2 * k]);
            }
          }
        }
      }
    }
  }
}

// Linear interpolation of a two-channel sample: the first channel into slot 0, the second
// into slot 1, each exactly as a mono sample of that channel gives its slot.
TEST(Interpolation, TwoChannelSamplesMixEachChannelIntoItsSlot) {
  const EngineHandle engine = test_engine_make(test_rate);
  std::vector<int16_t> first(300), second(300);
  for (int i = 0; i < 300; ++i) {
    first[i] = static_cast<int16_t>(9000 * std::sin(i * 0.21));
    second[i] = static_cast<int16_t>(-7000 * std::cos(i * 0.05));
  }
  auto stereo = test_sample_make_stereo(first, second, LOOP_FORWARD, 100, 200);
  auto left = test_sample_make(first, LOOP_FORWARD, 100, 200);
  auto right = test_sample_make(second, LOOP_FORWARD, 100, 200);
  for (MixInterpolation interpolation : {MixInterpolation::nearest, MixInterpolation::linear,
                                         MixInterpolation::cubic, MixInterpolation::sinc}) {
    for (MixPath path : test_paths()) {
      const MixSetup setup = test_use(engine.get(), path, interpolation);
      constexpr int32_t frames = 1500;
      auto run = [&](const Sample* sample) {
        Voice voice = test_voice(sample, 0x1'4A3B2C1Du);
        voice.volume0 = 200;  // a pan towards slot 0: the balance between the channels
        voice.volume1 = 55;
        std::vector<float> out(2 * frames, 0.0f);
        mixer_mix_voice(&setup, frames, out.data(), out.data() + 2 * frames, &voice);
        return out;
      };
      const std::vector<float> both = run(&stereo->sample);
      const std::vector<float> only_first = run(&left->sample);
      const std::vector<float> only_second = run(&right->sample);
      for (int32_t k = 0; k < frames; ++k) {
        ASSERT_EQ(both[2 * k], only_first[2 * k]) << mixer_interpolation_name(interpolation)
                                                  << " on " << mixer_path_name(path) << " " << k;
        ASSERT_EQ(both[2 * k + 1], only_second[2 * k + 1])
            << mixer_interpolation_name(interpolation) << " on " << mixer_path_name(path) << " "
            << k;
      }
    }
  }
}

}  // namespace
