// The public C interface: bytes equal to the block renderer's in any request sizes, the
// position of the last frame handed out (also read from another thread), the length and
// end by the rules, jumps between blocks, modules playing at once, the start's rate and
// sound (interpolation, format, separation, gain), a damaged module's load and its refusal
// by the compact rules, names and levels.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "music/song.h"
#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/it_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr int32_t block = 2048;        // frames per engine block
constexpr int32_t tick_at_125 = 882;   // frames per tick at 125 BPM and 44100 Hz
constexpr int32_t tick_at_150 = 735;   // frames per tick at 150 BPM
constexpr int32_t values_per_frame = 2;

// The block renderer's first `blocks` blocks of `image` by `rules`, as sonovar-render makes
// them.
std::vector<int16_t> reference_blocks(const std::vector<uint8_t>& image, const char* rules,
                                      int blocks) {
  std::vector<int16_t> out;
  Song* song = song_load(image.data(), image.size());
  if (song == nullptr) return out;
  const EngineHandle engine = test_engine_make(SV_RATE);
  if (song_start_rules(engine.get(), song, replay_rules_named(rules))) {
    for (int i = 0; i < blocks; ++i) {
      render_block(engine.get());
      out.insert(out.end(), engine->output_buffer,
                 engine->output_buffer + block * values_per_frame);
    }
  }
  song_free(song);
  return out;
}

struct ModuleHandle {
  sv_module* module = nullptr;
  explicit ModuleHandle(const std::vector<uint8_t>& image) {
    sv_status status;
    module = sv_load_memory(image.data(), image.size(), &status);
    EXPECT_NE(module, nullptr) << status.reason;
  }
  ~ModuleHandle() { sv_free(module); }
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;
};

void start_or_fail(sv_module* module, const char* rules) {
  sv_status status;
  ASSERT_EQ(sv_start(module, rules, &status), 1) << status.reason;
  EXPECT_EQ(status.error, SV_OK);
  EXPECT_STREQ(status.reason, "");
}

sv_position position_of(const sv_module* module) {
  sv_position position;
  EXPECT_EQ(sv_get_position(module, &position), 1);
  return position;
}

std::vector<uint8_t> velmarch_image() {
  return test_read_file(test_paths::source_dir() + "/velmarch.xm");
}

// Two 4-row patterns, orders 0 and 1, at speed 3 and 150 BPM: a row is 2205 frames.
FixtureWalk short_walk() {
  FixtureWalk walk;
  walk.pattern_rows = {4, 4};
  walk.orders = {0, 1};
  walk.speed = 3;
  walk.bpm = 150;
  return walk;
}
constexpr int32_t short_walk_row = 3 * tick_at_150;
constexpr int32_t short_walk_rows = 8;

struct BytesCase {
  const char* name;
  const char* rules;
  bool demo;  // velmarch.xm, else the short fixture walk looping
};

void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << c.name;
}

class ApiBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ApiBytes, RandomRequestSizesGiveTheBlockRenderersBytes) {
  const BytesCase& c = GetParam();
  if (!sv_rules_available(c.rules)) GTEST_SKIP() << "this build has no " << c.rules << " rules";
  const std::vector<uint8_t> image = c.demo ? velmarch_image() : fixture_module(short_walk());
  ASSERT_FALSE(image.empty());
  constexpr int blocks = 160;  // 7.4 s, through several wraps of the short walk
  const std::vector<int16_t> expected = reference_blocks(image, c.rules, blocks);
  ASSERT_EQ(expected.size(), static_cast<size_t>(blocks) * block * values_per_frame);

  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Mostly small requests, some of exactly a block, some of several blocks, some empty.
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<size_t> small(1, 700);
  std::uniform_int_distribution<size_t> large(block + 1, 5 * block);

