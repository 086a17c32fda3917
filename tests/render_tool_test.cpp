// The offline renderer, sonovar-render: its stop rules, its WAV and raw output, and its
// errors; its bytes are the library's own blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"
#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/test_engine.h"
#include "tools/it_writer.h"
#include "tools/mod_writer.h"
#include "tools/xm_writer.h"

namespace {

// Bytes in one 16-bit block: 2048 frames of two channels at two bytes each, 2048 * 2 * 2 = 8192.
// Raw output sizes are checked as multiples of it. A float block holds the same frames in
// four-byte samples and is twice as long.
constexpr size_t block_bytes = 8192;
// The header of a 16-bit WAV: 12 bytes of RIFF and WAVE, 8 + 16 of the fmt chunk and 8 that open
// the data chunk. A float WAV has a longer one, 58 bytes, so this constant must not be used to
// find its samples.
constexpr size_t wav_header = 44;

// Runs the built program as its own process, `args` following the program's path, with the default
// ProcessOptions. Tests that need a large part of standard output fill in ProcessOptions
// themselves, to set tail_bytes.
ProcessResult run_render(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-render"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return test_run_process(options);
}

// Reads four bytes, lowest first, as RIFF stores its numbers: 44 AC 00 00 gives 0xAC44, 44100.
// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24
// would not fit an int. The index is not checked, so callers assert the size first.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The shift is done in int, where the largest value, 0xFFFF, fits; the cast then narrows without
// loss.
uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The blocks the library renders for `image` in this process, up to the player's stop.
std::vector<uint8_t> library_blocks(const std::vector<uint8_t>& image, int end_order) {
  // Stays empty when the image does not load or the song does not start, so a caller that compares
  // with it also needs a check that something was rendered.
  std::vector<uint8_t> bytes;
  Song* song = song_load(image.data(), image.size());
  if (song == nullptr) return bytes;
  const EngineHandle handle = test_engine_make(44100);
  Engine* engine = handle.get();
  if (song_start(engine, song)) {
    // The block is appended before the order and the ends are looked at, so the block in which the
    // stop shows is part of the result. The loop ends at `end_order` or at the song's first
    // counted end, whichever comes first, which keeps it finite for a song that ends without
    // reaching that order.
    for (;;) {
      render_block(engine);
      const uint8_t* block = reinterpret_cast<const uint8_t*>(engine->output_buffer);
      bytes.insert(bytes.end(), block, block + block_bytes);
      if (song_get_order(engine) == end_order || song_get_ends(engine) != 0) break;
    }
  }
  // Reached whether or not the song started, so the song is freed on both paths; the engine stays
  // with its handle until the function returns.
  song_free(song);
  return bytes;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and its
// own copy of song.xm. Within a test the cases of a loop often write to the same file name, and
// each reads its output back before the next one runs.
class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dir_.file("song.xm");
    // A fatal failure here keeps the test body from running, so no test renders a module that was
    // not written.
    ASSERT_TRUE(test_write_file(module_, fixture_reaches_order_24()));
  }
  TempDir dir_;
  std::string module_;
};

TEST_F(RenderTool, StopsWhereThePlayerStopsWithTheLibrarysOwnBlocks) {
  const std::string out = dir_.file("out.raw");
  // With --raw the file is nothing but frames, so it can be compared with the engine's output
  // buffers byte for byte, with no header to skip.
  const ProcessResult result = run_render({"--rules", "compact", "--raw", module_, out});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");  // standard error is no terminal: no progress bar
  const std::vector<uint8_t> expected = library_blocks(fixture_reaches_order_24(), 24);
  // Keeps the comparison from passing on two empty results. Sixty blocks are 122880 frames, about
  // 2.8 seconds at 44100 Hz.
  ASSERT_GE(expected.size(), 60 * block_bytes);
  EXPECT_TRUE(test_read_file(out) == expected);
}

TEST_F(RenderTool, OrderOptionStopsAtTheFirstBlockShowingThatOrder) {
  const std::string out = dir_.file("out.raw");
  ASSERT_EQ(run_render({"--rules", "compact", "--raw", "--order", "5", module_, out}).exit_code, 0);
  const std::vector<uint8_t> expected = library_blocks(fixture_reaches_order_24(), 5);
  // Shows that order 5 comes up before the player's own stop. If both lengths were the same, a
  // renderer that ignored --order would pass too.
  EXPECT_LT(expected.size(), library_blocks(fixture_reaches_order_24(), 24).size());
  EXPECT_TRUE(test_read_file(out) == expected);
}

