// The XM writer: its byte forms (shortest cells, the header, sample deltas) and a round
// trip of random descriptions through the loader.
#include "tools/xm_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "music/song.h"
#include "support/songs.h"

namespace {

// One row of the cell table: `cell` is written in `form`, and `bytes` is the exact packed data
// expected after the 9-byte pattern header. An empty `bytes` means a pattern that has a header and
// no data.
struct CellFormCase {
  const char* name;
  XmPatternForm form;
  NoteCell cell;
  std::vector<uint8_t> bytes;
};
// GoogleTest finds this by argument lookup when it prints a parameter. Without it, a failing case
// would be shown as a dump of the struct's raw bytes.
void PrintTo(const CellFormCase& c, std::ostream* os) {
  *os << c.name;
}

class WriterCells : public testing::TestWithParam<CellFormCase> {};

// The module holds one pattern of one row and one channel and no instruments, so the cell's bytes
// are the last thing in the image. That lets the size check catch stray bytes and lets the
// comparison run from the end of the pattern header to the end of the image.
TEST_P(WriterCells, WritesTheCellInTheChosenForm) {
  const CellFormCase& c = GetParam();
  XmModule module;
  module.channels = 1;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(1, 1);
  pattern.cells[0] = c.cell;
  pattern.form = c.form;
  module.patterns = {pattern};
  XmLayout layout;
  const std::vector<uint8_t> image = xm_write(&module, &layout);
  const size_t at = layout.pattern_offsets[0];
  ASSERT_EQ(image.size(), at + 9 + c.bytes.size());
  // The size is a little-endian 16-bit field at offset 7 of the pattern header; the shift binds
  // tighter than the or, so no parentheses are needed.
  EXPECT_EQ(image[at + 7] | image[at + 8] << 8, static_cast<int>(c.bytes.size()));  // packed size
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(at + 9), image.end()),
            c.bytes);
}

