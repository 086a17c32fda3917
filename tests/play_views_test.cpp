// sonovar-play's views as text, apart from the terminal: the pattern view's cells and rows
// from a module built here, the key decoder's table.  No state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/keys.h"
#include "play/status.h"
#include "sonovar/sonovar.h"
#include "tools/xm_writer.h"

namespace {

// Compares the text and key actions the play views produce with literal expectations. Cells and
// key bytes are checked from tables of cases. The pattern and information views need a song, so
// those tests build an XmModule, turn it into file bytes with xm_write, load them with
// sv_load_memory and hand the result over in a PlayStatus. That status is filled by hand, so
// nothing is played.
TEST(PlayViews, CellTextShowsNoteInstrumentVolumeAndEffectOrDots) {
  struct Case {
    const char* name;
    sv_cell cell;
    const char* text;
  };
  // The bytes are note, instrument, volume, effect and parameter. Notes count from 1 in twelves:
  // 50 is 4 * 12 + 1 past the first, hence C#4, and 98 lies past key-off 97, so its hex value 62
  // follows a question mark. Effects 10 to 35 are letters, A to Z. Effect 0 shows as dots only
  // when its parameter is 0 too.
  const Case cases[] = {
      {"empty", {0, 0, 0, 0, 0}, "... .. .. ..."},
      {"first note", {1, 1, 0x40, 0, 0}, "C-0 01 40 ..."},
      {"sharp, high instrument", {50, 0x80, 0, 0x0A, 0x0F}, "C#4 80 .. A0F"},
      {"last note", {96, 2, 0, 0, 0}, "B-7 02 .. ..."},
      {"key-off, effect 0 with a parameter", {97, 0, 0x10, 0, 0x37}, "=== .. 10 037"},
      {"a byte past the notes, the last effect letter", {98, 0, 0, 35, 0xFF}, "?62 .. .. ZFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_cell_text(c.cell), c.text) << c.name;
  }
}

TEST(PlayViews, PatternLinesHoldTheRowsAroundThePlayPositionAsManyChannelsAsFit) {
  XmModule module;
  module.channels = 4;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(8, 4);
  xm_cell(&pattern, 3, 0) = NoteCell{49, 1, 0x40, 0x0C, 0x20};
  xm_cell(&pattern, 3, 3) = NoteCell{97, 0, 0, 0, 0};
  xm_cell(&pattern, 4, 1) = NoteCell{13, 1, 0, 0x0F, 0x06};
  module.patterns = {pattern};
  XmInstrument instrument;
  XmSample sample;
  sample.values = {0, 100, 0, -100};
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  const std::vector<uint8_t> image = xm_write(&module);
  sv_status status;
  sv_module* song = sv_load_memory(image.data(), image.size(), &status);
  ASSERT_NE(song, nullptr) << status.reason;

  PlayStatus shown{};
  shown.song = song;
  shown.position.pattern = 0;
  shown.position.row = 3;
  // Five rows around row 3; the width of the label and two cells of 14.
  const std::vector<std::string> two = status_pattern_lines(&shown, 5 + 2 * 14, 5);
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(two[0], "   1 |... .. .. ...|... .. .. ...");
  EXPECT_EQ(two[2], ">  3 |C-4 01 40 C20|... .. .. ...");
  EXPECT_EQ(two[3], "   4 |... .. .. ...|C-1 01 .. F06");
  // All four where they fit; rows past the pattern's end are empty.
  shown.position.row = 7;
  const std::vector<std::string> all = status_pattern_lines(&shown, 200, 5);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], "   5 |... .. .. ...|... .. .. ...|... .. .. ...|... .. .. ...");
  EXPECT_EQ(all[2], ">  7 |... .. .. ...|... .. .. ...|... .. .. ...|... .. .. ...");
  EXPECT_EQ(all[3], "");
  shown.position.row = 3;
  EXPECT_EQ(status_pattern_lines(&shown, 200, 1)[0],
            ">  3 |C-4 01 40 C20|... .. .. ...|... .. .. ...|=== .. .. ...");
  // Too narrow for one cell: nothing.
  EXPECT_TRUE(status_pattern_lines(&shown, 10, 5).empty());
  sv_free(song);
}

TEST(PlayKeys, TheTerminalsBytesDecodeToTheKeysActions) {
  struct Case {
    const char* bytes;
    bool more_may_follow;
    PlayAction action;
    int32_t value;
    // Bytes taken from the input; 0 means they must be kept and decoded again once more have
    // arrived.
    size_t used;
  };
  const Case cases[] = {
      {"k", true, PlayAction::seek, key_seek_short_seconds, 1},
      {"J", true, PlayAction::seek, -key_seek_long_seconds, 1},
      {"\x1b[C", true, PlayAction::order_forward, 0, 3},
      {"\x1bOD", true, PlayAction::order_back, 0, 3},
      {"0", true, PlayAction::channel_mute, 9, 1},
      {">", true, PlayAction::subsong_forward, 0, 1},
      {"v", true, PlayAction::view_pattern, 0, 1},
      {"\x1b[", true, PlayAction::none, 0, 0},   // cut short: wait for the rest
      {"\x1b", false, PlayAction::quit, 0, 1},   // a lone Escape
      {"\x1b[5~", true, PlayAction::none, 0, 4},  // a key of no action, used whole
  };
  for (const Case& c : cases) {
    // No case expects 99, so a decoder that leaves the count unwritten fails.
    size_t used = 99;
    const std::string bytes = c.bytes;
    const PlayKeyEvent event = key_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          c.more_may_follow, &used);
    // Dropping the first byte keeps a raw Escape out of the failure message; substr(1) throws on
    // an empty string, so each case needs at least one byte.
    EXPECT_EQ(event.action, c.action) << bytes.substr(1);
    EXPECT_EQ(event.value, c.value) << bytes.substr(1);
    EXPECT_EQ(used, c.used) << bytes.substr(1);
  }
}

}  // namespace

namespace {

TEST(PlayViews, InformationLinesNameTheModuleAndItsInstrumentsWrappedToTheWidth) {
  XmModule module;
  module.channels = 2;
  module.orders = {0};
  module.patterns = {xm_pattern_make(4, 2)};
  module.name = "Named Song";
  XmInstrument lead;
  lead.name = "lead";
  XmSample sample;
  sample.name = "square";
  sample.values = {0, 100, 0, -100};
  lead.samples.push_back(sample);
  module.instruments.push_back(lead);
  const std::vector<uint8_t> image = xm_write(&module);
  sv_status status;
  sv_module* song = sv_load_memory(image.data(), image.size(), &status);
  ASSERT_NE(song, nullptr) << status.reason;
  PlayStatus shown{};
  shown.song = song;
  shown.rules = "ft2";
  shown.rate = SV_RATE;
  shown.length_frames = SV_RATE * 3;
  constexpr int width = 30;
  const std::vector<std::string> lines = status_info_lines(&shown, width);
  std::string all;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
    // The newline keeps a match from spanning two lines, so text found below was not split by
    // wrapping.
    all += line + "\n";
  }
  EXPECT_NE(all.find("Format:   XM"), std::string::npos) << all;
  EXPECT_NE(all.find("Named Song"), std::string::npos) << all;
  EXPECT_NE(all.find("0:03.0"), std::string::npos) << all;
  EXPECT_NE(all.find("01 lead | square"), std::string::npos) << all;
  sv_free(song);
}

}  // namespace
