// sonovar-check, the composer's check: what the player's rules do not play (in a MOD: what
// the protracker rules play otherwise than its tracker), counted over the orders the song
// plays with its first places, the lengths, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/s3m_effects.h"
#include "music/xm_effects.h"
#include "st3/opl_chip.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"
#include "tools/it_writer.h"
#include "tools/mod_writer.h"
#include "tools/s3m_writer.h"
#include "tools/xm_writer.h"

namespace {

// Runs sonovar-check as a separate process on modules written to a temporary directory or found on
// disk, and compares the exit status and the printed text with what is expected. check_module
// turns a few cells into a module image, run_check starts the program on its path, and
// output_lines and finding_lines cut standard output into lines. The output is taken to be the
// findings first and the two length lines after them, so a new kind of line has to respect that
// order. Places read order:row:channel from 0, which is why one cell of pattern 0 is expected at
// orders 0 and 2.
constexpr int exit_playable = 0;
constexpr int exit_findings = 1;
constexpr int exit_refused = 2;

ProcessResult run_check(const std::string& module) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-check", module};
  // The comparisons start at the first printed line, so the 65536 bytes kept here have to hold the
  // whole output and not just its end.
  options.tail_bytes = 1 << 16;
  return test_run_process(options);
}

// Splits at newlines without keeping them: "a\nb\n" gives "a" and "b", with no empty line after
// the last newline, while an empty line in the middle is kept. Empty text gives no lines.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // A last line without a newline ends the loop here; npos + 1 would wrap to 0 and start the
    // text over without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The findings: every line before the length lines.
std::vector<std::string> finding_lines(const ProcessResult& result) {
  std::vector<std::string> lines;
  for (const std::string& line : output_lines(result.stdout_tail)) {
    // rfind with position 0 can match at the start only, so this is a prefix test; a finding that
    // merely contains the words stays in the list.
    if (line.rfind("length by", 0) == 0) break;
    lines.push_back(line);
  }
  return lines;
}

// Two channels, orders 0 1 0 over patterns of 8 rows (pattern 2 is in no order), a plain
// instrument 1, instrument 2 with a volume envelope, instrument 3 with auto-vibrato.
struct CheckCell {
  // A pattern number, not an order. Cells of pattern 0 are played twice and those of pattern 1
  // once, which the expected counts rest on.
  int pattern;
  int row;
  int channel;
  NoteCell cell;
};

// Builds the same three patterns and three instruments for each case and lays the given cells over
// them. A later cell at the same place replaces an earlier one, and the pattern, row and channel
// are used as indexes without a check.
std::vector<uint8_t> check_module(const std::vector<CheckCell>& cells) {
  XmModule module;
  module.channels = 2;
  module.orders = {0, 1, 0};
  for (int p = 0; p < 3; ++p) module.patterns.push_back(xm_pattern_make(8, 2));
  for (const CheckCell& c : cells) xm_cell(&module.patterns[c.pattern], c.row, c.channel) = c.cell;
  XmSample sample;
  sample.values = {0, 40, 80, 40, 0, -40, -80, -40};
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 8;
  XmInstrument plain;
  plain.samples.push_back(sample);
  XmInstrument enveloped = plain;
  // The spaces are deliberate input: the finding is expected to print the name trimmed, as "pad".
  enveloped.name = "  pad ";
  enveloped.volume.points = {{0, 64}, {10, 0}};
  enveloped.volume.type = ENVELOPE_ON;
  XmInstrument vibrating = plain;
  vibrating.vibrato_depth = 4;
  vibrating.vibrato_rate = 8;
  module.instruments = {plain, enveloped, vibrating};
  return xm_write(&module);
}

