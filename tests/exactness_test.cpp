// The exactness guard: every fast path of the mixer (silent voices skipped, frame loops on
// the vector units) renders the same bytes as the portable reference path, under every rule
// set that plays the song's format (compact and ft2 an XM, ft2 and protracker a MOD, st3 an
// S3M), on whole songs (the fixture modules, the bundled module, the shared third-party XMs,
// MOD and S3M songs that load and the dense benchmark XMs, MODs and S3M; with every
// interpolation, in both sample formats and through the master bus, on the fixtures, the
// bundled module, a dense XM, two dense MODs and the dense S3M; the ft2 rules' variants on a
// dense XM and the demo song) and on random voices of mono and two-channel samples, with
// every interpolation, mixed one call at a time.  Each render on an engine of its own, on the
// path and sound it is given; test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/dense_mod.h"
#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "it/it_filter.h"
#include "mixer/bit_cast.h"
#include "mixer/mix.h"
#include "mixer/mix_kernels.h"
#include "mixer/voice.h"
#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "support/test_sample.h"

// The interpolation by its name in the test's listing (found by the printer through the
// enumeration's namespace).
void PrintTo(MixInterpolation interpolation, std::ostream* os) {
  *os << mixer_interpolation_name(interpolation);
}

namespace {

constexpr int32_t guard_rate = 44100;
constexpr size_t block_bytes = 2048 * 2 * sizeof(int16_t);
// Songs play until they return to their restart position, at most song_blocks_max blocks
// (about 93 seconds); the dense modules play whole (199.7 seconds).  Under ThreadSanitizer,
// which slows this single-threaded test some thirtyfold and finds nothing in it, and under
// an emulator (qemu, node), where the build has one mixer path only and CI compares its
// renders with the native build's anyway, every song plays its first 300 blocks (14
// seconds) only.
#if defined(__SANITIZE_THREAD__) || defined(SONOVAR_TEST_EMULATED)
constexpr uint64_t song_blocks_max = 300;
constexpr uint64_t dense_blocks = 300;
#else
constexpr uint64_t song_blocks_max = 2000;
constexpr uint64_t dense_blocks = 4300;
#endif

// Every path this build and processor run, the reference first.
std::vector<MixPath> guard_paths() {
  std::vector<MixPath> paths;
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (mixer_path_available(path)) paths.push_back(path);
  }
  return paths;
}

constexpr MixInterpolation guard_interpolations[] = {
    MixInterpolation::nearest, MixInterpolation::linear, MixInterpolation::cubic,
    MixInterpolation::sinc};

// The sound in a test's messages: "sinc, float, 150 %, 2.5 dB".
std::string guard_sound_name(const EngineSound& sound) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, %s, %d %%, %g dB",
                mixer_interpolation_name(sound.interpolation),
                sound.format == EngineFormat::f32 ? "float" : "16-bit",
                static_cast<int>(sound.stereo_separation), sound.gain_db);
  return text;
}

// The bytes of the output blocks for `image` on `path` with `sound` (the player's by
// default): blocks until the song returns to its restart position or `blocks_max` blocks.
// Empty when the song is refused.
std::vector<uint8_t> guard_render(const std::vector<uint8_t>& image, MixPath path,
                                  const EngineSound& sound, uint64_t blocks_max,
                                  const ReplayRules* rules) {
  std::vector<uint8_t> bytes;
  const EngineHandle engine = test_engine_make(guard_rate);
  if (!mixer_use_path(&engine->mix_loops, path)) return bytes;
  engine_set_sound(engine.get(), sound);
  // Both readings, as the programs load: the ft2 rules play the stated one, which alone
  // decodes another tracker's two-channel and ADPCM samples.
  SongHandle song = test_load_module(image, SongLoad::tolerant);
  if (!song) return bytes;
  if (!song_start_rules(engine.get(), song.get(), rules)) return bytes;
  const bool floats = sound.format == EngineFormat::f32;
  const size_t bytes_per_block = floats ? 2 * block_bytes : block_bytes;
  const uint8_t* at = floats ? reinterpret_cast<const uint8_t*>(engine->output_float)
                             : reinterpret_cast<const uint8_t*>(engine->output_buffer);
  bytes.reserve(blocks_max * bytes_per_block);
  for (uint64_t block = 0; block < blocks_max; ++block) {
    render_block(engine.get());
    bytes.insert(bytes.end(), at, at + bytes_per_block);
    if (song_get_ends(engine.get()) != 0) break;
  }
  return bytes;
}

