// The IT loader: the compression's test vector and round trips, every compressed sample of
// the shared folder, the header and its tables, instruments in both layouts, samples in
// every stored form with their loops, packed patterns, macros, the message, other trackers'
// extensions, and damaged files by both readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "music/format.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/songs.h"
#include "tools/it_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr int shift_8 = 8;  // an 8-bit value as the high byte of a stored value

// Decodes `frames` frames through it_decompress. The output starts as zeros, so a frame the
// decoder never writes compares as silence, and the count behind `faults` is reset first, so each
// call reports its own faults alone. The number of bytes read is dropped; a test that needs it
// calls it_decompress directly.
std::vector<int16_t> decode(const std::vector<uint8_t>& bytes, uint32_t frames, bool sixteen,
                            bool it215, uint32_t* faults) {
  std::vector<int16_t> out(frames, 0);
  *faults = 0;
  it_decompress(bytes.data(), bytes.size(), out.data(), frames, sixteen, it215, faults);
  return out;
}

// One block serves both variants because they differ only in how the differences are summed, not
// in how the bits are packed. The first two bytes are the block's length, 3, low byte first; the
// bits after them are taken from the low end of each byte.
TEST(ItCompression, TheTestVectorDecodesAsBothVariants) {
  // Three frames in one block: 9 bits 0x101 (to width 2), +1, -1, an escape to width 5, -2.
  const std::vector<uint8_t> block = {0x03, 0x00, 0x01, 0xDB, 0x79};
  uint32_t faults = 0;
  // 2.14 sums the differences once: +1, -1, -2 give 1, 0, -2. Each 8-bit result sits in the high
  // byte, so the last is -512.
  EXPECT_EQ(decode(block, 3, false, false, &faults),
            (std::vector<int16_t>{1 << shift_8, 0, -2 << shift_8}));
  EXPECT_EQ(faults, 0u);
  // 2.15 sums the sums again: 1, 0, -2 become 1, 1, -1. A decoder that ignored the it215 argument
  // would fail here on the second frame.
  EXPECT_EQ(decode(block, 3, false, true, &faults),
            (std::vector<int16_t>{1 << shift_8, 1 << shift_8, -1 << shift_8}));
  EXPECT_EQ(faults, 0u);
}

