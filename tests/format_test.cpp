// The table of formats in front of the loaders: which images it takes for XM and MOD (the tag
// at offset 1080, the 15-sample layout's checks, which no other file of the shared
// collection passes), the reason an image of no format it plays gets, and the format a
// loaded song names.
#include "music/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "music/mod_info.h"
#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "tools/mod_writer.h"

namespace {

struct ProbeCase {
  const char* name;
  std::vector<uint8_t> image;
  const char* format;  // null: no format of the table
};

std::vector<uint8_t> bytes_of(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

TEST(ModuleFormats, ProbeTakesTheSignatureAtOffsetZeroAndNothingElse) {
  std::vector<uint8_t> shifted = fixture_module(FixtureWalk{});
  shifted.insert(shifted.begin(), ' ');
  std::vector<uint8_t> lower = fixture_module(FixtureWalk{});
  lower[0] = 'e';
  const ProbeCase cases[] = {
      {"a written module", fixture_module(FixtureWalk{}), "XM"},
      {"the signature alone", bytes_of("Extended Module: "), "XM"},
      {"one byte short of the signature", bytes_of("Extended Module:"), nullptr},
      {"the signature one byte in", shifted, nullptr},
      {"another case", lower, nullptr},
      {"a protracker module's tag", bytes_of("M.K."), nullptr},
      {"nothing", {}, nullptr},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ModuleFormat* format = module_format_of(c.image.data(), c.image.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr);
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_STREQ(format->name, c.format);
    }
  }
}

constexpr size_t tag_at = 1080;

std::vector<uint8_t> written_mod(const char* tag) {
  ModModule module;
  module.tag = tag;
  module.orders = {0};
  module.patterns.push_back(mod_pattern_make(4));
  mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 1, 0, 0};
  ModSample sample;
  sample.values.assign(64, 20);
  module.samples.push_back(sample);
  return mod_write(&module);
}

// A Soundtracker module that passes every check of the 15-sample layout.
ModModule soundtracker_module() {
  ModModule module;
  module.fifteen_samples = true;
  module.orders = {0, 1};
  module.patterns = {mod_pattern_make(4), mod_pattern_make(4)};
  mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 1, 0xC, 0x20};
  mod_cell(&module.patterns[1], 5, 3) = ModCell{113, 15, 0, 0};
  ModSample sample;
  sample.values.assign(128, 30);
  module.samples.assign(15, sample);
  return module;
}

TEST(ModuleFormats, ModProbeTakesTheTagAtOffset1080) {
  std::vector<uint8_t> tag_alone(tag_at, 0);
  for (char c : std::string("8CHN")) tag_alone.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> unknown = written_mod("M.K.");
  std::memcpy(unknown.data() + tag_at, "MK..", 4);
  const ProbeCase cases[] = {
      {"a written M.K. module", written_mod("M.K."), "MOD"},
      {"a written 16-channel one", written_mod("16CH"), "MOD"},
      {"the tag alone at its offset", tag_alone, "MOD"},
      {"a tag of no tracker, and no 15-sample module", unknown, nullptr},
      {"one byte short of the tag", std::vector<uint8_t>(tag_alone.begin(), tag_alone.end() - 1),
       nullptr},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ModuleFormat* format = module_format_of(c.image.data(), c.image.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr);
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_STREQ(format->name, c.format);
    }
  }
}

// The 15-sample layout has no signature: each of its checks, failed alone, refuses the file.
TEST(ModuleFormats, FifteenSampleLayoutOnlyByItsChecks) {
  const ModModule base = soundtracker_module();
  ModLayout layout;
  const std::vector<uint8_t> image = mod_write(&base, &layout);
  ASSERT_TRUE(mod_probe_soundtracker(image.data(), image.size()));
  const ModuleFormat* format = module_format_of(image.data(), image.size());
  ASSERT_NE(format, nullptr);
  EXPECT_STREQ(format->name, "MOD");

  struct CheckCase {
    const char* name;
    std::vector<uint8_t> image;
  };
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> copy = image;
    copy[at] = value;
    return copy;
  };
  std::vector<uint8_t> tail = image;
  tail.resize(image.size() + 4097, 0);
  constexpr size_t volume_at = 25;  // in a sample header
  constexpr size_t length_at = 22;
  const size_t cell_at = layout.patterns_at + 1024 + (5 * 4 + 3) * 4;  // pattern 1, row 5, ch 3
  const CheckCase cases[] = {
      {"song length 0", patched(layout.song_length_at, 0)},
      {"song length 129", patched(layout.song_length_at, 129)},
      {"an order of 128, even unplayed", patched(layout.orders_at + 100, 128)},
      {"a volume of 65", patched(layout.sample_headers[3] + volume_at, 65)},
      {"a sample of 32769 words",
       [&] {
         std::vector<uint8_t> copy = patched(layout.sample_headers[0] + length_at, 0x80);
         copy[layout.sample_headers[0] + length_at + 1] = 0x01;
         return copy;
       }()},
      {"a cell naming sample 16", patched(cell_at, 0x10)},
      {"a period of 99",
       [&] {
         std::vector<uint8_t> copy = patched(cell_at, 0);
         copy[cell_at + 1] = 99;
         return copy;
       }()},
      {"a period of 1001",
       [&] {
         std::vector<uint8_t> copy = patched(cell_at, 0x03);
         copy[cell_at + 1] = 0xE9;
         return copy;
       }()},
      {"a played pattern cut off", std::vector<uint8_t>(image.begin(), image.begin() + 1700)},
      {"more than 4096 bytes past the samples", tail},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mod_probe_soundtracker(c.image.data(), c.image.size()));
    EXPECT_EQ(module_format_of(c.image.data(), c.image.size()), nullptr);
  }
}

