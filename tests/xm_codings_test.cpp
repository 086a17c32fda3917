// Samples another tracker coded its own way, value by value: ModPlug's 4-bit ADPCM and
// OpenMPT's two-channel samples decoded by the stated reading (the one the ft2 rules and
// their variants play), kept as plain one-channel deltas by the player's reading (so the
// compact rules' bytes stay), their sizes right so that what follows them is found; and
// what OpenMPT stores after the last sample, read into the song's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rules.h"
#include "music/song.h"
#include "music/xm_info.h"
#include "support/songs.h"
#include "tools/xm_writer.h"

namespace {

XmModule one_sample_module(const XmSample& sample) {
  XmModule module;
  module.channels = 2;
  module.orders = {0};
  module.patterns.push_back(xm_pattern_make(1, 2));
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return module;
}

std::vector<uint8_t> image_of(XmModule module) {
  return xm_write(&module);
}

// The stated reading of a tolerant load (null when there is none).
const Sample* stated_sample(const Song* song) {
  const Song* stated = song_reading(song, SONG_READING_STATED);
  return stated == nullptr ? nullptr : stated->instruments[0].samples[0];
}

// An ADPCM sample from its table and packed indexes, `frames` long.
XmSample adpcm_sample(std::vector<int8_t> table, std::vector<uint8_t> packed, int frames) {
  XmSample sample;
  sample.values.assign(static_cast<size_t>(frames), 0);  // sizes the header's length
  sample.adpcm = true;
  std::vector<uint8_t> data;
  table.resize(16, 0);
  for (int8_t t : table) data.push_back(static_cast<uint8_t>(t));
  data.insert(data.end(), packed.begin(), packed.end());
  sample.raw_data = data;
  return sample;
}

TEST(XmCodings, AdpcmDecodesLowNibbleFirstWrappingTheEightBitSum) {
  struct Case {
    const char* name;
    std::vector<int8_t> table;
    std::vector<uint8_t> packed;
    int frames;
    std::vector<int16_t> expected;  // as 16-bit values (the 8-bit sum the high byte)
  };
  const Case cases[] = {
      {"steps of +1 and -1", {0, 1, -1}, {0x11, 0x02}, 3, {256, 512, 256}},
      {"the sum wraps", {0, 0x7F}, {0x11}, 2, {127 * 256, -2 * 256}},
      {"the high nibble picks for odd frames", {0, 10, 20, 30}, {0x31, 0x02}, 4,
       {10 * 256, 40 * 256, 60 * 256, 60 * 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image =
        image_of(one_sample_module(adpcm_sample(c.table, c.packed, c.frames)));
    SongHandle song = test_load(image, SongLoad::tolerant);
    ASSERT_NE(song, nullptr) << test_load_reason();
    const Sample* sample = stated_sample(song.get());
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->length, static_cast<uint32_t>(c.frames));
    EXPECT_EQ(std::vector<int16_t>(sample->data, sample->data + c.frames), c.expected);
    EXPECT_EQ(sample->data_second, nullptr);
    EXPECT_EQ(song_xm_info(song.get())->adpcm_samples, 1);
    // The player's reading: the same bytes as plain deltas, the table's first values.
    const Sample* plain = song->instruments[0].samples[0];
    EXPECT_EQ(plain->data[0], static_cast<int16_t>(static_cast<uint8_t>(c.table[0]) << 8));
  }
}

TEST(XmCodings, AnAdpcmSampleTakesItsTableAndHalfABytePerFrame) {
  // An odd length: 16 + 3 bytes for 5 frames; OpenMPT's blocks right after are found.
  XmModule module = one_sample_module(adpcm_sample({0, 1}, {0x11, 0x11, 0x01}, 5));
  module.trailer = xm_openmpt_blocks({{"PMM.", xm_field_u32(4)}});
  const std::vector<uint8_t> image = image_of(module);
  SongHandle song = test_load(image, SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const XmInfo* info = song_xm_info(song.get());
  EXPECT_EQ(info->writer, XmWriter::openmpt) << info->evidence;
  EXPECT_TRUE(info->stored.present);
  EXPECT_EQ(info->stored.mix_levels, XmMixLevels::compatible);
  const Sample* sample = stated_sample(song.get());
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(std::vector<int16_t>(sample->data, sample->data + 5),
            (std::vector<int16_t>{256, 512, 768, 1024, 1280}));
}

TEST(XmCodings, TwoChannelSamplesHoldEachSideFromZeroAndHalveTheirLengths) {
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
    const int16_t unit = sixteen ? 1 : 256;  // an 8-bit value is the high byte
    XmSample sample;
    sample.sixteen_bit = sixteen;
    sample.values = {10, 20, 30, 40};
    sample.second = {-5, -15, 25, 35};
    if (sixteen) {
      for (int16_t& v : sample.values) v = static_cast<int16_t>(v * 100);
      for (int16_t& v : sample.second) v = static_cast<int16_t>(v * 100);
    }
    sample.loop_type = xm_loop_forward;
    sample.loop_start = 1;
    sample.loop_length = 3;
    const std::vector<uint8_t> image = image_of(one_sample_module(sample));
    SongHandle song = test_load(image, SongLoad::tolerant);
    ASSERT_NE(song, nullptr) << test_load_reason();
    const Sample* stated = stated_sample(song.get());
    ASSERT_NE(stated, nullptr);
    EXPECT_EQ(stated->length, 4u);
    EXPECT_EQ(stated->loop_start, 1u);
    EXPECT_EQ(stated->loop_length, 3u);
    ASSERT_NE(stated->data_second, nullptr);
    std::vector<int16_t> left(stated->data, stated->data + 4);
    std::vector<int16_t> right(stated->data_second, stated->data_second + 4);
    std::vector<int16_t> want_left;
    std::vector<int16_t> want_right;
    for (int16_t v : sample.values) want_left.push_back(static_cast<int16_t>(v * unit));
    for (int16_t v : sample.second) want_right.push_back(static_cast<int16_t>(v * unit));
    EXPECT_EQ(left, want_left);
    EXPECT_EQ(right, want_right);
    // Each plane's guard after its loop end: the loop start's value.
    EXPECT_EQ(stated->data[4], want_left[1]);
    EXPECT_EQ(stated->data_second[4], want_right[1]);
    EXPECT_EQ(song_xm_info(song.get())->stereo_samples, 1);
    // The player's reading: one channel twice as long, the second plane's deltas following
    // the first's sum as FastTracker 2 reads them.
    const Sample* plain = song->instruments[0].samples[0];
    EXPECT_EQ(plain->length, 8u);
    EXPECT_EQ(plain->data_second, nullptr);
    EXPECT_EQ(plain->data[3], want_left[3]);
    // A strict load has no stated reading: the ft2 rules refuse to play what they cannot
    // decode, the compact ones play the player's.
    SongHandle strict = test_load(image);
    ASSERT_NE(strict, nullptr);
    EXPECT_EQ(song_reading(strict.get(), SONG_READING_STATED), nullptr);
  }
}

TEST(XmCodings, OpenmptsStoredSettingsAndWhatNothingPlaysAreKept) {
  XmSample sample;
  sample.values = {1, 2, 3};
  XmModule module = one_sample_module(sample);
  module.tracker = "OpenMPT 1.31.06.00";
  module.trailer = xm_chunk("MIDI", std::vector<uint8_t>(8, 0));
  const std::vector<uint8_t> blocks = xm_openmpt_blocks({{"PMM.", xm_field_u32(2)},
                                                         {"TM..", xm_field_u32(1)},
                                                         {"DGV.", xm_field_u32(200)},
                                                         {"ZZZZ", xm_field_u32(7)}});
  module.trailer.insert(module.trailer.end(), blocks.begin(), blocks.end());
  SongHandle song = test_load(image_of(module), SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const XmInfo* info = song_xm_info(song.get());
  EXPECT_EQ(info->writer, XmWriter::openmpt);
  EXPECT_EQ(info->stored.mix_levels, XmMixLevels::v1_17_rc2);
  EXPECT_EQ(info->stored.tempo_mode, XmTempoMode::alternative);
  EXPECT_EQ(info->stored.global_volume, 200u);
  std::vector<std::string> codes;
  for (int i = 0; i < info->unfollowed_count; ++i) codes.push_back(info->unfollowed[i].code);
  EXPECT_EQ(codes, (std::vector<std::string>{"MIDI", "TM..", "ZZZZ"}));
  // A block whose field runs past the end of the file stops the reading, nothing more.
  std::vector<uint8_t> cut = image_of(module);
  cut.resize(cut.size() - 2);
  SongHandle short_song = test_load(cut, SongLoad::tolerant);
  ASSERT_NE(short_song, nullptr) << test_load_reason();
  EXPECT_EQ(short_song->warnings[0], '\0') << "nothing the song needs was cut";
}

}  // namespace