TEST(CheckTool, ListsEachFindingWithItsCountAndFirstPlacesInPlayOrder) {
  struct CheckCase {
    const char* name;
    std::vector<CheckCell> cells;
    std::vector<std::string> findings;
  };
  const CheckCase cases[] = {
      {"what the compact rules play",
       {{0, 0, 0, {49, 1, 0x30, 0, 0}},
        {0, 1, 0, {0, 0, 0xF0, xm_fx_key_off, 0}},  // F0: the slur; K00: key-off on tick 0
        {1, 2, 1, {50, 1, 0x65, 0xA, 0x04}},
        {1, 3, 1, {0, 0, 0, 0xF, 0x05}},
        {1, 4, 1, {0, 0, 0xC8, 0x0, 0x37}},
        {2, 0, 0, {49, 2, 0, xm_fx_vibrato, 0x44}}},  // pattern 2 is never played
       {"the compact rules play everything this module uses"}},
      {"a pattern played twice counts twice",
       {{0, 5, 1, {49, 1, 0, xm_fx_vibrato, 0x44}}},
       {"effect 4 (vibrato): 2, first at 0:5:1, 2:5:1"}},
      {"three places at most",
       {{0, 1, 0, {49, 1, 0, xm_fx_vibrato, 0x44}},
        {0, 2, 0, {0, 0, 0, xm_fx_vibrato, 0}},
        {1, 0, 1, {0, 0, 0, xm_fx_vibrato, 0}}},
       {"effect 4 (vibrato): 5, first at 0:1:0, 0:2:0, 1:0:1"}},
      {"K with a tick",
       {{0, 2, 1, {49, 1, 0, xm_fx_key_off, 3}}, {1, 0, 0, {0, 0, 0, xm_fx_key_off, 1}}},
       {"effect K with a tick (key-off later than tick 0): 3, first at 0:2:1, 1:0:0, 2:2:1"}},
      {"an instrument's envelope at each note that starts it",
       {{1, 0, 0, {49, 2, 0, 0, 0}},
        {1, 3, 0, {51, 0, 0, 0, 0}},  // no instrument: the channel's last
        {1, 4, 0, {0, 2, 0, 0, 0}},   // no note: starts nothing
        {1, 5, 1, {52, 3, 0, 0, 0}}},
       {"volume envelope of instrument 2 \"pad\" (a key-off stops its notes at once): 2, first "
        "at 1:0:0, 1:3:0",
        "auto-vibrato of instrument 3: 1, first at 1:5:1"}},
      {"the volume column and high notes",
       {{1, 1, 1, {49, 1, 0xA4, 0, 0}},
        {1, 2, 1, {0, 0, 0xB6, 0, 0}},
        {1, 3, 1, {60, 0, 0xF3, 0, 0}},
        {1, 6, 0, {100, 1, 0, 0, 0}}},
       {"volume column Ax (vibrato speed): 1, first at 1:1:1",
        "volume column Bx (vibrato): 1, first at 1:2:1",
        "volume column Fx with a speed (tone portamento; it does not slide): 1, first at 1:3:1",
        "notes 98 and above (they sound nothing): 1, first at 1:6:0"}},
      {"X by its sub-command, and numbers past the format's effects",
       {{1, 0, 0, {49, 1, 0, 33, 0x15}},
        {1, 1, 0, {0, 0, 0, 33, 0x31}},
        {1, 2, 1, {0, 0, 0, 35, 1}}},
       {"effect X1 (extra-fine portamento up): 1, first at 1:0:0",
        "effect X with sub-command 3 (none in the format): 1, first at 1:1:0",
        "effect number 35 (none in the format): 1, first at 1:2:1"}},
      {"E commands by their sub-command",
       {{1, 0, 0, {49, 1, 0, xm_fx_extended, 0x62}}, {1, 1, 0, {0, 0, 0, xm_fx_extended, 0xD3}}},
       {"effect E6 (pattern loop): 1, first at 1:0:0",
        "effect ED (note delay): 1, first at 1:1:0"}},
  };
  TempDir dir;
  for (const CheckCase& c : cases) {
    const std::string module = dir.file("check.xm");
    ASSERT_TRUE(test_write_file(module, check_module(c.cells)));
    const ProcessResult result = run_check(module);
    const bool playable = c.findings.size() == 1 && c.findings[0].rfind("the compact", 0) == 0;
    EXPECT_EQ(result.exit_code, playable ? exit_playable : exit_findings) << c.name;
    EXPECT_EQ(finding_lines(result), c.findings) << c.name;
  }
}