// The collection beside the checkout (every folder, every format): no file of it is taken
// for a 15-sample module.  Its one 15-sample file, a robustness file, states a sample of
// 65282 words in a file of 1624 bytes; with a plausible length it passes the checks.
TEST(ModuleFormats, NoFileOfTheCollectionIsTakenForA15SampleModule) {
  const std::filesystem::path root = test_paths::shared_dir() + "/modules";
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) GTEST_SKIP() << "no collection at " << root;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> image = test_read_file(entry.path().string());
    ++files;
    EXPECT_FALSE(mod_probe_soundtracker(image.data(), image.size())) << entry.path();
  }
  EXPECT_GT(files, 100);
  const std::string soundtracker = root.string() + "/mod/behaviour/load_st_shift_base_finetune.mod";
  std::vector<uint8_t> image = test_read_file(soundtracker);
  if (image.empty()) GTEST_SKIP() << "no " << soundtracker;
  constexpr size_t first_length_at = 20 + 22;
  image[first_length_at] = 0;
  image[first_length_at + 1] = 2;
  EXPECT_TRUE(mod_probe_soundtracker(image.data(), image.size()));
}

TEST(ModuleFormats, LoadNamesTheFormatsOfTheTableForAnImageOfNone) {
  const std::vector<uint8_t> image = bytes_of("MThd and the rest of some other file");
  char reason[song_reason_bytes] = "untouched";
  EXPECT_EQ(module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "not a module sonovar plays (XM, S3M, IT, MOD)");
  // A reason buffer too small for the whole text gets a terminated part of it.
  char small[8];
  EXPECT_EQ(module_load(image.data(), image.size(), SongLoad::player, small, sizeof small),
            nullptr);
  EXPECT_STREQ(small, "not a m");
}

TEST(ModuleFormats, LoadHandsAModToItsLoaderAndTheSongNamesItsFormat) {
  const std::vector<uint8_t> image = written_mod("M.K.");
  char reason[song_reason_bytes] = "untouched";
  Song* song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  EXPECT_STREQ(reason, "");
  EXPECT_STREQ(song->format, "MOD");
  ASSERT_NE(song->mod, nullptr);
  EXPECT_STREQ(song->mod->tag, "M.K.");
  song_free(song);
  const ModModule soundtracker = soundtracker_module();
  const std::vector<uint8_t> fifteen = mod_write(&soundtracker);
  song = module_load(fifteen.data(), fifteen.size(), SongLoad::player, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  EXPECT_STREQ(song->format, "MOD");
  EXPECT_EQ(song->mod->sample_slots, 15);
  song_free(song);
  // An XM is not a MOD whatever lies at offset 1080.
  std::vector<uint8_t> xm = fixture_module(FixtureWalk{});
  if (xm.size() < tag_at + 4) xm.resize(tag_at + 4, 0);
  std::memcpy(xm.data() + tag_at, "M.K.", 4);
  song = module_load(xm.data(), xm.size(), SongLoad::tolerant, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  EXPECT_STREQ(song->format, "XM");
  song_free(song);
}

TEST(ModuleFormats, LoadHandsAnXmToItsLoaderAndTheSongNamesItsFormat) {
  const std::vector<uint8_t> image = fixture_module(FixtureWalk{});
  char reason[song_reason_bytes] = "untouched";
  Song* song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  ASSERT_NE(song, nullptr) << reason;
  EXPECT_STREQ(reason, "");
  EXPECT_STREQ(song->format, "XM");
  song_free(song);
  // The XM loader's own refusal comes through: the header is there, the rest is not.
  const std::vector<uint8_t> cut(image.begin(), image.begin() + 100);
  EXPECT_EQ(module_load(cut.data(), cut.size(), SongLoad::player, reason, sizeof reason), nullptr);
  EXPECT_NE(std::string(reason).find("module header"), std::string::npos) << reason;
}

}  // namespace
