// Handles through the public interface: one loaded module played by several handles at once
// (sv_share), each as a module of its own would play; four modules on four threads at once,
// two of them one load shared, each equal to its solo render while other threads follow
// their positions and levels; loads on several threads, each status its caller's own.  In the
// tsan preset's list: ThreadSanitizer reports any state two handles or two loads share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/dense_module.h"
#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"

namespace {

constexpr int values_per_frame = 2;
// Frames each handle renders: 6 seconds, in requests of an odd size that cross blocks.
constexpr size_t frames_total = 6 * 44100;
constexpr size_t request_frames = 1543;

struct Part {
  const std::vector<uint8_t>* image;
  const char* rules;
  int32_t rate;
};

void start_or_fail(sv_module* module, const Part& part) {
  sv_start_options options;
  sv_start_options_default(&options);
  options.rate = part.rate;
  sv_status status;
  ASSERT_EQ(sv_start_with(module, part.rules, &options, &status), 1) << status.reason;
}

// The frames a started handle renders, in requests of request_frames.
std::vector<int16_t> render_handle(sv_module* module) {
  std::vector<int16_t> out(frames_total * values_per_frame);
  for (size_t done = 0; done < frames_total;) {
    const size_t n = frames_total - done < request_frames ? frames_total - done : request_frames;
    if (sv_render(module, out.data() + done * values_per_frame, n) != n) return {};
    done += n;
  }
  return out;
}

// The part on a module loaded for it alone.
std::vector<int16_t> render_alone(const Part& part) {
  sv_module* module = sv_load_memory(part.image->data(), part.image->size(), nullptr);
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return {};
  start_or_fail(module, part);
  std::vector<int16_t> out = render_handle(module);
  sv_free(module);
  return out;
}

size_t first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i / values_per_frame;
}

std::vector<uint8_t> velmarch_image() {
  return test_read_file(test_paths::source_dir() + "/velmarch.xm");
}

TEST(ApiShare, OneLoadPlaysInSeveralHandlesEachAsAlone) {
  const std::vector<uint8_t> image = velmarch_image();
  ASSERT_FALSE(image.empty());
  const bool ft2 = sv_rules_available("ft2") == 1;
  const Part parts[3] = {{&image, "compact", 44100},
                         {&image, ft2 ? "ft2" : "compact", 48000},
                         {&image, "compact", 22050}};
  std::vector<int16_t> alone[3];
  for (int p = 0; p < 3; ++p) alone[p] = render_alone(parts[p]);

  sv_module* first = sv_load_memory(image.data(), image.size(), nullptr);
  ASSERT_NE(first, nullptr);
  sv_module* second = sv_share(first);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  sv_module* third = sv_share(second);  // a share of a share is one more handle on the song
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(sv_title(third), sv_title(first));
  EXPECT_EQ(sv_title(third), sv_title(first)) << "the names are the song's, not copies";
  EXPECT_EQ(sv_playing(second), 0) << "a new handle is not playing, whatever the first does";

  sv_module* handles[3] = {first, second, third};
  start_or_fail(first, parts[0]);
  EXPECT_EQ(sv_playing(second), 0);
  start_or_fail(second, parts[1]);
  start_or_fail(third, parts[2]);
  EXPECT_STREQ(sv_rules(second), parts[1].rules);
  // Interleaved requests, the first handle freed halfway: the others play on, the song
  // still theirs.
  std::vector<int16_t> got[3];
  for (auto& g : got) g.resize(frames_total * values_per_frame);
  for (size_t done = 0; done < frames_total; done += request_frames) {
    const size_t n = frames_total - done < request_frames ? frames_total - done : request_frames;
    for (int p = 0; p < 3; ++p) {
      if (handles[p] == nullptr) continue;
      ASSERT_EQ(sv_render(handles[p], got[p].data() + done * values_per_frame, n), n);
    }
    if (handles[0] != nullptr && done > frames_total / 2) {
      sv_free(handles[0]);
      handles[0] = nullptr;
    }
  }
  for (int p = 1; p < 3; ++p) {
    EXPECT_EQ(first_difference(got[p], alone[p]), frames_total) << "handle " << p;
    sv_position position;
    ASSERT_EQ(sv_get_position(handles[p], &position), 1);
    EXPECT_EQ(position.frames, frames_total);
    EXPECT_DOUBLE_EQ(position.seconds, static_cast<double>(frames_total) / parts[p].rate);
  }
  // The first handle's frames up to where it was freed.
  const size_t kept = ((frames_total / 2) / request_frames + 1) * request_frames;
  EXPECT_GE(first_difference(got[0], alone[0]), kept);
  sv_free(second);
  sv_free(third);
}

