// Real modules by others, read from the shared collection beside the checkout: every
// one loads or is refused with a reason, and a loaded one keeps the model's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/song_checks.h"
#include "support/songs.h"

namespace {

std::vector<std::filesystem::path> thirdparty_modules() {
  std::vector<std::filesystem::path> modules;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(test_paths::thirdparty_dir(), error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".xm") modules.push_back(entry.path());
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

// The invariants playback relies on, as the hostile-input tests and the fuzzers check them.
void expect_playable(const Song* song, const std::string& name) {
  const char* problem = song_check_playable(song);
  EXPECT_EQ(problem, nullptr) << name << ": " << problem;
}

TEST(Thirdparty, EveryModuleLoadsOrIsRefusedWithAReason) {
  const std::vector<std::filesystem::path> modules = thirdparty_modules();
  if (modules.empty()) GTEST_SKIP() << "no modules in " << test_paths::thirdparty_dir();
  int loaded = 0;
  for (const std::filesystem::path& path : modules) {
    const std::vector<uint8_t> image = test_read_file(path.string());
    const std::string name = path.filename().string();
    SongHandle song = test_load(image);
    if (song) {
      ++loaded;
      EXPECT_STREQ(test_load_reason(), "") << name;
      expect_playable(song.get(), name);
    } else {
      EXPECT_STRNE(test_load_reason(), "") << name;
      std::printf("refused %s: %s\n", name.c_str(), test_load_reason());
    }
  }
  std::printf("%d of %zu modules loaded\n", loaded, modules.size());
  // The collection is mostly ordinary music: a loader refusing most of it is broken.
  EXPECT_GT(loaded * 2, static_cast<int>(modules.size()));
}

TEST(Thirdparty, EveryTruncatedModuleIsRefusedOrLoadsSafely) {
  const std::vector<std::filesystem::path> modules = thirdparty_modules();
  if (modules.empty()) GTEST_SKIP() << "no modules in " << test_paths::thirdparty_dir();
  for (const std::filesystem::path& path : modules) {
    const std::vector<uint8_t> image = test_read_file(path.string());
    const std::string name = path.filename().string();
    // Cut points spread over the whole file, each an exact-size copy.
    for (int step = 0; step < 64; ++step) {
      const size_t length = image.size() * step / 64;
      std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(length));
      SongHandle song = test_load(cut);
      if (song) {
        expect_playable(song.get(), name);
      } else {
        EXPECT_STRNE(test_load_reason(), "") << name << " cut at " << length;
      }
    }
  }
}

}  // namespace