TEST_F(RenderTool, BlocksAndSecondsRenderWholeBlocksWhateverTheSongDoes) {
  struct LimitCase {
    std::vector<std::string> option;
    size_t blocks;
  };
  // The limits are rounded up to whole blocks: 0.01 seconds is 441 frames and still gives one
  // block of 2048, and one second gives 22 blocks, 45056 frames.
  const LimitCase cases[] = {
      {{"--blocks", "3"}, 3},
      {{"--blocks", "200"}, 200},  // past order 24 and past the wrap
      {{"--seconds", "1"}, 22},    // 44100 / 2048 = 21.5, rounded up
      {{"--seconds", "0.01"}, 1},
  };
  for (const LimitCase& c : cases) {
    // Every case writes the same name, so the 22-block render that follows the 200-block one also
    // shows that an existing output is cut to its new length.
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
  // The frames both WAV renders must carry. Their count also supplies the --blocks value below, so
  // the two passes have to agree in length as well as in content.
  const std::vector<uint8_t> raw_bytes = test_read_file(raw);
  // Length known from the start (--blocks) and found at the end (the player's stop).
  for (bool by_blocks : {true, false}) {
    const std::string wav = dir_.file("out.wav");
    std::vector<std::string> args = {"--rules", "compact"};
    // This pass gives the renderer the length before it writes the header. In the other pass the
    // length is known only at the stop, and the header's sizes must still come out the same.
    if (by_blocks) {
      args.push_back("--blocks");
      args.push_back(std::to_string(raw_bytes.size() / block_bytes));
    }
    args.push_back(module_);
    args.push_back(wav);
    ASSERT_EQ(run_render(args).exit_code, 0);
    const std::vector<uint8_t> bytes = test_read_file(wav);
    // Asserted before the fields are read, because u32_at and u16_at index the bytes without a
    // check of their own.
    ASSERT_EQ(bytes.size(), wav_header + raw_bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own eight bytes: the 44-byte header less 8 is 36, plus the
    // frames.
    EXPECT_EQ(u32_at(bytes, 4), 36 + raw_bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(bytes, 22), 2u);  // stereo
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    // Bytes per second are the rate times the four bytes of a stereo 16-bit frame, 44100 * 4. The
    // next two fields are those four bytes and the 16 bits of a sample.
    EXPECT_EQ(u32_at(bytes, 28), 176400u);
    EXPECT_EQ(u16_at(bytes, 32), 4u);
    EXPECT_EQ(u16_at(bytes, 34), 16u);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(bytes, 40), raw_bytes.size());
    EXPECT_TRUE(std::equal(raw_bytes.begin(), raw_bytes.end(), bytes.begin() + wav_header));
  }
}

// The library's frames for `image` started by `rules` at `rate` (sv_start_with), block by
// block up to where sv_ended says a render stops; `length` gets sv_length.
std::vector<uint8_t> library_frames_at(const std::vector<uint8_t>& image, const char* rules,
                                       int32_t rate, int64_t* length) {
  std::vector<uint8_t> bytes;
  sv_status status;
  sv_module* module = sv_load_memory(image.data(), image.size(), &status);
  // On this path, and when the start is refused, `length` is left untouched, so the caller sets it
  // to 0 beforehand. The empty result then fails the caller's comparison, since the rendered file
  // was already asserted to be longer than its header.
  if (module == nullptr) return bytes;
  sv_start_options options;
  // Fills every option first; setting the rate before this call would let the defaults overwrite
  // it.
  sv_start_options_default(&options);
  options.rate = rate;
  if (sv_start_with(module, rules, &options, &status)) {
    *length = sv_length(module);
    // Two samples, left and right, for each frame. The copy below takes block_bytes from it, which
    // relies on SV_BLOCK_FRAMES being the 2048 frames that constant stands for.
    std::vector<int16_t> block(2 * SV_BLOCK_FRAMES);
    // The end is asked for before each block, so the block in which the song ends is the last one
    // rendered. The cap of 64 MiB keeps a song that never reports an end from filling memory; it
    // is 16777216 frames, about 87 seconds at 192000 Hz, so a longer fixture would be cut here.
    while (!sv_ended(module, 0) && bytes.size() < (size_t{64} << 20)) {
      sv_render(module, block.data(), SV_BLOCK_FRAMES);
      const auto* from = reinterpret_cast<const uint8_t*>(block.data());
      bytes.insert(bytes.end(), from, from + block_bytes);
    }
  }
  sv_free(module);
  return bytes;
}

// --rate: the renderer's frames at a rate are the library's started at that rate, to the
// same end, and the WAV header carries the rate; 44100 Hz is the default, its bytes those
// of a render without --rate; --seconds counts the rate's frames.
TEST_F(RenderTool, RateOptionRendersTheLibrarysFramesAtThatRateAndTheHeaderSaysIt) {
  const std::vector<uint8_t> image = fixture_reaches_order_24();
  for (const char* rules : {"compact", "ft2"}) {
    // A build may leave a set of rules out; its cases are then passed over instead of failing.
    if (!sv_rules_available(rules)) continue;
    const std::string plain = dir_.file("plain.wav");
    ASSERT_EQ(run_render({"--rules", rules, module_, plain}).exit_code, 0);
    // 8000 and 192000 are the lowest and highest rates the option takes. 96001 is no multiple of a
    // common rate, so code that works only for round rates would show here.
    for (const int32_t rate : {8000, 22050, 44100, 48000, 96001, 192000}) {
      SCOPED_TRACE(std::string(rules) + " at " + std::to_string(rate));
      const std::string wav = dir_.file("rate.wav");
      const ProcessResult result =
          run_render({"--rules", rules, "--rate", std::to_string(rate), module_, wav});
      ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
      const std::vector<uint8_t> bytes = test_read_file(wav);
      ASSERT_GT(bytes.size(), wav_header);
      EXPECT_EQ(u32_at(bytes, 24), static_cast<uint32_t>(rate));
      // Bytes per second must follow the rate too: at 48000 Hz it is 192000.
      EXPECT_EQ(u32_at(bytes, 28), static_cast<uint32_t>(rate) * 4);
      EXPECT_EQ(u32_at(bytes, 40), bytes.size() - wav_header);
      int64_t length = 0;
      const std::vector<uint8_t> library = library_frames_at(image, rules, rate, &length);
      // sv_length counts frames and the vector bytes, four to a frame. The length was asked for
      // before the first block was rendered, so this also checks it as a forecast.
      EXPECT_EQ(length * 4, static_cast<int64_t>(library.size()));
      EXPECT_TRUE(
          std::equal(bytes.begin() + wav_header, bytes.end(), library.begin(), library.end()));
      if (rate == 44100) {
        // The whole files are compared, headers included: naming the default rate must change
        // nothing.
        EXPECT_TRUE(bytes == test_read_file(plain));
      }
    }
  }
  // One second at 48000 Hz: 48000 / 2048 = 23.4 blocks, rounded up.
  const std::string raw = dir_.file("second.raw");
  ASSERT_EQ(run_render({"--rules", "compact", "--rate", "48000", "--seconds", "1", module_, raw})
                .exit_code,
            0);
  // The same second at 44100 Hz takes 22 blocks, so 24 shows that --seconds is counted in frames
  // of the chosen rate.
  EXPECT_EQ(test_read_file(raw).size(), 24 * block_bytes);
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
  // The captured tail has to hold the entire stream in the second run, because the header is read
  // from its first 44 bytes. One MiB is room for about 5.9 seconds of 16-bit stereo at 44100 Hz.
  // Reaching order 1 must stay well below that.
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
  // The same options are run again with only argv replaced, so the tail size set above still
  // applies.
  result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0);
  const std::vector<uint8_t> bytes(result.stdout_tail.begin(), result.stdout_tail.end());
  ASSERT_GT(bytes.size(), wav_header);
  // A header followed by whole blocks: a text line or a progress bar that strayed into standard
  // output would break the multiple.
  EXPECT_EQ((bytes.size() - wav_header) % block_bytes, 0u);
  EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
  // The data size stays 36 below the RIFF size, as in a file of known length, so the two fields
  // agree with each other even as placeholders.
  EXPECT_EQ(u32_at(bytes, 40), 0xFFFFFFFFu - 36);
}