// An IT module: what the it rules play differently from Impulse Tracker or not at all, in
// the orders they play (a skip mark passed over, nothing after the end mark, a missing
// pattern as empty rows), the channels' surround, the header's flags and other trackers'
// additions, then the length by the it rules.
TEST(CheckTool, AnItModuleListsWhatTheItRulesPlayDifferentlyAndItsLength) {
  ItModule module;
  module.orders = {0, 254, 1, 7, 0, 255, 1};  // 7: a pattern the file lacks
  module.flags |= IT_FLAG_MIDI_PITCH;
  module.channel_pan[1] = it_pan_surround;
  module.after_tables = {'P', 'N', 'A', 'M', 0, 0, 0, 0};
  std::vector<std::string> macros(it_global_macros + it_parametered_macros + it_fixed_macros);
  macros[it_global_macros + 0] = "F0F000z";   // SF0: the cutoff
  macros[it_global_macros + 1] = "B0 07 z";  // SF1: a MIDI controller
  macros[it_global_macros + it_parametered_macros + 0] = "F0 F0 01 40";  // Z80: resonance
  module.macros = macros;
  ItPattern first = it_pattern_make(4);
  it_cell(&first, 0, 0) = ItCell{60, 1, -1, it_fx_special, 0x13};  // S13: glissando
  it_cell(&first, 1, 0) = ItCell{-1, 0, -1, it_fx_macro, 0x20};    // through SF0: played
  it_cell(&first, 2, 0) = ItCell{-1, 0, -1, it_fx_special, 0xF1};
  it_cell(&first, 3, 0) = ItCell{-1, 0, -1, it_fx_macro, 0x20};  // through SF1: MIDI
  it_cell(&first, 3, 1) = ItCell{-1, 0, -1, it_fx_macro, 0x80};  // Z80: played
  ItPattern second = it_pattern_make(2);
  it_cell(&second, 0, 1) = ItCell{-1, 0, -1, it_fx_special, 0x91};
  it_cell(&second, 1, 1) = ItCell{-1, 0, -1, it_fx_special, 0x9F};
  it_cell(&second, 1, 0) = ItCell{-1, 0, -1, 27, 0};  // past Z
  module.patterns = {first, second};
  ItSampleText sample;
  sample.values = {0, 40, 80, 40, 0, -40, -80, -40};
  sample.loop = true;
  sample.loop_end = 8;
  module.samples = {sample};
  TempDir dir;
  const std::string path = dir.file("check.it");
  ASSERT_TRUE(test_write_file(path, it_write(&module)));
  const ProcessResult result = run_check(path);
  EXPECT_EQ(result.exit_code, exit_findings) << result.stderr_text;
  // Order 0's first pattern twice (orders 0 and 4), order 2's second once; the SF1 of order
  // 0 still chosen when order 4 plays pattern 0's Z20 on row 1.
  const std::vector<std::string> expected = {
      "effect S1x (glissando: not played, as Impulse Tracker does not play it): 2, first at "
      "0:0:0, 4:0:0",
      "effect Z through the macro \"B0 07 z\" (a MIDI message: it sounds nothing): 3, first at "
      "0:3:0, 4:1:0, 4:3:0",
      "effect S91 (surround: played centred): 1, first at 2:0:1",
      "effect number 27 (another tracker's, past Z: not played): 1, first at 2:1:0",
      "effect S9F (another tracker's sound control: not played): 1, first at 2:1:1",
      "surround on channel 2 (played centred)",
      "MIDI pitch wheel control (header flag 0x40): not played",
      "skipped: pattern and channel names (PNAM, CNAM)",
  };
  EXPECT_EQ(finding_lines(result), expected);
  // 4 + 2 + 64 + 4 rows at speed 6 and 125 BPM (5292 frames each at 44100 Hz), the end in
  // the block holding its last frame.
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("length by the it rules: 0:0", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" to its end"), std::string::npos) << lines.back();
}

TEST(CheckTool, GivesTheLengthsByBothRuleSets) {
  TempDir dir;
  const std::string module = dir.file("check.xm");
  ASSERT_TRUE(test_write_file(module, check_module({{0, 0, 0, {49, 1, 0, 0, 0}}})));
  const ProcessResult result = run_check(module);
  ASSERT_EQ(result.exit_code, exit_playable);
  // 24 rows at speed 6 and 125 BPM (0.12 s each), then the song returns to order 0.
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  // One line for the findings and one for each rule set; the assertion stops the test before the
  // indexes below could run past the end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "length by the compact rules: it never reaches order 24; 0:02.9 to its end");
  // The same walk by the ft2 rules: their end is the return to order 0's first row.
  EXPECT_EQ(lines[2], replay_rules_named("ft2") != nullptr
                          ? "length by the ft2 rules: 0:02.9 to its end"
                          : "length by the ft2 rules: this build has no ft2 rules");
}

