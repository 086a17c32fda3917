// The MOD loader: the tags and what they say (channels, dialect, writer), cells into the song
// model (the period's note, the split sample number), the pattern count from the orders,
// FLT8's paired patterns, sample headers and their repairs, the 15-sample layout, refusals,
// and the player's and the tolerant readings of a file the end cuts off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "music/mod_info.h"
#include "music/song.h"
#include "support/songs.h"
#include "tools/mod_writer.h"

namespace {

ModSample body(int words, uint16_t loop_start = 0, uint16_t loop_words = 1) {
  ModSample sample;
  for (int i = 0; i < 2 * words; ++i) sample.values.push_back(static_cast<int8_t>(i % 100 - 50));
  sample.loop_start_words = loop_start;
  sample.loop_length_words = loop_words;
  return sample;
}

// One pattern of `channels`, one order, one sample.
ModModule small_mod(const char* tag = "M.K.", uint16_t channels = 4) {
  ModModule module;
  module.tag = tag;
  module.orders = {0};
  module.patterns.push_back(mod_pattern_make(channels));
  module.samples.push_back(body(16));
  return module;
}

SongHandle load(ModModule module, SongLoad mode = SongLoad::player) {
  return test_load_module(mod_write(&module), mode);
}

struct TagCase {
  const char* tag;
  uint16_t channels;
  ModDialect dialect;
  const char* tracker;
};

TEST(ModLoader, TagsGiveChannelsDialectAndWriter) {
  const TagCase cases[] = {
      {"M.K.", 4, mod_dialect_protracker, "ProTracker"},
      {"M!K!", 4, mod_dialect_protracker, "ProTracker"},
      {"M&K!", 4, mod_dialect_protracker, "His Master's Noise"},
      {"FLT4", 4, mod_dialect_protracker, "StarTrekker"},
      {"4CHN", 4, mod_dialect_pc, "FastTracker"},
      {"6CHN", 6, mod_dialect_pc, "FastTracker"},
      {"5CHN", 5, mod_dialect_pc, "TakeTracker"},
      {"12CH", 12, mod_dialect_pc, "FastTracker 2"},
      {"32CH", 32, mod_dialect_pc, "FastTracker 2"},
      {"10CN", 10, mod_dialect_pc, "TakeTracker"},
      {"TDZ3", 3, mod_dialect_pc, "TakeTracker"},
      {"CD61", 6, mod_dialect_pc, "Octalyser"},
      {"CD81", 8, mod_dialect_pc, "Octalyser"},
      {"FA06", 6, mod_dialect_pc, "Digital Tracker"},
      {"OKTA", 8, mod_dialect_pc, "an 8-channel tracker"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.tag);
    SongHandle song = load(small_mod(c.tag, c.channels));
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_STREQ(song->format, "MOD");
    EXPECT_EQ(song->num_channels, c.channels);
    EXPECT_STREQ(song->tracker, c.tracker);
    ASSERT_NE(mod_info(song.get()), nullptr);
    EXPECT_STREQ(mod_info(song.get())->tag, c.tag);
    EXPECT_EQ(mod_info(song.get())->dialect, c.dialect);
    EXPECT_EQ(song->num_instruments, 31);
  }
}

TEST(ModLoader, CellsGiveTheNearestNoteTheSampleAndTheEffect) {
  struct CellCase {
    const char* name;
    ModCell cell;
    NoteCell expected;
  };
  const CellCase cases[] = {
      {"C-1", {856, 1, 0, 0}, {amiga_first_note, 1, 0, 0, 0}},
      {"B-3", {113, 2, 0xF, 0x7D}, {amiga_first_note + 35, 2, 0, 0xF, 0x7D}},
      {"C-2 with E61", {428, 0, 0xE, 0x61}, {amiga_first_note + 12, 0, 0, 0xE, 0x61}},
      // A period off the table takes its nearest note, in ProTracker's octaves and beyond.
      {"445 is B-1", {445, 3, 0, 0}, {amiga_first_note + 11, 3, 0, 0, 0}},
      {"1712 an octave below C-1", {1712, 1, 0, 0}, {amiga_first_note - 12, 1, 0, 0, 0}},
      {"1079 is G#0", {1079, 1, 0, 0}, {amiga_first_note - 4, 1, 0, 0, 0}},
      {"107 an octave above C-3", {107, 1, 0, 0}, {amiga_first_note + 36, 1, 0, 0, 0}},
      // The sample number's high nibble lies in the period's byte; 31 is the last slot.
      {"sample 31", {0, 31, 0, 0}, {0, 31, 0, 0, 0}},
      {"sample 32 is none", {0, 32, 0xC, 0x20}, {0, 0, 0, 0xC, 0x20}},
      {"an empty cell", {0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModModule module = small_mod();
    mod_cell(&module.patterns[0], 5, 2) = c.cell;
    SongHandle song = load(module);
    ASSERT_NE(song, nullptr) << test_load_reason();
    const NoteCell& got = song->patterns[0].cells[5 * 4 + 2];
    EXPECT_EQ(got.note, c.expected.note);
    EXPECT_EQ(got.instrument, c.expected.instrument);
    EXPECT_EQ(got.volume, 0);
    EXPECT_EQ(got.effect, c.expected.effect);
    EXPECT_EQ(got.param, c.expected.param);
  }
}

// ProTracker stores every pattern up to the highest of all 128 order entries; garbage there
// that would put the patterns past the file's end, or leave no room for the samples, is not
// counted.
TEST(ModLoader, PatternCountFromTheOrdersUnlessGarbageWouldOverrunTheFile) {
  ModModule module = small_mod();
  module.orders = {0, 1};
  module.patterns.push_back(mod_pattern_make(4));
  module.patterns.push_back(mod_pattern_make(4));  // pattern 2: only an unplayed order names it
  std::vector<uint8_t> image = mod_write(&module);
  ModLayout layout;
  (void)mod_write(&module, &layout);
  image[layout.orders_at + 5] = 2;
  SongHandle song = test_load_module(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->pattern_slots, 3);
  EXPECT_EQ(song->patterns_referenced, 2);

  // The same with an unplayed entry of 90: the patterns would run far past the end.
  module.patterns.pop_back();
  image = mod_write(&module, &layout);
  image[layout.orders_at + 5] = 90;
  song = test_load_module(image);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(song->pattern_slots, 2);
  EXPECT_STREQ(song->warnings, "");
  // The sample after the patterns is read where the two patterns end.
  EXPECT_EQ(song->instruments[0].samples[0]->data[3], (3 % 100 - 50) * 256);
}

TEST(ModLoader, Flt8JoinsEachPairOfStoredPatterns) {
  ModModule module = small_mod("FLT8", 8);
  module.paired_patterns = true;
  module.orders = {1, 0};
  module.patterns.push_back(mod_pattern_make(8));
  mod_cell(&module.patterns[1], 3, 0) = ModCell{428, 1, 0, 0};
  mod_cell(&module.patterns[1], 3, 7) = ModCell{214, 1, 0xC, 0x10};
  SongHandle song = load(module);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(mod_info(song.get())->paired_patterns, 1);
  EXPECT_EQ(song->num_channels, 8);
  EXPECT_EQ(song->order_table[0], 1);  // the file's 2, halved
  EXPECT_EQ(song->pattern_slots, 2);
  EXPECT_EQ(song->patterns[1].cells[3 * 8 + 0].note, amiga_first_note + 12);
  EXPECT_EQ(song->patterns[1].cells[3 * 8 + 7].note, amiga_first_note + 24);
  EXPECT_EQ(song->patterns[1].cells[3 * 8 + 7].param, 0x10);
}

// Digital Tracker's patterns start four bytes after its tag (the file sizes of its MODs
// show them): the first cell and the sample bodies are read after those bytes.
TEST(ModLoader, DigitalTrackerPatternsStartFourBytesAfterTheTag) {
  for (const char* tag : {"FA04", "FA06", "FA08"}) {
    SCOPED_TRACE(tag);
    const uint16_t channels = static_cast<uint16_t>(tag[3] - '0');
    ModModule module = small_mod(tag, channels);
    mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 1, 0xF, 0x03};
    mod_cell(&module.patterns[0], 0, 1) = ModCell{0, 0, 0xF, 0x3F};
    ModLayout layout;
    const std::vector<uint8_t> image = mod_write(&module, &layout);
    ASSERT_EQ(layout.patterns_at, 1088u);
    SongHandle song = test_load_module(image);
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_STREQ(song->warnings, "");
    const NoteCell* row0 = song->patterns[0].cells;
    EXPECT_EQ(row0[0].note, amiga_first_note + 12);
    EXPECT_EQ(row0[0].param, 0x03);
    EXPECT_EQ(row0[1].effect, 0xF);
    EXPECT_EQ(row0[1].param, 0x3F);
    EXPECT_EQ(song->instruments[0].samples[0]->data[3], (3 % 100 - 50) * 256);
  }
}

TEST(ModLoader, SampleHeadersAndTheirRepairs) {
  struct SampleCase {
    const char* name;
    ModSample sample;
    uint32_t length;
    uint8_t loop_mode;
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t volume;
    int8_t finetune;
  };
  ModSample loud = body(32, 8, 16);
  loud.volume = 90;
  ModSample tuned = body(32);
  tuned.finetune = 0x0F;
  ModSample tuned_up = body(32);
  tuned_up.finetune = 0xF7;  // only the low nibble counts
  const SampleCase cases[] = {
      {"a one-shot", body(32), 64, LOOP_NONE, 0, 64, 64, 0},
      {"a loop in words", body(32, 8, 16), 64, LOOP_FORWARD, 16, 32, 64, 0},
      {"a loop of one word is none", body(32, 4, 1), 64, LOOP_NONE, 0, 64, 64, 0},
      {"a loop from past the end is none", body(32, 40, 8), 64, LOOP_NONE, 0, 64, 64, 0},
      {"a loop past the end is cut there", body(32, 24, 20), 64, LOOP_FORWARD, 48, 16, 64, 0},
      {"a volume above 64 plays as 64", loud, 64, LOOP_FORWARD, 16, 32, 64, 0},
      {"finetune -1 in 1/128 semitones", tuned, 64, LOOP_NONE, 0, 64, 64, -16},
      {"finetune +7", tuned_up, 64, LOOP_NONE, 0, 64, 64, 7 * 16},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModModule module = small_mod();
    module.samples = {c.sample};
    SongHandle song = load(module);
    ASSERT_NE(song, nullptr) << test_load_reason();
    const Sample* sample = song->instruments[0].samples[0];
    EXPECT_EQ(sample->length, c.length);
    EXPECT_EQ(sample->loop_mode, c.loop_mode);
    EXPECT_EQ(sample->loop_start, c.loop_start);
    EXPECT_EQ(sample->loop_length, c.loop_length);
    EXPECT_EQ(sample->default_volume, c.volume);
    EXPECT_EQ(sample->finetune, c.finetune);
    // 8-bit values as the high byte of 16-bit ones.
    EXPECT_EQ(sample->data[1], c.sample.values[1] * 256);
  }
}

// A Soundtracker file: 15 samples, no tag, loop starts in bytes; the looped part alone kept.
TEST(ModLoader, FifteenSampleFilesKeepTheLoopedPartAlone) {
  ModModule module;
  module.fifteen_samples = true;
  module.orders = {0};
  module.patterns.push_back(mod_pattern_make(4));
  mod_cell(&module.patterns[0], 0, 0) = ModCell{428, 2, 0, 0};
  module.samples = {body(32), body(32, 20, 8)};  // sample 2 loops from byte 20
  SongHandle song = load(module);
  ASSERT_NE(song, nullptr) << test_load_reason();
  EXPECT_EQ(mod_info(song.get())->dialect, mod_dialect_soundtracker);
  EXPECT_EQ(mod_info(song.get())->sample_slots, 15);
  EXPECT_STREQ(mod_info(song.get())->tag, "");
  EXPECT_EQ(song->num_instruments, 15);
  const Sample* looped = song->instruments[1].samples[0];
  EXPECT_EQ(looped->length, 16u);
  EXPECT_EQ(looped->loop_start, 0u);
  EXPECT_EQ(looped->loop_length, 16u);
  EXPECT_EQ(looped->data[0], module.samples[1].values[20] * 256);
  EXPECT_EQ(song->patterns[0].cells[0].note, amiga_first_note + 12);
}

TEST(ModLoader, RefusesWhatNoSongCanBe) {
  struct RefusalCase {
    const char* name;
    std::vector<uint8_t> image;
    const char* reason;
  };
  ModModule no_length = small_mod();
  no_length.song_length = 0;
  const std::vector<uint8_t> whole = mod_write(&no_length);
  ModModule wide = small_mod("65CH", 65);
  const RefusalCase cases[] = {
      {"song length 0", whole, "song length 0; a MOD plays 1 to 128"},
      {"65 channels", mod_write(&wide), "65 channels; this player plays 1 to 64"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
      EXPECT_EQ(test_load_module(c.image, mode), nullptr);
      EXPECT_NE(std::string(test_load_reason()).find(c.reason), std::string::npos)
          << test_load_reason();
    }
  }
}

// The player's reading refuses a file the end cuts off, naming the structure; the tolerant
// one plays what it holds (missing cells empty, missing sample data silent) and says so.
TEST(ModLoader, CutFilesRefusedByThePlayersReadingAndPlayedTolerantly) {
  ModModule module = small_mod();
  mod_cell(&module.patterns[0], 63, 3) = ModCell{428, 1, 0, 0};
  ModLayout layout;
  const std::vector<uint8_t> image = mod_write(&module, &layout);
  struct CutCase {
    const char* name;
    size_t length;
    const char* structure;
  };
  const CutCase cases[] = {
      {"inside the pattern", layout.patterns_at + 100, "pattern 0 at offset 1084"},
      {"inside the sample", layout.sample_data[0] + 5, "sample 1 data at offset"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(c.length));
    EXPECT_EQ(test_load_module(cut), nullptr);
    EXPECT_NE(std::string(test_load_reason()).find(c.structure), std::string::npos)
        << test_load_reason();
    SongHandle song = test_load_module(cut, SongLoad::tolerant);
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_STREQ(test_load_reason(), "");
    EXPECT_NE(std::string(song->warnings).find(c.structure), std::string::npos) << song->warnings;
    const Sample* sample = song->instruments[0].samples[0];
    EXPECT_EQ(sample->length, 32u);
    EXPECT_EQ(sample->data[31], 0);  // past the cut: silence
  }
  // Cut in the header, nothing plays: refused by both readings.
  const std::vector<uint8_t> header(image.begin(), image.begin() + 1000);
  EXPECT_EQ(test_load_module(header, SongLoad::tolerant), nullptr);
}

// 8xx pans: a file whose pans all lie at or below 0x80 (0xA4 apart), one of them below it,
// pans to 0x80 (as libopenmpt reads each of these files); one whose every 8xx is 800 says so.
TEST(ModLoader, PansToEightyWhereNoPanGoesPastItAndOneStaysBelow) {
  struct PanCase {
    std::vector<uint8_t> pans;
    uint8_t to_0x80;
    uint8_t all_zero;
  };
  const PanCase cases[] = {
      {{0x00, 0x40, 0x80}, 1, 0}, {{0x40, 0xA4}, 1, 0}, {{0x80, 0x7F}, 1, 0}, {{0x7F}, 1, 0},
      {{0x40, 0x81}, 0, 0},       {{0x80}, 0, 0},       {{0x80, 0xA4}, 0, 0}, {{0xA4}, 0, 0},
      {{0x00, 0x00}, 1, 1},       {{}, 0, 0},
  };
  for (const PanCase& c : cases) {
    ModModule module = small_mod();
    for (size_t i = 0; i < c.pans.size(); ++i) {
      mod_cell(&module.patterns[0], static_cast<int>(i), 1) =
          ModCell{0, 0, mod_fx_set_pan, c.pans[i]};
    }
    SongHandle song = load(module);
    ASSERT_NE(song, nullptr) << test_load_reason();
    EXPECT_EQ(mod_info(song.get())->pan_to_0x80, c.to_0x80);
    EXPECT_EQ(mod_info(song.get())->pans_all_zero, c.all_zero);
  }
}

}  // namespace
