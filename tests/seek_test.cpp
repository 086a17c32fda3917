// The exact seek: voices moved on without mixing leave the same records as mixing them, on
// every path, interpolation and sample layout; a seek to a frame, then the render, gives
// the bytes of the render from the start from that frame on, for the shared modules under
// every rule set that plays them and at several rates, at frames drawn at random and at the
// frames where a seek is hardest (inside a volume ramp, at a tick start, one frame before a
// block boundary, after a one-shot sample ends); the seek to an order and row finds the
// frame of the row's first start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "engine/seek.h"
#include "mixer/fixed.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/test_engine.h"
#include "support/test_sample.h"

namespace {

constexpr int32_t block = engine_block_frames;
// Under an emulator (the aarch64 build under qemu) a third of the songs, 10 s of each, by
// their own rules alone: the same arithmetic at a tenth of the cost (the seek is checked
// against the same build's render, so what every rule set adds is the native builds'
// part); the native builds run the whole table under every rule set.
#if defined(SONOVAR_TEST_EMULATED)
constexpr size_t song_stride = 3;
constexpr int song_blocks = 216;
constexpr bool seek_every_rule_set = false;
constexpr size_t set_up_stride = 15;
#else
constexpr size_t song_stride = 1;
constexpr int song_blocks = 646;  // 30 s of each song
constexpr bool seek_every_rule_set = true;
constexpr size_t set_up_stride = 5;  // the other set-ups: every fifth song
#endif
constexpr int values_per_frame = 2;

uint32_t test_seed() {
  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u (SONOVAR_TEST_SEED replays it)\n", seed);
  return seed;
}

std::vector<MixPath> available_paths() {
  std::vector<MixPath> paths;
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (mixer_path_available(path)) paths.push_back(path);
  }
  return paths;
}

constexpr MixInterpolation interpolations[] = {MixInterpolation::linear, MixInterpolation::nearest,
                                               MixInterpolation::cubic, MixInterpolation::sinc};

// ---- Advancing a voice without mixing ------------------------------------------------

struct SampleCase {
  const char* name;
  uint8_t loop_mode;
  uint32_t loop_start;
  uint32_t loop_length;
  bool stereo;
};

std::vector<int16_t> wave(size_t count, int seed) {
  std::vector<int16_t> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = static_cast<int16_t>(((static_cast<int>(i) * 7919 + seed * 104729) % 60001) - 30000);
  }
  return values;
}