TEST(CheckTool, AnS3mListsWhatTheSt3RulesPlayDifferentlyAndItsLengthByThem) {
  S3mModule module;
  module.tracker_version = 0x5130;  // OpenMPT 1.30
  module.channel_settings = {0, 16, 25};
  S3mPattern pattern = s3m_pattern_make(3);
  s3m_cell(&pattern, 0, 0) = S3mCell{s3m_file_note(4, 0), 1, s3m_file_volume_none, s3m_letter('M'), 1};
  s3m_cell(&pattern, 1, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('S'), 0xA1};
  s3m_cell(&pattern, 2, 1) = S3mCell{s3m_file_note(4, 0), 2};
  s3m_cell(&pattern, 3, 2) = S3mCell{s3m_file_note(4, 0), 2};
  s3m_cell(&pattern, 15, 0) = S3mCell{s3m_file_note_none, 0, s3m_file_volume_none, s3m_letter('C'), 0};
  module.patterns = {pattern};
  S3mInstrumentDescription sample;
  sample.values = {0, 4000, 8000, 4000, 0, -4000, -8000, -4000};
  sample.loop = true;
  sample.loop_end = 8;
  S3mInstrumentDescription adlib;
  adlib.kind = 2;
  module.instruments = {sample, adlib};
  TempDir dir;
  const std::string path = dir.file("check.s3m");
  ASSERT_TRUE(test_write_file(path, s3m_write(module)));
  const ProcessResult result = run_check(path);
  EXPECT_EQ(result.exit_code, exit_findings);
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  const std::vector<std::string> expected = {
      "saved by OpenMPT 1.30: played by Scream Tracker 3's rules",
      "M (no Scream Tracker 3 effect; ignored): 1, first at 0:0:0",
      "SAx (stereo control; ignored): 1, first at 0:1:0",
      "AdLib drum notes (not played: silent): 1, first at 0:3:2",
  };
  // Only the melody note is the emulator's; where it is missing, that note is listed.
  const std::string no_emulator = "AdLib notes (this build has no OPL emulator: silent): 1, first at 0:2:1";
  EXPECT_EQ(std::find(lines.begin(), lines.end(), no_emulator) != lines.end(), !opl_available())
      << result.stdout_tail;
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << result.stdout_tail;
  }
  // 16 rows at speed 6 and 125 BPM, then back to order 0: 1.92 s.
  EXPECT_EQ(lines.back(), "length by the st3 rules: 0:01.9 to its end");
}

TEST(CheckTool, TheDemoSongNeedsNothingTheCompactRulesLack) {
  const std::string module = test_paths::source_dir() + "/velmarch.xm";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "no " << module;
  const ProcessResult result = run_check(module);
  EXPECT_EQ(result.exit_code, exit_playable) << result.stdout_tail;
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "the compact rules play everything this module uses");
  // The prefix stops after the point: the whole seconds are pinned and the tenths are left free.
  EXPECT_EQ(lines[1].rfind("length by the compact rules: 1:34.", 0), 0u) << lines[1];
}

TEST(CheckTool, ASharedSongListsItsEnvelopesAndVibratoWithTheirFirstPlaces) {
  const std::string module = test_paths::thirdparty_dir() + "/galgox_snowheart_melody.xm";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "no " << module;
  const ProcessResult result = run_check(module);
  EXPECT_EQ(result.exit_code, exit_findings);
  const std::vector<std::string> lines = finding_lines(result);
  // Places read from the file's patterns by hand (orders, rows and channels from 0).
  const std::string expected[] = {
      "volume envelope of instrument 1 \"2018              2:55\" (a key-off stops its notes at "
      "once): 899, first at 0:0:0, 0:1:1, 0:2:2",
      "effect 4 (vibrato): 870, first at 2:34:3, 2:35:3, 2:37:4",
  };
  // Looks for each line anywhere among the findings, so the module may have further findings and
  // their order does not matter here.
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// A ProTracker MOD: what its tracker plays otherwise (F00 stops it, 8xx pans nothing, no
// notes beyond three octaves, a loop from 0 after the whole sample) and what is not played.
TEST(CheckTool, AModListsWhatTheProtrackerRulesPlayOtherwiseThanItsTracker) {
  ModModule module;
  module.restart = 0;  // with 0x7F and notes beyond the octaves it would be Scream Tracker 3's
  module.orders = {0, 1};
  module.patterns = {mod_pattern_make(4), mod_pattern_make(4)};
  mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 1, 0, 0};
  mod_cell(&module.patterns[0], 2, 1) = ModCell{1712, 2, 0xE, 0xF4};
  mod_cell(&module.patterns[1], 3, 2) = ModCell{0, 0, 0xF, 0x00};
  mod_cell(&module.patterns[1], 4, 3) = ModCell{0, 0, 0x8, 0x40};
  mod_cell(&module.patterns[1], 5, 3) = ModCell{0, 0, 0xE, 0x00};
  ModSample whole;  // loops its first 16 values of 64
  whole.values.assign(64, 20);
  whole.loop_length_words = 8;
  module.samples = {whole, whole};
  module.samples[1].loop_length_words = 32;
  TempDir dir;
  const std::string path = dir.file("check.mod");
  ASSERT_TRUE(test_write_file(path, mod_write(&module)));
  const ProcessResult result = run_check(path);
  EXPECT_EQ(result.exit_code, exit_findings);
  const std::vector<std::string> expected = {
      "sample 1, its loop from 0 shorter than itself: ProTracker plays the whole sample once "
      "first; played looping at once: 1, first at 0:0:0",
      "effect EF (invert loop): not played: 1, first at 0:2:1",
      "notes beyond ProTracker's three octaves: played at the PC trackers' pitches: 1, first at "
      "0:2:1",
      "effect F00: ProTracker stops the song there; played on at the same speed: 1, first at 1:3:2",
      "effects 8 and E8 (pan): ProTracker ignores them; played as pans: 1, first at 1:4:3",
      "effect E0 (the Amiga's filter): not played, no filter is emulated: 1, first at 1:5:3",
  };
  EXPECT_EQ(finding_lines(result), expected);
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  ASSERT_GE(lines.size(), expected.size() + 2);
  // 128 rows at speed 6 and 125 BPM, 0.12 s each: 15.36 s.
  EXPECT_EQ(lines[expected.size()], "length by the protracker rules: 0:15.4 to its end");
  EXPECT_EQ(lines[expected.size() + 1], "length by the ft2 rules: 0:15.4 to its end");
}