// One note whose volume envelope falls to silence within a row: rules that play the
// envelope fall silent, the player's rules (which do not) keep the note sounding.  Laid out
// as FastTracker 2 saves a file unless `text` says otherwise.
std::vector<uint8_t> enveloped_note(const char* tracker, XmTextLayout text = XmTextLayout::ft2) {
  XmModule module;
  module.tracker = tracker;
  module.text = text;
  module.channels = 1;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(16, 1);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument instrument;
  // The volume falls from 64 at tick 0 to 0 at tick 2, well inside the six ticks of a row at speed
  // 6. The blocks rendered by the two sorts of rules therefore differ from early on.
  instrument.volume.points = {{0, 64}, {2, 0}};
  instrument.volume.type = ENVELOPE_ON;
  XmSample sample;
  // One cycle of a square wave, 16 values at 90 and 16 at -90.
  for (int i = 0; i < 32; ++i) sample.values.push_back(static_cast<int16_t>(i < 16 ? 90 : -90));
  sample.loop_type = xm_loop_forward;
  // The loop covers all 32 values, so the sample itself never runs out. Without it the note would
  // stop after one cycle under any rules, and the envelope would make no audible difference.
  sample.loop_length = 32;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

TEST_F(RenderTool, RulesDefaultToCompactForOurOwnSongsAndToTheWritersVariantForOthers) {
  // replay_rules_named gives null for rules this build does not have, and the ft2 rules stand here
  // for their whole family.
  const bool ft2_built = replay_rules_named("ft2") != nullptr;
  struct DefaultCase {
    const char* tracker;
    XmTextLayout text;
    const char* rules;  // what a render without --rules must equal
  };
  // The same tracker name appears twice with different padding and different rules: the name alone
  // does not decide the default, the bytes that fill up the field count as well.
  const DefaultCase cases[] = {
      {"sonovar-compose", XmTextLayout::zeros, "compact"},
      {"FastTracker v2.00", XmTextLayout::ft2, "ft2"},
      // FastTracker 2's name padded with zeros: ModPlug Tracker's padding of the field.
      {"FastTracker v2.00", XmTextLayout::zeros, "generic"},
      {"MilkyTracker 1.04.00", XmTextLayout::ft2, "milkytracker"},
      {"OpenMPT 1.31", XmTextLayout::zeros, "openmpt"},
  };
  for (const DefaultCase& c : cases) {
    // Without the ft2 family every module falls back to compact, whatever wrote it, and the
    // table's last column is not used.
    const char* expected = ft2_built ? c.rules : "compact";
    SCOPED_TRACE(std::string(c.tracker) + " should play by " + expected);
    const std::string module = dir_.file("default.xm");
    ASSERT_TRUE(test_write_file(module, enveloped_note(c.tracker, c.text)));
    std::vector<uint8_t> by_rules[2];
    // In a build without ft2 both entries are compact, so the loop below renders the same thing
    // twice and the check that the two differ is skipped.
    const char* names[2] = {"compact", ft2_built ? "ft2" : "compact"};
    for (int i = 0; i < 2; ++i) {
      const std::string out = dir_.file(std::string(names[i]) + ".raw");
      ASSERT_EQ(run_render({"--rules", names[i], "--raw", "--blocks", "8", module, out}).exit_code,
                0);
      by_rules[i] = test_read_file(out);
    }
    // The fixture tells the compact rules from the ft2 family wherever there are two.
    if (ft2_built) {
      // The condition that gives the test its meaning: if the two renders were equal, the
      // comparison at the end could not tell which rules the default picked.
      EXPECT_NE(by_rules[0], by_rules[1]);
    }
    std::vector<uint8_t> by_expected = by_rules[0];
    // The compact render is already at hand, so only another expected set, such as openmpt, needs
    // a render of its own with --rules.
    if (std::strcmp(expected, "compact") != 0) {
      const std::string out = dir_.file("expected.raw");
      ASSERT_EQ(run_render({"--rules", expected, "--raw", "--blocks", "8", module, out}).exit_code,
                0);
      by_expected = test_read_file(out);
    }
    const std::string out = dir_.file("default.raw");
    ASSERT_EQ(run_render({"--raw", "--blocks", "8", module, out}).exit_code, 0);
    // No --rules was given for this render, so equal bytes mean the renderer chose rules that
    // sound like the expected ones on this note.
    EXPECT_EQ(test_read_file(out), by_expected);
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
  // Takes the rules as an argument, where library_blocks leaves the choice to song_start. A
  // refused start leaves the result empty.
  if (song_start_rules(engine, song, replay_rules_named(rules))) {
    // A bound in place of an endless loop: 100000 blocks are about 77 minutes at 44100 Hz, so a
    // song whose end is never counted fails a comparison instead of hanging the test.
    for (int block = 0; block < 100000; ++block) {
      render_block(engine);
      const uint8_t* data = reinterpret_cast<const uint8_t*>(engine->output_buffer);
      bytes.insert(bytes.end(), data, data + block_bytes);
      // Checked after the append, so the block in which the last wanted end is counted belongs to
      // the result, as it does in the renderer's file.
      if (song_get_ends(engine) >= ends) break;
    }
  }
  song_free(song);
  return bytes;
}

TEST_F(RenderTool, LoopOptionPlaysOnThroughThatManyEnds) {
  // --loop 0 is a single pass, up to the first end; --loop 2 passes through two ends and stops at
  // the third. That is why the library is asked for loops + 1 ends.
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

// Whether this build's renderer writes FLAC (its --help lists the formats it writes).
bool render_writes_flac() {
  // The answer hangs on the exact wording of the help text. If that line changes, a build with
  // FLAC counts as one without: the decoding test skips itself and the format test expects
  // refusals.
  const ProcessResult help = run_render({"--help"});
  return help.stdout_tail.find("formats this build writes: wav, flac, raw") != std::string::npos;
}

// The flac program's path, or "" where it is not installed.
std::string flac_program() {
  // Only these two places are looked at; the PATH is not searched, so a flac installed elsewhere
  // counts as absent.
  for (const char* path : {"/usr/bin/flac", "/usr/local/bin/flac"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

TEST_F(RenderTool, TheFormatComesFromTheOutputsExtensionOrFromFormat) {
  struct FormatCase {
    std::vector<std::string> option;
    const char* name;
    // Null marks a third outcome, a format this build must refuse.
    const char* magic;  // the file's first bytes; "" for raw frames
  };
  const bool flac = render_writes_flac();
  // The extension is matched without regard to case, and an explicit format wins over it: --format
  // raw and --raw both write bare frames into a name that ends in .wav. An extension that names no
  // format, as in out.data, is fine once the option has settled the format.
  const FormatCase cases[] = {
      {{}, "out.wav", "RIFF"},
      {{}, "out.WAV", "RIFF"},
      {{}, "out.raw", ""},
      {{}, "out.flac", flac ? "fLaC" : nullptr},
      {{"--format", "raw"}, "out.wav", ""},
      {{"--raw"}, "named.wav", ""},
      {{"--format=wav"}, "out.data", "RIFF"},
      {{"--format", "flac"}, "out.sound", flac ? "fLaC" : nullptr},
  };
  const std::string raw_path = dir_.file("reference.raw");
  ASSERT_EQ(
      run_render({"--rules", "compact", "--raw", "--blocks", "4", module_, raw_path}).exit_code, 0);
  const std::vector<uint8_t> raw = test_read_file(raw_path);
  for (const FormatCase& c : cases) {
    std::vector<std::string> args = {"--rules", "compact", "--blocks", "4"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const std::string out = dir_.file(c.name);
    args.push_back(module_);
    args.push_back(out);
    const ProcessResult result = run_render(args);
    if (c.magic == nullptr) {  // a build without libFLAC: one line, nothing written
      // The status depends on where FLAC was asked for: 2, a bad command line, when the option
      // named it, and 1 when only the output's extension did.
      EXPECT_EQ(result.exit_code, c.option.empty() ? 1 : 2) << c.name;
      EXPECT_NE(result.stderr_text.find("this build writes no FLAC"), std::string::npos);
      EXPECT_EQ(std::count(result.stderr_text.begin(), result.stderr_text.end(), '\n'), 1);
      // Neither name a refusal can use, out.flac and out.sound, is written by another case, so a
      // file found here could only come from the refused run.
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_EQ(result.exit_code, 0) << c.name << ": " << result.stderr_text;
    const std::vector<uint8_t> bytes = test_read_file(out);
    // Raw frames have no opening mark to recognise, so the whole file is compared with the
    // reference render.
    if (*c.magic == '\0') {
      EXPECT_EQ(bytes, raw) << c.name;
    } else {
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.magic) << c.name;
    }
  }
}

TEST_F(RenderTool, FlacDecodedByTheFlacProgramHoldsTheWavsSamples) {
  if (!render_writes_flac()) GTEST_SKIP() << "this build has no libFLAC";
  const std::string flac = flac_program();
  if (flac.empty()) GTEST_SKIP() << "the flac program is not installed (Debian's flac)";
  // The whole song to its stop, written to a file (the encoder completes its stream
  // information) and to a pipe (left open-ended); both decode to the WAV's samples.
  const std::string wav = dir_.file("song.wav");
  ASSERT_EQ(run_render({"--rules", "compact", module_, wav}).exit_code, 0);
  const std::vector<uint8_t> wav_bytes = test_read_file(wav);
  ASSERT_GT(wav_bytes.size(), wav_header);
  const std::vector<uint8_t> samples(wav_bytes.begin() + wav_header, wav_bytes.end());
  ASSERT_EQ(run_render({"--rules", "compact", module_, dir_.file("song.flac")}).exit_code, 0);
  ProcessOptions piped;
  piped.argv = {test_paths::bin_dir() + "/sonovar-render",
                "--rules",
                "compact",
                "--format",
                "flac",
                module_,
                "-"};
  // The tail must keep the whole stream: a FLAC stream opens with its marker and stream
  // information, and with the front cut off the decoder could not read it.
  piped.tail_bytes = size_t{64} << 20;
  const ProcessResult streamed = test_run_process(piped);
  ASSERT_EQ(streamed.exit_code, 0) << streamed.stderr_text;
  // The piped stream is saved under a name like that of the file render, so one loop decodes both.
  ASSERT_TRUE(test_write_file(
      dir_.file("piped.flac"),
      std::vector<uint8_t>(streamed.stdout_tail.begin(), streamed.stdout_tail.end())));
  for (const char* name : {"song", "piped"}) {
    SCOPED_TRACE(name);
    const std::string decoded = dir_.file(std::string(name) + ".decoded.raw");
    ProcessOptions decode;
    // The flags ask for bare signed little-endian samples, the layout of the WAV's data chunk, so
    // the decoded file can be compared with `samples` directly.
    decode.argv = {flac,
                   "-d",
                   "-s",
                   "--force-raw-format",
                   "--endian=little",
                   "--sign=signed",
                   "-o",
                   decoded,
                   dir_.file(std::string(name) + ".flac")};
    const ProcessResult result = test_run_process(decode);
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_TRUE(test_read_file(decoded) == samples);
  }
  // At another rate the stream information carries it: flac -d writes the WAV we write, its
  // header's rate among it.  96001 Hz is a rate FLAC's frame headers cannot carry (outside
  // its streamable subset), which the encoder otherwise refuses to start.
  for (const char* rate : {"48000", "96001"}) {
    SCOPED_TRACE(rate);
    const std::string at_wav = dir_.file("rate.wav");
    const std::string at_flac = dir_.file("rate.flac");
    ASSERT_EQ(run_render({"--rules", "compact", "--rate", rate, module_, at_wav}).exit_code, 0);
    const ProcessResult encoded =
        run_render({"--rules", "compact", "--rate", rate, module_, at_flac});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.stderr_text;
    const std::string decoded = dir_.file("rate.decoded.wav");
    ProcessOptions decode;
    // Without the raw flags flac writes a WAV, so the whole file, header and all, is compared with
    // ours. The -f is needed because the second rate decodes onto the name the first one left
    // behind.
    decode.argv = {flac, "-d", "-s", "-f", "-o", decoded, at_flac};
    const ProcessResult result = test_run_process(decode);
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_TRUE(test_read_file(decoded) == test_read_file(at_wav));
  }
}

// Three songs that differ (their walks), a module the loader refuses, and one whose name
// another folder's module takes already.
TEST_F(RenderTool, OutputDirRendersEachModuleOfAFolderAsItsSingleRender) {
  const std::string in = dir_.file("in");
  const std::string other = dir_.file("other");
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  FixtureWalk one;
  // One pattern of four rows, against two patterns of two and six rows at another tempo in the
  // second walk: if the batch mixed up its modules, the comparison with the single renders would
  // show it.
  one.pattern_rows = {4};
  FixtureWalk two;
  two.pattern_rows = {2, 6};
  two.orders = {0, 1};
  two.bpm = 140;
  ASSERT_TRUE(test_write_file(in + "/a.xm", fixture_module(one)));
  // Two dots in the name: just the last extension is replaced, so the output is b.song.wav and not
  // b.wav. The module named c has no extension and gains one.
  ASSERT_TRUE(test_write_file(in + "/b.song.xm", fixture_module(two)));
  ASSERT_TRUE(test_write_file(in + "/c", fixture_reaches_order_24()));
  ASSERT_TRUE(test_write_file(in + "/damaged.xm", std::vector<uint8_t>(600, 0xFF)));
  // Its output would be a.wav or a.raw, the file a.xm already has. The module given first keeps
  // the name and this one is refused.
  ASSERT_TRUE(test_write_file(other + "/a.mod", fixture_module(two)));
  std::vector<std::string> modules;
  for (const auto& entry : std::filesystem::directory_iterator(in)) modules.push_back(entry.path());
  // A directory is listed in no particular order, while the expected lines number the modules by
  // position. Sorting gives a.xm, b.song.xm, c, damaged.xm; the colliding module is added
  // afterwards so that it comes last.
  std::sort(modules.begin(), modules.end());
  modules.push_back(other + "/a.mod");
  const std::string out = dir_.file("out");  // made by the renderer
  for (const char* format : {"wav", "raw"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"--format", format, "--output-dir", out};
    args.insert(args.end(), modules.begin(), modules.end());
    const ProcessResult batch = run_render(args);
    EXPECT_EQ(batch.exit_code, 1);  // two of the five are not rendered
    // Each entry is the beginning of a line, not all of it: the one for the damaged module stops
    // before the loader's reason. The two modules that are not rendered get an error line in place
    // of their numbered one, in the order given.
    const std::vector<std::string> expected_lines = {
        "[1/5] " + in + "/a.xm -> " + out + "/a." + format,
        "[2/5] " + in + "/b.song.xm -> " + out + "/b.song." + format,
        "[3/5] " + in + "/c -> " + out + "/c." + format,
        "sonovar-render: " + in + "/damaged.xm: ",
        "sonovar-render: " + other + "/a.mod: would write " + out + "/a." + format +
            ", the file of " + in + "/a.xm already",
        "sonovar-render: 3 of 5 modules rendered into " + out,
    };
    std::vector<std::string> lines;
    // Splits at the newlines. A final newline adds no empty line, since `at` then equals the size
    // and the loop ends; a last line without one is taken up to the end of the text.
    for (size_t at = 0; at < batch.stderr_text.size();) {
      const size_t end = batch.stderr_text.find('\n', at);
      lines.push_back(batch.stderr_text.substr(at, end - at));
      at = end == std::string::npos ? batch.stderr_text.size() : end + 1;
    }
    // Fatal on purpose, as the loop below uses one index for both vectors.
    ASSERT_EQ(lines.size(), expected_lines.size()) << batch.stderr_text;
    for (size_t i = 0; i < lines.size(); ++i) {
      // rfind with a start of 0 can match just at the front, so a result of 0 means the line
      // begins with the expected text.
      EXPECT_EQ(lines[i].rfind(expected_lines[i], 0), 0u) << lines[i];
    }
    for (const char* name : {"a", "b.song", "c"}) {
      const std::string module =
          in + "/" + (std::string(name) == "c" ? "c" : std::string(name) + ".xm");
      const std::string single = dir_.file(std::string("single.") + format);
      // Neither this run nor the batch names any rules, so each module is rendered by its own
      // default in both.
      ASSERT_EQ(run_render({module, single}).exit_code, 0);
      const std::vector<uint8_t> batched = test_read_file(out + "/" + name + "." + format);
      EXPECT_FALSE(batched.empty()) << name;
      EXPECT_TRUE(batched == test_read_file(single)) << name;
    }
    // Exactly the three outputs: the refused modules leave no empty or partial file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                            std::filesystem::directory_iterator()),
              3);
    // The next format must again find no output directory, so that the renderer has to make it and
    // the count of three starts from nothing.
    std::filesystem::remove_all(out);
  }
}

TEST_F(RenderTool, InfoTellsWhatTheModuleIsAndHolds) {
  XmModule module;
  module.name = "Info\ttest";  // a control character, shown escaped
  module.tracker = "FastTracker v2.00";
  module.text = XmTextLayout::ft2;  // as FastTracker 2 saves it
  module.channels = 3;
  module.orders = {0, 1, 0};
  // The song is left looping between orders 1 and 2, so its end is the return to order 1 and not
  // to order 0.
  module.restart = 1;
  module.patterns = {xm_pattern_make(8, 3), xm_pattern_make(4, 3)};
  xm_cell(&module.patterns[0], 0, 0) = NoteCell{49, 1, 0, 0, 0};
  XmInstrument lead;
  lead.name = "lead";
  XmSample first;
  first.name = "saw";
  first.values = std::vector<int16_t>(100, 50);
  XmSample second;
  second.name = "square";
  second.values = std::vector<int16_t>(64, -50);
  lead.samples = {first, second};
  // An instrument without samples or a name is still counted and listed, with empty quotes and 0
  // samples.
  XmInstrument empty;
  module.instruments = {lead, empty};
  const std::string path = dir_.file("info.xm");
  ASSERT_TRUE(test_write_file(path, xm_write(&module)));
  const char* complete = replay_rules_named("ft2") != nullptr ? "ft2" : "compact";
  // The length at the rate asked for: (8 + 4 + 8) rows at speed 6 and 125 BPM, a tick being
  // rate / 50 frames (882 at 44100 Hz, 160 at 8000); its end at the return to order 1, in
  // the block holding that frame.
  for (const int32_t rate : {44100, 8000}) {
    SCOPED_TRACE(rate);
    ProcessOptions options;
    options.argv = {test_paths::bin_dir() + "/sonovar-render", "--info", path};
    // At 44100 the option is left out, so that pass also checks the rate used by default.
    if (rate != 44100) {
      options.argv.push_back("--rate");
      options.argv.push_back(std::to_string(rate));
    }
    options.tail_bytes = 1 << 16;
    const ProcessResult result = test_run_process(options);
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    // Twenty rows of six ticks: 120 * 882 = 105840 frames at 44100 Hz, and 120 * 160 = 19200 at
    // 8000 Hz.
    const int64_t end_frame = 20 * 6 * (rate / 50);
    // Rounds to the end of the block that holds the end frame; adding 1 after the division also
    // moves an end that falls exactly on a block's edge into the following block. 105840 / 2048 is
    // 51, so 52 blocks or 106496 frames, shown as 0:02.4. At 8000 Hz it is 10 blocks, 20480
    // frames, 0:02.6.
    const int64_t frames = (end_frame / 2048 + 1) * 2048;
    char length[32];
    std::snprintf(length, sizeof length, "0:%04.1f", static_cast<double>(frames) / rate);
    const std::string expected = path +
                                 "\n"
                                 "  format:      FastTracker 2 extended module (XM), version 1.04\n"
                                 "  tracker:     FastTracker v2.00\n"
                                 "  written by:  FastTracker 2 (the tracker field is FastTracker "
                                 "2's and nothing in the file says otherwise)\n"
                                 "  rules:       " +
                                 complete +
                                 " (the module's default)\n"
                                 "  title:       Info\\ttest\n"
                                 "  channels:    3\n"
                                 "  orders:      3 (restart at order 1)\n"
                                 "  patterns:    2\n"
                                 "  instruments: 2\n"
                                 "  instrument 1: \"lead\", 2 samples\n"
                                 "    sample 1: \"saw\", 100 frames\n"
                                 "    sample 2: \"square\", 64 frames\n"
                                 "  instrument 2: \"\", 0 samples\n"
                                 "  length:      " +
                                 length + " to its end by the " + complete + " rules at " +
                                 std::to_string(rate) +
                                 " Hz\n"
                                 "  subsongs:    1\n";
    // The complete text is compared, so any change to a label, its spacing or the order of the
    // lines has to be made here as well.
    EXPECT_EQ(result.stdout_tail, expected);
    EXPECT_EQ(result.stderr_text, "");
  }
}

// An IT module names its own format and the version it asks to be read as, and the it rules.
TEST_F(RenderTool, InfoNamesAnItModulesFormatAndRules) {
  ItModule module;
  module.name = "It info";
  // The version is read by its hexadecimal digits: 0x0214 is shown as 2.14.
  module.compatible = 0x0214;
  module.orders = {0};
  module.patterns = {it_pattern_make(4)};
  ItSampleText sample;
  sample.values = {0, 40, 80, 40};
  module.samples = {sample};
  const std::string path = dir_.file("info.it");
  ASSERT_TRUE(test_write_file(path, it_write(&module)));
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-render", "--info", path};
  options.tail_bytes = 1 << 16;
  const ProcessResult result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  // The newlines in the searched text pin a whole line, so extra words at its end would fail. Only
  // three lines are checked here; the full layout is compared in the XM and MOD tests.
  EXPECT_NE(result.stdout_tail.find(
                "\n  format:      Impulse Tracker module (IT), compatible with version 2.14\n"),
            std::string::npos)
      << result.stdout_tail;
  EXPECT_NE(result.stdout_tail.find("\n  rules:       it (the module's default)\n"),
            std::string::npos)
      << result.stdout_tail;
  EXPECT_NE(result.stdout_tail.find("\n  title:       It info\n"), std::string::npos);
}

// --info on a MOD: its tag and samples, the protracker rules by default; --rules compact
// refuses it in one line, naming the formats the compact rules play.
TEST_F(RenderTool, InfoOnAModAndTheCompactRulesRefusal) {
  ModModule module;
  module.title = "Info mod";
  module.orders = {0, 0};
  module.patterns = {mod_pattern_make(4)};
  mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 2, 0, 0};
  ModSample sample;
  sample.name = "bass";
  sample.values.assign(100, 30);
  // The first sample has a name and no data. It is still listed, with 0 frames, since such names
  // often carry a song's text.
  module.samples = {ModSample{}, sample};
  module.samples[0].name = "just a name";
  const std::string path = dir_.file("info.mod");
  ASSERT_TRUE(test_write_file(path, mod_write(&module)));
  ProcessOptions options;
  options.argv = {test_paths::bin_dir() + "/sonovar-render", "--info", path};
  options.tail_bytes = 1 << 16;
  const ProcessResult result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  // Two orders of 64 rows, 5292 frames each; the end at the return to order 0, in its block.
  const int64_t frames = (128 * 5292 / 2048 + 1) * 2048;
  char length[32];
  std::snprintf(length, sizeof length, "0:%04.1f", static_cast<double>(frames) / 44100.0);
  const std::string expected = path +
                               "\n"
                               "  format:      MOD, tag \"M.K.\", 31 samples\n"
                               "  tracker:     ProTracker\n"
                               "  rules:       protracker (the module's default)\n"
                               "  title:       Info mod\n"
                               "  channels:    4\n"
                               "  orders:      2 (restart at order 0)\n"
                               "  patterns:    1\n"
                               "  sample 1: \"just a name\", 0 frames\n"
                               "  sample 2: \"bass\", 100 frames\n"
                               "  length:      " +
                               std::string(length) +
                               " to its end by the protracker rules at 44100 Hz\n"
                               "  subsongs:    1\n";
  EXPECT_EQ(result.stdout_tail, expected);
  ProcessOptions compact;
  compact.argv = {test_paths::bin_dir() + "/sonovar-render", "--rules", "compact", path,
                  dir_.file("never.wav")};
  const ProcessResult refused = test_run_process(compact);
  // Status 1 and not 2: the command line is well formed, it is the module that these rules cannot
  // play.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find("the compact rules play XM modules, not MOD ones"),
            std::string::npos)
      << refused.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("never.wav")));
}

// The length the library reports, and where sv_ended says a render stops, are where
// sonovar-render stops: one definition of the song's end, the compact rules' order 24
// among it.
TEST_F(RenderTool, TheLibrarysLengthAndEndAreTheRenderersOwn) {
  struct EndCase {
    const char* name;
    std::vector<uint8_t> image;
  };
  // Two rows, then three rows twice, with the restart at order 1. An end looked for at order 0
  // would never come, as the song does not return there.
  FixtureWalk restart_walk;
  restart_walk.pattern_rows = {2, 3};
  restart_walk.orders = {0, 1, 1};
  restart_walk.restart = 1;
  const EndCase cases[] = {
      {"order 24 reached", fixture_reaches_order_24()},
      {"a restart position past order 0", fixture_module(restart_walk)},
      {"an enveloped note", enveloped_note("FastTracker v2.00")},
  };
  for (const EndCase& c : cases) {
    for (const char* rules : {"compact", "ft2"}) {
      if (!sv_rules_available(rules)) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + rules);
      const std::string module = dir_.file("end.xm");
      ASSERT_TRUE(test_write_file(module, c.image));
      const std::string out = dir_.file("end.raw");
      ASSERT_EQ(run_render({"--rules", rules, "--raw", module, out}).exit_code, 0);
      // Four bytes to a 16-bit stereo frame; both library calls below count in frames.
      const int64_t rendered = static_cast<int64_t>(test_read_file(out).size() / 4);
      sv_status status;
      sv_module* loaded = sv_load_memory(c.image.data(), c.image.size(), &status);
      ASSERT_NE(loaded, nullptr) << status.reason;
      ASSERT_EQ(sv_start(loaded, rules, &status), 1) << status.reason;
      // Asked before anything is rendered, so the length must be found without playing the song
      // first.
      EXPECT_EQ(sv_length(loaded), rendered);
      std::vector<int16_t> block(2 * SV_BLOCK_FRAMES);
      int64_t frames = 0;
      // The limit of twice the rendered length stops the loop if sv_ended never says yes; the
      // comparison after it then fails instead of the test hanging.
      while (frames < 2 * rendered && !sv_ended(loaded, 0)) {
        frames += static_cast<int64_t>(sv_render(loaded, block.data(), SV_BLOCK_FRAMES));
      }
      EXPECT_EQ(frames, rendered);
      sv_free(loaded);
    }
  }
}

// A module cut off by the end of its file renders by the ft2 rules, the damage one line on
// standard error; the compact rules refuse it, as the player does.
TEST_F(RenderTool, ADamagedModuleIsReportedInOneLineAndOnlyTheFt2RulesPlayIt) {
  std::vector<uint8_t> image = fixture_reaches_order_24();
  // Only the last 50 bytes go, so the headers at the front stay whole and what is missing is data
  // at the end.
  image.resize(image.size() - 50);
  const std::string damaged = dir_.file("damaged.xm");
  ASSERT_TRUE(test_write_file(damaged, image));
  const std::string out = dir_.file("damaged.raw");
  const ProcessResult played =
      run_render({"--rules", "ft2", "--raw", "--blocks", "4", damaged, out});
  EXPECT_EQ(played.exit_code, 0) << played.stderr_text;
  EXPECT_EQ(played.stderr_text.rfind("sonovar-render: " + damaged + ": damaged: ", 0), 0u)
      << played.stderr_text;
  EXPECT_EQ(std::count(played.stderr_text.begin(), played.stderr_text.end(), '\n'), 1)
      << played.stderr_text;
  // The damage does not shorten the render: all four blocks asked for are written.
  EXPECT_EQ(test_read_file(out).size(), 4 * block_bytes);
  const ProcessResult refused = run_render({"--rules", "compact", "--raw", damaged, out});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find("the compact rules refuse this module"), std::string::npos)
      << refused.stderr_text;
}