// Compresses values with the writer and decodes them again. A block holds at most 0x8000 frames at
// 8 bits and 0x4000 at 16, so the sine cases end in a short last block: 777 frames after one full
// 8-bit block, 5 frames after two full 16-bit ones.
TEST(ItCompression, WrittenStreamsDecodeToTheirValuesAcrossBlocks) {
  std::mt19937 random(2314);  // fixed seed: the same values every run
  // The standard leaves the mapping from generator to range to the library, so another standard
  // library may draw other values; the round trip holds for whatever is drawn.
  std::uniform_int_distribution<int> noise(-32768, 32767);
  struct Case {
    const char* name;
    bool sixteen;
    bool it215;
    size_t frames;
    int kind;  // 0 sine, 1 noise, 2 steps between the extremes
  };
  const Case cases[] = {
      {"8-bit sine over two blocks", false, false, 0x8000 + 777, 0},
      {"8-bit noise, 2.15", false, true, 5000, 1},
      {"8-bit extremes", false, false, 600, 2},
      {"16-bit sine over three blocks", true, false, 0x4000 * 2 + 5, 0},
      {"16-bit noise, 2.15", true, true, 3000, 1},
      {"16-bit extremes, 2.15", true, true, 600, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> values(c.frames);
    for (size_t i = 0; i < c.frames; ++i) {
      int32_t v = 0;
      if (c.kind == 0) v = static_cast<int32_t>(std::lround(30000.0 * std::sin(i * 0.01)));
      if (c.kind == 1) v = noise(random);
      // Three frames low, three frames high: i = 0..2 give -32768, i = 3..5 give 32767. The jump
      // is 65535, or 255 once cut to 8 bits, more than a signed value of that width holds.
      if (c.kind == 2) v = (i / 3) % 2 ? 32767 : -32768;
      // The writer takes 8-bit values in -128..127, so the 16-bit value loses its low byte here:
      // -32768 becomes -128 and 32767 becomes 127.
      values[i] = static_cast<int16_t>(c.sixteen ? v : v >> shift_8);
    }
    const std::vector<uint8_t> stream = it_compress(values, c.sixteen, c.it215);
    uint32_t faults = 0;
    const std::vector<int16_t> decoded =
        decode(stream, static_cast<uint32_t>(c.frames), c.sixteen, c.it215, &faults);
    EXPECT_EQ(faults, 0u);
    for (size_t i = 0; i < c.frames; ++i) {
      // The decoder returns 8-bit values in the high byte, so the expected value is shifted back
      // up. The step through uint16_t keeps a negative value from being shifted left: -1 becomes
      // 0xFFFF, then 0xFF00, which is -256.
      const int16_t expected =
          c.sixteen ? values[i] : static_cast<int16_t>(static_cast<uint16_t>(values[i]) << shift_8);
      ASSERT_EQ(decoded[i], expected) << "frame " << i;
    }
  }
}

// A bad block must cost only its own frames. The next block is found by the two-byte length of the
// bad one and is written at the next multiple of 0x8000, however few frames came out before the
// fault.
TEST(ItCompression, CorruptOrShortBlocksKeepWhatTheyGaveAndTheNextBlockItsPlace) {
  // Block 1: three frames then a width of 0 (corrupt); block 2: one whole frame of 9 bits.
  const std::vector<uint8_t> corrupt = {0x03, 0x00, 0x01, 0xDB, 0x79, 0x02, 0x00, 0xFF, 0x00};
  uint32_t faults = 0;
  // 0x8000 + 1 frames make the first block stand for a full 0x8000 frames and leave exactly one
  // frame for the second.
  std::vector<int16_t> out = decode(corrupt, 0x8000 + 1, false, false, &faults);
  EXPECT_EQ(faults, 1u);
  EXPECT_EQ(out[0], 1 << shift_8);
  EXPECT_EQ(out[2], -2 << shift_8);
  EXPECT_EQ(out[3], 0);                         // the rest of the corrupt block is silent
  // The second block's 9 bits are 0x0FF; with the top bit clear they are the value -1, not a width
  // change. The result is -1 and not -3, so the running sum starts again from 0 and does not carry
  // the -2 over.
  EXPECT_EQ(out[0x8000], -1 * (1 << shift_8));  // the next block starts at its own frame
  // A stream whose last block is missing counts a fault and returns past its end.
  const std::vector<uint8_t> short_stream = {0x03, 0x00, 0x01, 0xDB, 0x79};
  // Resized as well as cleared: the call below may write 0x8000 + 10 frames, more than the vector
  // held before.
  out.assign(0x8000 + 10, 0);
  faults = 0;
  const size_t used = it_decompress(short_stream.data(), short_stream.size(), out.data(),
                                    0x8000 + 10, false, false, &faults);
  // The stream has 5 bytes, so a result above 5 tells the caller that the data ran out. The fault
  // count below has only a lower bound, since the first block is also short of its 0x8000 frames.
  EXPECT_GT(used, short_stream.size());
  EXPECT_GE(faults, 1u);
}

// Reads four bytes, lowest first, and gives 0 when they do not all lie inside the image. The top
// byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not fit an
// int.
uint32_t u32_at(const std::vector<uint8_t>& image, size_t at) {
  if (at + 4 > image.size()) return 0;
  return static_cast<uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                               static_cast<uint32_t>(image[at + 3]) << 24);
}
// Unlike u32_at this has no bounds check: the caller must know that at + 1 lies inside the image.
// It is used here for two header fields, after the image has loaded.
uint16_t u16_at(const std::vector<uint8_t>& image, size_t at) {
  return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

// Walks the folder and compares each decoded length with the one read straight from the file's
// bytes, so the loader is not checked against its own parsing. The order in which the directory
// lists its files does not matter, as only totals are kept.
TEST(ItCompression, EverySharedCompressedSampleDecodesToItsLengthWithoutFault) {
  const std::string folder = test_paths::shared_dir() + "/modules/it";
  if (!std::filesystem::is_directory(folder + "/behaviour")) GTEST_SKIP() << folder << " absent";
  const std::set<std::string> robust = test_robustness_files(folder);
  // An empty list would hold the deliberately malformed files to the strict checks below, so the
  // test stops here instead.
  ASSERT_FALSE(robust.empty());
  int files = 0, samples = 0, it215 = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/behaviour")) {
    // The name is relative to `folder`, the form in which the robustness list is searched.
    const std::string name = "behaviour/" + entry.path().filename().string();
    if (entry.path().extension() != ".it") continue;
    const bool robustness = robust.count(name) != 0;
    const std::vector<uint8_t> image = test_read_file(entry.path().string());
    SongHandle song = test_load_module(image, SongLoad::tolerant);
    if (song == nullptr) {
      // Only a robustness file may be refused. A refused file adds nothing to the totals at the
      // end.
      EXPECT_TRUE(robustness) << name << ": " << test_load_reason();
      continue;
    }
    bool any = false;
    for (int i = 0; i < song->it->num_samples; ++i) {
      const ItSample& sample = song->it->samples[i];
      if (!sample.compressed) continue;
      any = true;
      // Counted before the robustness files are skipped: both 2.15 files are among those, so after
      // the skip this total would stay 0.
      it215 += sample.compressed_215;
      if (robustness) continue;  // malformed on purpose: only safety is asked of them
      ++samples;
      EXPECT_EQ(sample.decode_faults, 0u) << name << " sample " << i + 1;
      // The stated length, from the header.
      const size_t table = 0xC0 + u16_at(image, 0x20) + 4 * size_t{u16_at(image, 0x22)};
      // The sample offsets follow the 0xC0 header bytes, one byte for each order (count at 0x20)
      // and four for each instrument (count at 0x22). With 5 orders and 2 instruments the table
      // starts at 192 + 5 + 8 = 205, and the second sample's offset is at 209. The frame count is
      // at 0x30 in the sample's own header.
      const uint32_t header = u32_at(image, table + 4 * static_cast<size_t>(i));
      EXPECT_EQ(sample.length, u32_at(image, header + 0x30)) << name << " sample " << i + 1;
    }
    // Adds one for a file however many compressed samples it has, robustness files included.
    files += any;
  }
  // SOURCES.md's count: 147 files with compressed samples, two of them 2.15 (both
  // robustness files).
  EXPECT_EQ(files, 147);
  EXPECT_EQ(it215, 2);
  EXPECT_GT(samples, 136);
}

