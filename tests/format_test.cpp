// The table of formats in front of the loaders: which images it takes for XM, the reason an
// image of no format it plays gets, and the format a loaded song names.
#include "music/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "music/song.h"
#include "support/module_fixtures.h"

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

TEST(ModuleFormats, LoadNamesTheFormatsOfTheTableForAnImageOfNone) {
  const std::vector<uint8_t> image = bytes_of("MThd and the rest of some other file");
  char reason[song_reason_bytes] = "untouched";
  EXPECT_EQ(module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "not a module sonovar plays (XM, IT)");
  // A reason buffer too small for the whole text gets a terminated part of it.
  char small[8];
  EXPECT_EQ(module_load(image.data(), image.size(), SongLoad::player, small, sizeof small),
            nullptr);
  EXPECT_STREQ(small, "not a m");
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