// The sound options: each render is the engine's blocks with that sound, 16-bit or float
// (raw, and WAV format 3 with its fmt extension and fact chunk around the same floats).
TEST_F(RenderTool, SoundOptionsRenderTheEnginesBlocksWithThatSound) {
  const struct {
    std::vector<std::string> args;
    EngineSound sound;
  } cases[] = {
      {{"--interpolation", "sinc"}, {MixInterpolation::sinc, 100, 0.0, EngineFormat::s16}},
      {{"--interpolation", "nearest", "--stereo-separation", "0", "--gain", "+4.5"},
       {MixInterpolation::nearest, 0, 4.5, EngineFormat::s16}},
      {{"--float", "--interpolation", "cubic", "--stereo-separation=170", "--gain=-6"},
       {MixInterpolation::cubic, 170, -6.0, EngineFormat::f32}},
      {{"--float"}, {MixInterpolation::linear, 100, 0.0, EngineFormat::f32}},
  };
  constexpr int blocks = 40;
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    // The engine's blocks.
    std::vector<uint8_t> want;
    {
      // The fixture is built twice, once for its data and once for its size, so it must give the
      // same bytes each time. Both temporary vectors live until the end of the statement, which
      // covers the call.
      Song* song = song_load(fixture_reaches_order_24().data(), fixture_reaches_order_24().size());
      ASSERT_NE(song, nullptr);
      const EngineHandle engine = test_engine_make(44100);
      // Set before the song starts, so the first block already has the sound.
      engine_set_sound(engine.get(), c.sound);
      ASSERT_EQ(song_start_rules(engine.get(), song, &replay_rules_compact), 1);
      const bool floats = c.sound.format == EngineFormat::f32;
      for (int b = 0; b < blocks; ++b) {
        render_block(engine.get());
        const auto* at = floats ? reinterpret_cast<const uint8_t*>(engine->output_float)
                                : reinterpret_cast<const uint8_t*>(engine->output_buffer);
        // A float block is 2048 * 2 * 4 = 16384 bytes, twice the 16-bit one, and comes from the
        // engine's other buffer.
        want.insert(want.end(), at, at + (floats ? 2 : 1) * block_bytes);
      }
      song_free(song);
    }
    std::vector<std::string> args = {"--rules", "compact", "--blocks", std::to_string(blocks)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string raw = dir_.file("sound.raw");
    std::vector<std::string> raw_args = args;
    raw_args.insert(raw_args.end(), {"--raw", module_, raw});
    const ProcessResult raw_run = run_render(raw_args);
    ASSERT_EQ(raw_run.exit_code, 0) << shown << raw_run.stderr_text;
    EXPECT_TRUE(test_read_file(raw) == want) << shown;
    // The rest concerns the float header; 16-bit WAV output has its own test.
    if (c.sound.format != EngineFormat::f32) continue;
    const std::string wav = dir_.file("sound.wav");
    std::vector<std::string> wav_args = args;
    wav_args.insert(wav_args.end(), {module_, wav});
    ASSERT_EQ(run_render(wav_args).exit_code, 0) << shown;
    const std::vector<uint8_t> bytes = test_read_file(wav);
    // 12 bytes of RIFF and WAVE, 8 + 18 of fmt, 8 + 4 of fact and 8 that open the data chunk make
    // 58.
    constexpr size_t float_header = 58;
    ASSERT_EQ(bytes.size(), float_header + want.size()) << shown;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 16), 18u);      // the fmt chunk with its extension size
    EXPECT_EQ(u16_at(bytes, 20), 3);        // IEEE float
    EXPECT_EQ(u16_at(bytes, 22), 2);        // channels
    EXPECT_EQ(u32_at(bytes, 24), 44100u);   // rate
    EXPECT_EQ(u32_at(bytes, 28), 352800u);  // bytes per second
    EXPECT_EQ(u16_at(bytes, 32), 8);        // bytes per frame
    EXPECT_EQ(u16_at(bytes, 34), 32);       // bits per sample
    EXPECT_EQ(u16_at(bytes, 36), 0);        // no extension
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "fact");
    // The fact chunk counts frames of eight bytes, not bytes or single samples: 40 blocks of 16384
    // bytes are 81920 frames.
    EXPECT_EQ(u32_at(bytes, 46), static_cast<uint32_t>(want.size() / 8));  // frames
    EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");
    EXPECT_EQ(u32_at(bytes, 54), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + float_header)) << shown;
  }
  // A float WAV whose length is found at its end: its sizes written then, over the same
  // 58-byte header.
  const std::string wav = dir_.file("found.wav");
  // No --blocks here, so the renderer cannot know the sizes when it begins the file.
  ASSERT_EQ(run_render({"--rules", "compact", "--float", module_, wav}).exit_code, 0);
  const std::vector<uint8_t> bytes = test_read_file(wav);
  ASSERT_GT(bytes.size(), 58u);
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32_at(bytes, 46), (bytes.size() - 58) / 8);
  EXPECT_EQ(u32_at(bytes, 54), bytes.size() - 58);
  EXPECT_EQ((bytes.size() - 58) % (2 * block_bytes), 0u);
}