TEST(SeekAdvance, VoiceRecordsEqualMixingOnEveryPathInterpolationAndSampleLayout) {
  std::mt19937 random(test_seed());
  const SampleCase cases[] = {
      {"one-shot mono", LOOP_NONE, 0, 0, false},
      {"forward loop mono", LOOP_FORWARD, 37, 90, false},
      {"ping-pong mono", LOOP_PINGPONG, 11, 64, false},
      {"forward loop from 0 stereo", LOOP_FORWARD, 0, 150, true},
      {"ping-pong stereo", LOOP_PINGPONG, 20, 31, true},
      {"one-shot stereo", LOOP_NONE, 0, 0, true},
  };
  EngineHandle engine = test_engine_make(44100);
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> first = wave(200, 1);
    const auto made = c.stereo ? test_sample_make_stereo(first, wave(200, 2), c.loop_mode,
                                                         c.loop_start, c.loop_length)
                               : test_sample_make(first, c.loop_mode, c.loop_start, c.loop_length);
    for (MixPath path : available_paths()) {
      for (MixInterpolation interpolation : interpolations) {
        SCOPED_TRACE(std::string(mixer_path_name(path)) + " " +
                     mixer_interpolation_name(interpolation));
        ASSERT_EQ(mixer_use(&engine->mix_loops, path, interpolation), 1);
        MixSetup setup = engine_mix_setup(engine.get());
        for (int trial = 0; trial < 12; ++trial) {
          setup.pitch_factor = trial % 3 == 0 ? control_unity
                                              : control_factor_min + random() % (3 * control_unity);
          Voice mixed{};
          mixed.sample = &made->sample;
          mixed.direction = VOICE_FORWARD;
          mixed.channel = 0;
          voice_set_step(&mixed, (uint64_t{random() % 3} << 32) | random());
          // Somewhere the voice can be: before the loop's end (or the sample's).
          const uint32_t end = c.loop_mode == LOOP_NONE ? 200 : c.loop_start + c.loop_length;
          mixed.position = random() % end;
          Voice advanced = mixed;
          std::vector<float> buffer(2 * 4096, 0.0f);
          // Chunks of every size from 1 frame, with volume changes between them, so that
          // ramps start, run across chunk ends and are cut by new targets.
          for (int chunk = 0; chunk < 40 && mixed.sample != nullptr; ++chunk) {
            if (random() % 3 == 0) {
              const int32_t volume0 = static_cast<int32_t>(random() % 256);
              const int32_t volume1 = static_cast<int32_t>(random() % 256);
              mixed.volume0 = advanced.volume0 = volume0;
              mixed.volume1 = advanced.volume1 = volume1;
            }
            const int32_t frames = 1 + static_cast<int32_t>(random() % (chunk % 4 == 0 ? 4 : 300));
            mixer_mix_voice(&setup, frames, buffer.data(), buffer.data() + 2 * frames, &mixed);
            mixer_advance_voice(&setup, frames, &advanced);
            ASSERT_EQ(std::memcmp(&mixed, &advanced, sizeof(Voice)), 0)
                << "trial " << trial << " chunk " << chunk;
          }
        }
      }
    }
  }
}