// ---- Header and tables ----

ItModule one_sample_module() {
  // The smallest module the tests build on: one order, one pattern of 32 rows with a single note
  // in row 0 of channel 0, and one sample. Each test changes only the fields it is about. The
  // sample's 8 frames are relied on by the tests of loop limits and of absurd lengths, so changing
  // their number changes what those expect.
  ItModule module;
  module.orders = {0};
  ItPattern pattern = it_pattern_make(32);
  it_cell(&pattern, 0, 0) = ItCell{60, 1, 64, 0, 0};
  module.patterns.push_back(pattern);
  ItSampleText sample;
  sample.values = {0, 50, 100, 50, 0, -50, -100, -50};
  module.samples.push_back(sample);
  return module;
}

// Writes a header with ordinary values beside out-of-range and special ones, then checks which are
// kept and which replaced. The name fills all 26 bytes of its field, leaving no room for a closing
// zero, so the loaded string must get its own.
TEST(ItLoader, HeaderValuesAndTablesAsTheFileHoldsThem) {
  ItModule module = one_sample_module();
  module.name = "A name of all 26 letters!!";
  module.flags = 0x0001 | 0x0010 | 0x0020;  // stereo, old effects, compatible Gxx; Amiga slides
  module.global_volume = 100;
  module.mix_volume = 80;
  module.separation = 64;
  module.speed = 0;   // plays as 6
  module.tempo = 20;  // below 31: plays as 125
  // 100 is the file's value for surround, outside the pan range 0..64. In the next line bit 7
  // marks the channel disabled while its pan of 32 has to survive beside the mark.
  module.channel_pan[3] = 100;
  module.channel_pan[4] = 32 | 0x80;
  module.channel_volume[5] = 40;
  // 254 is a skipped order and 255 an end of song. An order follows the 255, and the length of 6
  // expected below shows that the table is kept whole and not cut at the first end marker.
  module.orders = {0, 254, 0, 255, 0};
  module.message = "first line\nsecond";
  SongHandle song = test_load_module(it_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_STREQ(song->format, "IT");
  EXPECT_STREQ(song->name, "A name of all 26 letters!!");
  EXPECT_STREQ(song->tracker, "Impulse Tracker 2.14");
  EXPECT_EQ(song->flags & SONG_LINEAR_FREQUENCIES, 0);
  EXPECT_EQ(song->default_speed, 6);
  EXPECT_EQ(song->default_bpm, 125);
  EXPECT_EQ(song->song_length, 6);  // the writer's end marker after the last order
  EXPECT_EQ(song->order_table[1], 254);
  EXPECT_EQ(song->order_table[3], 255);
  const ItInfo* it = song->it;
  EXPECT_EQ(it->flags & (IT_FLAG_OLD_EFFECTS | IT_FLAG_COMPATIBLE_GXX),
            IT_FLAG_OLD_EFFECTS | IT_FLAG_COMPATIBLE_GXX);
  EXPECT_EQ(it->global_volume, 100);
  EXPECT_EQ(it->mix_volume, 80);
  EXPECT_EQ(it->separation, 64);
  EXPECT_EQ(it->channel_pan[3], it_pan_surround);
  EXPECT_EQ(it->channel_pan[4], 32 | it_pan_disabled);
  EXPECT_EQ(it->channel_volume[5], 40);
  EXPECT_STREQ(it->message, "first line\nsecond");
  // With no macros in the file the defaults apply: parametered macro 0 sets the filter cutoff, and
  // the first 16 fixed ones set the resonance in steps of 8, so number 15 ends in 15 * 8 = 0x78.
  // From number 16 on they are empty.
  EXPECT_FALSE(it->macros_embedded);
  EXPECT_STREQ(it->macros.parametered[0], "F0F000z");
  EXPECT_STREQ(it->macros.fixed[1], "F0F00108");
  EXPECT_STREQ(it->macros.fixed[15], "F0F00178");
  EXPECT_STREQ(it->macros.fixed[16], "");
}

TEST(ItLoader, EmbeddedMacrosAndAnEditHistoryBeforeThem) {
  ItModule module = one_sample_module();
  // The block holds 9 global macros, 16 parametered and 128 fixed, 153 in all. Index 9 is
  // therefore the first parametered macro and 9 + 16 = 25 the first fixed one.
  std::vector<std::string> macros(153);
  macros[9] = "F0F001z";
  macros[9 + 16] = "F0F00040";
  module.macros = macros;
  module.history_entries = 3;
  SongHandle song = test_load_module(it_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_TRUE(song->it->macros_embedded);
  EXPECT_STREQ(song->it->macros.parametered[0], "F0F001z");
  EXPECT_STREQ(song->it->macros.fixed[0], "F0F00040");
  // The history bit without a table: the macros follow the offsets directly.
  ItModule bare = one_sample_module();
  bare.macros = macros;
  bare.special = IT_SPECIAL_HISTORY;
  std::vector<uint8_t> image = it_write(&bare);
  // Must match what the writer lays out for this module: two order bytes, no instruments, one
  // sample offset and one pattern offset. A change to one_sample_module's orders or patterns moves
  // this position.
  const size_t tables_end = 0xC0 + 2 + 4 + 4;  // orders 0, 255; one sample, one pattern
  // Two bytes of 'X' read as a history count are 0x5858 = 22616. At 8 bytes an entry that is
  // 180928 bytes, far more than this image has, so the bytes cannot be a history. Only the first
  // global macro is overwritten; the parametered macro checked below lies 9 * 32 bytes further on.
  image[tables_end] = 'X';  // the macro block's first bytes read as a count of 22616
  image[tables_end + 1] = 'X';
  song = test_load_module(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_STREQ(song->it->macros.parametered[0], "F0F001z");
}

// Each row holds one kind of cell: a full one, its exact repeat, the special notes, the limits of
// the volume column, and bytes with no meaning. ItCell takes -1 for a note or volume that is
// absent, which differs from a volume of 0.
TEST(ItLoader, PackedCellsWithTheirMasksAndMemories) {
  ItModule module = one_sample_module();
  ItPattern pattern = it_pattern_make(8);
  it_cell(&pattern, 0, 2) = ItCell{60, 1, 32, it_fx_volume_slide, 0x0F};
  it_cell(&pattern, 1, 2) = ItCell{60, 1, 32, it_fx_volume_slide, 0x0F};  // all from memory
  it_cell(&pattern, 2, 2) = ItCell{it_file_note_off, 0, -1, 0, 0};
  it_cell(&pattern, 3, 2) = ItCell{it_file_note_cut, 0, 0, 0, 0};  // volume 0 is a command
  it_cell(&pattern, 4, 2) = ItCell{130, 0, 212, 30, 1};  // a fade, the last byte h9, command past Z
  it_cell(&pattern, 5, 9) = ItCell{119, 99, 128, it_fx_special, 0x91};
  it_cell(&pattern, 6, 9) = ItCell{-1, 0, 230, 0, 0};  // an undefined column byte
  module.patterns = {pattern};
  SongHandle song = test_load_module(it_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  // Channel 9 is the highest with a cell, so there are 10 channels. The cells lie row by row with
  // that stride; `at` depends on it.
  ASSERT_EQ(song->num_channels, 10);  // the last channel the patterns name
  const Pattern& p = song->patterns[0];
  ASSERT_EQ(p.rows, 8);
  auto at = [&](int row, int channel) { return p.cells[row * song->num_channels + channel]; };
  const NoteCell first = at(0, 2);
  EXPECT_EQ(first.note, it_note_c5);
  EXPECT_EQ(first.instrument, 1);
  EXPECT_EQ(it_column_byte(first.volume), 32);
  EXPECT_EQ(first.effect, it_fx_volume_slide);
  EXPECT_EQ(first.param, 0x0F);
  const NoteCell again = at(1, 2);
  EXPECT_EQ(
      std::vector<uint8_t>({again.note, again.instrument, again.volume, again.effect, again.param}),
      std::vector<uint8_t>(
          {first.note, first.instrument, first.volume, first.effect, first.param}));
  EXPECT_EQ(at(2, 2).note, it_note_off);
  EXPECT_EQ(at(2, 2).volume, it_vc_none);
  EXPECT_EQ(at(3, 2).note, it_note_cut);
  EXPECT_EQ(it_column_byte(at(3, 2).volume), 0);
  EXPECT_EQ(at(4, 2).note, it_note_fade);
  EXPECT_EQ(it_column_byte(at(4, 2).volume), it_vc_file_last);
  EXPECT_EQ(at(5, 9).note, it_note_last);
  EXPECT_EQ(at(5, 9).instrument, 99);
  // Column bytes from 128 up are pan positions, so 128 is pan 0 and the first byte of that range.
  // 230 in the next row lies above the last defined byte, 212, and loads as no volume command at
  // all.
  EXPECT_EQ(it_column_byte(at(5, 9).volume), it_vc_pan);
  EXPECT_EQ(at(6, 9).volume, it_vc_none);
  EXPECT_NE(song->it->extensions & IT_EXT_COMMANDS, 0u);
  // An untouched cell has note 0. File notes are stored one higher to keep 0 free for this, so the
  // file's own note 0 is not mistaken for an empty cell.
  EXPECT_EQ(at(7, 2).note, 0);
}

// Stores the same frames in every form and expects the same loaded values, so sign, delta and
// compression must all be undone by the loader. Both loops are set in each case, since each writes
// an extra value after its end and could damage the frames around it.
TEST(ItLoader, SamplesInEveryStoredFormKeepTheirValuesAndLoops) {
  const std::vector<int16_t> values8 = {-128, -1, 0, 1, 127, 64, -64, 5, 6, 7, 8, 9};
  std::vector<int16_t> values16 = {-32768, -1, 0, 1, 32767, 1000, -1000, 5, 6, 7, 8, 9};
  struct Case {
    const char* name;
    bool sixteen;
    bool is_signed;
    bool delta;
    ItCompression compression;
  };
  const Case cases[] = {
      {"8-bit signed", false, true, false, ItCompression::none},
      {"8-bit unsigned", false, false, false, ItCompression::none},
      {"8-bit delta", false, true, true, ItCompression::none},
      {"16-bit signed", true, true, false, ItCompression::none},
      {"16-bit unsigned", true, false, false, ItCompression::none},
      {"16-bit delta", true, true, true, ItCompression::none},
      {"8-bit 2.14", false, true, false, ItCompression::it214},
      {"8-bit 2.15", false, true, false, ItCompression::it215},
      {"16-bit 2.14", true, true, false, ItCompression::it214},
      {"16-bit 2.15", true, true, false, ItCompression::it215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItModule module = one_sample_module();
    ItSampleText& s = module.samples[0];
    s.values = c.sixteen ? values16 : values8;
    s.sixteen_bit = c.sixteen;
    s.is_signed = c.is_signed;
    s.delta = c.delta;
    s.compression = c.compression;
    s.loop = true;
    s.pingpong = true;
    s.loop_start = 2;
    s.loop_end = 10;
    s.sustain = true;
    s.sustain_start = 4;
    s.sustain_end = 6;
    s.c5_speed = 0;
    // In a sample header bit 7 set means that the pan is used, the opposite of an instrument's
    // pan, where bit 7 clear means used.
    s.pan = 20 | 0x80;
    SongHandle song = test_load_module(it_write(&module));
    ASSERT_NE(song, nullptr) << test_load_reason();
    const ItSample& sample = song->it->samples[0];
    ASSERT_EQ(sample.length, s.values.size());
    EXPECT_EQ(sample.c5_speed, it_c5_speed_default);
    EXPECT_TRUE(sample.pan_used);
    EXPECT_EQ(sample.pan, 20);
    EXPECT_EQ(sample.compressed, c.compression != ItCompression::none);
    EXPECT_EQ(sample.compressed_215, c.compression == ItCompression::it215);
    // Every frame but the one after each loop's end, which holds the value after the turn.
    for (size_t i = 0; i < s.values.size(); ++i) {
      // 8-bit values load into the high byte, so -128 becomes -32768 and 127 becomes 32512.
      const int16_t expected = c.sixteen ? s.values[i] : static_cast<int16_t>(s.values[i] * 256);
      // The released record replaces frame 10 only and the sustained record frame 6 only. Each is
      // still compared at the other's index, which shows that the two records do not share one
      // buffer.
      if (i != 10) {
        ASSERT_EQ(sample.released->data[i], expected) << "frame " << i;
      }
      if (i != 6) {
        ASSERT_EQ(sample.sustained->data[i], expected) << "frame " << i;
      }
    }
    // The loop's record and the sustain loop's, each with the value after its turn.
    EXPECT_EQ(sample.released->loop_mode, LOOP_PINGPONG_SHORT);
    EXPECT_EQ(sample.released->loop_start, 2u);
    EXPECT_EQ(sample.released->loop_length, 8u);
    // A ping-pong loop repeats its last value at the turn, so frame 10 takes frame 9's: in the
    // 8-bit cases 7 * 256 = 1792 in place of 2048.
    EXPECT_EQ(sample.released->data[10], sample.released->data[9]);
    EXPECT_EQ(sample.sustained->loop_mode, LOOP_FORWARD);
    EXPECT_EQ(sample.sustained->loop_start, 4u);
    EXPECT_EQ(sample.sustained->loop_length, 2u);
    // A forward loop continues at its start, so frame 6 takes frame 4's value: 127 * 256 = 32512
    // in the 8-bit cases. The line below reads one value before the first frame, which has to
    // exist and be silent.
    EXPECT_EQ(sample.sustained->data[6], sample.sustained->data[4]);
    EXPECT_EQ(sample.sustained->data[-1], 0);
  }
}

// The sample has 8 frames, so a loop may end at 8 at most and must start before it. An end too far
// out is cut to 8; a loop with nothing left between start and end is dropped and its end cleared
// to 0.
TEST(ItLoader, LoopsOutsideTheDataAreCutOrDropped) {
  struct Case {
    const char* name;
    uint32_t start, end;
    bool kept;
    uint32_t kept_end;
  };
  const Case cases[] = {
      {"inside", 1, 7, true, 7},
      {"end past the data", 2, 100, true, 8},
      {"start at the end", 8, 9, false, 0},
      {"empty", 3, 3, false, 0},
      {"backwards", 6, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItModule module = one_sample_module();
    module.samples[0].loop = true;
    module.samples[0].loop_start = c.start;
    module.samples[0].loop_end = c.end;
    SongHandle song = test_load_module(it_write(&module));
    ASSERT_NE(song, nullptr) << test_load_reason();
    const ItSample& sample = song->it->samples[0];
    EXPECT_EQ(sample.loop, c.kept);
    EXPECT_EQ(sample.loop_end, c.kept_end);
    EXPECT_EQ(sample.released->loop_mode, c.kept ? LOOP_FORWARD : LOOP_NONE);
    // Both pointers name the same record, so code that changes one through `sustained` changes the
    // other too.
    EXPECT_EQ(sample.sustained, sample.released);  // no sustain loop: one record
  }
}

// One instrument text is written in both layouts. Checks common to both come first; the old layout
// then leaves the loop body after confirming that the fields it cannot hold have their neutral
// values.
TEST(ItLoader, InstrumentsInTheNewAndOldLayouts) {
  for (bool old_layout : {false, true}) {
    SCOPED_TRACE(old_layout ? "old layout" : "new layout");
    ItModule module = one_sample_module();
    module.compatible = old_layout ? 0x0100 : 0x0214;
    module.old_instruments = old_layout;
    ItInstrumentText ins;
    ins.name = "instrument with a long name";
    ins.nna = it_nna_fade;
    ins.dct = it_dct_note;
    ins.dca = it_dca_cut;
    ins.fadeout = 256;
    ins.pitch_pan_separation = -8;
    ins.pitch_pan_center = 48;
    ins.global_volume = 100;
    ins.pan = 10;  // bit 7 clear: used
    ins.random_volume = 25;
    ins.random_pan = 12;
    ins.cutoff = 0x80 | 90;
    ins.resonance = 40;  // bit 7 clear: not applied
    // Key 60 plays note 72 through sample 1. Loaded notes are one higher than the file's, so 73 is
    // expected; the untouched key 61 maps to itself and loads as 62.
    ins.keyboard[60] = {72, 1};
    ins.volume.flags = IT_ENV_ON | IT_ENV_SUSTAIN | IT_ENV_LOOP;
    // Nodes are written as value, then tick. The loop runs from node 1 to node 2, ticks 10 to 20,
    // and the sustain loop holds the single node 1.
    ins.volume.nodes = {{64, 0}, {32, 10}, {48, 20}, {0, 30}};
    ins.volume.sustain_start = ins.volume.sustain_end = 1;
    ins.volume.loop_start = 1;
    ins.volume.loop_end = 2;
    ins.pitch.flags = IT_ENV_ON | IT_ENV_FILTER | IT_ENV_CARRY;
    ins.pitch.nodes = {{-32, 0}, {40, 5}, {0, 3}};  // 40 clamps; a tick going back is lifted
    module.instruments.push_back(ins);
    SongHandle song = test_load_module(it_write(&module));
    ASSERT_NE(song, nullptr) << test_load_reason();
    ASSERT_EQ(song->it->num_instruments, 1);
    const ItInstrument& i = song->it->instruments[0];
    EXPECT_STREQ(i.name, "instrument with a long nam");
    EXPECT_EQ(i.nna, it_nna_fade);
    EXPECT_EQ(i.dct, it_dct_note);
    EXPECT_EQ(i.fadeout, 256);
    EXPECT_EQ(i.keyboard[60].note, 73);
    EXPECT_EQ(i.keyboard[60].sample, 1);
    EXPECT_EQ(i.keyboard[61].note, 62);
    const ItEnvelope& v = i.volume_envelope;
    EXPECT_EQ(v.flags & (IT_ENV_ON | IT_ENV_SUSTAIN | IT_ENV_LOOP),
              IT_ENV_ON | IT_ENV_SUSTAIN | IT_ENV_LOOP);
    ASSERT_EQ(v.nodes, 4);
    EXPECT_EQ(v.node[2].value, 48);
    EXPECT_EQ(v.node[3].tick, 30);
    EXPECT_EQ(v.sustain_start, 1);
    EXPECT_EQ(v.loop_end, 2);
    if (old_layout) {
      // Only a volume envelope, no pan, pitch-pan, filter or swing; full global volume.
      EXPECT_EQ(i.global_volume, 128);
      EXPECT_FALSE(i.pan_used);
      EXPECT_FALSE(i.cutoff_used);
      EXPECT_EQ(i.pitch_envelope.flags, 0);
      EXPECT_EQ(i.dca, it_dca_cut);
      continue;
    }
    EXPECT_EQ(i.pitch_pan_separation, -8);
    // The centre is a note too and gets the same shift by one, 48 to 49, so it can be compared
    // directly with loaded notes.
    EXPECT_EQ(i.pitch_pan_center, 49);
    EXPECT_EQ(i.global_volume, 100);
    EXPECT_TRUE(i.pan_used);
    EXPECT_EQ(i.pan, 10);
    EXPECT_EQ(i.random_volume, 25);
    EXPECT_EQ(i.random_pan, 12);
    EXPECT_TRUE(i.cutoff_used);
    EXPECT_EQ(i.cutoff, 90);
    EXPECT_FALSE(i.resonance_used);
    const ItEnvelope& p = i.pitch_envelope;
    EXPECT_EQ(p.flags, IT_ENV_ON | IT_ENV_FILTER | IT_ENV_CARRY);
    EXPECT_EQ(p.node[1].value, 32);
    EXPECT_EQ(p.node[2].tick, 5);
  }
}

// The volume envelope has nodes 0 and 1 only. Its loop ends at 2 and its sustain loop runs
// backwards, so both flags must go while the envelope itself stays on.
TEST(ItLoader, EnvelopeIndexesPastTheNodesClearTheirLoops) {
  ItModule module = one_sample_module();
  ItInstrumentText ins;
  ins.volume.flags = IT_ENV_ON | IT_ENV_SUSTAIN | IT_ENV_LOOP;
  ins.volume.nodes = {{64, 0}, {0, 10}};
  ins.volume.loop_start = 0;
  ins.volume.loop_end = 2;       // past the last node
  ins.volume.sustain_start = 1;  // after its end
  ins.volume.sustain_end = 0;
  ins.pan_envelope.flags = IT_ENV_ON;
  ins.pan_envelope.count = 40;  // more than 25 nodes claimed
  module.instruments.push_back(ins);
  SongHandle song = test_load_module(it_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  const ItInstrument& i = song->it->instruments[0];
  EXPECT_EQ(i.volume_envelope.flags, IT_ENV_ON);
  // The claimed 40 is cut to the table's size, so later code may use `nodes` as its bound when it
  // reads `node`.
  EXPECT_EQ(i.pan_envelope.nodes, it_envelope_nodes);
}

TEST(ItLoader, OtherTrackersExtensionsAreFoundAndSkipped) {
  ItModule module = one_sample_module();
  module.created_with = 0x5130;
  // The chunk is a tag, a length of 4 with the low byte first, and 4 bytes of data. The literal is
  // split before "abcd" because those letters are hex digits and would otherwise be read as part
  // of the last \x escape. The closing zero that the compiler adds is left out by the `sizeof
  // chunk - 1` below.
  const char chunk[] =
      "PNAM\x04\x00\x00\x00"
      "abcd";
  module.after_tables.assign(chunk, chunk + sizeof chunk - 1);
  // Two marks of 4 letters, each with 4 filler bytes: 16 bytes at the end of the image. Their
  // positions are therefore 16 and 8 bytes before the end, which is what the checks on
  // extension_marks use.
  const char trailer[] = "XTPM....STPM....";
  module.trailer.assign(trailer, trailer + sizeof trailer - 1);
  module.flags |= IT_FLAG_EXTENDED_FILTER;
  ItLayout layout;
  const std::vector<uint8_t> image = it_write(&module, &layout);
  SongHandle song = test_load_module(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  const ItInfo* it = song->it;
  EXPECT_STREQ(song->tracker, "OpenMPT 1.30");
  // Compares the whole set, so an extension reported without cause fails as well as a missed one.
  EXPECT_EQ(it->extensions, IT_EXT_NAMES | IT_EXT_INSTRUMENT_PROPERTIES | IT_EXT_SONG_PROPERTIES |
                                IT_EXT_FILTER_RANGE);
  ASSERT_EQ(it->extension_mark_count, 2);
  EXPECT_EQ(it->extension_marks[0], layout.end - 16);
  EXPECT_EQ(it->extension_marks[1], layout.end - 8);
  // The cells still play as written.
  EXPECT_EQ(song->patterns[0].cells[0].note, it_note_c5);
}

// A message right after an empty edit history, as Impulse Tracker saves one: its first
// letters ("Hurr...") are the message's, not another tracker's chunk tag.
TEST(ItLoader, AMessageRightAfterTheTablesIsNoChunk) {
  ItModule module = one_sample_module();
  module.history_entries = 0;
  module.message = "Hurrican\nsong\n";
  SongHandle song = test_load_module(it_write(&module));
  ASSERT_NE(song, nullptr) << test_load_reason();
  // Taken as a chunk, "Hurr" would be the tag and "ican" a length of 0x6E616369, about 1.85
  // billion bytes. The message must come through with its first letters intact.
  EXPECT_EQ(song->it->extensions, 0u);
  EXPECT_EQ(song->it->extension_mark_count, 0);
  EXPECT_STREQ(song->it->message, "Hurrican\nsong\n");
}

// ---- Damage ----

TEST(ItLoader, DamagedFilesRefusedByThePlayersReadingAndPlayedByTheTolerantOne) {
  ItModule module = one_sample_module();
  module.samples[0].values.assign(400, 7);
  ItLayout layout;
  const std::vector<uint8_t> whole = it_write(&module, &layout);
  struct Case {
    const char* name;
    size_t keep;  // bytes of the image kept
    bool tolerant_loads;
    uint32_t frames;  // the sample's frames in the tolerant reading
  };
  const Case cases[] = {
      {"the header alone", 100, false, 0},
      {"cut inside the sample data", layout.sample_data_offsets[0] + 150, true, 150},
      {"cut before the sample data", layout.sample_data_offsets[0], true, 0},
      {"cut inside the pattern", layout.pattern_offsets[0] + 10, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    // Without a second argument the load follows the player's reading, which refuses every one of
    // these pieces and has to say why.
    EXPECT_EQ(test_load_module(cut), nullptr);
    EXPECT_STRNE(test_load_reason(), "");
    SongHandle song = test_load_module(cut, SongLoad::tolerant);
    ASSERT_EQ(song != nullptr, c.tolerant_loads) << test_load_reason();
    // The tolerant reading also refuses a piece shorter than the 0xC0 bytes of the header; there
    // is then no song to look at.
    if (!song) continue;
    EXPECT_NE(std::string(song->warnings).find("damaged"), std::string::npos) << song->warnings;
    EXPECT_EQ(song->it->samples[0].length, c.frames);
  }
}

// A length field is only a claim, and it must not decide how much memory a load takes. Both
// modules claim 0xFFFFFFF0 frames for a sample of 8.
TEST(ItLoader, AbsurdFieldsCostNoMoreThanTheFileHolds) {
  ItModule module = one_sample_module();
  module.samples[0].length = 0xFFFFFFF0u;  // four billion frames claimed by 8 bytes
  SongHandle song = test_load_module(it_write(&module), SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->it->samples[0].length, 8u);
  ItModule compressed = one_sample_module();
  compressed.samples[0].compression = ItCompression::it214;
  compressed.samples[0].length = 0xFFFFFFF0u;
  song = test_load_module(it_write(&compressed), SongLoad::tolerant);
  ASSERT_NE(song, nullptr) << test_load_reason();
  // The size of compressed data does not fix its frame count, so this is a ceiling and not an
  // exact value: eight full 8-bit blocks, 262144 frames.
  EXPECT_LE(song->it->samples[0].length, 0x8000u * 8);
}

// The format is chosen by the four letters at the start alone: they are enough without any header
// behind them, while three letters give null and no read past the end.
TEST(ItLoader, TheFormatTableHandsImpmImagesToTheItLoader) {
  const ItModule module = one_sample_module();
  const std::vector<uint8_t> image = it_write(&module);
  const ModuleFormat* format = module_format_of(image.data(), image.size());
  ASSERT_NE(format, nullptr);
  EXPECT_STREQ(format->name, "IT");
  const std::vector<uint8_t> tag = {'I', 'M', 'P', 'M'};
  EXPECT_NE(module_format_of(tag.data(), tag.size()), nullptr);
  const std::vector<uint8_t> short_tag = {'I', 'M', 'P'};
  EXPECT_EQ(module_format_of(short_tag.data(), short_tag.size()), nullptr);
}

}  // namespace
