// The offline renderer, sonovar-render: its stop rules, its WAV and raw output, and its
// errors; its bytes are the library's own blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/test_engine.h"
#include "tools/xm_writer.h"

namespace {

constexpr size_t block_bytes = 8192;
constexpr size_t wav_header = 44;

ProcessResult run_render(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-render"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return test_run_process(options);
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The blocks the library renders for `image` in this process, up to the player's stop.
std::vector<uint8_t> library_blocks(const std::vector<uint8_t>& image, int end_order) {
  std::vector<uint8_t> bytes;
  Song* song = song_load(image.data(), image.size());
  if (song == nullptr) return bytes;
  const EngineHandle handle = test_engine_make(44100);
  Engine* engine = handle.get();
  if (song_start(engine, song)) {
    for (;;) {
      render_block(engine);
      const uint8_t* block = reinterpret_cast<const uint8_t*>(engine->output_buffer);
      bytes.insert(bytes.end(), block, block + block_bytes);
      if (song_get_order(engine) == end_order || song_get_ends(engine) != 0) break;
    }
  }
  song_free(song);
  return bytes;
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dir_.file("song.xm");
    ASSERT_TRUE(test_write_file(module_, fixture_reaches_order_24()));
  }
  TempDir dir_;
  std::string module_;
};

TEST_F(RenderTool, StopsWhereThePlayerStopsWithTheLibrarysOwnBlocks) {
  const std::string out = dir_.file("out.raw");
  const ProcessResult result = run_render({"--rules", "compact", "--raw", module_, out});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");  // standard error is no terminal: no progress bar
  const std::vector<uint8_t> expected = library_blocks(fixture_reaches_order_24(), 24);
  ASSERT_GE(expected.size(), 60 * block_bytes);
  EXPECT_TRUE(test_read_file(out) == expected);
}

TEST_F(RenderTool, OrderOptionStopsAtTheFirstBlockShowingThatOrder) {
  const std::string out = dir_.file("out.raw");
  ASSERT_EQ(run_render({"--rules", "compact", "--raw", "--order", "5", module_, out}).exit_code, 0);
  const std::vector<uint8_t> expected = library_blocks(fixture_reaches_order_24(), 5);
  EXPECT_LT(expected.size(), library_blocks(fixture_reaches_order_24(), 24).size());
  EXPECT_TRUE(test_read_file(out) == expected);
}

TEST_F(RenderTool, BlocksAndSecondsRenderWholeBlocksWhateverTheSongDoes) {
  struct LimitCase {
    std::vector<std::string> option;
    size_t blocks;
  };
  const LimitCase cases[] = {
      {{"--blocks", "3"}, 3},
      {{"--blocks", "200"}, 200},  // past order 24 and past the wrap
      {{"--seconds", "1"}, 22},    // 44100 / 2048 = 21.5, rounded up
      {{"--seconds", "0.01"}, 1},
  };
  for (const LimitCase& c : cases) {
    const std::string out = dir_.file("limit.raw");
    std::vector<std::string> args = {"--rules", "compact", "--raw"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.push_back(module_);
    args.push_back(out);
    ASSERT_EQ(run_render(args).exit_code, 0) << c.option[0] << " " << c.option[1];
    EXPECT_EQ(test_read_file(out).size(), c.blocks * block_bytes)
        << c.option[0] << " " << c.option[1];
  }
}

TEST_F(RenderTool, WavFileCarriesThePcmHeaderAndTheRawBlocks) {
  const std::string raw = dir_.file("out.raw");
  ASSERT_EQ(run_render({"--rules", "compact", "--raw", module_, raw}).exit_code, 0);
  const std::vector<uint8_t> raw_bytes = test_read_file(raw);
  // Length known from the start (--blocks) and found at the end (the player's stop).
  for (bool by_blocks : {true, false}) {
    const std::string wav = dir_.file("out.wav");
    std::vector<std::string> args = {"--rules", "compact"};
    if (by_blocks) {
      args.push_back("--blocks");
      args.push_back(std::to_string(raw_bytes.size() / block_bytes));
    }
    args.push_back(module_);
    args.push_back(wav);
    ASSERT_EQ(run_render(args).exit_code, 0);
    const std::vector<uint8_t> bytes = test_read_file(wav);
    ASSERT_EQ(bytes.size(), wav_header + raw_bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32_at(bytes, 4), 36 + raw_bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(bytes, 22), 2u);  // stereo
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    EXPECT_EQ(u32_at(bytes, 28), 176400u);
    EXPECT_EQ(u16_at(bytes, 32), 4u);
    EXPECT_EQ(u16_at(bytes, 34), 16u);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(bytes, 40), raw_bytes.size());
    EXPECT_TRUE(std::equal(raw_bytes.begin(), raw_bytes.end(), bytes.begin() + wav_header));
  }
}

TEST_F(RenderTool, StandardOutputTakesRawAndOpenEndedWav) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-render",
                  "--rules",
                  "compact",
                  "--raw",
                  "--blocks",
                  "2",
                  module_,
                  "-"};
  options.tail_bytes = 1 << 20;
  ProcessResult result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, 2 * block_bytes);

  // Without --blocks the length is unknown while a pipe is written: the sizes say "to the
  // end of the stream".
  options.argv = {test_paths::bin_dir() + "/sonovar-render",
                  "--rules",
                  "compact",
                  "--order",
                  "1",
                  module_,
                  "-"};
  result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0);
  const std::vector<uint8_t> bytes(result.stdout_tail.begin(), result.stdout_tail.end());
  ASSERT_GT(bytes.size(), wav_header);
  EXPECT_EQ((bytes.size() - wav_header) % block_bytes, 0u);
  EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(bytes, 40), 0xFFFFFFFFu - 36);
}