TEST(SeekAdvance, ScaledStepIsTheTruncatedProductInIntegers) {
  struct Case {
    const char* name;
    uint64_t step;
    uint32_t factor;
    uint64_t expected;
  };
  const Case cases[] = {
      {"unity keeps the step", 0x1234'5678'9ABCull, control_unity, 0x1234'5678'9ABCull},
      {"a quarter", uint64_t{4} << 32, control_factor_min, uint64_t{1} << 32},
      {"four times", 0x0000'0001'8000'0000ull, control_factor_max, uint64_t{6} << 32},
      {"truncated low bits", 3, control_unity / 2, 1},
      {"one step of 1/65536", uint64_t{1} << 32, control_unity + 1, (uint64_t{1} << 32) + 65536},
      {"the low half's carry into the high half", 0xFFFF'FFFFull, control_unity * 2,
       0x1'FFFF'FFFEull},
      {"saturates past 64 bits", UINT64_MAX, control_factor_max, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mixer_scaled_step(c.step, c.factor), c.expected) << c.name;
  }
}

// ---- Seeking in whole songs ----------------------------------------------------------

struct PlaySetup {
  const char* rules;  // a rule set by name; null: the rules the song plays by by default
  int32_t rate;
  MixPath path;
  MixInterpolation interpolation;
};

EngineHandle start_engine(const Song* song, const PlaySetup& setup) {
  EngineHandle engine = test_engine_make(setup.rate);
  if (!mixer_use(&engine->mix_loops, setup.path, setup.interpolation)) return nullptr;
  const ReplayRules* rules =
      setup.rules != nullptr ? replay_rules_named(setup.rules) : replay_rules_default(song);
  if (!song_start_at(engine.get(), song, rules, 0)) return nullptr;
  return engine;
}

// The render from the start, and the frames at which a seek is hardest.
struct FullRender {
  std::vector<int16_t> audio;
  std::vector<int64_t> in_ramp;       // a block boundary a volume ramp runs across, + 5
  std::vector<int64_t> tick_starts;   // first frames of ticks
  std::vector<int64_t> after_ends;    // a few frames after a one-shot sample ended
  std::vector<int64_t> before_block;  // the last frame of a block
};

FullRender render_full(Engine* engine, int blocks) {
  FullRender full;
  full.audio.reserve(static_cast<size_t>(blocks) * block * values_per_frame);
  // The voices the rules mix (more than 64 under the wide variants).
  const int32_t mixed = engine->voices_mixed;
  std::vector<Voice> before(static_cast<size_t>(mixed));
  for (int b = 0; b < blocks; ++b) {
    std::memcpy(before.data(), engine->voice_pool, sizeof(Voice) * before.size());
    render_block(engine);
    full.audio.insert(full.audio.end(), engine->output_buffer,
                      engine->output_buffer + block * values_per_frame);
    const int64_t at = int64_t{b} * block;
    for (int v = 0; v < mixed; ++v) {
      const Voice& now = engine->voice_pool[v];
      if (now.ramp_frames_left != 0) full.in_ramp.push_back(at + block + 5);
      if (before[v].sample != nullptr && now.sample == nullptr &&
          before[v].sample->loop_mode == LOOP_NONE) {
        full.after_ends.push_back(at + block + 3);
      }
    }
    if (engine->block_tick_count > 1) full.tick_starts.push_back(at + engine->block_ticks[1].frame);
    full.before_block.push_back(at + block - 1);
  }
  return full;
}

// Up to `count` of `frames`, spread over them.
std::vector<int64_t> spread(const std::vector<int64_t>& frames, size_t count) {
  std::vector<int64_t> picked;
  if (frames.empty()) return picked;
  for (size_t i = 0; i < count; ++i) picked.push_back(frames[(i * 7 + 3) * frames.size() / (count * 7)]);
  return picked;
}

// Seeks a fresh start to `frame` and compares the next blocks with the full render.
void expect_seek_matches(const Song* song, const PlaySetup& setup, const FullRender& full,
                         int64_t frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  const EngineHandle engine = start_engine(song, setup);
  ASSERT_TRUE(engine);
  const int64_t total = static_cast<int64_t>(full.audio.size()) / values_per_frame;
  const int32_t offset = song_seek_frame(engine.get(), frame);
  ASSERT_EQ(offset, frame % block);
  int64_t at = frame;
  int32_t in_block = offset;
  for (int b = 0; b < 3 && at < total; ++b) {
    const int64_t n = std::min<int64_t>(block - in_block, total - at);
    ASSERT_EQ(std::memcmp(engine->output_buffer + in_block * values_per_frame,
                          full.audio.data() + at * values_per_frame,
                          static_cast<size_t>(n) * values_per_frame * sizeof(int16_t)),
              0)
        << "block " << b << " after the seek";
    at += n;
    in_block = 0;
    render_block(engine.get());
  }
}

// False when the rules refuse the song (nothing checked).
bool check_song(const Song* song, const PlaySetup& setup, int blocks, std::mt19937* random) {
  EngineHandle engine = start_engine(song, setup);
  if (!engine) return false;
  const FullRender full = render_full(engine.get(), blocks);
  const int64_t total = static_cast<int64_t>(blocks) * block;
  std::vector<int64_t> frames = {0, 1, block, total - 1};
  for (int i = 0; i < 4; ++i) frames.push_back(static_cast<int64_t>((*random)() % total));
  for (const auto* list : {&full.in_ramp, &full.tick_starts, &full.after_ends, &full.before_block}) {
    const std::vector<int64_t> picked = spread(*list, 2);
    frames.insert(frames.end(), picked.begin(), picked.end());
  }
  for (int64_t frame : frames) {
    if (frame >= total) continue;
    expect_seek_matches(song, setup, full, frame);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return true;
}

struct LoadedSong {
  std::string name;
  Song* song;
};

// Every module of the shared folders that this build's format table loads (damaged ones the
// tolerant way, as the library loads them).
std::vector<LoadedSong> shared_songs() {
  std::vector<LoadedSong> songs;
  const std::string root = test_paths::shared_dir() + "/modules";
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    const std::vector<uint8_t> image = test_read_file(path);
    if (image.empty()) continue;
    char reason[song_reason_bytes];
    Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
    if (song != nullptr) songs.push_back({path.substr(root.size() + 1), song});
  }
  return songs;
}

class SeekSongs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { songs_ = new std::vector<LoadedSong>(shared_songs()); }
  void SetUp() override {
    // The shared folders hold about a hundred modules this build loads; far fewer means the
    // walk over them broke.
    if (!songs_->empty()) {
      ASSERT_GT(songs_->size(), 50u);
    }
  }
  static void TearDownTestSuite() {
    for (const LoadedSong& loaded : *songs_) song_free(loaded.song);
    delete songs_;
  }
  static std::vector<LoadedSong>* songs_;
};
std::vector<LoadedSong>* SeekSongs::songs_ = nullptr;