// A first byte with bit 7 set is a mask whose bits 0 to 4 tell which of note, instrument, volume,
// effect and parameter follow: 0x83 is 0x80 + 1 + 2, so note and instrument. With all five fields
// set the mask is dropped, giving 5 bytes instead of 6. Note 0x90 has bit 7 set itself and would
// be read as a mask, so it needs a real one in either form: 0x9F with five fields, 0x81 when it
// stands alone. The case names become test names, so they must be unique and use letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriterCells,
    testing::Values(
        CellFormCase{"packed_empty_is_one_byte", XmPatternForm::packed, {0, 0, 0, 0, 0}, {0x80}},
        CellFormCase{
            "packed_note_instrument", XmPatternForm::packed, {49, 2, 0, 0, 0}, {0x83, 49, 2}},
        CellFormCase{
            "packed_four_fields_mask", XmPatternForm::packed, {1, 2, 3, 4, 0}, {0x8F, 1, 2, 3, 4}},
        CellFormCase{
            "packed_five_fields_plain", XmPatternForm::packed, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        CellFormCase{"packed_high_note_needs_mask",
                     XmPatternForm::packed,
                     {0x90, 2, 3, 4, 5},
                     {0x9F, 0x90, 2, 3, 4, 5}},
        CellFormCase{"unpacked_empty_is_five_bytes",
                     XmPatternForm::unpacked,
                     {0, 0, 0, 0, 0},
                     {0, 0, 0, 0, 0}},
        CellFormCase{
            "unpacked_key_off", XmPatternForm::unpacked, {97, 0, 0, 0, 0}, {97, 0, 0, 0, 0}},
        CellFormCase{"unpacked_high_note_falls_back",
                     XmPatternForm::unpacked,
                     {0x90, 0, 0, 0, 0},
                     {0x81, 0x90}},
        CellFormCase{"empty_form_writes_nothing", XmPatternForm::empty, {1, 2, 3, 4, 5}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The length, pattern count and instrument count given here disagree with the module's real
// contents on purpose: they must reach the header as given, not be recomputed from the two orders
// and the empty lists.
TEST(Writer, HeaderCarriesTheIdentificationAndTheGivenOverrides) {
  XmModule module;
  module.name = "a module name that is too long";
  module.channels = 3;
  module.orders = {2, 1};
  module.song_length = 9;
  module.pattern_count = 40;
  module.instrument_count = 7;
  module.header_size = 280;
  const std::vector<uint8_t> image = xm_write(&module);
  ASSERT_EQ(image.size(), 340u);  // 60 + 280, no patterns or instruments given
  // The 17 bytes of identification are followed by a 20-byte name field, so the 30-character name
  // is cut after "that i" and has no terminator; the 0x1A byte follows at once.
  EXPECT_EQ(0, std::memcmp(image.data(), "Extended Module: a module name that i", 37));
  EXPECT_EQ(image[37], 0x1A);
  EXPECT_EQ(image[58] | image[59] << 8, 0x0104);
  // The header size counts from its own offset, 60. 280 does not fit in one byte, so both bytes
  // are checked, while the smaller fields below are checked by their low byte.
  EXPECT_EQ(image[60] | image[61] << 8, 280);
  EXPECT_EQ(image[64], 9);
  EXPECT_EQ(image[68], 3);
  EXPECT_EQ(image[70], 40);
  EXPECT_EQ(image[72], 7);
  EXPECT_EQ(image[80], 2);
  EXPECT_EQ(image[81], 1);
}

// FastTracker 2's layout: every name padded with spaces, each sample header's byte 17 the
// length of its name, an instrument without samples in 33 bytes; the default pads with
// zeros and writes the empty instrument in 29.
TEST(Writer, TheFastTracker2LayoutPadsNamesWithSpacesAndCountsEachSampleName) {
  XmModule module;
  module.name = "song";
  module.tracker = "FastTracker v2.00";
  module.channels = 2;
  module.orders = {0};
  module.patterns = {xm_pattern_make(1, 2)};
  XmInstrument instrument;
  instrument.name = "lead";
  XmSample sample;
  sample.name = "sine";
  sample.values = {1, 2};
  instrument.samples = {sample};
  // The second instrument has no samples and comes last, so the image must end exactly where its
  // short header does.
  module.instruments = {instrument, XmInstrument{}};
  for (XmTextLayout text : {XmTextLayout::zeros, XmTextLayout::ft2}) {
    module.text = text;
    XmLayout layout;
    const std::vector<uint8_t> image = xm_write(&module, &layout);
    const bool ft2 = text == XmTextLayout::ft2;
    const char pad = ft2 ? ' ' : '\0';
    EXPECT_EQ(std::string(image.begin() + 17, image.begin() + 37),
              "song" + std::string(16, pad));
    // The tracker field starts at 38 because byte 37 holds the 0x1A marker. Its 17 characters
    // leave 3 bytes of padding in a 20-byte field.
    EXPECT_EQ(std::string(image.begin() + 38, image.begin() + 58),
              "FastTracker v2.00" + std::string(3, pad));
    const size_t at = layout.instrument_offsets[0];
    // The instrument's name follows its 4-byte size field and fills 22 bytes, hence the range from
    // 4 to 26.
    EXPECT_EQ(std::string(image.begin() + static_cast<ptrdiff_t>(at) + 4,
                          image.begin() + static_cast<ptrdiff_t>(at) + 26),
              "lead" + std::string(18, pad));
    const size_t header = layout.sample_header_offsets[0][0];
    EXPECT_EQ(image[header + 17], ft2 ? 4 : 0);
    EXPECT_EQ(std::string(image.begin() + static_cast<ptrdiff_t>(header) + 18,
                          image.begin() + static_cast<ptrdiff_t>(header) + 40),
              "sine" + std::string(18, pad));
    const size_t empty = layout.instrument_offsets[1];
    // 29 bytes are the size (4), name (22), type (1) and sample count (2). The longer form adds
    // the 4-byte sample header size, which is why that field is read at offset 29 below.
    EXPECT_EQ(image[empty], ft2 ? 33 : 29);
    EXPECT_EQ(image.size(), empty + (ft2 ? 33 : 29));
    if (ft2) {
      EXPECT_EQ(image[empty + 29], 40) << "the sample header size";
    }
  }
}

TEST(Writer, SampleLoopIsWrittenInBytesAndDataAsDeltas) {
  XmSample sample;
  sample.sixteen_bit = true;
  sample.values = {100, 50, -32768, 32767};
  sample.loop_type = xm_loop_pingpong;
  sample.loop_start = 1;
  sample.loop_length = 2;
  XmInstrument instrument;
  instrument.samples = {sample};
  XmModule module;
  module.orders = {0};
  module.instruments = {instrument};
  XmLayout layout;
  const std::vector<uint8_t> image = xm_write(&module, &layout);
  const size_t header = layout.sample_header_offsets[0][0];
  EXPECT_EQ(header, layout.instrument_offsets[0] + xm_instrument_header_standard);
  // Length, loop start and loop length are 32-bit fields counted in bytes, so each 16-bit value
  // counts twice. The numbers are small enough that the low byte tells all.
  EXPECT_EQ(image[header + 0], 8);  // 4 values, 8 bytes
  EXPECT_EQ(image[header + 4], 2);  // loop start 1 value
  EXPECT_EQ(image[header + 8], 4);  // loop length 2 values
  // One byte carries both the loop kind and the 16-bit flag, so the writer has to combine them.
  EXPECT_EQ(image[header + 14], xm_loop_pingpong | xm_sample_16bit);
  const size_t data = layout.sample_data_offsets[0][0];
  // +100, -50, -32818 and +65535, each modulo 65536, little-endian.
  const uint8_t deltas[] = {0x64, 0x00, 0xCE, 0xFF, 0xCE, 0x7F, 0xFF, 0xFF};
  // The extreme values force the differences out of 16-bit range: -32768 - 50 is -32818, which
  // wraps to 32718, or 0x7FCE, stored as CE 7F. A reader gets the values back only by summing with
  // the same wrap.
  EXPECT_EQ(0, std::memcmp(&image[data], deltas, sizeof deltas));
  EXPECT_EQ(layout.end, image.size());
}

// ---------------------------------------------------------------- round trip

NoteCell random_cell(std::mt19937* random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  // Fields are drawn independently, so cells range from empty to full and exercise many masks as
  // well as the plain five-byte form.
  NoteCell cell{0, 0, 0, 0, 0};
  // Gives 1 to 97, where 97 is the key-off note that `expect_pattern` maps to the loader's own
  // value.
  if (percent(*random) < 50) cell.note = static_cast<uint8_t>(1 + byte(*random) % 97);
  if (percent(*random) < 40) cell.instrument = static_cast<uint8_t>(byte(*random));
  if (percent(*random) < 30) cell.volume = static_cast<uint8_t>(byte(*random));
  if (percent(*random) < 30) cell.effect = static_cast<uint8_t>(byte(*random) % 36);
  if (percent(*random) < 30) cell.param = static_cast<uint8_t>(byte(*random));
  return cell;
}

XmSample random_sample(std::mt19937* random) {
  std::uniform_int_distribution<int> percent(0, 99);
  XmSample sample;
  sample.sixteen_bit = percent(*random) < 50;
  // Lengths run from 0 to 39, so empty samples occur too; they may still carry a loop type, which
  // `expect_sample` expects to be ignored.
  const int length = percent(*random) % 40;
  std::uniform_int_distribution<int> value(sample.sixteen_bit ? -32768 : -128,
                                           sample.sixteen_bit ? 32767 : 127);
  for (int i = 0; i < length; ++i) sample.values.push_back(static_cast<int16_t>(value(*random)));
  sample.loop_type = static_cast<uint8_t>(percent(*random) % 4);
  if (length > 0) {
    sample.loop_start = static_cast<uint32_t>(percent(*random) % length);
    // Keeps the loop inside the sample and at least one value long: with length 10 and start 7 the
    // result is 1 to 3, so the end is at most 10.
    sample.loop_length = static_cast<uint32_t>(1 + percent(*random) % (length - sample.loop_start));
  }
  sample.volume = static_cast<uint8_t>(percent(*random) % 65);
  sample.finetune = static_cast<int8_t>(percent(*random) * 2 - 100);
  sample.pan = static_cast<uint8_t>(percent(*random) * 2);
  sample.relative_note = static_cast<int8_t>(percent(*random) - 50);
  return sample;
}

XmEnvelope random_envelope(std::mt19937* random) {
  std::uniform_int_distribution<int> percent(0, 99);
  XmEnvelope envelope;
  const int points = percent(*random) % 13;
  uint16_t tick = 0;
  for (int i = 0; i < points; ++i) {
    // A step may be 0, so ticks never fall but may repeat. Twelve steps of at most 99 stay far
    // below the 16-bit limit.
    tick = static_cast<uint16_t>(tick + percent(*random));
    envelope.points.push_back({tick, static_cast<uint16_t>(percent(*random) % 65)});
  }
  // With no points the modulo would divide by zero. The three indexes are drawn separately, so the
  // loop's start may lie after its end.
  if (points > 0) {
    envelope.sustain = static_cast<uint8_t>(percent(*random) % points);
    envelope.loop_start = static_cast<uint8_t>(percent(*random) % points);
    envelope.loop_end = static_cast<uint8_t>(percent(*random) % points);
  }
  envelope.type = static_cast<uint8_t>(percent(*random) % 8);
  return envelope;
}

XmModule random_module(std::mt19937* random) {
  std::uniform_int_distribution<int> percent(0, 99);
  XmModule module;
  module.channels = static_cast<uint16_t>(1 + percent(*random) % 32);
  const int patterns = 1 + percent(*random) % 4;
  for (int p = 0; p < patterns; ++p) {
    XmPattern pattern =
        xm_pattern_make(static_cast<uint16_t>(1 + percent(*random) % 70), module.channels);
    for (NoteCell& cell : pattern.cells) cell = random_cell(random);
    // The empty form is left out because it drops the cells, which could then not be compared
    // after loading.
    pattern.form = percent(*random) < 50 ? XmPatternForm::packed : XmPatternForm::unpacked;
    module.patterns.push_back(pattern);
  }
  const int orders = 1 + percent(*random) % 20;
  for (int i = 0; i < orders; ++i) {
    // May name up to two patterns past the last one stored; the order table is expected to come
    // back unchanged even so.
    module.orders.push_back(static_cast<uint8_t>(percent(*random) % (patterns + 2)));
  }
  module.restart = static_cast<uint16_t>(percent(*random) % orders);
  module.speed = static_cast<uint16_t>(1 + percent(*random) % 31);
  module.bpm = static_cast<uint16_t>(32 + percent(*random) * 2);
  module.flags = static_cast<uint16_t>(percent(*random) % 2);
  const int instruments = percent(*random) % 5;
  for (int i = 0; i < instruments; ++i) {
    XmInstrument instrument;
    const int samples = percent(*random) % 5;
    for (int s = 0; s < samples; ++s) instrument.samples.push_back(random_sample(random));
    // Slots run from 0 to 16 although an instrument has at most 4 samples here, so some point at
    // samples that do not exist and must still load as written.
    for (uint8_t& slot : instrument.keymap) slot = static_cast<uint8_t>(percent(*random) % 17);
    instrument.volume = random_envelope(random);
    instrument.pan = random_envelope(random);
    instrument.vibrato_type = static_cast<uint8_t>(percent(*random) % 4);
    instrument.vibrato_depth = static_cast<uint8_t>(percent(*random));
    // The largest product, 99 * 700 = 69300, wraps to 3764 in 16 bits, so the field's whole range
    // is roughly covered.
    instrument.fadeout = static_cast<uint16_t>(percent(*random) * 700);
    module.instruments.push_back(instrument);
  }
  return module;
}

void expect_pattern(const XmPattern& written, const Pattern& loaded, int p) {
  // A fatal failure leaves just this function, before cells are read from a pattern of another
  // size; the test itself goes on.
  ASSERT_EQ(loaded.rows, written.rows) << "pattern " << p;
  for (size_t i = 0; i < written.cells.size(); ++i) {
    const NoteCell& in = written.cells[i];
    const NoteCell& out = loaded.cells[i];
    EXPECT_EQ(out.note, in.note == xm_note_key_off ? note_key_off : in.note) << p << "/" << i;
    // The loader is expected to clear instrument numbers above 128, so 128 survives and 129
    // becomes 0.
    EXPECT_EQ(out.instrument, in.instrument > 128 ? 0 : in.instrument) << p << "/" << i;
    EXPECT_EQ(out.volume, in.volume) << p << "/" << i;
    EXPECT_EQ(out.effect, in.effect) << p << "/" << i;
    EXPECT_EQ(out.param, in.param) << p << "/" << i;
  }
}

void expect_sample(const XmSample& written, const Sample& loaded, const std::string& where) {
  const uint32_t length = static_cast<uint32_t>(written.values.size());
  ASSERT_EQ(loaded.length, length) << where;
  const bool loops = written.loop_type != xm_loop_none && length > 0;
  // The ping-pong bit decides first, so a type with both loop bits set counts as ping-pong.
  const uint8_t mode = !loops                                   ? LOOP_NONE
                       : (written.loop_type & xm_loop_pingpong) ? LOOP_PINGPONG
                                                                : LOOP_FORWARD;
  EXPECT_EQ(loaded.loop_mode, mode) << where;
  EXPECT_EQ(loaded.loop_start, loops ? written.loop_start : 0) << where;
  // A sample that does not loop is expected to span its whole length from 0, not to keep the loop
  // fields it was written with.
  EXPECT_EQ(loaded.loop_length, loops ? written.loop_length : length) << where;
  EXPECT_EQ(loaded.default_volume, written.volume) << where;
  EXPECT_EQ(loaded.finetune, written.finetune) << where;
  EXPECT_EQ(loaded.default_pan, written.pan) << where;
  EXPECT_EQ(loaded.relative_note, written.relative_note) << where;
  EXPECT_EQ(loaded.bits, 16) << where;
  if (length == 0) {
    EXPECT_EQ(loaded.data, nullptr) << where;
    return;
  }
  const uint32_t end = loaded.loop_start + loaded.loop_length;
  for (uint32_t i = 0; i < length; ++i) {
    // A loop that ends before the sample does has its guard inside the data: start 2 and length 5
    // in a sample of 10 skip value 7. When the loop reaches the sample's end, `end` equals
    // `length` and every value is compared.
    if (i == end) continue;  // the guard value may stand here
    // Loaded data is 16-bit throughout, so an 8-bit value sits in the high byte: -3 becomes -768.
    const int scale = written.sixteen_bit ? 1 : 256;
    EXPECT_EQ(loaded.data[i], written.values[i] * scale) << where << " value " << i;
  }
}

TEST(WriterRoundTrip, RandomModulesLoadBackAsWritten) {
  // The seed differs on each run and is both printed and traced; to replay a failure, put the
  // reported number here. Adding or reordering draws in the random functions changes what a seed
  // produces.
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 40; ++round) {
    const XmModule module = random_module(&random);
    SongHandle song = test_load(xm_write(&module));
    ASSERT_NE(song, nullptr) << "round " << round << ": " << test_load_reason();
    EXPECT_EQ(song->num_channels, module.channels);
    EXPECT_EQ(song->song_length, static_cast<int16_t>(module.orders.size()));
    EXPECT_EQ(song->restart_position, module.restart);
    EXPECT_EQ(song->default_speed, module.speed);
    EXPECT_EQ(song->default_bpm, module.bpm);
    EXPECT_EQ(song->flags, module.flags);
    EXPECT_EQ(0, std::memcmp(song->order_table, module.orders.data(), module.orders.size()));
    for (size_t p = 0; p < module.patterns.size(); ++p) {
      expect_pattern(module.patterns[p], song->patterns[p], static_cast<int>(p));
    }
    // Fatal on purpose, like the sample count check below: the loops index the loaded arrays by
    // the written counts.
    ASSERT_EQ(song->num_instruments, static_cast<int16_t>(module.instruments.size()));
    for (size_t i = 0; i < module.instruments.size(); ++i) {
      const XmInstrument& written = module.instruments[i];
      const Instrument& loaded = song->instruments[i];
      const std::string where =
          "round " + std::to_string(round) + " instrument " + std::to_string(i + 1);
      ASSERT_EQ(loaded.num_samples, written.samples.size()) << where;
      // The short header of an instrument without samples has no room for a keymap, envelopes or
      // fadeout, so there is nothing to compare.
      if (written.samples.empty()) continue;
      EXPECT_EQ(0, std::memcmp(loaded.keymap, written.keymap.data(), 96)) << where;
      // The loader doubles the fadeout within 16 bits: 35000 becomes 70000 - 65536 = 4464. The
      // cast gives the expected value the same wrap.
      EXPECT_EQ(loaded.fadeout, static_cast<uint16_t>(written.fadeout * 2)) << where;
      EXPECT_EQ(loaded.pan_points, written.pan.points.size()) << where;
      for (size_t k = 0; k < written.pan.points.size(); ++k) {
        EXPECT_EQ(loaded.pan_envelope[k].tick, written.pan.points[k].tick) << where;
        EXPECT_EQ(loaded.pan_envelope[k].value, written.pan.points[k].value) << where;
      }
      // An envelope with fewer than two points is expected to load switched off, whatever type
      // bits were written.
      EXPECT_EQ(loaded.pan_type, written.pan.points.size() < 2 ? 0 : written.pan.type) << where;
      EXPECT_EQ(loaded.volume_type, written.volume.points.size() < 2 ? 0 : written.volume.type)
          << where;
      EXPECT_EQ(loaded.pan_loop_start, written.pan.loop_start) << where;
      EXPECT_EQ(loaded.pan_sustain, written.pan.sustain) << where;
      EXPECT_EQ(loaded.vibrato_depth, written.vibrato_depth) << where;
      for (size_t s = 0; s < written.samples.size(); ++s) {
        expect_sample(written.samples[s], *loaded.samples[s],
                      where + " sample " + std::to_string(s));
      }
    }
  }
}

}  // namespace