// One note whose volume envelope falls to silence within a row: rules that play the
// envelope fall silent, the player's rules (which do not) keep the note sounding.
std::vector<uint8_t> enveloped_note(const char* tracker) {
  XmModule module;
  module.tracker = tracker;
  module.channels = 1;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(16, 1);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument instrument;
  instrument.volume.points = {{0, 64}, {2, 0}};
  instrument.volume.type = ENVELOPE_ON;
  XmSample sample;
  for (int i = 0; i < 32; ++i) sample.values.push_back(static_cast<int16_t>(i < 16 ? 90 : -90));
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 32;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

TEST_F(RenderTool, RulesDefaultToCompactForOurOwnSongsAndToTheMostCompleteForOthers) {
  // The most complete rules this build has: ft2 once it is built in.
  const char* complete = replay_rules_named("ft2") != nullptr ? "ft2" : "compact";
  struct DefaultCase {
    const char* tracker;
    const char* rules;  // what a render without --rules must equal
  };
  const DefaultCase cases[] = {
      {"sonovar-compose", "compact"},
      {"FastTracker v2.00", complete},
      {"OpenMPT 1.31", complete},
  };
  for (const DefaultCase& c : cases) {
    const std::string module = dir_.file("default.xm");
    ASSERT_TRUE(test_write_file(module, enveloped_note(c.tracker)));
    std::vector<uint8_t> by_rules[2];
    const char* names[2] = {"compact", complete};
    for (int i = 0; i < 2; ++i) {
      const std::string out = dir_.file(std::string(names[i]) + ".raw");
      ASSERT_EQ(run_render({"--rules", names[i], "--raw", "--blocks", "8", module, out}).exit_code,
                0);
      by_rules[i] = test_read_file(out);
    }
    // The fixture tells the rule sets apart wherever there are two.
    if (std::strcmp(complete, "compact") != 0) {
      EXPECT_NE(by_rules[0], by_rules[1]) << c.tracker;
    }
    const std::string out = dir_.file("default.raw");
    ASSERT_EQ(run_render({"--raw", "--blocks", "8", module, out}).exit_code, 0);
    EXPECT_EQ(test_read_file(out), by_rules[std::strcmp(c.rules, "compact") == 0 ? 0 : 1])
        << c.tracker << " should play by " << c.rules;
  }
}

// The blocks the library renders for `image` under `rules` until the song's end has been
// counted `ends` times.
std::vector<uint8_t> library_blocks_to_end(const std::vector<uint8_t>& image, const char* rules,
                                           uint32_t ends) {
  std::vector<uint8_t> bytes;
  Song* song = song_load(image.data(), image.size());
  if (song == nullptr) return bytes;
  const EngineHandle handle = test_engine_make(44100);
  Engine* engine = handle.get();
  if (song_start_rules(engine, song, replay_rules_named(rules))) {
    for (int block = 0; block < 100000; ++block) {
      render_block(engine);
      const uint8_t* data = reinterpret_cast<const uint8_t*>(engine->output_buffer);
      bytes.insert(bytes.end(), data, data + block_bytes);
      if (song_get_ends(engine) >= ends) break;
    }
  }
  song_free(song);
  return bytes;
}

TEST_F(RenderTool, LoopOptionPlaysOnThroughThatManyEnds) {
  for (uint32_t loops : {0u, 1u, 2u}) {
    SCOPED_TRACE(loops);
    const std::string out = dir_.file("loop.raw");
    ASSERT_EQ(run_render({"--rules", "ft2", "--raw", "--loop", std::to_string(loops), module_, out})
                  .exit_code,
              0);
    EXPECT_TRUE(test_read_file(out) ==
                library_blocks_to_end(fixture_reaches_order_24(), "ft2", loops + 1));
  }
  // The ft2 rules have no order-24 stop: one pass plays all 26 orders.
  EXPECT_GT(library_blocks_to_end(fixture_reaches_order_24(), "ft2", 1).size(),
            library_blocks(fixture_reaches_order_24(), 24).size());
}

// A module cut off by the end of its file renders by the ft2 rules, the damage one line on
// standard error; the compact rules refuse it, as the player does.
TEST_F(RenderTool, ADamagedModuleIsReportedInOneLineAndOnlyTheFt2RulesPlayIt) {
  std::vector<uint8_t> image = fixture_reaches_order_24();
  image.resize(image.size() - 50);
  const std::string damaged = dir_.file("damaged.xm");
  ASSERT_TRUE(test_write_file(damaged, image));
  const std::string out = dir_.file("damaged.raw");
  const ProcessResult played = run_render({"--rules", "ft2", "--raw", "--blocks", "4", damaged, out});
  EXPECT_EQ(played.exit_code, 0) << played.stderr_text;
  EXPECT_EQ(played.stderr_text.rfind("sonovar-render: " + damaged + ": damaged: ", 0), 0u)
      << played.stderr_text;
  EXPECT_EQ(std::count(played.stderr_text.begin(), played.stderr_text.end(), '\n'), 1)
      << played.stderr_text;
  EXPECT_EQ(test_read_file(out).size(), 4 * block_bytes);
  const ProcessResult refused = run_render({"--rules", "compact", "--raw", damaged, out});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find("the compact rules refuse this module"), std::string::npos)
      << refused.stderr_text;
}