// --start: the render from the start from that frame on; --mute and --solo, and the
// factors, by the channels counted from 1.
TEST_F(RenderTool, StartMuteSoloAndFactorsAreTheEnginesOwn) {
  const std::vector<uint8_t> image = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  const std::string song = dir_.file("velmarch.xm");
  ASSERT_TRUE(test_write_file(song, image));
  // The result is read before the next call writes out.raw again. The check inside is an EXPECT
  // because GoogleTest's fatal ASSERT can be used only in functions that return void.
  const auto render = [&](std::vector<std::string> args) {
    const std::string out = dir_.file("out.raw");
    args.insert(args.end(), {"--raw", song, out});
    const ProcessResult result = run_render(args);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    return test_read_file(out);
  };
  // Long enough for the pieces compared with it: the started render reaches frame 551250 + 442368
  // = 993618, and 30 seconds are 646 blocks, 1323008 frames.
  const std::vector<uint8_t> full = render({"--seconds", "30"});
  // 12.5 s is frame 551250, inside a block.
  const std::vector<uint8_t> started = render({"--seconds", "10", "--start", "12.5"});
  ASSERT_EQ(started.size(), 216 * block_bytes);  // 10 s rounded up to blocks of frames
  // Four bytes to a frame turn the start frame into an offset. Since 551250 / 2048 is 269.2, the
  // render has to begin inside a block and not at the nearest edge.
  EXPECT_TRUE(std::equal(started.begin(), started.end(), full.begin() + 551250 * 4));
  // At 48000 Hz, 12.5 s is frame 600000 of the render at that rate.
  const std::vector<uint8_t> full48 = render({"--rate", "48000", "--seconds", "30"});
  const std::vector<uint8_t> started48 =
      render({"--rate", "48000", "--seconds", "10", "--start", "12.5"});
  ASSERT_EQ(started48.size(), 235 * block_bytes);  // 480000 frames rounded up to blocks
  EXPECT_TRUE(std::equal(started48.begin(), started48.end(), full48.begin() + 600000 * 4));
  // Channel 2 muted is the solo of the other nine; muting every channel is silence.
  const std::vector<uint8_t> muted = render({"--seconds", "5", "--mute", "2"});
  EXPECT_EQ(muted, render({"--seconds", "5", "--solo", "1,3,4,5,6,7,8,9,10"}));
  // Shows that channel 2 is heard in these five seconds. Otherwise the equality above could hold
  // with --mute and --solo both doing nothing.
  EXPECT_NE(muted, std::vector<uint8_t>(full.begin(), full.begin() + muted.size()));
  const std::vector<uint8_t> none = render({"--seconds", "5", "--mute", "1,2,3,4,5,6,7,8,9,10"});
  EXPECT_EQ(none, std::vector<uint8_t>(none.size(), 0));
  // A tempo factor of 2 reaches order 24, where the render stops, in half the time (to the
  // block); a pitch factor leaves the length alone.
  const std::vector<uint8_t> whole = render({});
  const std::vector<uint8_t> fast = render({"--tempo-factor", "2"});
  // Both lengths are rounded up to whole blocks, so half of one and the other can differ slightly;
  // two blocks are allowed.
  EXPECT_NEAR(static_cast<double>(fast.size()), whole.size() / 2.0, 2.0 * block_bytes);
  EXPECT_EQ(render({"--pitch-factor", "1.5"}).size(), whole.size());
}

