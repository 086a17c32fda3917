// Subsongs beside libopenmpt's (its public C interface only, as a black box): the count and
// each subsong's first order under the ft2 rules, for every shared XM module and for the
// subsong fixtures (two and three subsongs, a jump back past an earlier start), for every
// shared MOD by its own rules (protracker), and under the st3 rules for every shared S3M
// (whose skip and end markers begin no subsong).  libopenmpt
// skips an order naming a pattern the file lacks, where FastTracker 2 plays 64 empty rows:
// a module with such an order may differ, and is listed with its orders instead of failing.
// Built where the peer comparison's libraries are (tools/peer_compare).
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "engine/subsongs.h"
#include "music/format.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/subsong_fixtures.h"
#include "tools/peer_compare/peers.h"

namespace {

struct Subsongs {
  bool ok = false;
  std::vector<int32_t> starts;  // each subsong's first order
};

Subsongs openmpt_subsongs(const std::vector<uint8_t>& image) {
  Subsongs result;
  openmpt_module* module = openmpt_module_create_from_memory2(
      image.data(), image.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (module == nullptr) return result;
  const int32_t count = openmpt_module_get_num_subsongs(module);
  for (int32_t k = 0; k < count; ++k) {
    if (!openmpt_module_select_subsong(module, k)) break;
    result.starts.push_back(openmpt_module_get_current_order(module));
  }
  result.ok = static_cast<int32_t>(result.starts.size()) == count;
  openmpt_module_destroy(module);
  return result;
}

// By `rules`, or by the rules the song plays by by default when null.
Subsongs sonovar_subsongs(const std::vector<uint8_t>& image,
                          const ReplayRules* rules = &replay_rules_ft2) {
  Subsongs result;
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  if (song == nullptr) return result;
  if (rules == nullptr) rules = replay_rules_default(song);
  const SubsongWalk walk{rules, 44100, control_unity, int64_t{7200} * 44100};
  SubsongList list;
  if (subsongs_find(song, &walk, &list)) {
    result.ok = true;
    for (int32_t k = 0; k < list.count; ++k) result.starts.push_back(list.subsongs[k].start_order);
  }
  song_free(song);
  return result;
}

std::string starts_text(const std::vector<int32_t>& starts) {
  std::string text;
  for (int32_t start : starts) text += (text.empty() ? "" : " ") + std::to_string(start);
  return text;
}

TEST(SubsongsPeer, FixturesCountAndStartAsLibopenmptDoes) {
  struct Case {
    const char* name;
    SubsongFixture fixture;
    std::vector<int32_t> starts;
  };
  const Case cases[] = {
      {"one", SubsongFixture::one, {0}},
      {"two", SubsongFixture::two, {0, 1}},
      {"three", SubsongFixture::three, {0, 1, 2}},
      {"jump back", SubsongFixture::jump_back, {0, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> image = subsong_fixture(c.fixture);
    const Subsongs ours = sonovar_subsongs(image);
    const Subsongs theirs = openmpt_subsongs(image);
    ASSERT_TRUE(ours.ok && theirs.ok) << c.name;
    EXPECT_EQ(ours.starts, c.starts) << c.name;
    EXPECT_EQ(ours.starts, theirs.starts) << c.name;
  }
}

// The shared modules with `extension` (lower case), compared by `rules` (null: each one's own).
void compare_shared(const char* extension, const ReplayRules* rules) {
  const std::string root = test_paths::shared_dir() + "/modules";
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    // In either case (MOD files come as .mod and .MOD).
    std::string own = entry.path().extension().string();
    std::transform(own.begin(), own.end(), own.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && own == extension) paths.push_back(entry.path().string());
  }
  if (paths.empty()) GTEST_SKIP() << "no shared modules beside the checkout";
  std::sort(paths.begin(), paths.end());
  int compared = 0;
  int listed = 0;
  for (const std::string& path : paths) {
    const std::vector<uint8_t> image = test_read_file(path);
    const Subsongs ours = sonovar_subsongs(image, rules);
    const Subsongs theirs = openmpt_subsongs(image);
    if (!ours.ok || !theirs.ok) continue;  // one of the two refuses the file
    ++compared;
    const std::string name = path.substr(root.size() + 1);
    std::printf("%-50s sonovar %-12s libopenmpt %s\n", name.c_str(),
                starts_text(ours.starts).c_str(), starts_text(theirs.starts).c_str());
    if (ours.starts == theirs.starts) continue;
    const std::vector<PeerMissingOrder> missing = peer_missing_orders(image);
    if (!missing.empty()) {
      std::string orders;
      for (const PeerMissingOrder& m : missing) {
        orders += " " + std::to_string(m.order) + " (pattern " + std::to_string(m.pattern) + ")";
      }
      std::printf("  listed: orders naming a missing pattern:%s\n", orders.c_str());
      ++listed;
      continue;
    }
    ADD_FAILURE() << name << ": sonovar " << starts_text(ours.starts) << ", libopenmpt "
                  << starts_text(theirs.starts);
  }
  std::printf("%d modules compared, %d listed for orders naming a missing pattern\n", compared,
              listed);
  EXPECT_GT(compared, 50);
}

TEST(SubsongsPeer, EverySharedXmModuleCountsAndStartsAsLibopenmptDoes) {
  compare_shared(".xm", &replay_rules_ft2);
}

// The MODs by the rules they play by (protracker), which follow the reading libopenmpt plays
// them by.
TEST(SubsongsPeer, EverySharedModByItsOwnRulesCountsAndStartsAsLibopenmptDoes) {
  compare_shared(".mod", nullptr);
}

TEST(SubsongsPeer, EverySharedS3mModuleCountsAndStartsAsLibopenmptDoes) {
  const ReplayRules* st3 = replay_rules_named("st3");
  if (st3 == nullptr) GTEST_SKIP() << "this build has no st3 rules";
  const std::string root = test_paths::shared_dir() + "/modules/s3m";
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && extension == ".s3m") paths.push_back(entry.path().string());
  }
  if (paths.empty()) GTEST_SKIP() << "no shared S3M modules beside the checkout";
  std::sort(paths.begin(), paths.end());
  int compared = 0;
  for (const std::string& path : paths) {
    const std::vector<uint8_t> image = test_read_file(path);
    const Subsongs ours = sonovar_subsongs(image, st3);
    const Subsongs theirs = openmpt_subsongs(image);
    if (!ours.ok || !theirs.ok) continue;  // one of the two refuses the file
    ++compared;
    const std::string name = path.substr(root.size() + 1);
    std::printf("%-50s sonovar %-12s libopenmpt %s\n", name.c_str(),
                starts_text(ours.starts).c_str(), starts_text(theirs.starts).c_str());
    EXPECT_EQ(ours.starts, theirs.starts) << name;
  }
  EXPECT_GT(compared, 70);
}

}  // namespace