TEST(ApiThreads, FourModulesOnFourThreadsTwoOfThemOneLoadEachAsAlone) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads renders on one thread";
#endif
  const std::vector<uint8_t> dense = dense_module_effects(8);
  const std::vector<uint8_t> demo = velmarch_image();
  const std::vector<uint8_t> walk = fixture_tempo_walk();
  const char* best = sv_rules_best();
  const Part parts[4] = {{&dense, best, 44100},
                         {&dense, "compact", 48000},
                         {&demo, best, 96000},
                         {&walk, "compact", 22050}};
  std::vector<int16_t> alone[4];
  for (int p = 0; p < 4; ++p) {
    alone[p] = render_alone(parts[p]);
    ASSERT_FALSE(alone[p].empty()) << "part " << p;
  }
  sv_module* handles[4];
  handles[0] = sv_load_memory(dense.data(), dense.size(), nullptr);
  handles[1] = sv_share(handles[0]);
  handles[2] = sv_load_memory(demo.data(), demo.size(), nullptr);
  handles[3] = sv_load_memory(walk.data(), walk.size(), nullptr);
  for (sv_module* handle : handles) ASSERT_NE(handle, nullptr);

  // Each handle starts, renders and is freed on a thread of its own, while a fifth thread
  // follows all four (position, levels, rules, length) and shares the first once more; the
  // renders begin once the follower has looked once, so that its reads meet them however the
  // threads are scheduled.
  std::atomic<int> running{4};
  std::atomic<bool> following{false};
  std::vector<int16_t> got[4];
  std::vector<std::thread> threads;
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([&, p] {
      while (!following.load()) std::this_thread::yield();
      start_or_fail(handles[p], parts[p]);
      got[p] = render_handle(handles[p]);
      running.fetch_sub(1);
    });
  }
  std::atomic<uint64_t> polls{0};
  std::thread follower([&] {
    sv_module* extra = sv_share(handles[0]);
    float levels[SV_MAX_CHANNELS];
    do {
      for (sv_module* handle : handles) {
        sv_position position;
        sv_get_position(handle, &position);
        sv_levels(handle, levels, SV_MAX_CHANNELS);
        (void)sv_rules(handle);
        (void)sv_length(handle);
        (void)sv_title(handle);
      }
      polls.fetch_add(1);
      following.store(true);
    } while (running.load() > 0);
    sv_free(extra);
  });
  for (std::thread& thread : threads) thread.join();
  follower.join();
  // Freed on threads of their own too: the last of the two shared handles frees the song.
  std::thread free_first([&] { sv_free(handles[0]); });
  std::thread free_second([&] { sv_free(handles[1]); });
  free_first.join();
  free_second.join();
  sv_free(handles[2]);
  sv_free(handles[3]);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(first_difference(got[p], alone[p]), frames_total) << "part " << p;
  }
  EXPECT_GT(polls.load(), 0u);
}

TEST(ApiThreads, LoadsOnFourThreadsEachKeepTheirOwnStatus) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly build without threads loads on one thread";
#endif
  const std::vector<uint8_t> good = fixture_module(FixtureWalk{});
  const std::vector<uint8_t> cut(good.begin(), good.begin() + 100);
  std::vector<uint8_t> wide = good;
  wide[68] = 0xFF;  // 65535 channels
  wide[69] = 0xFF;
  const std::vector<uint8_t> words(64, 'w');
  struct Load {
    const std::vector<uint8_t>* image;
    int error;
    const char* reason_part;
  };
  const Load loads[4] = {{&cut, SV_ERROR_DAMAGED, "the image holds 100 bytes"},
                         {&wide, SV_ERROR_UNSUPPORTED, "65535 channels"},
                         {&words, SV_ERROR_NOT_MODULE, "not a module"},
                         {&good, SV_OK, ""}};
  constexpr int rounds = 300;
  std::atomic<int> wrong[4] = {0, 0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        sv_status status;
        sv_module* module = sv_load_memory(loads[t].image->data(), loads[t].image->size(), &status);
        const bool loaded = module != nullptr;
        if (loaded != (loads[t].error == SV_OK) || status.error != loads[t].error ||
            std::strstr(status.reason, loads[t].reason_part) == nullptr ||
            (loads[t].error == SV_OK && status.reason[0] != '\0')) {
          wrong[t].fetch_add(1);
        }
        sv_free(module);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t].load(), 0) << "thread " << t;
}

}  // namespace