TEST_F(RenderTool, BadCommandLinesAndBadModulesFailWithAMessage) {
  struct ErrorCase {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of standard error
  };
  const std::string out = dir_.file("never.raw");
  const std::string garbage = dir_.file("garbage.xm");
  ASSERT_TRUE(test_write_file(garbage, std::vector<uint8_t>(600, 0xFF)));
  const std::string wide = dir_.file("wide.xm");
  FixtureWalk wide_walk;
  wide_walk.channels = 40;
  ASSERT_TRUE(test_write_file(wide, fixture_module(wide_walk)));
  const ErrorCase cases[] = {
      {{}, 2, "give a MODULE and an OUTPUT"},
      {{module_}, 2, "give a MODULE and an OUTPUT"},
      {{"--blocks", "0", module_, out}, 2, "--blocks needs"},
      {{"--blocks", "x", module_, out}, 2, "--blocks needs"},
      {{"--seconds", "-1", module_, out}, 2, "--seconds needs"},
      {{"--order", "256", module_, out}, 2, "--order needs"},
      {{"--order", "3", "--blocks", "2", module_, out}, 2, "only one of"},
      {{"--blocks"}, 2, "missing value"},
      {{"--rules"}, 2, "missing value"},
      {{"--rules", "amiga", module_, out}, 2, "no such rules: amiga"},
      {{"--loud", module_, out}, 2, "unknown option: --loud"},
      {{"--loop", "x", module_, out}, 2, "--loop needs"},
      {{dir_.file("absent.xm"), out}, 1, "cannot open"},
      {{garbage, out}, 1, "garbage.xm: not a module sonovar plays (XM, IT)"},
      {{"--rules", "compact", wide, out},
       1,
       "wide.xm: 40 channels; the compact rules play at most 32"},
      {{"--rules", "ft2", wide, out}, 1, "wide.xm: 40 channels; the ft2 rules play at most 32"},
      {{module_, dir_.file("no/such/dir/out.wav")}, 1, "cannot create"},
  };
  for (const ErrorCase& c : cases) {
    const ProcessResult result = run_render(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(result.exit_code, c.status) << shown;
    EXPECT_NE(result.stderr_text.find(c.message), std::string::npos)
        << shown << ": " << result.stderr_text;
  }
  EXPECT_TRUE(test_read_file(out).empty());
}

}  // namespace