// Under every rule set of the build that plays the song: a new rule set is checked here as
// soon as it is in the rule-set table.
TEST_F(SeekSongs, SeekThenRenderEqualsTheFullRenderFromThatFrameUnderEveryRuleSet) {
  if (songs_->empty()) GTEST_SKIP() << "no shared modules beside the checkout";
  std::mt19937 random(test_seed());
  std::vector<int> songs_by_rules;
  for (int r = 0; replay_rules_at(r) != nullptr; ++r) songs_by_rules.push_back(0);
  for (size_t i = 0; i < songs_->size(); i += song_stride) {
    const LoadedSong& loaded = (*songs_)[i];
    int played = 0;
    for (int r = 0; replay_rules_at(r) != nullptr; ++r) {
      if (!seek_every_rule_set && replay_rules_at(r) != replay_rules_default(loaded.song)) continue;
      const char* rules = replay_rules_at(r)->name;
      SCOPED_TRACE(loaded.name + " by " + rules);
      const bool checked = check_song(
          loaded.song, {rules, 44100, mixer_best_path(), MixInterpolation::linear}, song_blocks,
          &random);
      if (HasFatalFailure()) return;
      played += checked;
      songs_by_rules[r] += checked;
    }
    EXPECT_GT(played, 0) << loaded.name << ": no rule set plays it";
  }
  // Each rule set met the songs of its format in the shared folders.
  for (int r = 0; replay_rules_at(r) != nullptr; ++r) {
    std::printf("%s: %d songs\n", replay_rules_at(r)->name, songs_by_rules[r]);
    if (seek_every_rule_set) {
      EXPECT_GT(songs_by_rules[r], 0) << replay_rules_at(r)->name << " played none";
    }
  }
}

TEST_F(SeekSongs, SeekIsExactAtOtherRatesPathsAndInterpolations) {
  if (songs_->empty()) GTEST_SKIP() << "no shared modules beside the checkout";
  std::mt19937 random(test_seed());
  const PlaySetup setups[] = {
      {nullptr, 48000, MixPath::reference, MixInterpolation::linear},
      {nullptr, 8000, mixer_best_path(), MixInterpolation::cubic},
      {nullptr, 192000, mixer_best_path(), MixInterpolation::sinc},
      {nullptr, 22050, mixer_best_path(), MixInterpolation::nearest},
      {"compact", 96000, mixer_best_path(), MixInterpolation::linear},
      {"protracker", 32000, MixPath::reference, MixInterpolation::cubic},
      {"protracker", 96000, mixer_best_path(), MixInterpolation::sinc},
  };
  // Every set_up_stride-th song, each under every set-up (null: the song's own rules).
  for (size_t i = 0; i < songs_->size(); i += set_up_stride) {
    const LoadedSong& loaded = (*songs_)[i];
    for (const PlaySetup& setup : setups) {
      SCOPED_TRACE(loaded.name + " by " + (setup.rules != nullptr ? setup.rules : "its own rules") +
                   " at " + std::to_string(setup.rate) + " " +
                   mixer_path_name(setup.path) + " " +
                   mixer_interpolation_name(setup.interpolation));
      check_song(loaded.song, setup, 120, &random);
      if (HasFatalFailure()) return;
    }
  }
}