TEST_F(RenderTool, BadCommandLinesAndBadModulesFailWithOneLineNamingTheLimit) {
  struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::string message;  // standard error, whole, after "sonovar-render: "
  };
  const std::string out = dir_.file("never.raw");
  const std::string garbage = dir_.file("garbage.xm");
  // 600 bytes of 0xFF carry none of the marks by which a module is recognised.
  ASSERT_TRUE(test_write_file(garbage, std::vector<uint8_t>(600, 0xFF)));
  const std::string wide = dir_.file("wide.xm");
  FixtureWalk wide_walk;
  // Above the 32 channels that the compact and ft2 rules play, so each refuses the module with its
  // own name in the message.
  wide_walk.channels = 40;
  ASSERT_TRUE(test_write_file(wide, fixture_module(wide_walk)));
  // Status 2 is a command line that cannot be obeyed, and its message ends by pointing to --help.
  // Status 1 is a module, an output file or a subsong that fails after the options were accepted.
  // Many rows take the value just past a limit, such as 7999, 201 or 4.01, so a changed limit
  // needs its row and its message changed too.
  const ErrorCase cases[] = {
      {{}, 2, "give a MODULE and an OUTPUT (or --output-dir DIR and modules) (see --help)"},
      {{module_}, 2, "give a MODULE and an OUTPUT (or --output-dir DIR and modules) (see --help)"},
      {{"--blocks", "0", module_, out},
       2,
       "--blocks takes a whole number from 1 to 4294967296, not '0' (see --help)"},
      {{"--blocks=x", module_, out},
       2,
       "--blocks takes a whole number from 1 to 4294967296, not 'x' (see --help)"},
      {{"--seconds", "-1", module_, out},
       2,
       "--seconds takes a number of seconds above 0 and up to 1000000, not '-1' (see --help)"},
      {{"--seconds", "1e9", module_, out},
       2,
       "--seconds takes a number of seconds above 0 and up to 1000000, not '1e9' (see --help)"},
      {{"--seconds", "inf", module_, out},
       2,
       "--seconds takes a number of seconds above 0 and up to 1000000, not 'inf' (see --help)"},
      {{"--order", "256", module_, out},
       2,
       "--order takes a whole number from 0 to 255, not '256' (see --help)"},
      {{"--loop", "x", module_, out},
       2,
       "--loop takes a whole number from -1 to 1000000, not 'x' (see --help)"},
      {{"--loop", "1000001", module_, out},
       2,
       "--loop takes a whole number from -1 to 1000000, not '1000001' (see --help)"},
      {{"--rate", "7999", module_, out},
       2,
       "--rate takes a whole number from 8000 to 192000, not '7999' (see --help)"},
      {{"--rate", "200000", module_, out},
       2,
       "--rate takes a whole number from 8000 to 192000, not '200000' (see --help)"},
      {{"--order", "3", "--blocks", "2", module_, out},
       2,
       "give only one of --order, --blocks, --seconds (see --help)"},
      {{"--blocks"}, 2, "--blocks needs a value (see --help)"},
      {{"--rules"}, 2, "--rules needs a value (see --help)"},
      {{"--rules=amiga", module_, out},
       2,
       "this build has no replay rules named 'amiga' (--rules takes compact, ft2, ft2-wide, milkytracker, generic, modplug, openmpt, protracker, st3 or it) (see --help)"},
      {{"--format", "mp3", module_, out},
       2,
       "--format takes wav, flac or raw, not 'mp3' (see --help)"},
      {{"--loud", module_, out}, 2, "unknown option --loud (see --help)"},
      {{"--interpolation", "spline", module_, out},
       2,
       "--interpolation takes nearest, linear, cubic or sinc, not 'spline' (see --help)"},
      {{"--stereo-separation", "201", module_, out},
       2,
       "--stereo-separation takes a whole number from 0 to 200, not '201' (see --help)"},
      {{"--stereo-separation", "-5", module_, out},
       2,
       "--stereo-separation takes a whole number from 0 to 200, not '-5' (see --help)"},
      {{"--gain", "24.5", module_, out},
       2,
       "--gain takes a number of dB from -96 to 24, not '24.5' (see --help)"},
      {{"--gain", "-inf", module_, out},
       2,
       "--gain takes a number of dB from -96 to 24, not '-inf' (see --help)"},
      {{"--gain=3dB", module_, out},
       2,
       "--gain takes a number of dB from -96 to 24, not '3dB' (see --help)"},
      {{"--float", module_, dir_.file("song.flac")},
       2,
       "--float: FLAC holds integer samples only (name a .wav or .raw output) (see --help)"},
      {{"--start", "-1", module_, out},
       2,
       "--start takes a number of seconds from 0 to 86400, not '-1' (see --help)"},
      {{"--subsong", "256", module_, out},
       2,
       "--subsong takes a whole number from 0 to 255, not '256' (see --help)"},
      {{"--mute", "0", module_, out},
       2,
       "--mute takes channels from 1 to 64 separated by commas, not '0' (see --help)"},
      {{"--solo", "1,,2", module_, out},
       2,
       "--solo takes channels from 1 to 64 separated by commas, not '1,,2' (see --help)"},
      {{"--tempo-factor", "4.01", module_, out},
       2,
       "--tempo-factor takes a number from 0.25 to 4, not '4.01' (see --help)"},
      {{"--pitch-factor", "nan", module_, out},
       2,
       "--pitch-factor takes a number from 0.25 to 4, not 'nan' (see --help)"},
      {{"--subsong", "1", "--rules", "compact", module_, out},
       1,
       module_ + ": no subsong 1 by the compact rules"},
      {{"--quiet=yes", module_, out}, 2, "--quiet takes no value (see --help)"},
      {{"--seconds", "1\n2", module_, out},
       2,
       "--seconds takes a number of seconds above 0 and up to 1000000, not '1\\n2' (see --help)"},
      {{module_, dir_.file("song.mp3")},
       2,
       dir_.file("song.mp3") +
           ": name the format by its extension (.wav, .flac, .raw) or with --format (see --help)"},
      {{dir_.file("absent.xm"), out},
       1,
       dir_.file("absent.xm") + ": cannot open: No such file or directory"},
      {{garbage, out}, 1, garbage + ": not a module sonovar plays (XM, S3M, IT, MOD)"},
      {{"--rules", "compact", wide, out},
       1,
       wide + ": 40 channels; the compact rules play at most 32"},
      {{"--rules", "ft2", wide, out}, 1, wide + ": 40 channels; the ft2 rules play at most 32"},
      {{module_, dir_.file("no/such/dir/out.wav")},
       1,
       dir_.file("no/such/dir/out.wav") + ": cannot create: No such file or directory"},
  };
  for (const ErrorCase& c : cases) {
    const ProcessResult result = run_render(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(result.exit_code, c.status) << shown;
    // The whole of standard error is compared, so a second line fails as well. That is why the
    // value with a newline in it must be shown as \n: printed as it is, it would split the
    // message.
    EXPECT_EQ(result.stderr_text, std::string("sonovar-render: ") + c.message + "\n") << shown;
  }
  // Most cases name this one output, and none of them may have left frames in it.
  EXPECT_TRUE(test_read_file(out).empty());
}

}  // namespace