TEST(CheckTool, UnreadableAndRefusedModulesExitWith2AndTheReason) {
  TempDir dir;
  const std::string damaged = dir.file("damaged.xm");
  std::vector<uint8_t> image = check_module({{0, 0, 0, {49, 1, 0, 0, 0}}});
  image.resize(200);  // cut inside the header's order table
  ASSERT_TRUE(test_write_file(damaged, image));
  const std::string garbage = dir.file("garbage.xm");
  ASSERT_TRUE(test_write_file(garbage, std::vector<uint8_t>(600, 0xFF)));
  const std::string wide = dir.file("wide.xm");
  FixtureWalk wide_walk;
  wide_walk.channels = 64;
  ASSERT_TRUE(test_write_file(wide, fixture_module(wide_walk)));
  struct RefusedCase {
    std::string path;
    const char* reason;  // part of standard error
  };
  const RefusedCase cases[] = {
      {damaged, "refused: "},
      {garbage, "refused: not a module sonovar plays (XM, S3M, IT, MOD)"},
      {wide, "refused: 64 channels; the compact rules play at most 32"},
      {dir.file("absent.xm"), "cannot open: No such file"},
  };
  for (const RefusedCase& c : cases) {
    const ProcessResult result = run_check(c.path);
    EXPECT_EQ(result.exit_code, exit_refused) << c.path;
    EXPECT_NE(result.stderr_text.find(c.reason), std::string::npos) << result.stderr_text;
    EXPECT_EQ(result.stdout_tail, "") << c.path;
  }
}

}  // namespace

// Another tracker's file: its writer and the trait that decided, the length by its own
// variant of the ft2 rules, its samples coded otherwise, and each thing it stored that
// nothing here plays.
TEST(CheckTool, NamesTheWriterItsVariantAndWhatNothingPlays) {
  if (replay_rules_named("ft2") == nullptr) GTEST_SKIP() << "no ft2 rules in this build";
  XmModule module;
  module.tracker = "OpenMPT 1.31.06.00";
  module.channels = 2;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(24, 2);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument instrument;
  XmSample sample;
  sample.values = {10, 20, 30, 40};
  sample.second = {-10, -20, -30, -40};
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  module.trailer = xm_chunk("MIDI", std::vector<uint8_t>(4, 0));
  const std::vector<uint8_t> blocks = xm_openmpt_blocks({{"DT..", xm_field_u32(300)}});
  module.trailer.insert(module.trailer.end(), blocks.begin(), blocks.end());
  TempDir dir;
  const std::string path = dir.file("openmpt.xm");
  ASSERT_TRUE(test_write_file(path, xm_write(&module)));
  const ProcessResult result = run_check(path);
  const std::vector<std::string> lines = output_lines(result.stdout_tail);
  const std::string expected[] = {
      "length by the ft2 rules: 0:02.9 to its end",
      "length by the openmpt rules (the module's default): 0:02.9 to its end",
      "written by: OpenMPT (R14: the tracker field names OpenMPT, which stores its settings "
      "after the last sample)",
      "samples coded by another tracker: 1 of two channels, 0 ModPlug ADPCM (the compact rules "
      "play them as one channel of plain deltas)",
      "not played: MIDI: MIDI macros (Zxx and \\xx, and the filter they drive, are not played)",
      "not played: DT..: a tempo above 255",
  };
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << "\nin:\n" << result.stdout_tail;
  }
}