// A song with controls set from the start: the seek replays with them.
TEST_F(SeekSongs, SeekFollowsTheControlsAndGoesOnFromAPlayingEngine) {
  const std::vector<uint8_t> image = fixture_tempo_walk();
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  const PlaySetup setup{"ft2", 44100, mixer_best_path(), MixInterpolation::linear};
  EngineHandle full_engine = start_engine(song, setup);
  ASSERT_TRUE(control_set_mute(full_engine.get(), 1, true));
  ASSERT_TRUE(control_set_tempo_factor(full_engine.get(), control_unity * 3 / 2));
  ASSERT_TRUE(control_set_pitch_factor(full_engine.get(), control_unity - 12345));
  const FullRender full = render_full(full_engine.get(), 60);

  // A fresh seek with the same controls.
  EngineHandle engine = start_engine(song, setup);
  ASSERT_TRUE(control_set_mute(engine.get(), 1, true));
  ASSERT_TRUE(control_set_tempo_factor(engine.get(), control_unity * 3 / 2));
  ASSERT_TRUE(control_set_pitch_factor(engine.get(), control_unity - 12345));
  // Ahead of a playing engine: it goes on from where it stands (10 blocks rendered).
  for (int b = 0; b < 10; ++b) render_block(engine.get());
  const int64_t ahead = 30 * int64_t{block} + 77;
  int32_t offset = song_seek_frame(engine.get(), ahead);
  EXPECT_EQ(engine->blocks_done, 31);
  EXPECT_EQ(std::memcmp(engine->output_buffer + offset * values_per_frame,
                        full.audio.data() + ahead * values_per_frame,
                        static_cast<size_t>(block - offset) * values_per_frame * sizeof(int16_t)),
            0);
  // Behind it: from a fresh start.
  const int64_t behind = 4 * int64_t{block} + 1000;
  offset = song_seek_frame(engine.get(), behind);
  EXPECT_EQ(engine->blocks_done, 5);
  EXPECT_EQ(std::memcmp(engine->output_buffer + offset * values_per_frame,
                        full.audio.data() + behind * values_per_frame,
                        static_cast<size_t>(block - offset) * values_per_frame * sizeof(int16_t)),
            0);
  // After a search for a row, which spends the play state on ticks alone: from a fresh
  // start too, even ahead (a regression: it once went on from the spent state).
  EXPECT_GE(song_find_row(engine.get(), 2, 3, int64_t{600} * 44100), 0);
  const int64_t after_search = 40 * int64_t{block} + 5;
  offset = song_seek_frame(engine.get(), after_search);

  EXPECT_EQ(std::memcmp(engine->output_buffer + offset * values_per_frame,
                        full.audio.data() + after_search * values_per_frame,
                        static_cast<size_t>(block - offset) * values_per_frame * sizeof(int16_t)),
            0);
  song_free(song);
}

