// The output stage behind the mixer: float output (the mix times 2^-15 exactly, agreeing
// with the 16-bit render wherever that one does not saturate, on whole songs under every
// rule set that plays them), and the master bus (stereo separation and gain: its defaults the
// player's bytes, 0 % the same value in both slots, its arithmetic and its gain factors).  Each
// test on engines of its own; test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dense_mod.h"
#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/bit_cast.h"
#include "mixer/bus.h"
#include "mixer/mix.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"

namespace {

constexpr int32_t block_values = engine_block_frames * 2;
constexpr int16_t saturated_high = 32727;  // what the 16-bit copy writes past its range
constexpr int16_t saturated_low = -32728;
// Whole songs to their end or to this many blocks (93 seconds; the dense modules' first 93
// of their 200); under an emulator, where the pinned digests (sound_digests_test.cpp) show
// the build renders x86-64's bytes, the first 2.3 seconds, and 1.4 for the separation.
#if defined(SONOVAR_TEST_EMULATED)
constexpr int song_blocks_max = 50;
constexpr int separation_blocks = 30;
#else
constexpr int song_blocks_max = 2000;
constexpr int separation_blocks = 150;
#endif

struct SongCase {
  std::string name;
  std::vector<uint8_t> image;
};

// The demo song, dense XMs, a dense MOD and a dense S3M, five shared third-party XMs, a
// shared MOD and a shared S3M (those present).
std::vector<SongCase> whole_songs() {
  std::vector<SongCase> songs = {
      {"velmarch.xm", test_read_file(test_paths::source_dir() + "/velmarch.xm")},
      {"dense 32", dense_module(32)},
      {"dense effects 16", dense_module_effects(16)},
      {"dense MOD effects 4", dense_mod_effects(4)},
      {"dense S3M 16", dense_module_s3m(16)},
  };
  for (const char* name : {"galgox_snowheart_melody.xm", "mj_totsnuk08.xm", "theday.xm",
                           "universalnetwork2_real.xm", "slumberjack.xm"}) {
    std::vector<uint8_t> image = test_read_file(test_paths::thirdparty_dir() + "/" + name);
    if (!image.empty()) songs.push_back({name, std::move(image)});
  }
  for (const char* name : {"mod/CV_TECH.MOD", "s3m/BEAT.S3M"}) {
    std::vector<uint8_t> image = test_read_file(test_paths::shared_dir() + "/modules/" + name);
    if (!image.empty()) songs.push_back({name, std::move(image)});
  }
  return songs;
}

// An engine started on `image` by `rules` with `sound`; null when the rules refuse it.
EngineHandle started(const Song* song, const ReplayRules* rules, const EngineSound& sound) {
  EngineHandle engine = test_engine_make(44100);
  engine_set_sound(engine.get(), sound);
  if (!song_start_rules(engine.get(), song, rules)) return nullptr;
  return engine;
}

struct Agreement {
  uint64_t values = 0;
  uint64_t saturated = 0;
};

// Renders `song` twice, 16-bit and float, with `sound` otherwise alike, and checks every
// value: the float times 2^15 is the mix value exactly (so the scaling lost nothing), and
// rounding it gives the 16-bit value, or the saturation value where it lies past the range.
void expect_agreement(const std::string& name, const Song* song, const ReplayRules* rules,
                      EngineSound sound, Agreement* counted) {
  sound.format = EngineFormat::s16;
  const EngineHandle fixed = started(song, rules, sound);
  sound.format = EngineFormat::f32;
  const EngineHandle floating = started(song, rules, sound);
  if (!fixed || !floating) return;  // the rules refuse it: nothing to compare
  for (int b = 0; b < song_blocks_max; ++b) {
    render_block(fixed.get());
    render_block(floating.get());
    for (int32_t i = 0; i < block_values; ++i) {
      const float value = floating->output_float[i];
      const float mix = floating->mix_buffer[i];
      ASSERT_EQ(sv_bit_cast<uint32_t>(value * 32768.0f), sv_bit_cast<uint32_t>(mix))
          << name << " (" << rules->name << ") block " << b << " value " << i << ": " << value
          << " is not the mix value " << mix << " times 2^-15";
      const double rounded = std::nearbyint(static_cast<double>(value) * 32768.0);
      int16_t want;
      if (rounded > 32767.0) {
        want = saturated_high;
        ++counted->saturated;
      } else if (rounded < -32768.0) {
        want = saturated_low;
        ++counted->saturated;
      } else {
        want = static_cast<int16_t>(rounded);
      }
      ASSERT_EQ(fixed->output_buffer[i], want) << name << " (" << rules->name << ") block " << b
                                               << " value " << i << ": float " << value;
      ++counted->values;
    }
    if (song_get_ends(fixed.get()) != 0) break;
  }
}

TEST(FloatOutput, IsTheMixTimesTwoToTheMinus15AndRoundsToThe16BitRender) {
  Agreement loud;
  Agreement plain;
  for (const SongCase& c : whole_songs()) {
    const SongHandle song = test_load_module(c.image);
    if (!song) continue;
    // Each rule set that plays the song's format (the others refuse it: nothing compared).
    for (int r = 0; replay_rules_at(r) != nullptr; ++r) {
      const ReplayRules* rules = replay_rules_at(r);
      expect_agreement(c.name, song.get(), rules, engine_sound_default, &plain);
      // Louder and in another interpolation, where many values saturate in 16-bit.
      expect_agreement(c.name + " at +12 dB", song.get(), rules,
                       {MixInterpolation::sinc, 130, 12.0, EngineFormat::s16}, &loud);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("values compared: %llu at the defaults (%llu saturated), %llu at +12 dB (%llu)\n",
              static_cast<unsigned long long>(plain.values),
              static_cast<unsigned long long>(plain.saturated),
              static_cast<unsigned long long>(loud.values),
              static_cast<unsigned long long>(loud.saturated));
  EXPECT_GT(plain.values, uint64_t{0});
  EXPECT_GT(loud.saturated, uint64_t{0}) << "the loud renders should reach past the 16-bit range";
}

// The bus off renders the player's bytes: 100 % and 0 dB make no change, however they are
// reached.
TEST(Bus, TheDefaultsAreOffAndRenderThePlayersBytes) {
  EXPECT_FALSE(mixer_bus_make(mix_separation_default, 0.0).active);
  EXPECT_FALSE(mixer_bus_make(100, -0.0).active);
  EXPECT_FALSE(MixBus{}.active) << "a zero-filled engine's bus";
  EXPECT_TRUE(mixer_bus_make(99, 0.0).active);
  EXPECT_TRUE(mixer_bus_make(100, 0.01).active);
  const std::vector<uint8_t> image = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  const SongHandle song = test_load(image);
  ASSERT_TRUE(song);
  const EngineHandle plain = test_engine_make(44100);
  const EngineHandle chosen = started(song.get(), &replay_rules_compact,
                                      {MixInterpolation::linear, 100, 0.0, EngineFormat::s16});
  ASSERT_TRUE(chosen);
  ASSERT_EQ(song_start(plain.get(), song.get()), 1);
  for (int b = 0; b < 200; ++b) {
    render_block(plain.get());
    render_block(chosen.get());
    ASSERT_EQ(std::memcmp(plain->output_buffer, chosen->output_buffer, sizeof plain->output_buffer),
              0)
        << "block " << b;
  }
}

// At 0 % both slots hold the same value in every frame, in both formats and under both
// rule sets, on the whole-song set, among which some pan their sound apart at 100 %.
TEST(Bus, NoSeparationGivesBothSlotsTheSameValueInEveryFrame) {
  int frames_checked = 0;
  int apart = 0;  // renders whose slots differ somewhere at 100 %
  for (const SongCase& c : whole_songs()) {
    const SongHandle song = test_load(c.image);
    if (!song) continue;
    for (const ReplayRules* rules : {&replay_rules_compact, &replay_rules_ft2}) {
      for (EngineFormat format : {EngineFormat::s16, EngineFormat::f32}) {
        const EngineHandle engine =
            started(song.get(), rules, {MixInterpolation::cubic, 0, -1.5, format});
        const EngineHandle wide =
            started(song.get(), rules, {MixInterpolation::cubic, 100, -1.5, format});
        if (!engine || !wide) continue;
        bool differ = false;
        for (int b = 0; b < separation_blocks; ++b) {
          render_block(engine.get());
          render_block(wide.get());
          for (int32_t f = 0; f < engine_block_frames; ++f) {
            if (format == EngineFormat::s16) {
              ASSERT_EQ(engine->output_buffer[2 * f], engine->output_buffer[2 * f + 1])
                  << c.name << " (" << rules->name << ") block " << b << " frame " << f;
              differ = differ || wide->output_buffer[2 * f] != wide->output_buffer[2 * f + 1];
            } else {
              ASSERT_EQ(sv_bit_cast<uint32_t>(engine->output_float[2 * f]),
                        sv_bit_cast<uint32_t>(engine->output_float[2 * f + 1]))
                  << c.name << " (" << rules->name << ", float) block " << b << " frame " << f;
              differ = differ || wide->output_float[2 * f] != wide->output_float[2 * f + 1];
            }
            ++frames_checked;
          }
        }
        if (differ) ++apart;
      }
    }
  }
  std::printf("%d frames checked, %d renders apart at 100 %%\n", frames_checked, apart);
  EXPECT_GE(apart, 4) << "velmarch.xm alone pans apart in all four renders";
}

// The bus's arithmetic on chosen values: the width and gain as the header defines them,
// each value one double expression rounded once; at 200 % the difference between the
// slots doubles about the same middle; -0 and large values pass the bus off untouched.
TEST(Bus, SeparationAndGainFollowTheirDefinition) {
  const float left[] = {1000.0f, -32768.0f, 0.25f, -0.0f, 1.0e6f, 12345.678f};
  const float right[] = {-3000.0f, 32767.0f, 0.75f, 0.0f, -3.0e5f, -0.5f};
  constexpr int frames = 6;
  const struct {
    int32_t separation;
    double gain_db;
  } cases[] = {{0, 0.0}, {50, 0.0}, {100, 6.0}, {150, -3.5}, {200, 0.0}, {200, 24.0}, {37, -96.0}};
  for (const auto& c : cases) {
    const MixBus bus = mixer_bus_make(c.separation, c.gain_db);
    const double gain = mixer_gain_factor(c.gain_db);
    const double width = c.separation / 100.0;
    float block[2 * frames];
    for (int f = 0; f < frames; ++f) {
      block[2 * f] = left[f];
      block[2 * f + 1] = right[f];
    }
    mixer_bus_apply(&bus, block, frames);
    for (int f = 0; f < frames; ++f) {
      const double l = left[f];
      const double r = right[f];
      const double own = (1.0 + width) * 0.5 * gain;
      const double other = (1.0 - width) * 0.5 * gain;
      EXPECT_EQ(block[2 * f], static_cast<float>(l * own + r * other))
          << c.separation << " % " << c.gain_db << " dB frame " << f;
      EXPECT_EQ(block[2 * f + 1], static_cast<float>(r * own + l * other))
          << c.separation << " % " << c.gain_db << " dB frame " << f;
      if (c.separation == 200 && c.gain_db == 0.0 && f < 3) {
        // Small integers and quarters: the exact middle and doubled difference.
        EXPECT_EQ(block[2 * f] + block[2 * f + 1], left[f] + right[f]);
        EXPECT_EQ(block[2 * f] - block[2 * f + 1], 2.0f * (left[f] - right[f]));
      }
    }
  }
  const MixBus off = mixer_bus_make(100, 0.0);
  float block[2 * frames];
  for (int f = 0; f < frames; ++f) {
    block[2 * f] = left[f];
    block[2 * f + 1] = right[f];
  }
  mixer_bus_apply(&off, block, frames);
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(sv_bit_cast<uint32_t>(block[2 * f]), sv_bit_cast<uint32_t>(left[f])) << f;
    EXPECT_EQ(sv_bit_cast<uint32_t>(block[2 * f + 1]), sv_bit_cast<uint32_t>(right[f])) << f;
  }
}

// The gain factor: within a few units of the last place of 10^(dB/20) (the C library's,
// which is not the same on every platform), exactly 1 at 0 dB, and these bits on every
// platform (pinned on x86-64; the m32, aarch64 and wasm suites check the same table).
TEST(Bus, GainFactorsHaveTheSameBitsOnEveryPlatform) {
  const struct {
    double db;
    uint64_t bits;
  } cases[] = {
      {-96.0, 0x3EF09E6A4F05E62Fu}, {-40.0, 0x3F847AE147AE147Cu}, {-6.0, 0x3FE009B9CF334253u},
      {-0.5, 0x3FEE35BF27A298B9u},  {0.1, 0x3FF02F6DF015A0F1u},   {3.0, 0x3FF699C0F7E86E0Fu},
      {6.0, 0x3FFFEC982D5BB8AFu},   {12.0, 0x400FD93C1F526DDEu},  {20.0, 0x4023FFFFFFFFFFFFu},
      {24.0, 0x402FB2A734897864u},
  };
  EXPECT_EQ(mixer_gain_factor(0.0), 1.0);
  for (const auto& c : cases) {
    const double factor = mixer_gain_factor(c.db);
    const double library = std::pow(10.0, c.db / 20.0);
    EXPECT_NEAR(factor, library, 8.0 * std::ldexp(std::fabs(library), -52)) << c.db << " dB";
    EXPECT_EQ(sv_bit_cast<uint64_t>(factor), c.bits)
        << c.db << " dB: 0x" << std::hex << sv_bit_cast<uint64_t>(factor);
  }
}

}  // namespace
