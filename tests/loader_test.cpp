// Module loader: header and orders, both cell forms, instruments and sample headers,
// delta decoding, guard values, every refusal and clamp on damaged images, the two
// readings of a file's patterns and the tolerant reading of a damaged file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "engine/rules.h"
#include "music/song.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/xm_writer.h"

namespace {

// One channel, one order, one empty one-row pattern, no instruments.
XmModule small_module() {
  // One channel, an order table naming pattern 0 and a single 1 x 1 pattern are enough for the
  // loader to accept the module. Tests change just the fields they are about, so a refusal can be
  // put down to that change.
  XmModule module;
  module.channels = 1;
  module.orders = {0};
  module.patterns.push_back(xm_pattern_make(1, 1));
  return module;
}

// The vector is taken by value and moved, so callers can pass a braced list. The values are plain
// amplitudes here, and the tests expect the same numbers back after the loader has summed the
// file's deltas.
XmSample sample_16(std::vector<int16_t> values) {
  XmSample sample;
  sample.sixteen_bit = true;
  sample.values = std::move(values);
  return sample;
}

// All samples go into one instrument, in order, so samples[i] ends up in slot i. Refusal texts
// count instruments from 1 and samples from 0: this one is "instrument 1 sample 0".
XmModule module_with_samples(std::vector<XmSample> samples) {
  XmModule module = small_module();
  XmInstrument instrument;
  instrument.samples = std::move(samples);
  module.instruments.push_back(instrument);
  return module;
}

// Takes the module by value because xm_write wants a pointer: this lets a test pass a temporary or
// keep its own module for another image.
std::vector<uint8_t> image_of(XmModule module) {
  return xm_write(&module);
}

// The image cut to its first `length` bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> image, size_t length) {
  // The length must not exceed the image's size: resize would then append zero bytes instead of
  // cutting.
  image.resize(length);
  return image;
}

// Returns the reason as its own string, so a later load, which replaces or clears the stored text,
// does not change it. A load that unexpectedly succeeds is reported here, and the caller's search
// of the text then fails as well.
std::string refusal(const std::vector<uint8_t>& image) {
  SongHandle song = test_load(image);
  EXPECT_EQ(song, nullptr);
  return test_load_reason();
}

// ---------------------------------------------------------------- header and orders