// An S3M's AdLib channels under the st3 rules, with the listener's controls on them: the
// seek runs the OPL chip through the frames it skips, so the chip's sound after it is the
// render's.  Where the build has no emulator the channels are silent and the seek the same.
TEST_F(SeekSongs, SeekRunsTheAdlibChipThroughTheFramesItSkips) {
  if (replay_rules_named("st3") == nullptr) GTEST_SKIP() << "this build has no st3 rules";
  int checked = 0;
  for (const LoadedSong& loaded : *songs_) {
    if (loaded.song->s3m == nullptr) continue;
    int adlib = -1;  // the first AdLib channel
    for (int c = loaded.song->num_channels - 1; c >= 0; --c) {
      if (s3m_channel_is_adlib(loaded.song->s3m->channel_settings[c])) adlib = c;
    }
    if (adlib < 0) continue;
    SCOPED_TRACE(loaded.name);
    ++checked;
    const PlaySetup setup{"st3", 48000, mixer_best_path(), MixInterpolation::linear};
    const auto controlled = [&]() {
      EngineHandle engine = start_engine(loaded.song, setup);
      if (!engine) return engine;
      EXPECT_TRUE(control_set_volume(engine.get(), adlib, control_unity / 3));
      EXPECT_TRUE(control_set_pitch_factor(engine.get(), control_unity + 4321));
      return engine;
    };
    EngineHandle full_engine = controlled();
    ASSERT_TRUE(full_engine);
    const FullRender full = render_full(full_engine.get(), 120);
    for (const int64_t frame : {int64_t{1}, int64_t{block} * 37 + 11, int64_t{block} * 119 + 5}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      EngineHandle engine = controlled();
      const int32_t offset = song_seek_frame(engine.get(), frame);
      ASSERT_EQ(offset, frame % block);
      EXPECT_EQ(std::memcmp(engine->output_buffer + offset * values_per_frame,
                            full.audio.data() + frame * values_per_frame,
                            static_cast<size_t>(block - offset) * values_per_frame * sizeof(int16_t)),
                0);
    }
  }
  if (!songs_->empty()) {
    EXPECT_GE(checked, 4);  // the shared S3M behaviour folder's AdLib modules
  }
}

// The seek to an order and row: the frame of the row's first start in the render from the
// start, for every row start the first 20 s of each song reach.
TEST_F(SeekSongs, OrderAndRowSeekFindsTheFirstFrameOfThatRow) {
  if (songs_->empty()) GTEST_SKIP() << "no shared modules beside the checkout";
  for (size_t i = 0; i < songs_->size(); i += 3 * song_stride) {
    const LoadedSong& loaded = (*songs_)[i];
    for (int r = 0; replay_rules_at(r) != nullptr; ++r) {
      if (!seek_every_rule_set && replay_rules_at(r) != replay_rules_default(loaded.song)) continue;
      const char* rules = replay_rules_at(r)->name;
      SCOPED_TRACE(loaded.name + " by " + rules);
      const PlaySetup setup{rules, 44100, mixer_best_path(), MixInterpolation::linear};
      EngineHandle engine = start_engine(loaded.song, setup);
      if (!engine) continue;
      // The row starts as the renderer's tick record shows them (first sighting of each).
      struct Start {
        int32_t order, row;
        int64_t frame;
      };
      std::vector<Start> starts;
      int32_t last_order = -1;
      int32_t last_row = -1;
      for (int b = 0; b < 430; ++b) {
        render_block(engine.get());
        if (engine->rules->end_count(engine.get()) != 0) break;
        for (int32_t e = 0; e < engine->block_tick_count; ++e) {
          const BlockTick& tick = engine->block_ticks[e];
          if (tick.order == last_order && tick.row == last_row) continue;
          last_order = tick.order;
          last_row = tick.row;
          const bool seen = std::any_of(starts.begin(), starts.end(), [&](const Start& s) {
            return s.order == tick.order && s.row == tick.row;
          });
          if (!seen) starts.push_back({tick.order, tick.row, int64_t{b} * block + tick.frame});
        }
      }
      ASSERT_FALSE(starts.empty());
      for (size_t s = 0; s < starts.size(); s += 1 + starts.size() / 12) {
        const int64_t found =
            song_find_row(engine.get(), starts[s].order, starts[s].row, int64_t{7200} * 44100);
        EXPECT_EQ(found, starts[s].frame) << "order " << starts[s].order << " row " << starts[s].row;
      }
      // A row the song never plays.
      EXPECT_EQ(song_find_row(engine.get(), 0, 300, int64_t{60} * 44100), -1);
    }
  }
}

}  // namespace