// The rule sets of their own code (compact, ft2, protracker, st3, it).  The ft2 rules'
// variants (the trackers that write XM: their switches, pan laws and ramps over the same
// code) render the dense XM and the demo song apart (VariantsRender... below), so that
// every song does not play seven times over.
constexpr const ReplayRules* guard_rule_sets[] = {&replay_rules_compact, &replay_rules_ft2,
                                                  &replay_rules_protracker, &replay_rules_st3,
                                                  &replay_rules_it};

// The rules of `from` that play the format of `image` (an XM: compact and ft2; a MOD: ft2
// and protracker; an S3M: st3); none for an image that does not load.
std::vector<const ReplayRules*> guard_rules(const std::vector<uint8_t>& image,
                                            const std::vector<const ReplayRules*>& from) {
  std::vector<const ReplayRules*> playing;
  const SongHandle song = test_load_module(image, SongLoad::tolerant);
  if (!song) return playing;
  for (const ReplayRules* rules : from) {
    if (replay_rules_play_format(rules, song->format)) playing.push_back(rules);
  }
  return playing;
}

// Renders on every path under each rule set that plays the image's format and expects the
// reference path's bytes from each path.
void expect_same_bytes(const std::string& name, const std::vector<uint8_t>& image,
                       uint64_t blocks_max, const EngineSound& sound = engine_sound_default,
                       const std::vector<const ReplayRules*>& from = {std::begin(guard_rule_sets),
                                                                      std::end(guard_rule_sets)}) {
  const std::vector<MixPath> paths = guard_paths();
  const std::vector<const ReplayRules*> rule_sets = guard_rules(image, from);
  ASSERT_FALSE(rule_sets.empty()) << name << ": no rule set plays it";
  for (const ReplayRules* rules : rule_sets) {
    const std::string shown = name + " (" + rules->name + ", " + guard_sound_name(sound) + ")";
    const std::vector<uint8_t> reference =
        guard_render(image, MixPath::reference, sound, blocks_max, rules);
    ASSERT_FALSE(reference.empty()) << shown << ": not rendered";
    for (size_t i = 1; i < paths.size(); ++i) {
      const std::vector<uint8_t> fast = guard_render(image, paths[i], sound, blocks_max, rules);
      ASSERT_EQ(fast.size(), reference.size()) << shown << " on " << mixer_path_name(paths[i]);
      const auto differ = std::mismatch(reference.begin(), reference.end(), fast.begin());
      const ptrdiff_t frame_bytes = sound.format == EngineFormat::f32 ? 8 : 4;
      EXPECT_TRUE(differ.first == reference.end())
          << shown << " on " << mixer_path_name(paths[i]) << ": first differing byte at "
          << (differ.first - reference.begin()) << " (frame "
          << (differ.first - reference.begin()) / frame_bytes << ")";
    }
  }
}

// Module files (*.xm, or the `extension` given, in any case) under `dir`, sorted;
// recursive skips build and .git.
std::vector<std::filesystem::path> modules_in(const std::string& dir, bool recursive,
                                              const std::string& extension_wanted = ".xm") {
  std::vector<std::filesystem::path> modules;
  std::error_code error;
  auto consider = [&](const std::filesystem::directory_entry& entry) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file(error) && extension == extension_wanted) {
      modules.push_back(entry.path());
    }
  };
  if (recursive) {
    std::filesystem::recursive_directory_iterator walk(dir, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      const std::string name = walk->path().filename().string();
      if (walk->is_directory(error) && (name == "build" || name == ".git")) {
        walk.disable_recursion_pending();
        continue;
      }
      consider(*walk);
    }
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) consider(entry);
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

TEST(Exactness, FastPathsAreDistinctAndTheBestIsInUseAtStartUp) {
  // An engine starts on the fastest path; on x86 that is never the reference.
  const EngineHandle engine = test_engine_make();
  EXPECT_EQ(engine->mix_loops.path, mixer_best_path());
#if defined(__SSE2__)
  EXPECT_TRUE(mixer_path_available(MixPath::sse2));
  EXPECT_NE(mixer_best_path(), MixPath::reference);
#endif
  for (MixPath path : guard_paths()) {
    ASSERT_EQ(mixer_use_path(&engine->mix_loops, path), 1);
    EXPECT_EQ(engine->mix_loops.path, path);
  }
  std::printf("paths on this processor:");
  for (MixPath path : guard_paths()) std::printf(" %s", mixer_path_name(path));
  std::printf("\n");
}