  ModuleHandle handle(image);
  start_or_fail(handle.module, c.rules);
  const size_t total = expected.size() / values_per_frame;
  std::vector<int16_t> got(expected.size());
  size_t done = 0;
  while (done < total) {
    const int k = kind(random);
    size_t n = k == 0 ? 0 : k == 1 ? block : k == 2 ? large(random) : small(random);
    if (n > total - done) n = total - done;
    ASSERT_EQ(sv_render(handle.module, got.data() + done * values_per_frame, n), n);
    done += n;
    ASSERT_EQ(position_of(handle.module).frames, done);
  }
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "first difference at frame " << i / values_per_frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ApiBytes,
    ::testing::Values(BytesCase{"demo_compact", "compact", true},
                      BytesCase{"demo_ft2", "ft2", true},
                      BytesCase{"walk_compact", "compact", false},
                      BytesCase{"walk_ft2", "ft2", false}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// Where frame k (1-based) of the short walk lies.
struct WalkPlace {
  int32_t order;
  int32_t row;
  uint32_t ends;
};
WalkPlace short_walk_place(uint64_t k) {
  const uint64_t row = (k - 1) / short_walk_row;
  return WalkPlace{static_cast<int32_t>(row / 4 % 2), static_cast<int32_t>(row % 4),
                   static_cast<uint32_t>(row / short_walk_rows)};
}

TEST(ApiPosition, IsThatOfTheLastFrameHandedOutInsideABlock) {
  ModuleHandle handle(fixture_module(short_walk()));
  start_or_fail(handle.module, "compact");
  sv_position start = position_of(handle.module);
  EXPECT_EQ(start.frames, 0u);
  EXPECT_EQ(start.speed, 3);
  EXPECT_EQ(start.tempo, 150);
  // Request ends just before and just after row starts that lie inside blocks, and at
  // the song's end, where the rules count it.
  const uint64_t stops[] = {1,
                            short_walk_row,
                            short_walk_row + 1,
                            2 * short_walk_row + 5,
                            4 * short_walk_row,
                            4 * short_walk_row + 1,
                            short_walk_rows * short_walk_row,
                            short_walk_rows * short_walk_row + 1,
                            20 * short_walk_row + 3};
  std::vector<int16_t> buffer;
  uint64_t done = 0;
  for (uint64_t stop : stops) {
    buffer.resize((stop - done) * values_per_frame);
    ASSERT_EQ(sv_render(handle.module, buffer.data(), stop - done), stop - done);
    done = stop;
    const sv_position p = position_of(handle.module);
    const WalkPlace expected = short_walk_place(stop);
    SCOPED_TRACE("after frame " + std::to_string(stop));
    EXPECT_EQ(p.frames, stop);
    EXPECT_DOUBLE_EQ(p.seconds, static_cast<double>(stop) / SV_RATE);
    EXPECT_EQ(p.order, expected.order);
    EXPECT_EQ(p.pattern, expected.order);  // the walk's order n plays pattern n
    EXPECT_EQ(p.row, expected.row);
    EXPECT_EQ(p.ends, expected.ends);
    EXPECT_EQ(p.speed, 3);
    EXPECT_EQ(p.tempo, 150);
  }
}

TEST(ApiPosition, AnotherThreadReadsOneConsistentSet) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads has no second thread to read from";
#endif
  ModuleHandle handle(fixture_module(short_walk()));
  start_or_fail(handle.module, "compact");
  std::atomic<bool> rendering{true};
  std::atomic<int> inconsistent{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    uint64_t last = 0;
    while (rendering.load()) {
      sv_position p;
      sv_get_position(handle.module, &p);
      reads.fetch_add(1);
      if (p.frames < last) inconsistent.fetch_add(1);
      last = p.frames;
      if (p.frames == 0) continue;
      const WalkPlace expected = short_walk_place(p.frames);
      if (p.order != expected.order || p.row != expected.row || p.ends != expected.ends) {
        inconsistent.fetch_add(1);
      }
    }
  });
  // Rendering goes on (the walk loops) until the reader has read many times meanwhile.
  std::vector<int16_t> buffer(333 * values_per_frame);
  for (int i = 0; i < 3000 || reads.load() < 1000; ++i) {
    sv_render(handle.module, buffer.data(), 333);
  }
  rendering.store(false);
  reader.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

TEST(ApiLength, IsWhereTheRenderStopsInWholeBlocksAndSvEndedSaysSoThere) {
  struct LengthCase {
    const char* name;
    FixtureWalk walk;
    int64_t end_frame;  // where the tick that ends the song runs
  };
  FixtureWalk restart_walk;  // orders 0, 1, 1, back to order 1: one pass is all four
  restart_walk.pattern_rows = {2, 3};
  restart_walk.orders = {0, 1, 1};
  restart_walk.restart = 1;
  const LengthCase cases[] = {
      {"two orders at speed 3, 150 BPM", short_walk(), short_walk_rows * short_walk_row},
      {"a restart position past order 0", restart_walk, (2 + 3 + 3) * 6 * tick_at_125},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHandle handle(fixture_module(c.walk));
    EXPECT_EQ(sv_length(handle.module), 0) << "no length before the start";
    start_or_fail(handle.module, "compact");
    // The render goes on to the end of the block in which the song ends.
    const int64_t length = (c.end_frame / block + 1) * block;
    EXPECT_EQ(sv_length(handle.module), length);
    std::vector<int16_t> buffer(static_cast<size_t>(block) * values_per_frame);
    int64_t frames = 0;
    while (frames < 4 * length && !sv_ended(handle.module, 0)) {
      // Quanta of 128 frames, as the page renders: they divide the block.
      for (int part = 0; part < block / 128; ++part) {
        EXPECT_EQ(sv_ended(handle.module, 0), 0) << "only at a block's end, frame " << frames;
        sv_render(handle.module, buffer.data(), 128);
        frames += 128;
      }
    }
    EXPECT_EQ(frames, length);
    // One more pass asked for: not the end yet; none stops it with -1.
    EXPECT_EQ(sv_ended(handle.module, 1), 0);
    EXPECT_EQ(sv_ended(handle.module, -1), 0);
  }
}

TEST(ApiJump, ActsAtTheNextRowStartAfterTheRenderedBlock) {
  FixtureWalk walk;  // 64-row patterns at speed 6, 125 BPM: a row is 5292 frames
  walk.pattern_rows = {64, 64, 64};
  walk.orders = {0, 1, 2};
  const std::vector<uint8_t> image = fixture_module(walk);
  const std::vector<int16_t> unjumped = reference_blocks(image, "compact", 3);
  constexpr int32_t row = 6 * tick_at_125;

  ModuleHandle handle(image);
  start_or_fail(handle.module, "compact");
  std::vector<int16_t> got(static_cast<size_t>(row + 1) * values_per_frame);
  sv_render(handle.module, got.data(), 1000);
  EXPECT_EQ(sv_jump(handle.module, 3), 0) << "order 3 is outside the song";
  EXPECT_EQ(sv_jump(handle.module, -1), 0);
  EXPECT_EQ(sv_jump(handle.module, 2), 1);
  sv_render(handle.module, got.data() + 1000 * values_per_frame, row - 1000);
  EXPECT_EQ(position_of(handle.module).order, 0) << "row 0 of order 0 plays to its end";
  EXPECT_EQ(position_of(handle.module).row, 0);
  // The frames before the next row start are those of the song without the jump.
  for (int32_t i = 0; i < row * values_per_frame && i < 3 * block * values_per_frame; ++i) {
    ASSERT_EQ(got[i], unjumped[i]) << "frame " << i / values_per_frame;
  }
  sv_render(handle.module, got.data(), 1);
  const sv_position p = position_of(handle.module);
  EXPECT_EQ(p.order, 2);
  EXPECT_EQ(p.row, 0);
  EXPECT_EQ(p.ends, 0u) << "a jump is no end of the song";
}

TEST(ApiPlaying, ModulesPlayAtOnceEachAsAloneAndAgainFromTheTop) {
  const std::vector<uint8_t> image = fixture_module(short_walk());
  ModuleHandle first(image);
  ModuleHandle second(image);
  std::vector<int16_t> buffer(3000 * values_per_frame);
  EXPECT_EQ(sv_render(second.module, buffer.data(), 3000), 0u) << "a module not started";
  EXPECT_EQ(sv_levels(second.module, nullptr, 0), 0);

  // Alone, the first module's first 3000 frames.
  start_or_fail(first.module, "compact");
  std::vector<int16_t> once(buffer.size());
  ASSERT_EQ(sv_render(first.module, once.data(), 3000), 3000u);
  // Started again, the same module plays from its first frame, while the second module (the
  // same song, from a module of its own) plays beside it, their requests interleaved.
  start_or_fail(first.module, "compact");
  start_or_fail(second.module, "compact");
  EXPECT_STREQ(sv_rules(second.module), "compact");
  std::vector<int16_t> other(buffer.size());
  for (int32_t done = 0; done < 3000; done += 500) {
    ASSERT_EQ(sv_render(first.module, buffer.data() + done * values_per_frame, 500), 500u);
    ASSERT_EQ(sv_render(second.module, other.data() + done * values_per_frame, 500), 500u);
  }
  EXPECT_EQ(buffer, once);
  EXPECT_EQ(other, once);
  EXPECT_EQ(position_of(first.module).frames, 3000u);

  sv_stop(first.module);
  EXPECT_EQ(sv_playing(first.module), 0);
  EXPECT_EQ(sv_rules(first.module), nullptr);
  EXPECT_EQ(sv_render(first.module, buffer.data(), 10), 0u);
  EXPECT_EQ(sv_playing(second.module), 1) << "stopping one module leaves the other playing";
  sv_free(second.module);
  second.module = nullptr;
  start_or_fail(first.module, nullptr);
}

// A start's rate: the tick lasts the frames of that rate, and a rate outside the range is
// refused; at 44100 Hz the frames are sv_start's.
TEST(ApiPlaying, StartOptionsChooseTheRateAndDefaultTo44100) {
  const std::vector<uint8_t> image = fixture_module(short_walk());
  ModuleHandle handle(image);
  sv_start_options options;
  sv_start_options_default(&options);
  EXPECT_EQ(options.rate, SV_RATE);
  EXPECT_EQ(options.levels, 1);
  sv_status status;
  for (int32_t rate : {SV_RATE_MIN - 1, SV_RATE_MAX + 1, 0}) {
    options.rate = rate;
    EXPECT_EQ(sv_start_with(handle.module, "compact", &options, &status), 0);
    EXPECT_EQ(status.error, SV_ERROR_ARGUMENT);
    EXPECT_NE(std::strstr(status.reason, "8000 to 192000 Hz"), nullptr) << status.reason;
  }
  start_or_fail(handle.module, "compact");
  std::vector<int16_t> plain(4 * block * values_per_frame);
  sv_render(handle.module, plain.data(), 4 * block);
  options.rate = SV_RATE;
  ASSERT_EQ(sv_start_with(handle.module, "compact", &options, &status), 1) << status.reason;
  std::vector<int16_t> with_options(plain.size());
  sv_render(handle.module, with_options.data(), 4 * block);
  EXPECT_EQ(with_options, plain);
  // Without levels: the same frames, and every level 0.
  options.levels = 0;
  ASSERT_EQ(sv_start_with(handle.module, "compact", &options, &status), 1) << status.reason;
  std::vector<int16_t> unmetered(plain.size());
  sv_render(handle.module, unmetered.data(), 4 * block);
  EXPECT_EQ(unmetered, plain);
  float levels[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  ASSERT_EQ(sv_levels(handle.module, levels, 4), 4);
  for (float level : levels) EXPECT_EQ(level, 0.0f);
  options.levels = 2;
  EXPECT_EQ(sv_start_with(handle.module, "compact", &options, &status), 0);
  EXPECT_EQ(status.error, SV_ERROR_ARGUMENT);
  options.levels = 1;

  // At 48000 Hz a tick at 150 BPM lasts 800 frames, a row of 3 ticks 2400: frame 2399 is
  // row 0's last, frame 2400 row 1's first.  48000 frames are one second.
  options.rate = 48000;
  ASSERT_EQ(sv_start_with(handle.module, "compact", &options, &status), 1) << status.reason;
  std::vector<int16_t> second(48000 * values_per_frame);
  ASSERT_EQ(sv_render(handle.module, second.data(), 2400), 2400u);
  EXPECT_EQ(position_of(handle.module).row, 0);
  ASSERT_EQ(sv_render(handle.module, second.data(), 1), 1u);
  EXPECT_EQ(position_of(handle.module).row, 1);
  ASSERT_EQ(sv_render(handle.module, second.data(), 48000 - 2401), 48000u - 2401u);
  EXPECT_DOUBLE_EQ(position_of(handle.module).seconds, 1.0);
}

// A start's sound options: each value outside its range is refused with the range named,
// the module then not playing.
TEST(ApiSound, OptionsOutsideTheirRangesAreRefusedWithTheRange) {
  ModuleHandle handle(fixture_module(short_walk()));
  sv_start_options defaults;
  sv_start_options_default(&defaults);
  EXPECT_EQ(defaults.format, SV_FORMAT_S16);
  EXPECT_EQ(defaults.interpolation, SV_INTERPOLATION_LINEAR);
  EXPECT_EQ(defaults.stereo_separation, 100);
  EXPECT_EQ(defaults.gain_db, 0.0);
  const struct {
    const char* name;
    void (*change)(sv_start_options*);
    const char* said;
  } cases[] = {
      {"format 2", [](sv_start_options* o) { o->format = 2; }, "no sample format numbered 2"},
      {"format -1", [](sv_start_options* o) { o->format = -1; }, "no sample format numbered -1"},
      {"interpolation 4", [](sv_start_options* o) { o->interpolation = 4; },
       "no interpolation numbered 4"},
      {"separation -1", [](sv_start_options* o) { o->stereo_separation = -1; }, "0 to 200 %"},
      {"separation 201", [](sv_start_options* o) { o->stereo_separation = 201; }, "0 to 200 %"},
      {"gain -96.5", [](sv_start_options* o) { o->gain_db = -96.5; }, "-96 to 24 dB"},
      {"gain 24.01", [](sv_start_options* o) { o->gain_db = 24.01; }, "-96 to 24 dB"},
      {"gain NaN", [](sv_start_options* o) { o->gain_db = std::nan(""); }, "-96 to 24 dB"},
  };
  for (const auto& c : cases) {
    sv_start_options options = defaults;
    c.change(&options);
    sv_status status;
    EXPECT_EQ(sv_start_with(handle.module, "compact", &options, &status), 0) << c.name;
    EXPECT_EQ(status.error, SV_ERROR_ARGUMENT) << c.name;
    EXPECT_NE(std::strstr(status.reason, c.said), nullptr) << c.name << ": " << status.reason;
    EXPECT_EQ(sv_playing(handle.module), 0) << c.name;
  }
  // The ends of the ranges play.
  sv_start_options edges = defaults;
  edges.stereo_separation = 200;
  edges.gain_db = -96.0;
  edges.interpolation = SV_INTERPOLATION_SINC;
  edges.format = SV_FORMAT_FLOAT;
  sv_status status;
  EXPECT_EQ(sv_start_with(handle.module, "compact", &edges, &status), 1) << status.reason;
}

// Each choice of sound through the interface, in random request sizes, gives the frames of
// the block renderer on an engine set to the same sound, in its format; the other format's
// render call hands out nothing.
TEST(ApiSound, EachChoiceGivesTheBlockRenderersFramesInItsFormat) {
  const std::vector<uint8_t> image = velmarch_image();
  ModuleHandle handle(image);
  std::mt19937 random(19);
  constexpr int blocks = 6;
  const struct {
    const char* name;
    int32_t interpolation;
    int32_t format;
    int32_t separation;
    double gain_db;
    EngineSound sound;
  } cases[] = {
      {"sinc, float, 50 %, -3 dB",
       SV_INTERPOLATION_SINC,
       SV_FORMAT_FLOAT,
       50,
       -3.0,
       {MixInterpolation::sinc, 50, -3.0, EngineFormat::f32}},
      {"nearest, 16-bit, 200 %, +6 dB",
       SV_INTERPOLATION_NEAREST,
       SV_FORMAT_S16,
       200,
       6.0,
       {MixInterpolation::nearest, 200, 6.0, EngineFormat::s16}},
      {"cubic, float, 100 %, 0 dB",
       SV_INTERPOLATION_CUBIC,
       SV_FORMAT_FLOAT,
       100,
       0.0,
       {MixInterpolation::cubic, 100, 0.0, EngineFormat::f32}},
  };
  for (const auto& c : cases) {
    // The engine's blocks.
    std::vector<float> want_float;
    std::vector<int16_t> want_s16;
    {
      SongHandle song(song_load(image.data(), image.size()));
      ASSERT_TRUE(song);
      const EngineHandle engine = test_engine_make(SV_RATE);
      engine_set_sound(engine.get(), c.sound);
      ASSERT_EQ(song_start_rules(engine.get(), song.get(), replay_rules_named("compact")), 1);
      for (int i = 0; i < blocks; ++i) {
        render_block(engine.get());
        want_float.insert(want_float.end(), engine->output_float,
                          engine->output_float + block * values_per_frame);
        want_s16.insert(want_s16.end(), engine->output_buffer,
                        engine->output_buffer + block * values_per_frame);
      }
    }
    sv_start_options options;
    sv_start_options_default(&options);
    options.interpolation = c.interpolation;
    options.format = c.format;
    options.stereo_separation = c.separation;
    options.gain_db = c.gain_db;
    sv_status status;
    ASSERT_EQ(sv_start_with(handle.module, "compact", &options, &status), 1)
        << c.name << ": " << status.reason;
    const bool floats = c.format == SV_FORMAT_FLOAT;
    float spare_float[2];
    int16_t spare_s16[2];
    EXPECT_EQ(floats ? sv_render(handle.module, spare_s16, 1)
                     : sv_render_float(handle.module, spare_float, 1),
              0u)
        << c.name << ": the other format's call";
    std::vector<float> got_float(want_float.size());
    std::vector<int16_t> got_s16(want_s16.size());
    size_t done = 0;
    const size_t total = static_cast<size_t>(blocks) * block;
    while (done < total) {
      size_t n = 1 + random() % 3000;
      if (n > total - done) n = total - done;
      const size_t got = floats ? sv_render_float(handle.module, got_float.data() + 2 * done, n)
                                : sv_render(handle.module, got_s16.data() + 2 * done, n);
      ASSERT_EQ(got, n) << c.name;
      done += n;
    }
    if (floats) {
      EXPECT_EQ(std::memcmp(got_float.data(), want_float.data(), want_float.size() * sizeof(float)),
                0)
          << c.name;
    } else {
      EXPECT_EQ(got_s16, want_s16) << c.name;
    }
  }
}

// Where a render by each rule set stops, as the page's WAV must stop where the renderer
// does: the player's order 24 under compact; under ft2 only the song's own end.
TEST(ApiStopOrder, IsThePlayersOrder24UnderCompactAndNoneUnderFt2) {
  ModuleHandle handle(fixture_module(short_walk()));
  EXPECT_EQ(sv_stop_order(handle.module), -1) << "a module not started";
  start_or_fail(handle.module, "compact");
  EXPECT_EQ(sv_stop_order(handle.module), 24);
  if (sv_rules_available("ft2")) {
    start_or_fail(handle.module, "ft2");
    EXPECT_EQ(sv_stop_order(handle.module), -1);
  }
  sv_stop(handle.module);
  EXPECT_EQ(sv_stop_order(handle.module), -1) << "a module stopped";
}

// A damaged module loads and plays by the ft2 rules, its damage in one line; the compact
// rules refuse it, as the player refuses the file.
TEST(ApiLoad, ADamagedModuleLoadsWithItsDamageInOneLineAndOnlyTheCompactRulesRefuseIt) {
  const std::vector<uint8_t> whole = fixture_module(short_walk());
  ModuleHandle intact(whole);
  EXPECT_STREQ(sv_warnings(intact.module), "");

  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 40);
  sv_status status;
  sv_module* module = sv_load_memory(cut.data(), cut.size(), &status);
  ASSERT_NE(module, nullptr) << status.reason;
  EXPECT_EQ(status.error, SV_OK);
  const std::string warnings = sv_warnings(module);
  EXPECT_EQ(warnings.rfind("damaged: ", 0), 0u) << warnings;
  EXPECT_EQ(warnings.find('\n'), std::string::npos) << warnings;
  EXPECT_EQ(sv_start(module, "compact", &status), 0);
  EXPECT_EQ(status.error, SV_ERROR_DAMAGED);
  EXPECT_STREQ(status.reason, "the compact rules refuse this damaged module");
  ASSERT_EQ(sv_start(module, "ft2", &status), 1) << status.reason;
  std::vector<int16_t> frames(2 * 4096);
  EXPECT_EQ(sv_render(module, frames.data(), 4096), 4096u);
  sv_free(module);
}

TEST(ApiNames, AreTrimmedAndPrintable) {
  XmModule description;
  description.name = "Song\x01 title   ";
  description.tracker = "Tracker 2.08";
  description.channels = 3;
  description.orders = {1, 0, 1};
  description.patterns = {xm_pattern_make(4, 3), xm_pattern_make(8, 3)};
  XmInstrument lead;
  lead.name = "lead \xe9t\xe9  ";
  XmSample a;
  a.values = {0, 10, 0, -10};
  a.name = "first";
  XmSample b = a;
  b.name = "second\t";
  lead.samples = {a, b};
  XmInstrument empty;
  description.instruments = {lead, empty};
  const std::vector<uint8_t> image = xm_write(&description);
  ModuleHandle handle(image);
  const sv_module* m = handle.module;
  EXPECT_STREQ(sv_title(m), "Song? title");
  EXPECT_STREQ(sv_tracker(m), "Tracker 2.08");
  EXPECT_STREQ(sv_format(m), "XM");
  EXPECT_EQ(sv_channels(m), 3);
  EXPECT_EQ(sv_orders(m), 3);
  EXPECT_EQ(sv_order_pattern(m, 0), 1);
  EXPECT_EQ(sv_order_pattern(m, 1), 0);
  EXPECT_EQ(sv_order_pattern(m, 3), -1);
  EXPECT_EQ(sv_instruments(m), 2);
  EXPECT_STREQ(sv_instrument_name(m, 0), "lead ?t?");
  EXPECT_STREQ(sv_instrument_name(m, 1), "");
  EXPECT_STREQ(sv_instrument_name(m, 2), "");
  EXPECT_EQ(sv_samples(m, 0), 2);
  EXPECT_EQ(sv_samples(m, 1), 0);
  EXPECT_EQ(sv_samples(m, 5), 0);
  EXPECT_STREQ(sv_sample_name(m, 0, 0), "first");
  EXPECT_STREQ(sv_sample_name(m, 0, 1), "second");
  EXPECT_STREQ(sv_sample_name(m, 0, 2), "");
  EXPECT_STREQ(sv_sample_name(m, -1, 0), "");
  EXPECT_STREQ(sv_message(m), "");  // XM carries no message
}

TEST(ApiNames, AnItModulesMessageComesWithItsLinesAndPrintableCharacters) {
  ItModule description;
  description.orders = {0};
  description.patterns.push_back(it_pattern_make(32));
  description.message = "First line\nsecond \x01line\n\nlast";
  const std::vector<uint8_t> image = it_write(&description);
  ModuleHandle handle(image);
  EXPECT_STREQ(sv_format(handle.module), "IT");
  EXPECT_STREQ(sv_message(handle.module), "First line\nsecond ?line\n\nlast");
}

TEST(ApiLevels, FollowTheChannelsThatSound) {
  // The walk sounds on channels 0 and 1 only; channels 2 and 3 stay silent.
  ModuleHandle handle(fixture_module(short_walk()));
  start_or_fail(handle.module, "compact");
  float levels[SV_MAX_CHANNELS];
  ASSERT_EQ(sv_levels(handle.module, levels, SV_MAX_CHANNELS), 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(levels[c], 0.0f) << "nothing rendered yet";
  std::vector<int16_t> buffer(4096 * values_per_frame);
  sv_render(handle.module, buffer.data(), 4096);
  ASSERT_EQ(sv_levels(handle.module, levels, 2), 2);
  // A sine of amplitude 12000 of 32768 at volume 48 of 64, to the centre: the compact rules'
  // voice volume 95 of 127 splits into slots of 47 each, and 47 / 127 of full volume hard to
  // one side reads 0.37 x 0.37.
  EXPECT_NEAR(levels[0], 12000.0f / 32768.0f * 47.0f / 127.0f, 0.002f);
  EXPECT_GT(levels[1], 0.0f);
  ASSERT_EQ(sv_levels(handle.module, levels, SV_MAX_CHANNELS), 4);
  EXPECT_EQ(levels[2], 0.0f);
  EXPECT_EQ(levels[3], 0.0f);
}

}  // namespace
