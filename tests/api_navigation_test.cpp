// The interface's navigation and control: a seek to a frame, a time or an order and row,
// then sv_render in any request sizes, gives the bytes of the render from the start from
// there on (the position too); subsongs and lengths come without a start and equal what
// the render does; the start's subsong; live controls from the next block; the views'
// calls (format, message, patterns, rows, cells) and their refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/subsong_fixtures.h"
#include "tools/xm_writer.h"

namespace {

constexpr int values_per_frame = 2;

struct Module {
  sv_module* module = nullptr;
  explicit Module(const std::vector<uint8_t>& image) {
    sv_status status{};
    module = sv_load_memory(image.data(), image.size(), &status);
    EXPECT_NE(module, nullptr) << status.reason;
  }
  ~Module() { sv_free(module); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

std::vector<uint8_t> velmarch() {
  return test_read_file(test_paths::source_dir() + "/velmarch.xm");
}

// `frames` frames from the module's present position, in request sizes drawn from `random`.
std::vector<int16_t> render(sv_module* module, size_t frames, std::mt19937* random) {
  std::vector<int16_t> out(frames * values_per_frame);
  size_t done = 0;
  while (done < frames) {
    size_t n = 1 + (*random)() % 3000;
    if (n > frames - done) n = frames - done;
    EXPECT_EQ(sv_render(module, out.data() + done * values_per_frame, n), n);
    done += n;
  }
  return out;
}

uint32_t seed() {
  const uint32_t value = std::random_device{}();
  std::printf("seed %u\n", value);
  return value;
}

TEST(ApiSeek, ThenRenderGivesTheRenderFromTheStartFromThatFrameByBothRuleSets) {
  const Module song(velmarch());
  std::mt19937 random(seed());
  for (const char* rules : {"compact", "ft2"}) {
    for (int32_t rate : {44100, 48000}) {
      SCOPED_TRACE(std::string(rules) + " at " + std::to_string(rate));
      sv_start_options options;
      sv_start_options_default(&options);
      options.rate = rate;
      ASSERT_EQ(sv_start_with(song.module, rules, &options, nullptr), 1);
      const size_t total = static_cast<size_t>(rate) * 40;
      const std::vector<int16_t> full = render(song.module, total, &random);
      for (int trial = 0; trial < 6; ++trial) {
        const uint64_t frame = random() % (total - 50000);
        ASSERT_EQ(sv_seek_frame(song.module, frame), 1);
        sv_position at;
        ASSERT_EQ(sv_get_position(song.module, &at), 1);
        EXPECT_EQ(at.frames, frame);
        const std::vector<int16_t> after = render(song.module, 50000, &random);
        ASSERT_EQ(std::memcmp(after.data(), full.data() + frame * values_per_frame,
                              after.size() * sizeof(int16_t)),
                  0)
            << "seek to " << frame;
      }
      // A time: the nearest frame.
      ASSERT_EQ(sv_seek_seconds(song.module, 12.5), 1);
      const std::vector<int16_t> after = render(song.module, 4000, &random);
      const size_t frame = static_cast<size_t>(12.5 * rate);
      EXPECT_EQ(std::memcmp(after.data(), full.data() + frame * values_per_frame,
                            after.size() * sizeof(int16_t)),
                0);
    }
  }
}

// The seek with the start's sound: floats, each interpolation, a separation and a gain; the
// block the seek lands in goes through the same output stage as every other.
TEST(ApiSeek, InFloatsWithTheSoundOptionsGivesTheRenderFromTheStart) {
  const Module song(velmarch());
  std::mt19937 random(seed());
  const int32_t interpolations[] = {SV_INTERPOLATION_LINEAR, SV_INTERPOLATION_NEAREST,
                                    SV_INTERPOLATION_CUBIC, SV_INTERPOLATION_SINC};
  for (const char* rules : {"compact", "ft2"}) {
    for (int32_t interpolation : interpolations) {
      SCOPED_TRACE(std::string(rules) + ", interpolation " + std::to_string(interpolation));
      sv_start_options options;
      sv_start_options_default(&options);
      options.rate = 48000;
      options.format = SV_FORMAT_FLOAT;
      options.interpolation = interpolation;
      options.stereo_separation = 150;
      options.gain_db = -4.5;
      ASSERT_EQ(sv_start_with(song.module, rules, &options, nullptr), 1);
      const size_t total = size_t{48000} * 20;
      std::vector<float> full(total * values_per_frame);
      ASSERT_EQ(sv_render_float(song.module, full.data(), total), total);
      for (int trial = 0; trial < 3; ++trial) {
        const uint64_t frame = random() % (total - 9000);
        ASSERT_EQ(sv_seek_frame(song.module, frame), 1);
        std::vector<float> after(9000 * values_per_frame);
        ASSERT_EQ(sv_render_float(song.module, after.data(), 4321), 4321u);
        ASSERT_EQ(sv_render_float(song.module, after.data() + 4321 * values_per_frame, 4679),
                  4679u);
        EXPECT_EQ(std::memcmp(after.data(), full.data() + frame * values_per_frame,
                              after.size() * sizeof(float)),
                  0)
            << "seek to " << frame;
      }
    }
  }
}

TEST(ApiSeek, OrderAndRowGoesToTheRowsFirstFrame) {
  const Module song(velmarch());
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  std::mt19937 random(1);
  // The first frame at which the render shows order 5, row 0.
  const size_t total = 44100 * 30;
  std::vector<int16_t> full(total * values_per_frame);
  int64_t first = -1;
  for (size_t f = 0; f < total; ++f) {
    ASSERT_EQ(sv_render(song.module, full.data() + f * values_per_frame, 1), 1u);
    sv_position at;
    sv_get_position(song.module, &at);
    if (first < 0 && at.order == 5 && at.row == 0) first = static_cast<int64_t>(f);
  }
  ASSERT_GT(first, 0);
  ASSERT_EQ(sv_seek_order_row(song.module, 5, 0), 1);
  sv_position at;
  sv_get_position(song.module, &at);
  EXPECT_EQ(at.frames, static_cast<uint64_t>(first));
  const std::vector<int16_t> after = render(song.module, 20000, &random);
  EXPECT_EQ(std::memcmp(after.data(), full.data() + first * values_per_frame,
                        after.size() * sizeof(int16_t)),
            0);
  // A row the song never plays leaves the position as it was.
  const std::vector<int16_t> expected = render(song.module, 1000, &random);
  ASSERT_EQ(sv_seek_frame(song.module, static_cast<uint64_t>(first) + 20000), 1);
  EXPECT_EQ(sv_seek_order_row(song.module, 5, 200), 0);
  sv_get_position(song.module, &at);
  EXPECT_EQ(at.frames, static_cast<uint64_t>(first) + 20000);
  EXPECT_EQ(render(song.module, 1000, &random), expected);
  // Past a day, or before the start, a seek is refused and the position stays.
  EXPECT_EQ(sv_seek_seconds(song.module, SV_SEEK_MAX_SECONDS + 1.0), 0);
  EXPECT_EQ(sv_seek_seconds(song.module, -1.0), 0);
  EXPECT_EQ(sv_seek_frame(song.module, uint64_t{SV_SEEK_MAX_SECONDS} * 44100 + 1), 0);
  sv_get_position(song.module, &at);
  EXPECT_EQ(at.frames, static_cast<uint64_t>(first) + 21000);
}

TEST(ApiSubsongs, ListAndLengthsWithoutAStartEqualTheRenders) {
  const Module song(subsong_fixture(SubsongFixture::jump_back));
  ASSERT_EQ(sv_playing(song.module), 0);
  sv_subsong subsongs[4];
  ASSERT_EQ(sv_subsongs(song.module, "ft2", 44100, subsongs, 4), 2);
  EXPECT_EQ(subsongs[0].start_order, 0);
  EXPECT_EQ(subsongs[1].start_order, 1);
  // As sv_length counts: the whole blocks up to the one holding the end.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(sv_length_of(song.module, "ft2", k, 44100), subsongs[k].frames);
    sv_start_options options;
    sv_start_options_default(&options);
    options.subsong = k;
    ASSERT_EQ(sv_start_with(song.module, "ft2", &options, nullptr), 1);
    EXPECT_EQ(sv_length(song.module), subsongs[k].frames);
    // The render ends (sv_ended) exactly at that length.
    std::vector<int16_t> block(SV_BLOCK_FRAMES * values_per_frame);
    int64_t frames = 0;
    while (!sv_ended(song.module, 0) && frames < 44100 * 60) {
      sv_render(song.module, block.data(), SV_BLOCK_FRAMES);
      frames += SV_BLOCK_FRAMES;
    }
    EXPECT_EQ(frames, subsongs[k].frames) << "subsong " << k;
  }
  // The subsong's first order is where the start plays.
  sv_start_options options;
  sv_start_options_default(&options);
  options.subsong = 1;
  ASSERT_EQ(sv_start_with(song.module, "ft2", &options, nullptr), 1);
  int16_t frame[2];
  ASSERT_EQ(sv_render(song.module, frame, 1), 1u);
  sv_position at;
  sv_get_position(song.module, &at);
  EXPECT_EQ(at.order, 1);
  // Refusals.
  sv_status status{};
  options.subsong = 2;
  EXPECT_EQ(sv_start_with(song.module, "ft2", &options, &status), 0);
  EXPECT_EQ(status.error, SV_ERROR_ARGUMENT);
  EXPECT_STREQ(status.reason, "the module has no subsong 2 by the ft2 rules");
  EXPECT_EQ(sv_length_of(song.module, "ft2", 2, 44100), -2);
  EXPECT_EQ(sv_length_of(song.module, "none", 0, 44100), -2);
  EXPECT_EQ(sv_length_of(song.module, "ft2", 0, 100), -2);
  EXPECT_EQ(sv_subsongs(song.module, "none", 44100, nullptr, 0), 0);
  EXPECT_EQ(sv_subsongs(nullptr, "ft2", 44100, nullptr, 0), 0);
  EXPECT_EQ(sv_length_of(nullptr, "ft2", 0, 44100), -2);
  EXPECT_EQ(sv_subsongs(song.module, "ft2", 44100, nullptr, 0), 2);
}

// The measures run on the caller's thread on an engine of their own: another thread may call
// them while the module renders, and the render is the one it gives alone (ThreadSanitizer
// runs this too).
TEST(ApiSubsongs, MeasuresOnAnotherThreadLeaveTheRenderAlone) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "no threads in this build";
#else
  const Module song(velmarch());
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  std::mt19937 random(3);
  const std::vector<int16_t> alone = render(song.module, 40 * SV_BLOCK_FRAMES, &random);
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  int64_t lengths[3] = {0, 0, 0};
  int subsongs = 0;
  std::thread measurer([&] {
    lengths[0] = sv_length(song.module);
    lengths[1] = sv_length_of(song.module, "compact", 0, 44100);
    subsongs = sv_subsongs(song.module, "ft2", 48000, nullptr, 0);
    lengths[2] = sv_length_of(song.module, "ft2", 0, 48000);
  });
  const std::vector<int16_t> beside = render(song.module, 40 * SV_BLOCK_FRAMES, &random);
  measurer.join();
  EXPECT_EQ(beside, alone);
  EXPECT_EQ(lengths[0], lengths[1]);
  EXPECT_GT(lengths[0], 44100 * 90);  // 1:34.2 to order 24
  EXPECT_EQ(subsongs, 1);
  EXPECT_GT(lengths[2], 0);
#endif
}

TEST(ApiControl, ChangesAreHeardFromTheNextBlockAndAStartClearsThem) {
  const Module song(velmarch());
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  std::mt19937 random(2);
  const std::vector<int16_t> plain = render(song.module, 6 * SV_BLOCK_FRAMES, &random);
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  // 3000 frames in: the rest of the second block is rendered already, and is heard first.
  std::vector<int16_t> live = render(song.module, 3000, &random);
  ASSERT_EQ(sv_set_mute(song.module, 0, 1), 1);
  ASSERT_EQ(sv_set_tempo_factor(song.module, 1.5), 1);
  ASSERT_EQ(sv_set_pitch_factor(song.module, 0.75), 1);
  const std::vector<int16_t> rest = render(song.module, 6 * SV_BLOCK_FRAMES - 3000, &random);
  live.insert(live.end(), rest.begin(), rest.end());
  const size_t unchanged = 2 * SV_BLOCK_FRAMES * values_per_frame;
  EXPECT_EQ(std::memcmp(live.data(), plain.data(), unchanged * sizeof(int16_t)), 0);
  EXPECT_NE(std::memcmp(live.data() + unchanged, plain.data() + unchanged,
                        (live.size() - unchanged) * sizeof(int16_t)),
            0);
  // Out of range.
  EXPECT_EQ(sv_set_mute(song.module, SV_MAX_CHANNELS, 1), 0);
  EXPECT_EQ(sv_set_solo(song.module, -1, 1), 0);
  EXPECT_EQ(sv_set_channel_volume(song.module, 0, 1.5), 0);
  EXPECT_EQ(sv_set_tempo_factor(song.module, 0.2), 0);
  EXPECT_EQ(sv_set_pitch_factor(song.module, 4.5), 0);
  // A new start plays without them.
  ASSERT_EQ(sv_start(song.module, "compact", nullptr), 1);
  EXPECT_EQ(render(song.module, 6 * SV_BLOCK_FRAMES, &random), plain);
  sv_stop(song.module);
  EXPECT_EQ(sv_set_mute(song.module, 0, 1), 0);
  EXPECT_EQ(sv_seek_frame(song.module, 0), 0);
}

TEST(ApiViews, FormatPatternsRowsAndCellsAsTheFileHoldsThem) {
  XmModule module;
  module.channels = 3;
  module.orders = {1, 0};
  XmPattern first = xm_pattern_make(5, 3);
  xm_cell(&first, 4, 2) = NoteCell{97, 0, 0x10, 0x0F, 0x06};
  XmPattern second = xm_pattern_make(130, 3);
  xm_cell(&second, 129, 0) = NoteCell{49, 1, 0x40, 0x0A, 0x0F};
  module.patterns = {first, second};
  XmInstrument instrument;
  instrument.name = "a long instrument name";
  XmSample sample;
  sample.name = "sample name of 22 byte";
  sample.values = {0, 100, 0, -100};
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  const Module song(xm_write(&module));
  EXPECT_STREQ(sv_format(song.module), "XM");
  EXPECT_STREQ(sv_message(song.module), "");
  EXPECT_EQ(sv_patterns(song.module), 2);
  EXPECT_EQ(sv_pattern_rows(song.module, 0), 5);
  EXPECT_EQ(sv_pattern_rows(song.module, 1), 130);
  EXPECT_EQ(sv_pattern_rows(song.module, 2), 0);
  EXPECT_EQ(sv_pattern_rows(song.module, -1), 0);
  sv_cell cells[4];
  ASSERT_EQ(sv_pattern_row(song.module, 0, 4, cells, 4), 3);
  EXPECT_EQ(cells[2].note, 97);  // the key-off, as the file holds it
  EXPECT_EQ(cells[2].volume, 0x10);
  EXPECT_EQ(cells[2].effect, 0x0F);
  EXPECT_EQ(cells[2].param, 0x06);
  EXPECT_EQ(cells[0].note, 0);
  ASSERT_EQ(sv_pattern_row(song.module, 1, 129, cells, 1), 1);
  EXPECT_EQ(cells[0].note, 49);
  EXPECT_EQ(cells[0].instrument, 1);
  EXPECT_EQ(cells[0].effect, 0x0A);
  EXPECT_EQ(sv_pattern_row(song.module, 1, 130, cells, 4), 0);
  EXPECT_EQ(sv_pattern_row(song.module, 2, 0, cells, 4), 0);
  EXPECT_STREQ(sv_instrument_name(song.module, 0), "a long instrument name");  // 22 bytes
  EXPECT_STREQ(sv_sample_name(song.module, 0, 0), "sample name of 22 byte");
}

}  // namespace