TEST(Exactness, FixtureModulesRenderTheReferenceBytesOnEveryPath) {
  FixtureWalk fast_tempo;
  fast_tempo.pattern_rows = {16, 7};
  fast_tempo.orders = {0, 1, 0, 1};
  fast_tempo.speed = 2;
  fast_tempo.bpm = 255;
  FixtureWalk slow_tempo;
  slow_tempo.pattern_rows = {9};
  slow_tempo.orders = {0, 0, 0};
  slow_tempo.speed = 5;
  slow_tempo.bpm = 32;
  const struct {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"default walk", fixture_module(FixtureWalk{})},
      {"fast tempo", fixture_module(fast_tempo)},
      {"slow tempo", fixture_module(slow_tempo)},
      {"reaches order 24", fixture_reaches_order_24()},
      {"tempo walk", fixture_tempo_walk()},
  };
  for (const auto& c : cases) expect_same_bytes(c.name, c.image, song_blocks_max);
}

// Every interpolation in both sample formats, through the bus, on whole songs: the fixtures,
// a dense module and the bundled module (their first 300 blocks: every kind of pass, ramp
// and loop is there), 16-bit with a narrowed and louder bus (more saturation than at 0 dB)
// and float with a widened, softer one.  The kernels mix alike whatever the bus does
// after them; the bus off is every other test's.  One test per interpolation.
class ExactnessSound : public testing::TestWithParam<MixInterpolation> {};