TEST(LoaderHeader, KeepsTheNamesOfModuleTrackerInstrumentsAndSamples) {
  XmModule module = module_with_samples({sample_16({1, 2})});
  module.name = "Velvet March";
  module.tracker = "FastTracker v2.00";
  module.version = 0x0104;
  // 22 characters fill the name field of an XM instrument header completely, leaving no terminator
  // in the file. The loaded name must still end correctly for the string comparison below.
  module.instruments[0].name = "a name of 22 letters!!";
  module.instruments[0].samples[0].name = "sample";
  SongHandle song = test_load(image_of(module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_STREQ(song->name, "Velvet March");
  EXPECT_STREQ(song->tracker, "FastTracker v2.00");
  EXPECT_EQ(song->version, 0x0104);
  EXPECT_STREQ(song->instruments[0].name, "a name of 22 letters!!");
  EXPECT_STREQ(song->instruments[0].samples[0]->name, "sample");
}

TEST(LoaderHeader, NameCutOffByTheEndOfTheImageIsNoReasonToRefuse) {
  // The last sample is empty, so its header is the last thing the image holds; ending the
  // image in the middle of its name leaves the name short and the module loadable.
  XmModule module = module_with_samples({XmSample{}});
  // Longer than the six characters that survive the cut, so the result shows both that the kept
  // part is read and that nothing is taken from beyond the image.
  module.instruments[0].samples[0].name = "a long sample name";
  XmLayout layout;
  const std::vector<uint8_t> image = xm_write(&module, &layout);
  // The name starts 18 bytes into the sample header, after the numeric fields. Ending the image 6
  // bytes later leaves "a long". A cut before the name, as in the sample_header_cut case further
  // down, is refused instead.
  const size_t name_at = layout.sample_header_offsets[0][0] + 18;
  SongHandle song = test_load(cut(image, name_at + 6));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_STREQ(song->instruments[0].samples[0]->name, "a long");
}

TEST(LoaderHeader, CopiesTheHeaderFieldsAndLeavesThePlayStateZero) {
  XmModule module = small_module();
  module.channels = 7;
  module.orders = {0, 0, 0};
  // With three orders, 2 is the last restart position inside the song, so it must be kept. At 3 it
  // would become 0.
  module.restart = 2;
  module.flags = 0x0101;
  module.speed = 3;
  module.bpm = 140;
  // The pattern is made again for seven channels: its cells are laid out rows by channels, so the
  // width of small_module's pattern would not match the new channel count.
  module.patterns = {xm_pattern_make(1, 7)};
  module.instruments.resize(2);
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_STREQ(test_load_reason(), "");
  EXPECT_EQ(song->song_length, 3);
  EXPECT_EQ(song->restart_position, 2);
  EXPECT_EQ(song->num_channels, 7);
  EXPECT_EQ(song->num_instruments, 2);
  EXPECT_EQ(song->flags, 0x0101);
  EXPECT_EQ(song->default_speed, 3);
  EXPECT_EQ(song->default_bpm, 140);
  // The module sets no global volume, and the XM header has no field for one: 64 is the loader's
  // own default.
  EXPECT_EQ(song->default_global_volume, 64);
  EXPECT_STREQ(song->format, "XM");
}

TEST(LoaderHeader, PatternsBeginAfterTheDeclaredHeaderSizeNotAtOffset336) {
  XmModule module = small_module();
  // The header size counts from offset 60. The usual 276 puts the first pattern at 336, while 300
  // puts it at 360, which is where the 24 padding bytes end.
  module.header_size = 300;  // 24 bytes of padding after the order table
  module.patterns[0] = xm_pattern_make(1, 1);
  xm_cell(&module.patterns[0], 0, 0) = NoteCell{12, 0, 0, 0, 0};
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  // A loader that looked at the fixed offset 336 would take padding for the pattern header and not
  // find this note.
  EXPECT_EQ(song->patterns[0].cells[0].note, 12);
}

// One order table with its expected counts. The number of referenced patterns is the highest order
// within the song length plus one, and the slots are the larger of that and the patterns in the
// file. Orders 0, 5, 1 with 2 patterns in the file give 6 and 6. Orders up to 3 with 10 patterns
// in the file give 4 and 10.
struct OrderCase {
  // Also used as the suffix of the test's name, so it must be unique within its table and hold
  // only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::vector<uint8_t> orders;
  uint16_t song_length;
  uint16_t pattern_count;
  int32_t referenced;
  int32_t slots;
  int16_t stored_length;
};
// GoogleTest finds this overload by argument lookup and prints a failing case by its name. Without
// it the parameter would be shown as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderOrders : public testing::TestWithParam<OrderCase> {};

TEST_P(LoaderOrders, ReferencedPatternsCountOnlyThePlayedOrders) {
  const OrderCase& c = GetParam();
  XmModule module = small_module();
  module.orders = c.orders;
  // Set separately from the order table, so that a case can state a length shorter than the table,
  // or one above 256.
  module.song_length = c.song_length;
  module.patterns.clear();
  // Patterns in the file get 2 rows, so the loop below can tell them from the 64-row patterns that
  // fill slots the file has no pattern for.
  for (int p = 0; p < c.pattern_count; ++p) module.patterns.push_back(xm_pattern_make(2, 1));
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->song_length, c.stored_length);
  EXPECT_EQ(song->patterns_referenced, c.referenced);
  EXPECT_EQ(song->pattern_slots, c.slots);
  for (int p = 0; p < song->pattern_slots; ++p) {
    // An order may name a slot that the file does not fill, so cells must be there for each slot
    // up to the highest pattern played.
    ASSERT_NE(song->patterns[p].cells, nullptr) << "pattern " << p;
    EXPECT_EQ(song->patterns[p].rows, p < c.pattern_count ? 2 : 64) << "pattern " << p;
  }
  // A pattern the file lacks is 64 rows of empty cells.
  if (song->pattern_slots > c.pattern_count) {
    // The first slot after the file's own patterns. With one channel, its 64 rows are 64 cells.
    const Pattern& missing = song->patterns[c.pattern_count];
    for (int i = 0; i < 64; ++i) EXPECT_EQ(missing.cells[i].note, 0);
  }
}

// A full table of 256 entries, zero except for the last. The last value affects the pattern count
// only if the cut length still includes entry 255: a 7 there gives 8 referenced patterns.
std::vector<uint8_t> orders_ending_in(uint8_t last) {
  std::vector<uint8_t> orders(256, 0);
  orders[255] = last;
  return orders;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderOrders,
    testing::Values(
        // Entry 9 lies beyond the song length and does not count.
        OrderCase{"order_9_past_length", {0, 5, 1, 9}, 3, 2, 6, 6, 3},
        OrderCase{"more_patterns_than_orders_name", {0, 1, 2, 3}, 4, 10, 4, 10, 4},
        OrderCase{"single_order", {0}, 1, 1, 1, 1, 1},
        // A song length above 256 is cut to 256 before the count: entry 255 counts.
        OrderCase{"length_300_cut_to_256", orders_ending_in(7), 300, 1, 8, 8, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// A restart position with the song length it is judged against, both as written to the file, and
// the position the song must hold after loading.
struct RestartCase {
  const char* name;
  uint16_t restart;
  uint16_t song_length;
  int16_t stored;
};
void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderRestart : public testing::TestWithParam<RestartCase> {};

TEST_P(LoaderRestart, RestartOutsideTheSongBecomesZero) {
  const RestartCase& c = GetParam();
  XmModule module = small_module();
  // The order table has room for 256 entries, so a case with length 400 fills 256 and leaves the
  // larger number to the header field alone.
  module.orders.assign(c.song_length > 256 ? 256 : c.song_length, 0);
  module.song_length = c.song_length;
  module.restart = c.restart;
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->restart_position, c.stored);
}

// Restart 256 with length 400 shows the order of the steps: compared with 400 it would be kept,
// but the length is cut to 256 first, so it becomes 0. Restart 255 is then the last position that
// remains.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderRestart,
                         testing::Values(RestartCase{"inside_kept", 2, 3, 2},
                                         RestartCase{"at_length", 3, 3, 0},
                                         RestartCase{"past_length", 200, 3, 0},
                                         RestartCase{"negative", static_cast<uint16_t>(-1), 3, 0},
                                         // Compared with the length after its cut to 256.
                                         RestartCase{"past_cut_length", 256, 400, 0},
                                         RestartCase{"last_of_cut_length", 255, 400, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// A speed of 0 is stored as it stands, unlike a BPM of 0, which is among the refusals below.
TEST(LoaderHeader, DefaultSpeedZeroIsKept) {
  XmModule module = small_module();
  module.speed = 0;
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->default_speed, 0);
}

// ---------------------------------------------------------------- cells

struct CellCase {
  const char* name;
  // A first byte with its top bit set is a mask: bits 0 to 4 say which of note, instrument,
  // volume, effect and parameter follow. Otherwise the cell is five plain bytes and this first
  // byte is the note.
  std::vector<uint8_t> bytes;  // the cell data of a one-channel, one-row pattern
  NoteCell expected;
};
void PrintTo(const CellCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderCells : public testing::TestWithParam<CellCase> {};

TEST_P(LoaderCells, DecodesOneCell) {
  const CellCase& c = GetParam();
  XmModule module = small_module();
  module.patterns[0].form = XmPatternForm::raw;
  // The raw form places these bytes in the file as they are, so that a case controls the exact
  // encoding, including ones the writer would not choose.
  module.patterns[0].raw = c.bytes;
  // A second pattern right after shows that the cell took exactly its own bytes.
  XmPattern next = xm_pattern_make(1, 1);
  // If the first cell were decoded one byte too long or too short, this pattern's header would be
  // read from the wrong place and the values 1 to 5 would not come out.
  xm_cell(&next, 0, 0) = NoteCell{1, 2, 3, 4, 5};
  module.patterns.push_back(next);
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const NoteCell& cell = song->patterns[0].cells[0];
  EXPECT_EQ(cell.note, c.expected.note);
  EXPECT_EQ(cell.instrument, c.expected.instrument);
  EXPECT_EQ(cell.volume, c.expected.volume);
  EXPECT_EQ(cell.effect, c.expected.effect);
  EXPECT_EQ(cell.param, c.expected.param);
  // Comparing five bytes at once relies on NoteCell being five single bytes in the order note,
  // instrument, volume, effect, parameter, without padding.
  EXPECT_EQ(0, std::memcmp(&song->patterns[1].cells[0], "\1\2\3\4\5", 5));
}

// Mask 0x83 has bits 0 and 1 set, so 0x31 and 0x02 become note 49 and instrument 2, and the other
// fields are 0. Mask 0x98 has bits 3 and 4 set, so only an effect and its parameter follow. In
// both forms a file note of 97 becomes the key-off value 255, and an instrument number above 128
// becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderCells,
    testing::Values(
        CellCase{"mask_empty", {0x80}, {0, 0, 0, 0, 0}},
        CellCase{"mask_note_instrument", {0x83, 0x31, 0x02}, {49, 2, 0, 0, 0}},
        CellCase{"mask_all_fields", {0x9F, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        CellCase{"mask_effect_param_only", {0x98, 0x0F, 0x06}, {0, 0, 0, 0x0F, 0x06}},
        CellCase{"mask_bits_5_and_6_ignored", {0xE1, 0x10}, {0x10, 0, 0, 0, 0}},
        CellCase{"mask_key_off", {0x81, 97}, {255, 0, 0, 0, 0}},
        CellCase{"mask_instrument_129_dropped", {0x82, 129}, {0, 0, 0, 0, 0}},
        CellCase{"mask_instrument_128_kept", {0x82, 128}, {0, 128, 0, 0, 0}},
        CellCase{"plain_key_off", {0x61, 0x01, 0x10, 0x0A, 0x05}, {255, 1, 0x10, 10, 5}},
        CellCase{"plain_instrument_255_dropped", {0x30, 255, 0, 0, 0}, {0x30, 0, 0, 0, 0}},
        CellCase{"plain_note_98_stored", {98, 1, 0, 0, 0}, {98, 1, 0, 0, 0}},
        CellCase{"plain_all_zero", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderPatterns, CellsAreRowMajorAcrossChannels) {
  XmModule module = small_module();
  module.channels = 3;
  XmPattern pattern = xm_pattern_make(2, 3);
  for (int row = 0; row < 2; ++row) {
    for (int channel = 0; channel < 3; ++channel) {
      // Each cell gets a note that tells its place: row 1, channel 2 holds 13. Swapped rows and
      // channels would change the order of the expected list.
      xm_cell(&pattern, row, channel) =
          NoteCell{static_cast<uint8_t>(10 * row + channel + 1), 0, 0, 0, 0};
    }
  }
  module.patterns = {pattern};
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const uint8_t expected[] = {1, 2, 3, 11, 12, 13};
  // The index is row x channels + channel, so row 1 starts at cell 3.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(song->patterns[0].cells[i].note, expected[i]);
}

TEST(LoaderPatterns, PackedSizeZeroKeepsRowsAndConsumesOnlyTheNineByteHeader) {
  XmModule module = small_module();
  module.orders = {0, 1};
  // 17 rows differ from the 64 of a pattern the file lacks, so the test shows that the row count
  // comes from the header even though no cell data follows.
  module.patterns[0] = xm_pattern_make(17, 1);
  module.patterns[0].form = XmPatternForm::empty;
  XmPattern second = xm_pattern_make(1, 1);
  xm_cell(&second, 0, 0) = NoteCell{40, 1, 0, 0, 0};
  module.patterns.push_back(second);
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->patterns[0].rows, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(song->patterns[0].cells[i].note, 0);
  // This note is found only if the next pattern header is read directly after the first one's nine
  // bytes.
  EXPECT_EQ(song->patterns[1].cells[0].note, 40);
  EXPECT_EQ(song->patterns[1].cells[0].instrument, 1);
}

TEST(LoaderPatterns, PatternHeaderLengthFieldIsIgnored) {
  XmModule module = small_module();
  // The player's reading takes the cells right after the nine header bytes. Followed literally,
  // 1000 would put them 991 bytes further on. How the tolerant load treats this field is tested
  // under LoaderReadings.
  module.patterns[0].header_length = 1000;
  module.patterns[0].cells[0] = NoteCell{5, 0, 0, 0, 0};
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->patterns[0].cells[0].note, 5);
}

TEST(LoaderPatterns, ZeroRowPatternStillHasAnEmptyRowToRead) {
  XmModule module = small_module();
  module.channels = 4;
  // Zero rows also means zero cells from the writer. The loader must still provide one row of four
  // cells, since the pattern stays in the order list and its first row can be asked for.
  module.patterns[0] = xm_pattern_make(0, 4);
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->patterns[0].rows, 0);
  ASSERT_NE(song->patterns[0].cells, nullptr);
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(song->patterns[0].cells[channel].note, 0);
  }
}

// ---------------------------------------------------------------- instruments

TEST(LoaderInstruments, CopiesKeymapEnvelopesAndTheSixteenByteBlock) {
  XmInstrument instrument;
  // Keys are spread over the three slots in turn, so a keymap that is shifted by one or only
  // partly copied fails the 96-byte comparison.
  for (int i = 0; i < 96; ++i) instrument.keymap[i] = static_cast<uint8_t>(i % 3);
  // Slot 5 is inside the 16 slots but has no sample here. The loader keeps the entry as written,
  // and the last check of this test follows it to the slot.
  instrument.keymap[95] = 5;
  instrument.volume.points = {{0, 64}, {10, 32}, {20, 0}};
  instrument.volume.sustain = 1;
  instrument.volume.loop_start = 0;
  instrument.volume.loop_end = 2;
  instrument.volume.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
  // The pan envelope has other point, sustain and loop numbers than the volume envelope, so mixing
  // up the two sets of fields would be noticed.
  instrument.pan.points = {{0, 32}, {5, 64}, {9, 0}, {12, 32}};
  instrument.pan.sustain = 2;
  instrument.pan.loop_start = 1;
  instrument.pan.loop_end = 3;
  instrument.pan.type = ENVELOPE_ON | ENVELOPE_LOOP;
  instrument.vibrato_type = 1;
  instrument.vibrato_sweep = 2;
  instrument.vibrato_depth = 3;
  instrument.vibrato_rate = 4;
  instrument.fadeout = 0x9001;  // doubled modulo 65536: 0x2002
  for (int i = 0; i < 3; ++i) instrument.samples.push_back(sample_16({1, 2}));
  XmModule module = small_module();
  module.instruments = {instrument};
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Instrument& loaded = song->instruments[0];
  EXPECT_EQ(loaded.num_samples, 3u);
  EXPECT_EQ(0, std::memcmp(loaded.keymap, instrument.keymap.data(), 96));
  EXPECT_EQ(loaded.volume_points, 3);
  EXPECT_EQ(loaded.volume_envelope[1].tick, 10);
  EXPECT_EQ(loaded.volume_envelope[1].value, 32);
  EXPECT_EQ(loaded.volume_sustain, 1);
  EXPECT_EQ(loaded.volume_loop_end, 2);
  EXPECT_EQ(loaded.volume_type, ENVELOPE_ON | ENVELOPE_SUSTAIN);
  EXPECT_EQ(loaded.pan_points, 4);
  EXPECT_EQ(loaded.pan_envelope[3].tick, 12);
  EXPECT_EQ(loaded.pan_envelope[3].value, 32);
  EXPECT_EQ(loaded.pan_envelope[12].tick, 0);  // room past the file's 12 points stays zero
  EXPECT_EQ(loaded.pan_sustain, 2);
  EXPECT_EQ(loaded.pan_loop_start, 1);
  EXPECT_EQ(loaded.pan_loop_end, 3);
  EXPECT_EQ(loaded.pan_type, ENVELOPE_ON | ENVELOPE_LOOP);
  EXPECT_EQ(loaded.vibrato_type, 1);
  EXPECT_EQ(loaded.vibrato_sweep, 2);
  EXPECT_EQ(loaded.vibrato_depth, 3);
  EXPECT_EQ(loaded.vibrato_rate, 4);
  EXPECT_EQ(loaded.fadeout, 0x2002);
  for (int slot = 0; slot < 3; ++slot) {
    // empty_sample is one shared object that stands in for slots without a sample. A slot is
    // therefore compared with its address, not with null.
    EXPECT_NE(loaded.samples[slot], &empty_sample);
    EXPECT_EQ(loaded.samples[slot]->data[1], 2);
  }
  // Keymap entry 5 names a slot without a sample of its own.
  for (int slot = 3; slot < 16; ++slot) EXPECT_EQ(loaded.samples[slot], &empty_sample);
  // A key mapped to an unfilled slot reaches the shared empty sample, so code that follows the
  // keymap has a sample to look at.
  EXPECT_EQ(loaded.samples[loaded.keymap[95]], &empty_sample);
}

// The fadeout is kept both as the player's doubled value (modulo 65536) and as stored: a
// fadeout of 0x8000 and above would otherwise lose its top bit.
TEST(LoaderInstruments, KeepsTheFadeoutDoubledAndAsStored) {
  // The values lie around the point where doubling overflows 16 bits. 0x8000 doubles to 0, and
  // both 0x7FFF and 0xFFFF double to 0xFFFE, so only the value as stored tells those two apart.
  for (uint16_t fadeout : {uint16_t{0x0400}, uint16_t{0x7FFF}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
    XmModule module = module_with_samples({sample_16({1})});
    module.instruments[0].fadeout = fadeout;
    SongHandle song = test_load(image_of(module));
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_EQ(song->instruments[0].fadeout, static_cast<uint16_t>(fadeout * 2)) << fadeout;
    EXPECT_EQ(song->instruments[0].fadeout_step, fadeout);
  }
}

TEST(LoaderInstruments, NoSampleInstrumentSkipsToItsHeaderSizeAndReadsNothingElse) {
  XmModule module = small_module();
  XmInstrument empty;
  // More than an instrument header without samples needs. The next instrument starts 300 bytes
  // after this one, so the loader must move on by the stated size and not by the bytes it has
  // read.
  empty.header_size = 300;
  XmInstrument next;
  next.samples.push_back(sample_16({7, 8, 9}));
  module.instruments = {empty, next};
  XmLayout layout;
  std::vector<uint8_t> image = xm_write(&module, &layout);
  // Bytes where a keymap, envelopes and the 16-byte block would lie are not read.
  const size_t start = layout.instrument_offsets[0];
  // The first 29 bytes hold the size, name, type and sample count and stay as written. The rest is
  // filled with a nonzero value, so that anything read from there would show up in the zero checks
  // below.
  for (size_t at = start + 29; at < start + 300; ++at) image[at] = 0x5A;
  SongHandle song = test_load(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Instrument& loaded = song->instruments[0];
  EXPECT_EQ(loaded.num_samples, 0u);
  for (int i = 0; i < 96; ++i) EXPECT_EQ(loaded.keymap[i], 0);
  for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(loaded.samples[slot], &empty_sample);
  EXPECT_EQ(loaded.pan_envelope[0].value, 0);
  EXPECT_EQ(loaded.pan_points, 0);
  EXPECT_EQ(loaded.pan_type, 0);
  EXPECT_EQ(loaded.volume_type, 0);
  EXPECT_EQ(loaded.fadeout, 0);
  // The second instrument's last value is right only if its header was found exactly 300 bytes
  // after the first one's.
  EXPECT_EQ(song->instruments[1].samples[0]->data[2], 9);
}

TEST(LoaderInstruments, SixteenSamplesLoad) {
  std::vector<XmSample> samples;
  // Each sample's single value equals its slot number, so a sample stored in the wrong slot is
  // noticed. 16 is also the largest count an instrument may have.
  for (int i = 0; i < 16; ++i) samples.push_back(sample_16({static_cast<int16_t>(i)}));
  SongHandle song = test_load(image_of(module_with_samples(samples)));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->instruments[0].num_samples, 16u);
  for (int slot = 0; slot < 16; ++slot) {
    ASSERT_NE(song->instruments[0].samples[slot], &empty_sample);
    EXPECT_EQ(song->instruments[0].samples[slot]->data[0], slot);
  }
}

TEST(LoaderInstruments, SeventeenSamplesRefuseTheModule) {
  std::vector<XmSample> samples;
  for (int i = 0; i < 17; ++i) samples.push_back(sample_16({static_cast<int16_t>(i)}));
  XmModule module = module_with_samples(samples);
  // An empty instrument goes in front, so the one with 17 samples is the second. The text must
  // then say "instrument 2", which shows that it counts from 1 and names the right one.
  module.instruments.insert(module.instruments.begin(), XmInstrument{});
  const std::string reason = refusal(xm_write(&module));
  EXPECT_NE(reason.find("instrument 2"), std::string::npos) << reason;
  EXPECT_NE(reason.find("17 samples"), std::string::npos) << reason;

  // xm_parse itself reports the refusal, and song_free releases the half-built song.
  const std::vector<uint8_t> image = xm_write(&module);
  // xm_parse fills a song that the caller provides, all zero at the start. After a failure the
  // caller still holds the partly filled song and must pass it to song_free.
  Song* song = static_cast<Song*>(calloc(1, sizeof(Song)));
  char parse_reason[song_reason_bytes];
  EXPECT_EQ(xm_parse(song, image.data(), image.size(), parse_reason, sizeof parse_reason), 0);
  EXPECT_STREQ(parse_reason, reason.c_str());
  // The instrument before the refused one already has its slots set to the shared empty sample, so
  // song_free meets such slots when it releases an unfinished song.
  EXPECT_EQ(song->instruments[0].samples[0], &empty_sample);
  song_free(song);
}

// Envelope fields as written, followed by what the loader must store. A pan point count above 12
// becomes 12, a pan loop that starts at or after the last valid point loses its loop bit, and an
// envelope with fewer than two points is switched off.
struct EnvelopeCase {
  const char* name;
  uint8_t pan_points;
  uint8_t pan_loop_start;
  uint8_t pan_type;
  uint8_t volume_points;
  uint8_t stored_pan_points;
  uint8_t stored_pan_type;
  uint8_t stored_volume_type;
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderEnvelopes : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(LoaderEnvelopes, ClampsWhatWouldLeadThePanStepperOutsideItsPoints) {
  const EnvelopeCase& c = GetParam();
  XmInstrument instrument;
  instrument.samples.push_back(sample_16({1}));
  instrument.pan.points = {{0, 32}, {4, 64}};
  // The stated count is set apart from the points themselves, so a case can claim 255 points while
  // the envelope was given only two.
  instrument.pan.count = c.pan_points;
  instrument.pan.loop_start = c.pan_loop_start;
  instrument.pan.loop_end = 200;  // never met: harmless
  instrument.pan.sustain = 201;   // never met: harmless
  instrument.pan.type = c.pan_type;
  instrument.volume.count = c.volume_points;
  instrument.volume.type = ENVELOPE_ON;
  XmModule module = small_module();
  module.instruments = {instrument};
  SongHandle song = test_load(xm_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Instrument& loaded = song->instruments[0];
  EXPECT_EQ(loaded.pan_points, c.stored_pan_points);
  EXPECT_EQ(loaded.pan_type, c.stored_pan_type);
  EXPECT_EQ(loaded.volume_type, c.stored_volume_type);
  EXPECT_EQ(loaded.volume_points, c.volume_points);  // stored as read; nothing plays it
  // The loop start keeps its value from the file even where it is out of range: only the loop bit
  // is taken away. Code that reads the loop start must therefore test the bit first.
  EXPECT_EQ(loaded.pan_loop_start, c.pan_loop_start);
}

constexpr uint8_t all_bits = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
constexpr uint8_t no_loop = ENVELOPE_ON | ENVELOPE_SUSTAIN;

// Loop starts 11 and 12 lie on either side of the clamped count. With 13 points cut to 12, start
// 11 is still inside and the loop stays. With 255 points cut to 12, start 12 is outside, although
// it lay inside the stated count, so the clamp must come before the test of the loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderEnvelopes,
    testing::Values(
        EnvelopeCase{"kept", 4, 3, all_bits, 2, 4, all_bits, ENVELOPE_ON},
        EnvelopeCase{"points_13_become_12", 13, 11, all_bits, 2, 12, all_bits, ENVELOPE_ON},
        EnvelopeCase{"points_255_become_12", 255, 12, all_bits, 2, 12, no_loop, ENVELOPE_ON},
        EnvelopeCase{"loop_start_at_count", 4, 4, all_bits, 2, 4, no_loop, ENVELOPE_ON},
        EnvelopeCase{"loop_start_past_count", 4, 250, all_bits, 2, 4, no_loop, ENVELOPE_ON},
        EnvelopeCase{"one_point_switches_off", 1, 0, all_bits, 2, 1, 0, ENVELOPE_ON},
        EnvelopeCase{"no_points_switch_off", 0, 0, ENVELOPE_ON, 2, 0, 0, ENVELOPE_ON},
        EnvelopeCase{"volume_one_point_off", 2, 0, ENVELOPE_ON, 1, 2, ENVELOPE_ON, 0},
        EnvelopeCase{"volume_20_points_kept", 2, 0, ENVELOPE_ON, 20, 2, ENVELOPE_ON, ENVELOPE_ON}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- sample headers

struct SampleHeaderCase {
  const char* name;
  uint8_t type;
  // These three are in bytes, as in the file. The expected length, loop start and loop length
  // further down count values, so they are half as large for a 16-bit sample.
  uint32_t length_bytes;
  uint32_t loop_start_bytes;
  uint32_t loop_length_bytes;
  uint8_t loop_mode;
  uint32_t length;
  uint32_t loop_start;
  uint32_t loop_length;
};
void PrintTo(const SampleHeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderSampleHeaders : public testing::TestWithParam<SampleHeaderCase> {};

TEST_P(LoaderSampleHeaders, NormalisesTheLoopInItsStatedOrder) {
  const SampleHeaderCase& c = GetParam();
  XmSample sample;
  // The raw fields set the header directly, so a case can state lengths and loops that do not
  // agree with each other.
  sample.raw_type = c.type;
  sample.raw_length_bytes = c.length_bytes;
  sample.raw_loop_start_bytes = c.loop_start_bytes;
  sample.raw_loop_length_bytes = c.loop_length_bytes;
  // The data written matches what the loader consumes: an odd last byte of a 16-bit sample is left
  // out, so a stated 1001 bytes comes with 1000 bytes of data.
  const uint32_t data_bytes = (c.type & xm_sample_16bit) ? c.length_bytes & ~1u : c.length_bytes;
  sample.raw_data = std::vector<uint8_t>(data_bytes, 1);
  SongHandle song = test_load(image_of(module_with_samples({sample})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample& loaded = *song->instruments[0].samples[0];
  EXPECT_EQ(loaded.loop_mode, c.loop_mode);
  EXPECT_EQ(loaded.length, c.length);
  EXPECT_EQ(loaded.loop_start, c.loop_start);
  EXPECT_EQ(loaded.loop_length, c.loop_length);
  // 8-bit samples are widened on loading, so the stored width is 16 whatever the type in the file.
  EXPECT_EQ(loaded.bits, 16);
  // The data pointer is null exactly when the length is 0. Code that reads sample values has to
  // check the length first.
  EXPECT_EQ(loaded.data == nullptr, c.length == 0);
}

// The steps are halving for 16-bit data, then dropping loops of zero length or with a start at or
// past the end, and cutting loops that run over. Bytes 1000, 200, 400 become values 500, 100, 200.
// Start 50 with length 100 in a sample of 100 is cut to length 50. Without a loop, start and
// length become 0 and the whole sample.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderSampleHeaders,
    testing::Values(
        SampleHeaderCase{"no_loop_spans_the_sample", 0x00, 100, 10, 20, LOOP_NONE, 100, 0, 100},
        SampleHeaderCase{"forward", 0x01, 100, 10, 20, LOOP_FORWARD, 100, 10, 20},
        SampleHeaderCase{"pingpong", 0x02, 100, 10, 20, LOOP_PINGPONG, 100, 10, 20},
        SampleHeaderCase{"type_3_is_pingpong", 0x03, 100, 10, 20, LOOP_PINGPONG, 100, 10, 20},
        SampleHeaderCase{"other_type_bits_ignored", 0xEC, 100, 10, 20, LOOP_NONE, 100, 0, 100},
        SampleHeaderCase{"16bit_forward_halved", 0x11, 1000, 200, 400, LOOP_FORWARD, 500, 100, 200},
        SampleHeaderCase{"16bit_odd_length_drops_a_byte", 0x10, 1001, 0, 0, LOOP_NONE, 500, 0, 500},
        SampleHeaderCase{"loop_length_0_is_no_loop", 0x01, 100, 30, 0, LOOP_NONE, 100, 0, 100},
        SampleHeaderCase{"pingpong_length_0_is_no_loop", 0x02, 100, 30, 0, LOOP_NONE, 100, 0, 100},
        // Halving comes before the zero-length test: a one-byte 16-bit loop is no loop.
        SampleHeaderCase{"16bit_one_byte_loop_is_no_loop", 0x11, 100, 20, 1, LOOP_NONE, 50, 0, 50},
        SampleHeaderCase{"loop_end_past_length_cut", 0x01, 100, 50, 100, LOOP_FORWARD, 100, 50, 50},
        SampleHeaderCase{"loop_ending_at_length_kept", 0x02, 100, 50, 50, LOOP_PINGPONG, 100, 50,
                         50},
        SampleHeaderCase{"loop_start_at_length_no_loop", 0x01, 100, 100, 10, LOOP_NONE, 100, 0,
                         100},
        SampleHeaderCase{"loop_start_far_past_length", 0x01, 100, 0xFFFFFFF0u, 0x20, LOOP_NONE, 100,
                         0, 100},
        // The end is summed at 64-bit width: 10 + 0xFFFFFFFF does not wrap to 9.
        SampleHeaderCase{"loop_end_sum_does_not_wrap", 0x01, 100, 10, 0xFFFFFFFFu, LOOP_FORWARD,
                         100, 10, 90},
        SampleHeaderCase{"empty_sample_with_loop", 0x01, 0, 0, 10, LOOP_NONE, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderSamples, CopiesVolumeFinetunePanAndRelativeNote) {
  // Negative finetune and relative note check that these bytes are read as signed, while pan 200,
  // above 127, checks the opposite.
  XmSample sample = sample_16({1});
  sample.volume = 40;
  sample.finetune = -100;
  sample.pan = 200;
  sample.relative_note = -12;
  SongHandle song = test_load(image_of(module_with_samples({sample})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample& loaded = *song->instruments[0].samples[0];
  EXPECT_EQ(loaded.default_volume, 40);
  EXPECT_EQ(loaded.finetune, -100);
  EXPECT_EQ(loaded.default_pan, 200u);  // widened without sign
  EXPECT_EQ(loaded.relative_note, -12);
}

// ---------------------------------------------------------------- sample data

struct DeltaCase {
  const char* name;
  bool sixteen_bit;
  // Stored bytes as the file has them: one per delta for 8-bit samples, two with the low byte
  // first for 16-bit.
  std::vector<uint8_t> deltas;
  std::vector<int16_t> values;
};
void PrintTo(const DeltaCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderDeltas : public testing::TestWithParam<DeltaCase> {};

TEST_P(LoaderDeltas, SumsDeltasInSixteenBitWrapAround) {
  const DeltaCase& c = GetParam();
  XmSample sample;
  sample.sixteen_bit = c.sixteen_bit;
  // The header counts bytes, so this is the size of the delta list and not the number of values:
  // four bytes make two 16-bit values.
  sample.raw_length_bytes = static_cast<uint32_t>(c.deltas.size());
  sample.raw_data = c.deltas;
  SongHandle song = test_load(image_of(module_with_samples({sample})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample& loaded = *song->instruments[0].samples[0];
  // Stops the test if the length is wrong, because the loop below would otherwise read the data by
  // the expected size.
  ASSERT_EQ(loaded.length, c.values.size());
  for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(loaded.data[i], c.values[i]) << i;
}

// An 8-bit delta counts 256 times its signed value. 0x7F gives 32512, and adding 256 makes 32768,
// which wraps to -32768. In the other direction 0x80 gives -32768, and 0xFF takes off another 256,
// which wraps to 32512. The 16-bit cases wrap at the same limits in steps of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderDeltas,
    testing::Values(
        DeltaCase{"8bit_wraps_at_the_top", false, {0x7F, 0x01}, {127 * 256, -32768}},
        DeltaCase{"8bit_wraps_at_the_bottom", false, {0x80, 0xFF}, {-32768, 32512}},
        DeltaCase{"8bit_running_sum", false, {0x10, 0x10, 0xE0}, {0x1000, 0x2000, 0}},
        DeltaCase{"16bit_wraps_at_the_top", true, {0xFF, 0x7F, 0x01, 0x00}, {32767, -32768}},
        DeltaCase{"16bit_wraps_at_the_bottom", true, {0x00, 0x80, 0xFF, 0xFF}, {-32768, 32767}},
        DeltaCase{"16bit_little_endian", true, {0x34, 0x12, 0x01, 0x01}, {0x1234, 0x1335}}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop in the four-value sample 10, 20, 30, 40 and the values that must be stored. The loader
// writes one guard value at the loop end, so a read there gives what comes next in playing order:
// the loop's first value for a forward loop, its last value again for a ping-pong loop.
struct GuardCase {
  const char* name;
  uint8_t loop_type;
  uint32_t loop_start;
  uint32_t loop_length;
  std::vector<int16_t> stored;  // the first length + 1 values
};
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderGuards : public testing::TestWithParam<GuardCase> {};

TEST_P(LoaderGuards, GuardValueFollowsTheLoopEnd) {
  const GuardCase& c = GetParam();
  XmSample sample = sample_16({10, 20, 30, 40});
  sample.loop_type = c.loop_type;
  sample.loop_start = c.loop_start;
  sample.loop_length = c.loop_length;
  SongHandle song = test_load(image_of(module_with_samples({sample})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample& loaded = *song->instruments[0].samples[0];
  // The data pointer points one value into its storage, so index -1 is readable and holds 0.
  EXPECT_EQ(loaded.data[-1], 0);  // the value before the first
  for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(loaded.data[i], c.stored[i]) << i;
  // Indices 5 to 11 must be zero too: the storage reaches at least eight values past the sample's
  // length of 4, and at most the first of them is a guard.
  for (size_t i = 5; i < 4 + 8; ++i) EXPECT_EQ(loaded.data[i], 0) << i;  // guard room
}

// With start 1 and length 2 the loop ends at index 3, so the guard replaces the 40 there with 20
// (forward) or 30 (ping-pong). With start 1 and length 3 it ends at index 4, after the last value,
// and the 40 stays. Start 2 with length 100 is cut to length 2, so the guard also goes to index 4
// and copies the 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderGuards,
    testing::Values(
        GuardCase{"forward_copies_loop_start", xm_loop_forward, 1, 2, {10, 20, 30, 20, 0}},
        GuardCase{"pingpong_copies_last_loop_value", xm_loop_pingpong, 1, 2, {10, 20, 30, 30, 0}},
        GuardCase{"no_loop_leaves_zero", xm_loop_none, 1, 2, {10, 20, 30, 40, 0}},
        GuardCase{"forward_to_the_end_guard_in_room", xm_loop_forward, 1, 3, {10, 20, 30, 40, 20}},
        GuardCase{
            "pingpong_to_the_end_guard_in_room", xm_loop_pingpong, 0, 4, {10, 20, 30, 40, 40}},
        // The loop end is cut back to the length first, so the guard stays inside.
        GuardCase{"forward_past_the_end_cut", xm_loop_forward, 2, 100, {10, 20, 30, 40, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderSamples, EightAndSixteenBitDataFollowEachOtherInSlotOrder) {
  XmSample first;
  // Sample widths are mixed on purpose: the loader has to advance by bytes, 3 for this sample and
  // 4 for the next. An offset counted in values would put the third sample in the wrong place.
  first.values = {-128, 0, 127};  // 8-bit, 3 bytes
  XmSample second = sample_16({1000, -1000});
  second.raw_length_bytes = 5;  // halves to 2 values, 4 bytes consumed; the odd byte dropped
  XmSample third;
  third.values = {1, 2};
  SongHandle song = test_load(image_of(module_with_samples({first, second, third})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample* const* slots = song->instruments[0].samples;
  EXPECT_EQ(slots[0]->data[0], -32768);
  EXPECT_EQ(slots[0]->data[1], 0);
  EXPECT_EQ(slots[0]->data[2], 127 * 256);
  EXPECT_EQ(slots[1]->length, 2u);
  EXPECT_EQ(slots[1]->data[0], 1000);
  EXPECT_EQ(slots[1]->data[1], -1000);
  // The third sample's values are 8-bit and come out times 256. Had the loader consumed the fifth
  // byte stated for the second sample, it would start one byte too late here.
  EXPECT_EQ(slots[2]->data[0], 256);
  EXPECT_EQ(slots[2]->data[1], 512);
}

TEST(LoaderSamples, ZeroLengthSampleHasNoDataAndConsumesNoBytes) {
  XmSample empty;
  XmSample after = sample_16({-5});
  SongHandle song = test_load(image_of(module_with_samples({empty, after})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample& loaded = *song->instruments[0].samples[0];
  // No storage is made for an empty sample, but the slot has a header of its own, so its other
  // fields remain readable.
  EXPECT_EQ(loaded.data, nullptr);
  EXPECT_EQ(loaded.length, 0u);
  EXPECT_EQ(loaded.loop_start, 0u);
  EXPECT_EQ(loaded.loop_length, 0u);
  EXPECT_EQ(loaded.loop_mode, LOOP_NONE);
  // The sample after it is read from the very same offset, since a length of 0 takes nothing from
  // the image.
  EXPECT_EQ(song->instruments[0].samples[1]->data[0], -5);
}

TEST(LoaderSamples, TheSongHoldsNoReferenceIntoTheImage) {
  // test_load frees its copy of the image before returning: a reference into it would
  // read freed memory here (and show under the address sanitizer).
  SongHandle song = test_load(image_of(module_with_samples({sample_16({3, 4})})));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->instruments[0].samples[0]->data[1], 4);
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  const char* name;
  // The complete image, built when the tests are registered. The helpers used in the table
  // therefore run outside any test and must not depend on a test having run.
  std::vector<uint8_t> image;
  const char* reason_part;  // must appear in the refusal text
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderRefusals : public testing::TestWithParam<RefusalCase> {};

// Declared here because the test below uses it ahead of its definition.
XmModule with_header(uint16_t channels, uint16_t song_length, uint16_t bpm);

// Every rule set plays up to its own channel limit; the loader reads up to 64 channels.
TEST(LoaderHeader, ReadsModulesOf1To64Channels) {
  // Both ends of the accepted range, and the two counts around 32. The refusal table has the
  // neighbours outside the range, 0 and 65.
  for (uint16_t channels : {1, 32, 33, 64}) {
    SCOPED_TRACE(channels);
    SongHandle song = test_load(image_of(with_header(channels, 1, 125)));
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_EQ(song->num_channels, channels);
  }
}

TEST_P(LoaderRefusals, RefusesWithAReason) {
  const RefusalCase& c = GetParam();
  const std::string reason = refusal(c.image);
  EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
}

XmModule with_header(uint16_t channels, uint16_t song_length, uint16_t bpm) {
  XmModule module = small_module();
  // A channel count that is to be refused gets a pattern without cells. The refusal names the
  // channel count from the header, so the pattern does not matter, and 65535 channels do not need
  // a row of that width.
  module.patterns = {xm_pattern_make(1, channels > song_max_channels ? 0 : channels)};
  module.channels = channels;
  module.song_length = song_length;
  module.bpm = bpm;
  return module;
}

// A module whose instrument has one 8-bit sample of 16 values; layout returned.
std::vector<uint8_t> module_with_one_sample(XmLayout* layout) {
  XmSample sample;
  sample.values.assign(16, 3);
  XmModule module = module_with_samples({sample});
  // The layout may be null, for callers that want only the image.
  return xm_write(&module, layout);
}

// This and the two functions after it build the same module again just to learn an offset, because
// the case table needs plain expressions. They give the right place only as long as they and the
// image being cut come from the same module_with_one_sample.
size_t sample_data_at() {
  XmLayout layout;
  module_with_one_sample(&layout);
  return layout.sample_data_offsets[0][0];
}
size_t sample_header_at() {
  XmLayout layout;
  module_with_one_sample(&layout);
  return layout.sample_header_offsets[0][0];
}
size_t instrument_at() {
  XmLayout layout;
  module_with_one_sample(&layout);
  return layout.instrument_offsets[0];
}

std::vector<uint8_t> pattern_cut_in_cells() {
  XmModule module = small_module();
  module.channels = 2;
  XmPattern pattern = xm_pattern_make(4, 2);
  // All five fields are set in each cell, so the last cell ends with bytes the loader must read.
  for (NoteCell& cell : pattern.cells) cell = NoteCell{1, 2, 3, 4, 5};
  module.patterns = {pattern};
  std::vector<uint8_t> image = xm_write(&module);
  // There are no instruments, so the cells are the end of the image. Taking off three bytes cuts
  // the last cell, which is in row 3 of 0 to 3.
  return cut(image, image.size() - 3);
}

// The cut images end just short of something that has to be read. With 336 + 8 bytes, the last
// byte of the nine-byte pattern header is gone: the packed size at 343 and 344 cannot be read, and
// the text names those two bytes. Ending the sample data at 15 of its 16 bytes is likewise enough
// for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRefusals,
    testing::Values(
        RefusalCase{"empty_image", {}, "module header"},
        RefusalCase{"image_of_335_bytes", cut(image_of(small_module()), 335), "335 bytes"},
        RefusalCase{"no_channels", image_of(with_header(0, 1, 125)), "0 channels"},
        RefusalCase{"65_channels", image_of(with_header(65, 1, 125)),
                    "65 channels; this player plays 1 to 64"},
        // Header values are named as the file holds them, unsigned.
        RefusalCase{"channels_65535", image_of(with_header(0xFFFF, 1, 125)), "65535 channels"},
        RefusalCase{"song_length_0", image_of(with_header(1, 0, 125)), "song length 0"},
        RefusalCase{"negative_song_length", image_of(with_header(1, 0x8000, 125)),
                    "song length 32768"},
        RefusalCase{"bpm_0", image_of(with_header(1, 1, 0)), "BPM 0"},
        RefusalCase{"negative_bpm", image_of(with_header(1, 1, 0xFFFF)), "BPM 65535"},
        RefusalCase{"pattern_header_cut", cut(image_of(small_module()), 336 + 8),
                    "pattern 0 header at offset 336: needs bytes 343..344"},
        RefusalCase{"pattern_cells_cut", pattern_cut_in_cells(),
                    "pattern 0 (header at offset 336) row 3"},
        RefusalCase{"instrument_header_cut",
                    cut(module_with_one_sample(nullptr), instrument_at() + 28),
                    "instrument 1 header at offset"},
        RefusalCase{"instrument_keymap_cut",
                    cut(module_with_one_sample(nullptr), instrument_at() + 200),
                    "instrument 1 header at offset"},
        RefusalCase{"sample_header_cut",
                    cut(module_with_one_sample(nullptr), sample_header_at() + 16),
                    "instrument 1 sample 0 header at offset"},
        RefusalCase{"sample_data_cut", cut(module_with_one_sample(nullptr), sample_data_at() + 15),
                    "instrument 1 sample 0 data at offset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderRefusals, ReasonNamesTheOffsetsOfTheMissingBytes) {
  XmLayout layout;
  std::vector<uint8_t> image = module_with_one_sample(&layout);
  const size_t data_at = layout.sample_data_offsets[0][0];
  const std::string reason = refusal(cut(image, data_at + 10));
  const std::string expected = "instrument 1 sample 0 data at offset " + std::to_string(data_at) +
                               ": needs bytes " + std::to_string(data_at) + ".." +
                               std::to_string(data_at + 15) + ", but the image ends at " +
                               std::to_string(data_at + 10);
  // The text gives the full range of the 16 bytes needed, with its last byte included, and then
  // the image's length. For data at offset D cut after 10 bytes it names D..D+15 and an end at
  // D+10, so the range starts with bytes that do exist.
  EXPECT_EQ(reason, expected);
}

TEST(LoaderRefusals, OnlyBytesThatAreReadMustExist) {
  // A header size pointing far past the end is harmless for a module without patterns
  // and instruments: nothing is read there.
  XmModule module = small_module();
  module.patterns.clear();
  std::vector<uint8_t> image = xm_write(&module);
  // Offset 60 holds the header size field, from which the place of the first pattern is worked
  // out.
  xm_put_u32(&image, 60, 0xFFFFFFF0u);
  SongHandle song = test_load(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->pattern_slots, 1);  // order 0 names a pattern the file lacks
  EXPECT_EQ(song->patterns[0].rows, 64);

  // With a pattern there, the same field makes its header unreadable.
  std::vector<uint8_t> with_pattern = image_of(small_module());
  xm_put_u32(&with_pattern, 60, 0xFFFFFFF0u);
  // 60 + 0xFFFFFFF0 is 4294967340, which is more than 32 bits hold. Summed in 32 bits it would
  // wrap to 44, and the pattern header would be read from inside the module header.
  EXPECT_NE(refusal(with_pattern).find("pattern 0 header at offset 4294967340"), std::string::npos)
      << test_load_reason();
}

TEST(LoaderRefusals, EveryTruncationOfAModuleIsRefused) {
  XmModule module = small_module();
  module.channels = 2;
  XmPattern pattern = xm_pattern_make(3, 2);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0x40, 0x0F, 3};
  xm_cell(&pattern, 2, 1) = NoteCell{xm_note_key_off, 0, 0, 0, 0};
  module.patterns = {pattern};
  XmInstrument instrument;
  instrument.pan.points = {{0, 32}, {8, 0}};
  instrument.pan.type = ENVELOPE_ON;
  XmSample eight;
  eight.values = {1, 2, 3, 4, 5};
  eight.loop_type = xm_loop_forward;
  eight.loop_length = 5;
  instrument.samples = {eight, sample_16({100, -100, 50})};
  // An instrument without samples and one with two samples cover both lengths of the instrument
  // header, and the samples cover both widths. The image ends with sample data, so even the
  // shortest cut takes away a byte that is needed.
  module.instruments = {XmInstrument{}, instrument};
  const std::vector<uint8_t> image = xm_write(&module);
  // The whole image must load first. Otherwise a module that is refused for some other reason
  // would pass the loop below without testing any cut.
  ASSERT_NE(test_load(image), nullptr) << test_load_reason();
  for (size_t length = 0; length < image.size(); ++length) {
    SongHandle song = test_load(cut(image, length));
    EXPECT_EQ(song, nullptr) << "length " << length;
    // A refusal without a text counts as a failure too, at whatever length it happens.
    EXPECT_STRNE(test_load_reason(), "") << "length " << length;
  }
}

TEST(LoaderRefusals, SongNeedingMoreThan256MiBIsRefusedBeforeAllocating) {
  // 26 empty patterns of 65535 rows x 32 channels: 10 MB of cells each, 273 MB in all,
  // from a file of a few hundred bytes.
  XmModule module = small_module();
  module.channels = 32;
  module.patterns.assign(26, XmPattern{});
  for (XmPattern& pattern : module.patterns) {
    pattern.rows = 65535;
    // The empty form writes only the header, with its 65535 rows, and no cells. That is how such a
    // small file can ask for so much memory.
    pattern.form = XmPatternForm::empty;
  }
  const std::string reason = refusal(xm_write(&module));
  // A pattern takes 65535 x 32 x 5 = 10485600 bytes. Patterns 0 to 24 add up to 262140000, still
  // below the limit of 268435456, and pattern 25 is the first to pass it.
  EXPECT_NE(reason.find("pattern 25 would need 10485600 more bytes"), std::string::npos) << reason;
}

TEST(LoaderRefusals, CellsAndSampleDataShareOneBudget) {
  // 24 full-size patterns take 251654400 bytes; a sample of 8 MiB + 4096 values (stored
  // as 16-bit) then passes 256 MiB.
  XmModule module = small_module();
  module.channels = 32;
  module.patterns.assign(24, XmPattern{});
  for (XmPattern& pattern : module.patterns) {
    pattern.rows = 65535;
    pattern.form = XmPatternForm::empty;
  }
  XmSample sample;
  // In memory the 8392704 values take 16785408 bytes. Together with the patterns that is
  // 268439808, just 4352 above the limit. Without the extra 4096 values the sum would stay 3840
  // below it, so this number must change if a pattern's size does.
  sample.values.assign((8u << 20) + 4096, 0);
  XmInstrument instrument;
  instrument.samples = {sample};
  module.instruments = {instrument};
  const std::string reason = refusal(xm_write(&module));
  EXPECT_NE(reason.find("instrument 1 sample 0 would need"), std::string::npos) << reason;

  // Without the patterns the same sample loads.
  module.patterns = {xm_pattern_make(1, 32)};
  // This shows that the sample alone is within the limit, so the refusal above came from the sum
  // of cells and sample data.
  EXPECT_NE(test_load(xm_write(&module)), nullptr) << test_load_reason();
}

// ---------------------------------------------------------------- readings and damage

// Two channels, a four-row pattern with a note on every row of channel 0, one instrument
// with an 8-value 16-bit sample.
XmModule reading_module() {
  XmModule module;
  module.channels = 2;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(4, 2);
  for (int row = 0; row < 4; ++row) {
    // Notes 49 to 52, one for each row, so a test can tell which rows were read. Channel 1 stays
    // empty.
    xm_cell(&pattern, row, 0) = NoteCell{static_cast<uint8_t>(49 + row), 1, 0, 0, 0};
  }
  module.patterns = {pattern};
  XmInstrument instrument;
  instrument.samples = {sample_16({100, 200, 300, 400, 500, 600, 700, 800})};
  module.instruments = {instrument};
  return module;
}

// The ASSERT lines leave only this function, not the test that called it. A caller that goes on to
// use the song has to check it for null itself.
void expect_reading_module(const Song* song) {
  ASSERT_NE(song, nullptr);
  for (int row = 0; row < 4; ++row) {
    // With two channels, row r of channel 0 is cell 2r.
    EXPECT_EQ(song->patterns[0].cells[row * 2].note, 49 + row) << "row " << row;
    EXPECT_EQ(song->patterns[0].cells[row * 2].instrument, 1) << "row " << row;
  }
  ASSERT_EQ(song->num_instruments, 1);
  const Sample* sample = song->instruments[0].samples[0];
  ASSERT_EQ(sample->length, 8u);
  EXPECT_EQ(sample->data[0], 100);
  EXPECT_EQ(sample->data[7], 800);
}

TEST(LoaderReadings, AUsualFileIsReadTheSameBothWaysInOneRecord) {
  for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
    SongHandle song = test_load(image_of(reading_module()), mode);
    ASSERT_NE(song, nullptr) << test_load_reason();
    expect_reading_module(song.get());
    // reading_misses holds the SONG_READING values of the readings this record does not give
    // whole. Zero means that one record serves both, so no second song is kept and song_reading
    // returns the same pointer for either.
    EXPECT_EQ(song->reading_misses, 0);
    EXPECT_EQ(song->other_reading, nullptr);
    EXPECT_STREQ(song->warnings, "");
    EXPECT_EQ(song_reading(song.get(), SONG_READING_PLAYER), song.get());
    EXPECT_EQ(song_reading(song.get(), SONG_READING_STATED), song.get());
    EXPECT_TRUE(song_reads_whole(song.get(), SONG_READING_PLAYER));
  }
}

// FastTracker 2 finds a pattern's cells after the header length the file states; the
// player reads 9 bytes whatever it says.  Where the player's reading of such a file is
// whole (here its cells are the header's zero padding), the tolerant load keeps both.
TEST(LoaderReadings, AStatedHeaderLengthKeepsThePlayersReadingAndTheStatedOne) {
  XmModule module = reading_module();
  // The nine regular header bytes and 263 bytes of zero padding. The player's reading takes the
  // first of these for cells: eight plain cells of five zeros use 40 of them, so it finds an empty
  // pattern and does not run out of data.
  module.patterns[0].header_length = 272;
  module.patterns[0].header_padded = true;
  const std::vector<uint8_t> image = image_of(module);

  SongHandle player = test_load(image);
  ASSERT_NE(player, nullptr) << test_load_reason();
  EXPECT_EQ(player->patterns[0].cells[0].note, 0) << "the player reads the padding";
  EXPECT_EQ(player->reading_misses, SONG_READING_STATED);
  // The player load keeps one record. A reading it does not give is answered with null, so callers
  // must check before use.
  EXPECT_EQ(song_reading(player.get(), SONG_READING_STATED), nullptr);

  SongHandle song = test_load(image, SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->patterns[0].cells[0].note, 0);
  EXPECT_TRUE(song_reads_whole(song.get(), SONG_READING_PLAYER));
  const Song* stated = song_reading(song.get(), SONG_READING_STATED);
  ASSERT_NE(stated, nullptr);
  EXPECT_EQ(stated, song->other_reading);
  EXPECT_TRUE(song_reads_whole(stated, SONG_READING_STATED));
  // Each of the two records is whole in its own reading only: the outer song in the player's, the
  // one in other_reading in the stated one.
  EXPECT_FALSE(song_reads_whole(stated, SONG_READING_PLAYER));
  expect_reading_module(stated);
}

// A pattern whose packed data holds fewer cells than its rows: FastTracker 2 plays the
// rows after them empty and finds the instruments after the packed size.
TEST(LoaderReadings, APatternShortOfItsRowsPlaysThemEmptyByItsStatedSize) {
  XmModule module = reading_module();
  XmPattern& pattern = module.patterns[0];
  pattern.form = XmPatternForm::raw;
  pattern.raw = {0x83, 49, 1, 0x80};  // row 0 only: a note, then an empty cell
  const std::vector<uint8_t> image = image_of(module);
  SongHandle song = test_load(image, SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Song* stated = song_reading(song.get(), SONG_READING_STATED);
  ASSERT_NE(stated, nullptr);
  EXPECT_EQ(stated->patterns[0].cells[0].note, 49);
  for (int cell = 1; cell < 8; ++cell) EXPECT_EQ(stated->patterns[0].cells[cell].note, 0);
  EXPECT_NE(std::string(stated->warnings).find("its packed data holds 1 of its 4 rows"),
            std::string::npos)
      << stated->warnings;
  // The packed size here is 4 bytes. The instrument is found only by going on from there; reading
  // cells for the three remaining rows would have run into its header.
  EXPECT_EQ(stated->instruments[0].samples[0]->data[7], 800);
}

struct DamageCase {
  const char* name;
  // Receives the undamaged image and its layout when the test runs, so a case can place its damage
  // relative to a pattern, instrument or sample without knowing offsets in advance.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, const XmLayout&)> damage;
  const char* warning;  // a piece of the warnings, or null: refused in every reading
};
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class LoaderDamage : public testing::TestWithParam<DamageCase> {};

// The tolerant reading plays what a damaged file holds, the missing bytes as zeros, and
// says what is damaged; the player's reading refuses the same file, and the compact rules
// refuse the tolerant song while the ft2 rules start it.
TEST_P(LoaderDamage, TheTolerantReadingPlaysWhatTheFileHoldsAndSaysWhatIsMissing) {
  XmModule module = reading_module();
  XmLayout layout;
  const std::vector<uint8_t> whole = xm_write(&module, &layout);
  const std::vector<uint8_t> image = GetParam().damage(whole, layout);
  // Checked for all cases: whatever the tolerant load makes of the image, the player's reading
  // must refuse it.
  EXPECT_EQ(test_load(image), nullptr) << "the player's reading";
  SongHandle song = test_load(image, SongLoad::tolerant);
  // Without a complete module header there is nothing to play, so the tolerant load refuses as
  // well and the remaining checks do not apply.
  if (GetParam().warning == nullptr) {
    EXPECT_EQ(song, nullptr);
    EXPECT_NE(std::string(test_load_reason()).find("module header"), std::string::npos)
        << test_load_reason();
    return;
  }
  ASSERT_NE(song, nullptr) << test_load_reason();
  // rfind with position 0 looks only at the start of the string, so this requires the warnings to
  // begin with the word and not just contain it.
  EXPECT_EQ(std::string(song->warnings).rfind("damaged: ", 0), 0u) << song->warnings;
  EXPECT_NE(std::string(song->warnings).find(GetParam().warning), std::string::npos)
      << song->warnings;
  EXPECT_FALSE(song_reads_whole(song.get(), SONG_READING_PLAYER));
  EngineHandle engine = test_engine_make();
  // Both starts use one engine and one song. The refused start must leave them fit for the second
  // one, which has to succeed.
  EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_compact), 0);
  EXPECT_EQ(song_start_rules(engine.get(), song.get(), &replay_rules_ft2), 1);
}

// Copies the front of a const image for the cases below. The length must lie within the image,
// since the end iterator is computed from it.
std::vector<uint8_t> cut_at(const std::vector<uint8_t>& image, size_t length) {
  return std::vector<uint8_t>(image.begin(), image.begin() + static_cast<ptrdiff_t>(length));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderDamage,
    testing::Values(
        DamageCase{"cut_in_the_module_header",
                   [](const std::vector<uint8_t>& image, const XmLayout&) {
                     // The module header runs to offset 336, so 300 bytes end inside its order
                     // table.
                     return cut_at(image, 300);
                   },
                   nullptr},
        DamageCase{"cut_in_the_cells",
                   [](const std::vector<uint8_t>& image, const XmLayout& layout) {
                     // Row 0 takes four bytes after the nine-byte header, three for its note and
                     // instrument and one for the empty cell. The fifth is the first byte of row
                     // 1, so the cut leaves a cell that has begun but is not complete.
                     return cut_at(image, layout.pattern_offsets[0] + 9 + 5);
                   },
                   "pattern 0"},
        DamageCase{"cut_in_the_instrument_header",
                   [](const std::vector<uint8_t>& image, const XmLayout& layout) {
                     return cut_at(image, layout.instrument_offsets[0] + 100);
                   },
                   "instrument 1 header"},
        DamageCase{"cut_in_the_sample_data",
                   [](const std::vector<uint8_t>& image, const XmLayout& layout) {
                     // Seven bytes are three and a half 16-bit values, so the cut goes through the
                     // middle of the fourth.
                     return cut_at(image, layout.sample_data_offsets[0][0] + 7);
                   },
                   "instrument 1 sample 0 data"},
        DamageCase{"instrument_header_size_past_the_end",
                   [](const std::vector<uint8_t>& image, const XmLayout& layout) {
                     std::vector<uint8_t> patched = image;
                     // The size is the first field of the instrument header. The header's own
                     // bytes are all there, but the sample headers are looked for after the stated
                     // size, far past the end, so the damage is reported for sample 0 and not for
                     // the instrument.
                     xm_put_u32(&patched, layout.instrument_offsets[0], 0xFFFFFF8F);
                     return patched;
                   },
                   "instrument 1 sample 0 header"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the image holds before the cut reads as in the whole file; past it, cells are empty
// and sample values silent.
TEST(LoaderDamage, TheBytesBeforeTheCutReadAsInTheWholeFileAndTheRestAsSilence) {
  XmModule module = reading_module();
  XmLayout layout;
  const std::vector<uint8_t> whole = xm_write(&module, &layout);
  // Inside the sample's data: 3 of its 8 values (6 of 16 bytes).
  SongHandle song = test_load(cut_at(whole, layout.sample_data_offsets[0][0] + 6),
                              SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const Sample* sample = song->instruments[0].samples[0];
  ASSERT_EQ(sample->length, 8u);
  EXPECT_EQ(sample->data[0], 100);
  EXPECT_EQ(sample->data[2], 300);
  // The file stores deltas, so summing zeros after the cut would hold the last value, 300, to the
  // end. The values must be 0 instead.
  for (int i = 3; i < 8; ++i) EXPECT_EQ(sample->data[i], 0) << i;
  // Cell 6 is channel 0 of row 3. The pattern lies ahead of the cut and is complete, down to its
  // last note.
  EXPECT_EQ(song->patterns[0].cells[6].note, 52);

  // Inside row 1, after its note: rows 0 and 1 as written, the rest empty, no instrument.
  song = test_load(cut_at(whole, layout.pattern_offsets[0] + 9 + 3 + 1 + 3), SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->patterns[0].cells[0].note, 49);
  // The cut is at 9 bytes of header, 3 + 1 for row 0 and 3 for the note of row 1. That note is
  // therefore the last thing in the image, and from row 2 on the cells are empty.
  EXPECT_EQ(song->patterns[0].cells[2].note, 50);
  EXPECT_EQ(song->patterns[0].cells[4].note, 0);
  EXPECT_EQ(song->instruments[0].num_samples, 0u);
}

TEST(LoaderRefusals, ErrorTextIsClearedByTheNextSuccessfulLoad) {
  // The first load has to fail, so that there is a text for the second one to clear.
  EXPECT_EQ(test_load({}), nullptr);
  EXPECT_STRNE(test_load_reason(), "");
  EXPECT_NE(test_load(image_of(small_module())), nullptr);
  EXPECT_STREQ(test_load_reason(), "");
}

}  // namespace
