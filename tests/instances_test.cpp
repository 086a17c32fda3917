// Engine instances side by side: four engines rendering at once, block by block on one
// thread and on four threads, two of them playing one loaded song, each byte for byte what it
// renders alone, under each rule set and with rule sets and rates mixed; and loads on two
// threads at once, each refusal's reason in its own caller's buffer.  In the tsan preset's
// list: ThreadSanitizer reports any state two engines (or two loads) still share.  The
// WebAssembly build has no threads: it runs the interleaved renders only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"

namespace {

constexpr int engines = 4;
// Blocks each engine renders: 7 seconds at 44100 Hz, a few rows of every song; under
// ThreadSanitizer that is enough to meet every tick, row start and voice hand-over.
constexpr int blocks = 150;
constexpr size_t module_flags_at = 74;  // the XM header's flags (bit 0: linear frequencies)

// What one engine plays.
struct Part {
  const Song* song;
  const char* rules;
  int32_t rate;
};

// A new engine started on `part`; null when the rules refuse it.
EngineHandle start_part(const Part& part) {
  EngineHandle engine = test_engine_make(part.rate);
  if (!song_start_rules(engine.get(), part.song, replay_rules_named(part.rules))) return nullptr;
  return engine;
}

// Appends the engine's next block to `out`.
void render_into(Engine* engine, std::vector<int16_t>* out) {
  render_block(engine);
  out->insert(out->end(), engine->output_buffer,
              engine->output_buffer + static_cast<size_t>(engine->block_frames) * 2);
}

// The blocks `part` renders on a new engine, into one buffer.
std::vector<int16_t> render_part(const Part& part) {
  std::vector<int16_t> out;
  const EngineHandle engine = start_part(part);
  if (!engine) return out;
  for (int block = 0; block < blocks; ++block) render_into(engine.get(), &out);
  return out;
}

void expect_as_alone(const std::vector<int16_t> (&alone)[engines],
                     const std::vector<int16_t> (&together)[engines], const char* how) {
  for (int e = 0; e < engines; ++e) {
    ASSERT_EQ(together[e].size(), alone[e].size()) << how << ", engine " << e;
    const auto differ = std::mismatch(alone[e].begin(), alone[e].end(), together[e].begin()).first;
    EXPECT_TRUE(differ == alone[e].end())
        << how << ", engine " << e << " differs at frame " << (differ - alone[e].begin()) / 2;
  }
}

struct InstancesCase {
  const char* name;
  const char* rules[engines];
  int32_t rates[engines];
};

TEST(Instances, FourEnginesOnFourThreadsRenderEachAsAlone) {
  // Engines 0 and 1 play one song: the busy dense module with its envelopes and effects, on
  // the Amiga table (the ft2 rules' Amiga periods come from a shared constant).
  std::vector<uint8_t> shared_image = dense_module_effects(8);
  shared_image[module_flags_at] &= static_cast<uint8_t>(~1u);
  const SongHandle shared = test_load(shared_image);
  const SongHandle demo = test_load(test_read_file(test_paths::source_dir() + "/velmarch.xm"));
  const SongHandle walk = test_load(fixture_tempo_walk());
  ASSERT_TRUE(shared && demo && walk) << test_load_reason();
  const Song* songs[engines] = {shared.get(), shared.get(), demo.get(), walk.get()};

  const InstancesCase cases[] = {
      {"compact", {"compact", "compact", "compact", "compact"}, {44100, 44100, 44100, 44100}},
      {"ft2", {"ft2", "ft2", "ft2", "ft2"}, {44100, 44100, 44100, 44100}},
      {"rule sets and rates mixed",
       {"ft2", "compact", "ft2", "compact"},
       {48000, 44100, 22050, 96000}},
  };
  for (const InstancesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Part parts[engines];
    std::vector<int16_t> alone[engines];
    for (int e = 0; e < engines; ++e) {
      parts[e] = Part{songs[e], c.rules[e], c.rates[e]};
      alone[e] = render_part(parts[e]);
      ASSERT_FALSE(alone[e].empty()) << "engine " << e << " did not start";
    }
    // Block by block in turn on this thread.
    std::vector<int16_t> interleaved[engines];
    EngineHandle started[engines];
    for (int e = 0; e < engines; ++e) started[e] = start_part(parts[e]);
    for (int block = 0; block < blocks; ++block) {
      for (int e = 0; e < engines; ++e) render_into(started[e].get(), &interleaved[e]);
    }
    expect_as_alone(alone, interleaved, "interleaved");
#if !defined(__EMSCRIPTEN__)
    // Each on a thread of its own, all at once.
    std::vector<int16_t> threaded[engines];
    std::vector<std::thread> threads;
    for (int e = 0; e < engines; ++e) {
      threads.emplace_back([&, e] { threaded[e] = render_part(parts[e]); });
    }
    for (std::thread& thread : threads) thread.join();
    expect_as_alone(alone, threaded, "on threads");
#endif
  }
}

// Two threads load refused images at once, again and again: each gets its own reason.
TEST(Instances, LoadsOnTwoThreadsEachKeepTheirOwnReason) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads loads on one thread";
#endif
  std::vector<uint8_t> short_image(100, 0);  // shorter than the module header
  std::vector<uint8_t> no_channels = fixture_module(FixtureWalk{});
  no_channels[68] = 0;  // the channel count
  no_channels[69] = 0;
  struct Load {
    const std::vector<uint8_t>* image;
    const char* reason_part;
  };
  const Load loads[2] = {{&short_image, "the image holds 100 bytes"}, {&no_channels, "0 channels"}};
  constexpr int rounds = 500;
  int wrong[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        char reason[song_reason_bytes];
        Song* song =
            song_load(loads[t].image->data(), loads[t].image->size(), reason, sizeof reason);
        if (song != nullptr || std::strstr(reason, loads[t].reason_part) == nullptr) ++wrong[t];
        song_free(song);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