TEST_P(ExactnessSound, EveryFormatAndBusRendersTheReferenceBytesOnEveryPath) {
  constexpr uint64_t blocks = 300;
  const MixInterpolation interpolation = GetParam();
  // One path has nothing to compare with (the pinned digests check such a build's bytes).
  if (guard_paths().size() < 2) GTEST_SKIP() << "only the reference path in this build";
  const std::vector<std::filesystem::path> found = modules_in(test_paths::source_dir(), true);
  const auto bundled = std::find_if(found.begin(), found.end(), [](const auto& path) {
    return path.filename() == "velmarch.xm";
  });
  const EngineSound sounds[] = {
      {interpolation, 40, 6.0, EngineFormat::s16},
      {interpolation, 170, -2.5, EngineFormat::f32},
  };
  for (const EngineSound& sound : sounds) {
    expect_same_bytes("default walk", fixture_module(FixtureWalk{}), blocks, sound);
    expect_same_bytes("tempo walk", fixture_tempo_walk(), blocks, sound);
    expect_same_bytes("dense 32", dense_module(32), blocks, sound);
    expect_same_bytes("dense MOD 4 with effects", dense_mod_effects(4), blocks, sound);
    expect_same_bytes("dense MOD 8 with effects", dense_mod_effects(8), blocks, sound);
    expect_same_bytes("dense S3M 16", dense_module_s3m(16), blocks, sound);
    if (bundled != found.end()) {
      expect_same_bytes("velmarch.xm", test_read_file(bundled->string()), blocks, sound);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Interpolations, ExactnessSound, testing::ValuesIn(guard_interpolations),
                         [](const testing::TestParamInfo<MixInterpolation>& info) {
                           return std::string(mixer_interpolation_name(info.param));
                         });

TEST(Exactness, DenseModulesRenderTheReferenceBytesOnEveryPath) {
  for (uint16_t channels : {uint16_t{8}, uint16_t{32}}) {
    expect_same_bytes("dense " + std::to_string(channels), dense_module(channels), dense_blocks);
  }
}

// The dense MODs whole: ProTracker's dialect (4 channels) and the PC trackers' (8), plain
// and with effects (sample offsets, swaps, arpeggio, tremolo), by ft2 and protracker.
TEST(Exactness, DenseModsRenderTheReferenceBytesOnEveryPath) {
  for (uint16_t channels : {uint16_t{4}, uint16_t{8}}) {
    const std::string name = "dense MOD " + std::to_string(channels);
    expect_same_bytes(name, dense_mod(channels), dense_blocks);
    expect_same_bytes(name + " with effects", dense_mod_effects(channels), dense_blocks);
  }
}

// The dense S3M whole, by the st3 rules.
TEST(Exactness, DenseS3mRendersTheReferenceBytesOnEveryPath) {
  expect_same_bytes("dense S3M 16", dense_module_s3m(16), dense_blocks);
}

// The ft2 rules' variants (every rule set of the table beside guard_rule_sets) on the dense
// XM with effects whole and on the demo song's first 300 blocks: their own ramps and pan
// laws through every path.
TEST(Exactness, VariantsRenderTheReferenceBytesOnEveryPath) {
  std::vector<const ReplayRules*> variants;
  for (int i = 0; replay_rules_at(i) != nullptr; ++i) {
    const ReplayRules* rules = replay_rules_at(i);
    if (std::find(std::begin(guard_rule_sets), std::end(guard_rule_sets), rules) ==
        std::end(guard_rule_sets)) {
      variants.push_back(rules);
    }
  }
  if (variants.empty()) GTEST_SKIP() << "no variants in this build";
  expect_same_bytes("dense effects 8", dense_module_effects(8), dense_blocks, engine_sound_default,
                    variants);
  const std::vector<uint8_t> demo = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  if (!demo.empty()) {
    expect_same_bytes("velmarch.xm", demo, 300, engine_sound_default, variants);
  }
  std::printf("%zu variants rendered on every path\n", variants.size());
}

TEST(Exactness, BundledModuleRendersTheReferenceBytesOnEveryPath) {
  const std::vector<std::filesystem::path> found = modules_in(test_paths::source_dir(), true);
  const auto bundled = std::find_if(found.begin(), found.end(), [](const auto& path) {
    return path.filename() == "velmarch.xm";
  });
  if (bundled == found.end()) GTEST_SKIP() << "no velmarch.xm in the source tree yet";
  expect_same_bytes("velmarch.xm", test_read_file(bundled->string()), song_blocks_max);
}

TEST(Exactness, ThirdPartyModulesRenderTheReferenceBytesOnEveryPath) {
  const std::vector<std::filesystem::path> modules =
      modules_in(test_paths::thirdparty_dir(), false);
  if (modules.empty()) GTEST_SKIP() << "no modules in " << test_paths::thirdparty_dir();
  int rendered = 0;
  for (const std::filesystem::path& path : modules) {
    const std::vector<uint8_t> image = test_read_file(path.string());
    if (!test_load(image)) continue;  // refused modules have nothing to render
    expect_same_bytes(path.filename().string(), image, song_blocks_max);
    ++rendered;
  }
  std::printf("%d third-party modules rendered on every path\n", rendered);
  EXPECT_GT(rendered, 0);
}

// The shared MOD songs (not their behaviour modules) by ft2 and protracker.
TEST(Exactness, SharedModsRenderTheReferenceBytesOnEveryPath) {
  const std::string dir = test_paths::shared_dir() + "/modules/mod";
  const std::vector<std::filesystem::path> modules = modules_in(dir, false, ".mod");
  if (modules.empty()) GTEST_SKIP() << "no modules in " << dir;
  int rendered = 0;
  for (const std::filesystem::path& path : modules) {
    const std::vector<uint8_t> image = test_read_file(path.string());
    if (!test_load_module(image)) continue;  // refused modules have nothing to render
    expect_same_bytes(path.filename().string(), image, song_blocks_max);
    ++rendered;
  }
  std::printf("%d shared MODs rendered on every path\n", rendered);
  EXPECT_GT(rendered, 0);
}

// The shared S3M songs (sampled instruments only; not their behaviour modules) by the st3
// rules, the first 300 blocks of each (14 seconds: 30 songs of 12 to 16 channels).
TEST(Exactness, SharedS3msRenderTheReferenceBytesOnEveryPath) {
  constexpr uint64_t blocks = 300;
  if (guard_paths().size() < 2) GTEST_SKIP() << "only the reference path in this build";
  const std::string dir = test_paths::shared_dir() + "/modules/s3m";
  const std::vector<std::filesystem::path> modules = modules_in(dir, false, ".s3m");
  if (modules.empty()) GTEST_SKIP() << "no modules in " << dir;
  int rendered = 0;
  for (const std::filesystem::path& path : modules) {
    const std::vector<uint8_t> image = test_read_file(path.string());
    if (!test_load_module(image)) continue;  // refused modules have nothing to render
    expect_same_bytes(path.filename().string(), image, blocks);
    ++rendered;
  }
  std::printf("%d shared S3Ms rendered on every path\n", rendered);
  EXPECT_GT(rendered, 0);
}

// IT modules by the it rules: the shared songs with resonant filters, two-channel samples and
// ping-pong loops, the filter's behaviour files, every interpolation over the filter tests.
TEST(Exactness, ItModulesThroughTheFilterRenderTheReferenceBytesOnEveryPath) {
  const std::string folder = test_paths::shared_dir() + "/modules/it";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " absent";
  constexpr uint64_t it_blocks = song_blocks_max < 600 ? song_blocks_max : 600;
  const char* songs[] = {"boss_last.it", "menu.it", "Machine_Monotony.it", "STILLE.it"};
  for (const char* name : songs) {
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    expect_same_bytes(name, test_read_file(path), it_blocks, engine_sound_default,
                      {&replay_rules_it});
  }
  const char* filters[] = {
      "extreme-filter-test-1.it", "extreme-filter-test-2.it", "env-flt-max.it", "filter-7F.it",
      "it_channel_filter.it",     "flt-env-carry.it",         "Bidi-Loops.it",  "stereo.it"};
  for (const char* name : filters) {
    const std::string path = folder + "/behaviour/" + name;
    if (!std::filesystem::exists(path)) continue;
    for (MixInterpolation interpolation : guard_interpolations) {
      EngineSound sound = engine_sound_default;
      sound.interpolation = interpolation;
      expect_same_bytes(name, test_read_file(path), it_blocks, sound, {&replay_rules_it});
    }
  }
}

// The conversion to 16-bit on every path: the limits and their neighbours, halves that
// round to even, values far outside the 32-bit range, infinities, NaN, and random values.
TEST(Exactness, ClipCopyGivesTheReferenceSamplesOnEveryPath) {
  MixLoops loops{};
  std::vector<float> values = {
      0.0f,     -0.0f,    0.5f,     1.5f,     2.5f,          -0.5f,         -1.5f,     32767.0f,
      32767.4f, 32767.5f, 32768.0f, 40000.0f, -32768.0f,     -32768.5f,     -32768.6f, -32769.0f,
      3.0e9f,   -3.0e9f,  1.0e30f,  -1.0e30f, 2147483520.0f, -2147483648.0f};
  values.push_back(std::numeric_limits<float>::infinity());
  values.push_back(-std::numeric_limits<float>::infinity());
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  values.push_back(std::nextafter(32767.5f, 0.0f));
  values.push_back(std::nextafter(-32768.5f, 0.0f));
  values.push_back(std::nextafter(-32768.5f, -1.0e6f));
  std::mt19937 random(7);
  while (values.size() < 2 * 2048) {
    values.push_back(std::uniform_real_distribution<float>(-40000.0f, 40000.0f)(random));
  }
  const int32_t frames = static_cast<int32_t>(values.size() / 2);
  std::vector<int16_t> reference(values.size());
  ASSERT_EQ(mixer_use_path(&loops, MixPath::reference), 1);
  mixer_clip_copy(&loops, reference.data(), values.data(), frames);
  EXPECT_EQ(reference[9], 32727);    // 32767.5 rounds to 32768, past the limit
  EXPECT_EQ(reference[13], -32768);  // -32768.5 rounds to -32768, within it
  for (MixPath path : guard_paths()) {
    ASSERT_EQ(mixer_use_path(&loops, path), 1);
    // Every start and length, so that each value passes through the vector and the tail.
    for (int32_t first : {0, 1, 3}) {
      std::vector<int16_t> converted(values.size(), 0x5555);
      mixer_clip_copy(&loops, converted.data() + 2 * first, values.data() + 2 * first,
                      frames - first);
      for (size_t i = 2 * first; i < values.size(); ++i) {
        ASSERT_EQ(converted[i], reference[i])
            << mixer_path_name(path) << ": value " << values[i] << " at " << i;
      }
      EXPECT_EQ(converted[0], first == 0 ? reference[0] : 0x5555) << "nothing before the start";
    }
  }
}

// The vector ramp loops step levels four frames at a time only where mix_ramp_is_exact
// says every running level is an exact double; there the closed form must equal the
// frame-by-frame sums.  Random float levels and steps over wide exponent ranges.
TEST(Exactness, RampLevelsClaimedExactEqualTheFrameByFrameSums) {
  EXPECT_TRUE(mix_ramp_is_exact(0.25, static_cast<float>(0.0030637), 128));
  EXPECT_TRUE(mix_ramp_is_exact(0.0, static_cast<float>(-0.0015319), 128));
  EXPECT_TRUE(mix_ramp_is_exact(0.4, 0.0, uint64_t{1} << 40));
  // A level of 1 stepped by (1 + 2^-23) x 2^-40 has sums needing 64 bits: they round, the
  // closed form differs from the running sum, and the check refuses it.
  const double fine_step = std::ldexp(1.0 + std::ldexp(1.0, -23), -40);
  EXPECT_FALSE(mix_ramp_is_exact(1.0, fine_step, 4096));
  double running_sum = 1.0;
  for (int k = 0; k < 4096; ++k) running_sum += fine_step;
  EXPECT_NE(running_sum, 1.0 + 4096.0 * fine_step);

  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  int claimed = 0;
  for (int c = 0; c < 2000; ++c) {
    auto some_float = [&](int low_exponent, int high_exponent) {
      const int exponent =
          low_exponent + static_cast<int>(random() % (high_exponent - low_exponent + 1));
      const double significand = 1.0 + static_cast<double>(random() % (1u << 23)) / (1u << 23);
      const double sign = random() % 2 ? 1.0 : -1.0;
      return static_cast<double>(static_cast<float>(sign * std::ldexp(significand, exponent)));
    };
    const double level = random() % 8 == 0 ? 0.0 : std::fabs(some_float(-20, 0));
    const double step = some_float(-40, -6);
    const uint64_t frames = 1 + random() % 4096;
    if (!mix_ramp_is_exact(level, step, frames)) continue;
    ++claimed;
    double running = level;
    for (uint64_t k = 1; k <= frames; ++k) {
      running += step;
      ASSERT_EQ(running, level + static_cast<double>(k) * step)
          << "level " << level << " step " << step << " frame " << k;
    }
  }
  std::printf("%d of 2000 ramps claimed exact and checked\n", claimed);
  EXPECT_GT(claimed, 0);
}

// Random voices and stretches, one call at a time: positions anywhere in the sample and
// close to the end points, steps from a crawl to many samples per frame in both
// directions, all three loop modes (loops from 0 too), ramps starting, running and ending,
// silent voices, stretches of 1 to 2048 frames into a buffer that already holds sound;
// mono and two-channel samples, each voice with every interpolation.
TEST(Exactness, RandomVoicesMixTheReferenceBitsOnEveryPath) {
  const EngineHandle engine = test_engine_make(guard_rate);
  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };

  constexpr int cases = 3000;
  constexpr int calls_per_case = 4;
  constexpr int32_t stretch_max = 2048;
  const std::vector<MixPath> paths = guard_paths();
  for (int c = 0; c < cases; ++c) {
    const uint32_t length = 2 + below(below(2) ? 64 : 5000);
    std::vector<int16_t> values(length);
    for (int16_t& value : values) value = static_cast<int16_t>(random());
    const uint8_t modes[] = {LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG, LOOP_PINGPONG_SHORT};
    const uint8_t mode = modes[below(4)];
    const bool pingpong = mode == LOOP_PINGPONG || mode == LOOP_PINGPONG_SHORT;
    const uint32_t loop_start = below(3) == 0 ? 0 : below(length - 1);
    const uint32_t loop_length = 1 + below(length - loop_start);
    const bool stereo = below(2) == 0;
    std::vector<int16_t> second(length);
    for (int16_t& value : second) value = static_cast<int16_t>(random());
    const auto sample = stereo
                            ? test_sample_make_stereo(values, second, mode, loop_start, loop_length)
                            : test_sample_make(values, mode, loop_start, loop_length);

    Voice start{};
    start.sample = &sample->sample;
    const uint32_t end_point = sample->sample.loop_start + sample->sample.loop_length;
    start.position =
        below(4) == 0 ? end_point - 1 - below(std::min(end_point, 3u)) : below(end_point);
    start.position_frac = static_cast<uint32_t>(random());
    start.direction = pingpong && below(2) ? VOICE_BACKWARD : VOICE_FORWARD;
    if (pingpong && start.position < loop_start) start.position = loop_start;
    // A third of the voices through the resonant filter, at any cutoff and resonance of
    // the it rules' and with history of their own.
    if (below(3) == 0) {
      it_filter_coefficients(&start.filter, static_cast<int32_t>(below(it_filter_periods)),
                             static_cast<int32_t>(below(it_filter_resonances)), guard_rate);
      for (int channel = 0; channel < 2; ++channel) {
        start.filter.y1[channel] = static_cast<double>(static_cast<int32_t>(below(40001)) - 20000);
        start.filter.y2[channel] = static_cast<double>(static_cast<int32_t>(below(40001)) - 20000);
      }
      start.filter.on = 1;
    }
    const uint32_t step_kinds = below(4);
    start.step_int = step_kinds == 0 ? 0 : step_kinds == 3 ? below(40) : below(3);
    start.step_frac = static_cast<uint32_t>(random());
    const bool silent = below(4) == 0;
    start.volume0 = silent ? 0 : static_cast<int32_t>(below(128));
    start.volume1 = silent ? 0 : static_cast<int32_t>(below(128));
    start.ramp_target0 = start.volume0;
    start.ramp_target1 = start.volume1;
    const bool at_rest = below(2) == 0;
    start.ramp_level0 = at_rest ? start.volume0 * 256 : static_cast<int32_t>(below(128 * 256));
    start.ramp_level1 = at_rest ? start.volume1 * 256 : static_cast<int32_t>(below(128 * 256));

    // Stretch lengths, and a new slot-0 volume before a call now and then (a new ramp).
    int32_t stretches[calls_per_case];
    int32_t volumes[calls_per_case];
    for (int call = 0; call < calls_per_case; ++call) {
      stretches[call] = 1 + static_cast<int32_t>(below(below(2) ? 16 : stretch_max));
      volumes[call] = call > 0 && below(3) == 0 ? static_cast<int32_t>(below(128)) : -1;
    }
    std::vector<float> background(2 * stretch_max);
    for (float& value : background)
      value = static_cast<float>(static_cast<int32_t>(below(20001)) - 10000) / 3.0f;

    for (MixInterpolation interpolation : guard_interpolations) {
      std::vector<uint32_t> reference_bits;
      Voice reference_voice{};
      for (MixPath path : paths) {
        ASSERT_EQ(mixer_use(&engine->mix_loops, path, interpolation), 1);
        const MixSetup setup = engine_mix_setup(engine.get());
        Voice voice = start;
        std::vector<float> buffer = background;
        std::vector<uint32_t> bits;
        for (int call = 0; call < calls_per_case; ++call) {
          if (volumes[call] >= 0) voice.volume0 = volumes[call];
          mixer_mix_voice(&setup, stretches[call], buffer.data(),
                          buffer.data() + 2 * stretches[call], &voice);
          for (int32_t i = 0; i < 2 * stretches[call]; ++i)
            bits.push_back(sv_bit_cast<uint32_t>(buffer[i]));
        }
        if (path == MixPath::reference) {
          reference_bits = bits;
          reference_voice = voice;
          continue;
        }
        const auto differ =
            std::mismatch(reference_bits.begin(), reference_bits.end(), bits.begin());
        ASSERT_TRUE(differ.first == reference_bits.end())
            << "case " << c << " (" << mixer_interpolation_name(interpolation)
            << (stereo ? ", two channels" : "") << (start.filter.on ? ", filtered" : "")
            << ", loop mode " << int{mode} << " " << loop_start << "+" << loop_length << " of "
            << length << ", position " << start.position << "." << start.position_frac << ", step "
            << start.step_int << "." << start.step_frac << ", direction " << start.direction
            << ", stretches " << stretches[0] << " " << stretches[1] << " " << stretches[2] << " "
            << stretches[3] << ") on " << mixer_path_name(path) << ": float "
            << (differ.first - reference_bits.begin()) << " is 0x" << std::hex << *differ.second
            << ", reference 0x" << *differ.first;
        ASSERT_EQ(std::memcmp(&voice, &reference_voice, sizeof(Voice)), 0)
            << "case " << c << " (" << mixer_interpolation_name(interpolation) << ") on "
            << mixer_path_name(path) << ": the voice ends differently";
      }
    }
  }
}

}  // namespace
