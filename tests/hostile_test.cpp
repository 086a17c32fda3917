// Hostile modules (XMs, then MODs and ITs at the end): images cut at every structure
// boundary and inside each structure (by the player's reading and by the tolerant one),
// counts at and past their limits, huge sizes and lengths, extreme patterns, loops and
// envelopes, extreme tempi and notes.  Each one loads or is refused with a reason; a song
// that loads keeps every invariant playback relies on and plays 2000 blocks through the
// renderer on every mixer path, each giving the same bytes (under the asan preset, every
// read stays inside its buffer).  The shared IT folder's robustness files likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "music/format.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/mod_effects.h"
#include "music/s3m_effects.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/song_checks.h"
#include "support/songs.h"
#include "tools/it_writer.h"
#include "tools/mod_writer.h"
#include "tools/s3m_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr uint16_t u16_negative_one = 0xFFFF;  // -1 in a signed 16-bit field
// Reads as -32768 where a field is taken as signed 16 bits and as 32768 where it is taken as
// unsigned. A loader that mixes the two readings would let such a value slip under an upper limit.
constexpr uint16_t u16_most_negative = 0x8000;
constexpr uint16_t u16_max_rows = 0xFFFF;
// The largest value a 32-bit field can hold. Adding even a small offset to it in 32 bits wraps
// round to a small number, so it tests that ends are computed without overflow as well as compared
// with the file size.
constexpr uint32_t u32_huge = 0xFFFFFFFF;

// The values run from -100 to 99, so the same recipe fits an 8-bit sample and a 16-bit one without
// clipping. The first ones are -100, -63, -26, 11, 48 and 85; i = 6 gives 222 % 200 - 100 = -78.
XmSample hostile_sample(int values, bool sixteen_bit, uint8_t loop_type) {
  XmSample sample;
  sample.sixteen_bit = sixteen_bit;
  for (int i = 0; i < values; ++i) {
    sample.values.push_back(static_cast<int16_t>((i * 37) % 200 - 100));
  }
  sample.loop_type = loop_type;
  // A looped sample repeats from a quarter of its length to three quarters of it: 40 values give
  // start 10 and length 20, so the loop ends at 30 and ten values lie past it. The divisions round
  // down, so 0 or 1 value gives a loop of length 0, which the empty sample case relies on.
  if (loop_type != xm_loop_none) {
    sample.loop_start = static_cast<uint32_t>(values / 4);
    sample.loop_length = static_cast<uint32_t>(values / 2);
  }
  return sample;
}

// Every field derives from the cell's running index k, so the pattern is the same on each run and
// a failure can be repeated. The multipliers are odd and share no factor with 256, so the volume
// and parameter bytes do not repeat within 256 cells.
XmPattern hostile_pattern(uint16_t rows, uint16_t channels) {
  XmPattern pattern = xm_pattern_make(rows, channels);
  for (int row = 0; row < rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      const int k = row * channels + channel;
      NoteCell cell{0, 0, 0, 0, 0};
      if ((row + channel) % 3 == 0) {
        cell.note = static_cast<uint8_t>(1 + (k * 11) % 96);
        cell.instrument = static_cast<uint8_t>(1 + k % 2);
      }
      // Runs after the note is set and so replaces some notes, while leaving the instrument number
      // in place. In four channels k = 9 (row 2, channel 1) first gets a note with instrument 2
      // and then becomes a key-off that still carries that instrument.
      if (k % 5 == 4) cell.note = xm_note_key_off;
      cell.volume = static_cast<uint8_t>((k * 29) % 256);
      static const uint8_t effects[] = {xm_fx_arpeggio,    xm_fx_porta_down, xm_fx_volume_slide,
                                        xm_fx_speed_tempo, xm_fx_key_off,    xm_fx_arpeggio};
      cell.effect = effects[k % 6];
      cell.param = static_cast<uint8_t>((k * 53) % 256);
      // Replaces the spread parameter for this effect. In XM an F parameter below 32 sets the
      // speed and a larger one the tempo, so odd rows set speed 4 and even rows tempo 130.
      // Arbitrary bytes here could make the song crawl or stand still and leave later rows
      // unplayed within the block limit.
      if (cell.effect == xm_fx_speed_tempo) cell.param = static_cast<uint8_t>(row % 2 ? 4 : 130);
      xm_cell(&pattern, row, channel) = cell;
    }
  }
  return pattern;
}

// Two patterns of busy cells; instrument 1 with an 8-bit forward loop and a 16-bit
// ping-pong sample and a panning envelope with sustain and loop; instrument 2 without
// samples, last in the file.
XmModule hostile_base() {
  // The cut tables and field cases below depend on this shape: exactly two patterns, two samples
  // in instrument 1 and an instrument 2 after them. Changing the counts means changing
  // hostile_cuts and the refusal texts that name these structures by number.
  XmModule module;
  module.channels = 4;
  module.orders = {0, 1, 0};
  module.patterns = {hostile_pattern(8, 4), hostile_pattern(6, 4)};
  XmInstrument instrument;
  instrument.samples = {hostile_sample(40, false, xm_loop_forward),
                        hostile_sample(30, true, xm_loop_pingpong)};
  // Neighbouring keys select different samples: even entries the 8-bit forward loop, odd ones the
  // 16-bit ping-pong loop. Any run of two adjacent notes therefore reaches both loop kinds.
  for (size_t i = 0; i < instrument.keymap.size(); ++i) instrument.keymap[i] = i % 2;
  // Four points, so valid indices are 0 to 3. The loop runs from point 1 to point 3 (ticks 4 to
  // 12) and the sustain point is the loop's own start, so releasing a key has to move from holding
  // to looping at the same place.
  instrument.pan.points = {{0, 0}, {4, 64}, {8, 16}, {12, 48}};
  instrument.pan.sustain = 1;
  instrument.pan.loop_start = 1;
  instrument.pan.loop_end = 3;
  instrument.pan.type = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
  instrument.fadeout = 0x400;
  // The empty instrument has to stay last. Its offset marks where the data of instrument 1's last
  // sample ends, and a header with no samples behind it gives the one shortened image that the
  // player's reading still accepts.
  module.instruments = {instrument, XmInstrument{}};
  return module;
}

// Expected outcome: must load, must be refused with a reason containing a text, or (for
// images whose garbage the loader reads as structure) either, as long as it is safe.
constexpr const char* must_load = nullptr;
// The expected outcomes are compared as pointers, not as text. A case has to use this name and not
// write its own literal, since an equal literal may have another address and would then be handled
// as a demanded refusal.
constexpr const char* either = "";

// Blocks a loaded hostile song plays: about 93 seconds of sound, enough for every row of
// these small songs, their loops, envelopes, fadeouts and hand-overs.  Under an emulator
// (qemu, node), where every block costs some fifty times more, the first 300 blocks (14
// seconds): the guards are the same code on every platform.
#if defined(SONOVAR_TEST_EMULATED)
constexpr int hostile_play_blocks = 300;
#else
// The other lengths derive from this one: the XM, MOD and S3M cuts play a tenth of it, the IT cuts
// a twentieth and the IT field cases a fifth. That makes 200, 100 and 400 blocks here, or 30, 15
// and 60 of the emulator's 300.
constexpr int hostile_play_blocks = 2000;
#endif

// `load` reads the image as the refusal text expects: the XM loader's own words (test_load)
// or the format table's (test_load_module).
void expect_outcome(const std::vector<uint8_t>& image, const char* refusal, int blocks,
                    SongHandle (*load)(const std::vector<uint8_t>&, SongLoad) = test_load) {
  // The shared check: a loaded song keeps every playback invariant while it plays, on
  // every mixer path and with the same bytes from each; a refused one says why.
  const char* problem = song_check_play_paths(image.data(), image.size(), blocks);
  // The text after the macro is evaluated when the expectation fails, which is when the pointer is
  // not null, so streaming it needs no check of its own.
  EXPECT_EQ(problem, nullptr) << problem;
  // A second load, separate from the one inside the shared check, because the check returns a
  // problem text and no song or refusal. test_load_reason() takes no argument that ties it to an
  // image, so no other load may come between this line and the places that read the reason.
  SongHandle song = load(image, SongLoad::player);
  // Three outcomes, two branches: for either, neither runs and the shared check above is the whole
  // test. A demanded refusal has to fail to load and also contain the expected words, so a refusal
  // for some other reason still fails the case.
  if (refusal == must_load) {
    EXPECT_NE(song, nullptr) << "refused: " << test_load_reason();
  } else if (refusal != either) {
    EXPECT_EQ(song, nullptr) << "loaded, expected a refusal naming \"" << refusal << "\"";
    EXPECT_NE(std::string(test_load_reason()).find(refusal), std::string::npos)
        << "refusal: " << test_load_reason();
  }
}

// ---------------------------------------------------------------- truncation

struct Cut {
  std::string where;
  // The number of leading bytes kept, so the first missing byte is the one at this offset. A cut
  // at a structure's own start removes the whole structure, and a cut at its last byte removes
  // just that byte.
  size_t length;
  const char* refusal;  // must_load or a piece of the refusal text
};

// Cut points at and inside every structure of the base module, with what each must give.
std::vector<Cut> hostile_cuts(const XmLayout& layout) {
  // Each entry pairs a length with the refusal of the player's reading, which names the first
  // structure it reads that is incomplete. Both truncation tests walk this list; the tolerant one
  // takes the refusal as a sign that a warning is due.
  std::vector<Cut> cuts;
  // The header with its 256-byte order table takes 336 bytes, so 335 loses just the last order
  // entry. 59 and 60 stand on either side of the start of the header size field, 64 is the first
  // byte after that field and 80 the first order.
  for (size_t at :
       {size_t{0}, size_t{1}, size_t{59}, size_t{60}, size_t{64}, size_t{80}, size_t{335}}) {
    cuts.push_back({"module header +" + std::to_string(at), at, "module header"});
  }
  for (size_t p = 0; p < layout.pattern_offsets.size(); ++p) {
    const size_t start = layout.pattern_offsets[p];
    const std::string name = "pattern " + std::to_string(p);
    // Bytes 0..4 are never read; the row count (5..6) or the packed size (7..8) is cut.
    for (size_t inside : {0, 1, 4, 5, 6, 7, 8}) {
      // The refusal is a plain pointer and outlives this function inside the returned cuts. It has
      // to point at a literal: a pointer taken from the local string name would dangle, hence the
      // choice between two fixed texts, which covers the base module's two patterns.
      cuts.push_back({name + " header +" + std::to_string(inside), start + inside,
                      p == 0 ? "pattern 0 header" : "pattern 1 header"});
    }
    // Relies on the writer placing the patterns one after another with the first instrument right
    // behind them; nothing in the layout states where a pattern ends.
    const size_t end = p + 1 < layout.pattern_offsets.size() ? layout.pattern_offsets[p + 1]
                                                             : layout.instrument_offsets[0];
    // The pattern header is nine bytes, so start + 9 keeps the header and none of the cells. The
    // other points leave one byte, about half of the header's tail and cells, and all but the last
    // byte. Each is expected to be refused for its cell data.
    for (size_t at : {start + 9, start + 10, (start + 9 + end) / 2, end - 1}) {
      cuts.push_back({name + " cells at " + std::to_string(at), at, "cell data"});
    }
  }
  const size_t instrument = layout.instrument_offsets[0];
  // The header size (0..3), the sample count (27..28) and bytes 33..240 are read.
  for (size_t inside : {0, 1, 3, 27, 28, 29, 33, 100, 177, 225, 239, 240}) {
    cuts.push_back({"instrument 1 header +" + std::to_string(inside), instrument + inside,
                    "instrument 1 header"});
  }
  // Bytes 241..262 are reserved: not read, so a cut there reaches the sample headers.
  for (size_t inside : {241, 262}) {
    cuts.push_back({"instrument 1 reserved +" + std::to_string(inside), instrument + inside,
                    "instrument 1 sample 0 header"});
  }
  // Instrument 1 alone is walked here because instrument 2 has no samples. XM stores all sample
  // headers of an instrument first and all their data after them, which is why headers and data
  // get a loop each.
  const std::vector<size_t>& headers = layout.sample_header_offsets[0];
  const std::vector<size_t>& data = layout.sample_data_offsets[0];
  for (size_t s = 0; s < headers.size(); ++s) {
    const std::string name = "instrument 1 sample " + std::to_string(s) + " header";
    // Points at the start of the header, at its loop start, at its volume and at offset 16, the
    // last byte that is read. The expected text is just the word header, because the sample number
    // is already in the trace.
    for (size_t inside : {0, 4, 12, 16}) {
      cuts.push_back({name + " +" + std::to_string(inside), headers[s] + inside, "header"});
    }
    // Bytes 17..39 (reserved byte and name) are not read: the next structure is cut.
    const char* next =
        s + 1 < headers.size() ? "instrument 1 sample 1 header" : "instrument 1 sample 0 data";
    // Seventeen bytes are enough for this header, so the refusal moves on to what is read next.
    // After sample 0 that is sample 1's header; after sample 1, the last header, it is the data of
    // sample 0.
    cuts.push_back({name + " +17", headers[s] + 17, next});
  }
  // The last sample's data has no successor in its own list, so its end is taken from the start of
  // instrument 2. This holds because the base module puts that instrument directly behind the
  // data.
  const size_t data_end = layout.instrument_offsets[1];
  for (size_t s = 0; s < data.size(); ++s) {
    const size_t end = s + 1 < data.size() ? data[s + 1] : data_end;
    const std::string name = "instrument 1 sample " + std::to_string(s) + " data";
    // Sample 0 holds 40 one-byte values, so the cuts leave 0, 1, 20 and 39 of its bytes. Sample 1
    // holds 30 two-byte values, so they leave 0, 1, 30 and 59 bytes, two of which end in the
    // middle of a value.
    for (size_t at : {data[s], data[s] + 1, (data[s] + end) / 2, end - 1}) {
      cuts.push_back(
          {name + " at " + std::to_string(at), at, s == 0 ? "sample 0 data" : "sample 1 data"});
    }
  }
  const size_t empty = layout.instrument_offsets[1];
  // The count at bytes 27 and 28 is what decides how much of the header is needed, so cuts up to
  // 28 are refused. With the next byte kept the count reads as zero and nothing further is asked
  // for.
  for (size_t inside : {0, 1, 27, 28}) {
    cuts.push_back(
        {"instrument 2 header +" + std::to_string(inside), empty + inside, "instrument 2 header"});
  }
  // An instrument without samples is read only through its sample count.
  cuts.push_back({"instrument 2 after its sample count", empty + 29, must_load});
  // The uncut image guards the table itself: if the base module stopped loading, every refusal
  // above could come from one unrelated fault and still look right.
  cuts.push_back({"whole image", layout.end, must_load});
  return cuts;
}

TEST(HostileTruncation,
     EveryCutAtOrInsideAStructureIsRefusedNamingItOrLoadsWhenNothingReadIsMissing) {
  XmModule module = hostile_base();
  XmLayout layout;
  const std::vector<uint8_t> image = xm_write(&module, &layout);
  // hostile_cuts indexes the second instrument's offset without a check, so this has to stop the
  // test before the call if the base module or the writer ever changes.
  ASSERT_EQ(layout.instrument_offsets.size(), 2u);
  for (const Cut& cut : hostile_cuts(layout)) {
    SCOPED_TRACE(cut.where + " (length " + std::to_string(cut.length) + ")");
    // The vector below is built from begin() + length, which is undefined past the end of the
    // image. An offset error in the table therefore ends the test here and does not become a bad
    // read in the test's own code.
    ASSERT_LE(cut.length, image.size());
    // Only two cuts load (the whole image, and the one past the last instrument's count);
    // a short play of each is enough, the full image plays in the damaged-field table.
    expect_outcome(
        std::vector<uint8_t>(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut.length)),
        cut.refusal, hostile_play_blocks / 10);
  }
}

// The tolerant reading of the same cuts: a cut inside the module header (through the
// order table) leaves nothing to play and is refused; every other cut loads with its damage
// named, unless nothing it reads is missing, and plays safely (the compact rules refusing it,
// the ft2 rules playing it).
TEST(HostileTruncation, TheTolerantReadingRefusesOnlyACutModuleHeaderAndPlaysTheRest) {
  XmModule module = hostile_base();
  XmLayout layout;
  const std::vector<uint8_t> image = xm_write(&module, &layout);
  // 80 bytes of fixed fields and 256 orders. The largest module header cut in the table is 335,
  // and the next one falls at the start of pattern 0, so this limit separates the two groups
  // exactly.
  constexpr size_t header_bytes = 336;
  for (const Cut& cut : hostile_cuts(layout)) {
    SCOPED_TRACE(cut.where + " (length " + std::to_string(cut.length) + ")");
    // The bytes are copied into a vector of exactly the cut's size. Passing the full image with a
    // smaller length would leave the missing bytes readable in memory, and a read past the cut
    // would go unseen by the address sanitizer.
    const std::vector<uint8_t> part(image.begin(),
                                    image.begin() + static_cast<ptrdiff_t>(cut.length));
    const char* problem =
        song_check_play_paths(part.data(), part.size(), hostile_play_blocks / 10, SongLoad::tolerant);
    EXPECT_EQ(problem, nullptr) << problem;
    SongHandle song = test_load(part, SongLoad::tolerant);
    // Without the whole order table neither reading gives a song, so these cuts are checked for
    // the refusal text and the rest of the loop body, which needs a song, is left out.
    if (cut.length < header_bytes) {
      EXPECT_EQ(song, nullptr);
      EXPECT_NE(std::string(test_load_reason()).find("module header"), std::string::npos)
          << test_load_reason();
      continue;
    }
    // An assertion and not an expectation, because the next line reads the song's warnings through
    // this handle.
    ASSERT_NE(song, nullptr) << test_load_reason();
    // Both directions are checked. A cut that the player's reading refuses has to leave a warning
    // here, and the two images that lose nothing that is read have to load without one.
    EXPECT_EQ(song->warnings[0] == '\0', cut.refusal == must_load) << song->warnings;
  }
}

// ---------------------------------------------------------------- damaged fields

struct HostileCase {
  // Becomes the last part of the test's name through the generator at the end of each suite.
  // GoogleTest accepts just ASCII letters, digits and underscores there, and two cases of one
  // suite may not share a name.
  const char* name;
  // A function and not the bytes, so registering the suites builds no images; each one is made
  // when its test runs. It may be called more than once for a case and has to give the same bytes
  // each time, as the MOD test does for its two readings.
  std::function<std::vector<uint8_t>()> image;
  const char* refusal;  // must_load, either, or a piece of the refusal text
};
// GoogleTest finds this by its argument type when it prints a parameter. Without it the listing
// and the failure messages would show the struct as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// The base module with one change to its description.
std::function<std::vector<uint8_t>()> with(std::function<void(XmModule*)> change) {
  // Each call starts from a fresh base module, so a change cannot leak into another case. The
  // change comes before writing, which means the image is laid out from the altered description;
  // patched is for values that have to be set without moving anything.
  return [change] {
    XmModule module = hostile_base();
    change(&module);
    return xm_write(&module);
  };
}

// The base module with one change to its bytes (the layout says where).
std::function<std::vector<uint8_t>()> patched(
    std::function<void(std::vector<uint8_t>*, const XmLayout&)> change) {
  // The change receives finished bytes together with the offsets that belong to them. It should
  // overwrite in place: inserting or removing bytes would leave every later offset in the layout
  // pointing at the wrong structure.
  return [change] {
    XmModule module = hostile_base();
    XmLayout layout;
    std::vector<uint8_t> image = xm_write(&module, &layout);
    change(&image, layout);
    return image;
  };
}

// Instrument 1's header byte at `offset` (the 16-byte block starts at 225).
std::function<std::vector<uint8_t>()> instrument_byte(size_t offset, uint8_t value) {
  // The offset counts from the start of the instrument's header, not from the envelope block. The
  // write has no bounds check, so the offset must stay inside the image. Example: 226 with value
  // 200 claims 200 panning points while the header still holds its original ones.
  return patched([offset, value](std::vector<uint8_t>* image, const XmLayout& layout) {
    (*image)[layout.instrument_offsets[0] + offset] = value;
  });
}

// Returns a reference into the module, valid until its instruments or samples are resized or
// replaced. It is the 8-bit forward loop of 40 values, played by every even key of instrument 1.
XmSample& first_sample(XmModule* module) {
  return module->instruments[0].samples[0];
}

// A pattern whose raw cell bytes name every note value from 98 to 254 (plain five-byte
// cells, instrument 1): stored as read, and played without indexing past the keymap.
std::vector<uint8_t> notes_98_to_254(uint16_t channels) {
  // Produces one row per note, 254 - 98 + 1 = 157 rows, and has to be used with a pattern of that
  // many rows and the same channel count. With four channels the first 30 rows take 8 bytes each
  // and the other 127 take 6, 1002 bytes in all.
  std::vector<uint8_t> bytes;
  for (int note = 98; note <= 254; ++note) {
    // In the packed form a first byte with its top bit set is a mask of the fields that follow, so
    // a note of 128 or more cannot stand first in a plain cell. It is sent behind the mask 0x83,
    // which announces a note and an instrument. Notes up to 127 can begin a plain cell directly.
    if (note & 0x80) {
      bytes.insert(bytes.end(), {0x83, static_cast<uint8_t>(note), 1});
    } else {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(note), 1, 0x40, 0, 0});
    }
    // A mask with no field bits is a complete empty cell of one byte. It fills the remaining
    // channels, so that each test note lands in channel 0 of its own row.
    for (int channel = 1; channel < channels; ++channel) bytes.push_back(0x80);
  }
  return bytes;
}

// The fixture adds nothing of its own; its type ties the four XM suites below (header, patterns,
// instruments and samples) to the one test body.
class Hostile : public testing::TestWithParam<HostileCase> {};

// Goes through the format table, unlike the truncation test, so an image damaged enough to lose
// its format is refused in that table's words. The song plays the full number of blocks, since a
// damaged loop or envelope may take a while to reach its odd state.
TEST_P(Hostile, LoadsSafelyOrIsRefusedWithAReason) {
  expect_outcome(GetParam().image(), GetParam().refusal, hostile_play_blocks, test_load_module);
}

// The cases change one header field each, or a group that has to change together, and leave the
// rest of the module valid. A refusal can then be traced to that field, and its text is expected
// to quote the field's value where the reader has one.
INSTANTIATE_TEST_SUITE_P(
    Header, Hostile,
    testing::Values(
        HostileCase{"channels_0", with([](XmModule* m) { m->channels = 0; }), "0 channels"},
        HostileCase{"channels_negative", with([](XmModule* m) { m->channels = u16_negative_one; }),
                    "65535 channels"},
        HostileCase{"channels_32", with([](XmModule* m) {
                      // The patterns are rebuilt along with the count, because a pattern is made
                      // for a fixed number of channels. The cases that are refused for their count
                      // skip this, as they do not get as far as the cells.
                      m->channels = 32;
                      m->patterns = {hostile_pattern(8, 32), hostile_pattern(6, 32)};
                    }),
                    must_load},
        // Loaded for rule sets that play more; both rule sets of this build refuse them at their
        // start, which the shared check accepts.
        HostileCase{"channels_64", with([](XmModule* m) {
                      m->channels = 64;
                      m->patterns = {hostile_pattern(8, 64), hostile_pattern(6, 64)};
                    }),
                    must_load},
        HostileCase{"channels_65", with([](XmModule* m) { m->channels = 65; }), "65 channels"},
        HostileCase{"song_length_0", with([](XmModule* m) { m->song_length = 0; }),
                    "song length 0"},
        HostileCase{"song_length_negative",
                    with([](XmModule* m) { m->song_length = u16_most_negative; }), "song length"},
        HostileCase{"song_length_256", with([](XmModule* m) { m->orders.assign(256, 1); }),
                    must_load},
        HostileCase{"song_length_32767_cut_to_256", with([](XmModule* m) {
                      // The table is full with 256 valid orders, so the stated length of 32767 is
                      // the one thing out of range. The song has to load with the length limited
                      // to the table, without an order being read behind it.
                      m->orders.assign(256, 1);
                      m->song_length = 0x7FFF;
                    }),
                    must_load},
        HostileCase{"restart_negative", with([](XmModule* m) { m->restart = u16_negative_one; }),
                    must_load},
        HostileCase{"restart_past_length", with([](XmModule* m) { m->restart = 3; }), must_load},
        HostileCase{"bpm_0", with([](XmModule* m) { m->bpm = 0; }), "default BPM 0"},
        HostileCase{"bpm_negative", with([](XmModule* m) { m->bpm = u16_most_negative; }),
                    "default BPM"},
        HostileCase{"bpm_1", with([](XmModule* m) { m->bpm = 1; }), must_load},
        HostileCase{"bpm_32767", with([](XmModule* m) { m->bpm = 0x7FFF; }), must_load},
        HostileCase{"speed_0", with([](XmModule* m) { m->speed = 0; }), must_load},
        HostileCase{"speed_negative", with([](XmModule* m) { m->speed = u16_negative_one; }),
                    must_load},
        HostileCase{"speed_32767", with([](XmModule* m) { m->speed = 0x7FFF; }), must_load},
        HostileCase{"amiga_frequencies", with([](XmModule* m) { m->flags = 0; }), must_load},
        // Size fields are patched: the writer would pad the image up to them.
        HostileCase{"header_size_huge", patched([](std::vector<uint8_t>* image, const XmLayout&) {
                      // The header size counts from offset 60, where the field itself lies: the
                      // usual 276 puts the first pattern at 336. Here 60 + 0xFFFFFFFF wraps to 59
                      // in 32 bits, which is inside the image, so the expected refusal shows that
                      // the sum is taken without wrapping.
                      xm_put_u32(image, 60, u32_huge);
                    }),
                    "pattern 0 header"},
        // Patterns then start inside the header: whatever the bytes there say, safely.
        HostileCase{"header_size_0", with([](XmModule* m) { m->header_size = 0; }), either},
        HostileCase{"header_size_huge_without_patterns_or_instruments",
                    [] {
                      // The same absurd size with nothing stored behind the header. No pattern or
                      // instrument is left to be found through it, so the size does no harm and
                      // the song has to load, with its three orders naming patterns that do not
                      // exist.
                      XmModule module = hostile_base();
                      module.patterns.clear();
                      module.instruments.clear();
                      std::vector<uint8_t> image = xm_write(&module);
                      xm_put_u32(&image, 60, u32_huge);
                      return image;
                    },
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts, row numbers and raw cell bytes. Large claims are paired with very little stored data,
// which keeps the images small and tests whether memory and reads follow the claim or the bytes
// that are really there.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Hostile,
    testing::Values(HostileCase{"pattern_count_65535",
                                with([](XmModule* m) { m->pattern_count = 0xFFFF; }), either},
                    HostileCase{"rows_0",
                                with([](XmModule* m) { m->patterns[0] = xm_pattern_make(0, 4); }),
                                must_load},
                    HostileCase{"rows_0_with_cell_data", with([](XmModule* m) {
                                  // No rows at all, yet two bytes of packed cells: a mask that
                                  // announces a note, and the note. Whether the surplus bytes are
                                  // tolerated is left open; the case asks for a safe result of
                                  // either kind.
                                  m->patterns[0] = xm_pattern_make(0, 4);
                                  m->patterns[0].form = XmPatternForm::raw;
                                  m->patterns[0].raw = {0x81, 49};
                                }),
                                either},
                    HostileCase{"rows_65535_without_data", with([](XmModule* m) {
                                  // 65535 rows of four channels are 262140 cells with no byte
                                  // stored for any of them. The song has to load, so a pattern
                                  // without data counts as empty cells and not as missing ones.
                                  m->patterns[1] = xm_pattern_make(u16_max_rows, 4);
                                  m->patterns[1].form = XmPatternForm::empty;
                                }),
                                must_load},
                    HostileCase{"rows_65535_with_data_cut_short", with([](XmModule* m) {
                                  // The same number of cells, but now with data that gives a
                                  // single one: a packed cell holding a note. A pattern that has
                                  // cell data must have all of it, so this is refused where the
                                  // empty form above loads.
                                  m->patterns[0] = xm_pattern_make(u16_max_rows, 4);
                                  m->patterns[0].form = XmPatternForm::raw;
                                  m->patterns[0].raw = {0x81, 49};
                                  m->instruments.clear();
                                }),
                                "cell data"},
                    // 26 such patterns of 32 channels pass the 256 MiB a song may take.
                    HostileCase{"rows_65535_past_the_memory_limit", with([](XmModule* m) {
                                  // At five bytes a cell one such pattern takes 65535 * 32 * 5 =
                                  // 10485600 bytes. 25 of them take 262140000 and stay under the
                                  // limit of 268435456, 26 take 272625600 and pass it. The 30 used
                                  // here leave room to spare, while the image stores no cells for
                                  // them.
                                  m->channels = 32;
                                  m->patterns.assign(30, xm_pattern_make(u16_max_rows, 32));
                                  for (XmPattern& pattern : m->patterns)
                                    pattern.form = XmPatternForm::empty;
                                }),
                                "at most 268435456"},
                    HostileCase{"orders_name_missing_patterns", with([](XmModule* m) {
                                  // The module has patterns 0 and 1, so two of the four orders
                                  // point past the end. Both values fit in the order byte, so they
                                  // reach the player as ordinary orders and it has to cope with
                                  // the gap.
                                  m->orders = {0, 255, 1, 200};
                                }),
                                must_load},
                    HostileCase{"notes_98_to_254", with([](XmModule* m) {
                                  // The row count has to match the number of notes that
                                  // notes_98_to_254 produces, and its argument has to match the
                                  // module's four channels. Otherwise the cells would run short or
                                  // shift from one channel to another.
                                  m->patterns[0] = xm_pattern_make(157, 4);
                                  m->patterns[0].form = XmPatternForm::raw;
                                  m->patterns[0].raw = notes_98_to_254(4);
                                }),
                                must_load},
                    HostileCase{"instrument_numbers_past_the_instruments", with([](XmModule* m) {
                                  // Two instruments exist, so 3 is the first number past them, 128
                                  // the first with the top bit set and 255 the largest. They
                                  // follow each other in one channel, so each arrives while that
                                  // channel still has the state left by the one before.
                                  xm_cell(&m->patterns[0], 0, 0) = NoteCell{49, 128, 0, 0, 0};
                                  xm_cell(&m->patterns[0], 1, 0) = NoteCell{49, 3, 0, 0, 0};
                                  xm_cell(&m->patterns[0], 2, 0) = NoteCell{49, 255, 0, 0, 0};
                                }),
                                must_load},
                    HostileCase{"effect_params_at_their_extremes", with([](XmModule* m) {
                                  // Each channel keeps one effect for the whole pattern while its
                                  // parameter swings between 0x00 on even rows and 0xFF on odd
                                  // ones. Every third row restarts the top note 96, so the slides
                                  // have something to work on again. The volume bytes climb from 0
                                  // to 243.
                                  XmPattern pattern = xm_pattern_make(16, 4);
                                  const uint8_t effects[] = {0x0, 0x2, 0xA, 0xF};
                                  for (int row = 0; row < 16; ++row) {
                                    for (int channel = 0; channel < 4; ++channel) {
                                      const uint8_t param = row % 2 ? 0xFF : 0x00;
                                      xm_cell(&pattern, row, channel) =
                                          NoteCell{static_cast<uint8_t>(row % 3 ? 0 : 96), 1,
                                                   static_cast<uint8_t>(row * 16 + channel),
                                                   effects[channel], param};
                                    }
                                  }
                                  m->patterns[0] = pattern;
                                }),
                                must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// Many of these values have to load and not be refused: a bad envelope index or keymap entry
// belongs to the playing side, which must bound it. Counts that decide where the next structure
// lies are refused instead when the file cannot supply what they claim.
INSTANTIATE_TEST_SUITE_P(
    Instruments, Hostile,
    testing::Values(
        HostileCase{"instrument_count_32767_with_two_present",
                    with([](XmModule* m) { m->instrument_count = 0x7FFF; }), "instrument 3 header"},
        HostileCase{"instrument_count_negative",
                    with([](XmModule* m) { m->instrument_count = u16_negative_one; }), must_load},
        HostileCase{"instruments_128_of_16_samples", with([](XmModule* m) {
                      // The most samples an instrument may have, each a little longer than the
                      // last (4 to 19 values). Width alternates with s % 2 and the loop type
                      // cycles through three kinds with s % 3, so every pairing of the two appears
                      // within six samples. The keymap reaches all sixteen slots.
                      XmInstrument full;
                      for (int s = 0; s < 16; ++s) {
                        full.samples.push_back(
                            hostile_sample(4 + s, s % 2 == 1, static_cast<uint8_t>(s % 3)));
                      }
                      for (size_t i = 0; i < full.keymap.size(); ++i) full.keymap[i] = i % 16;
                      // 128 copies give 2048 samples. The patterns still use instruments 1 and 2,
                      // so the weight of this case lies in loading the tables and checking them.
                      m->instruments.assign(128, full);
                    }),
                    must_load},
        HostileCase{"samples_17", with([](XmModule* m) {
                      // One past the limit of sixteen. The two existing samples stay and fifteen
                      // short ones are added, so the data is really there and the count alone is
                      // the reason for the refusal.
                      m->instruments[0].samples.resize(17, hostile_sample(4, false, xm_loop_none));
                    }),
                    "17 samples"},
        HostileCase{"sample_count_65535_with_two_present",
                    with([](XmModule* m) { m->instruments[0].sample_count = 0xFFFF; }),
                    "65535 samples"},
        HostileCase{"instrument_header_size_huge",
                    patched([](std::vector<uint8_t>* image, const XmLayout& layout) {
                      // The sample headers are found by adding this size to the instrument's
                      // start. The instrument's own fields are intact, so the refusal has to name
                      // the first sample header, the structure that can no longer be reached.
                      xm_put_u32(image, layout.instrument_offsets[0], u32_huge);
                    }),
                    "instrument 1 sample 0 header"},
        // The sample headers then overlap the instrument header: read as they lie.
        HostileCase{"instrument_header_size_0",
                    with([](XmModule* m) { m->instruments[0].header_size = 0; }), either},
        HostileCase{"keymap_past_the_slots",
                    with([](XmModule* m) { m->instruments[0].keymap.fill(255); }), must_load},
        HostileCase{"pan_points_200", instrument_byte(226, 200), must_load},
        HostileCase{"pan_points_13", instrument_byte(226, 13), must_load},
        HostileCase{"pan_sustain_past_the_points", instrument_byte(230, 200), must_load},
        HostileCase{"pan_loop_start_past_the_points", instrument_byte(231, 100), must_load},
        HostileCase{"pan_loop_end_past_the_points", instrument_byte(232, 100), must_load},
        HostileCase{"pan_loop_end_before_its_start", with([](XmModule* m) {
                      // Both indices are valid for four points but in the wrong order. Code that
                      // waits for the position to equal the loop end, or that subtracts start from
                      // end, would go wrong on this pair.
                      m->instruments[0].pan.loop_start = 3;
                      m->instruments[0].pan.loop_end = 1;
                    }),
                    must_load},
        HostileCase{"pan_type_every_bit", instrument_byte(234, 0xFF), must_load},
        HostileCase{"pan_envelope_equal_ticks", with([](XmModule* m) {
                      // Every stretch between two points is 0 ticks long, so a slope worked out as
                      // value change over length would divide by zero. The first tick is 5 as
                      // well, which leaves the ticks before it without any point.
                      m->instruments[0].pan.points = {{5, 0}, {5, 64}, {5, 10}, {5, 60}};
                    }),
                    must_load},
        HostileCase{"pan_envelope_falling_ticks", with([](XmModule* m) {
                      // From 0xFFFF to 3 the difference is negative, and in unsigned 16 bits it
                      // wraps to 4, a believable length. The value 0xFFFF is out of range too, so
                      // an interpolated panning has to be limited before it is used.
                      m->instruments[0].pan.points = {{0, 0}, {0xFFFF, 64}, {3, 0xFFFF}, {2, 0}};
                    }),
                    must_load},
        HostileCase{"pan_envelope_12_points_of_extreme_values", with([](XmModule* m) {
                      // Twelve points fill the envelope's table completely, so an index one past
                      // the last point would already leave it. The old points have to be cleared
                      // first, or there would be sixteen.
                      XmEnvelope& pan = m->instruments[0].pan;
                      pan.points.clear();
                      for (uint16_t i = 0; i < 12; ++i) {
                        pan.points.push_back({static_cast<uint16_t>(i * 3),
                                              static_cast<uint16_t>(i % 2 ? 0xFFFF : 0)});
                      }
                      // The loop spans the whole envelope and the sustain point is also the loop's
                      // end. Both rules therefore apply at the same tick, 33, where the last point
                      // lies.
                      pan.loop_start = 0;
                      pan.loop_end = 11;
                      pan.sustain = 11;
                    }),
                    must_load},
        HostileCase{"volume_points_255", instrument_byte(225, 255), must_load},
        // The volume envelope and the auto-vibrato play under the ft2 rules only.
        HostileCase{"volume_envelope_12_points_of_extreme_values", with([](XmModule* m) {
                      XmEnvelope& volume = m->instruments[0].volume;
                      for (uint16_t i = 0; i < 12; ++i) {
                        // Ticks run from 0 to 10 and then leap to 65535, so the last stretch is
                        // 65525 ticks long with a value that changes by the full 16-bit range. The
                        // envelope jumps placed below go to ticks 255 and 128, both inside that
                        // stretch.
                        volume.points.push_back({static_cast<uint16_t>(i == 11 ? 0xFFFF : i),
                                                 static_cast<uint16_t>(i % 2 ? 0xFFFF : 0)});
                      }
                      volume.sustain = 11;
                      volume.loop_start = 0;
                      volume.loop_end = 11;
                      volume.type = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
                      // Lxx jumps into the long stretch to the last point.
                      xm_cell(&m->patterns[0], 0, 0) = NoteCell{49, 1, 0, 0x15, 0xFF};
                      xm_cell(&m->patterns[0], 1, 1) = NoteCell{49, 1, 0, 0x15, 0x80};
                    }),
                    must_load},
        HostileCase{"volume_envelope_falling_ticks", with([](XmModule* m) {
                      XmEnvelope& volume = m->instruments[0].volume;
                      // Three faults at once: ticks that fall, a sustain index far past the four
                      // points, and a loop that ends before it starts. All type bits are set, so
                      // each of these features is switched on and none can be skipped.
                      volume.points = {{0, 64}, {0xFFFF, 0}, {3, 0xFFFF}, {2, 0}};
                      volume.sustain = 200;
                      volume.loop_start = 3;
                      volume.loop_end = 1;
                      volume.type = 0xFF;
                    }),
                    must_load},
        HostileCase{"autovibrato_extremes", with([](XmModule* m) {
                      // The shortest sweep that is not zero brings the vibrato to its full depth
                      // at once, with the largest depth and rate. The type byte names no known
                      // waveform, so picking one has to be bounded as well.
                      XmInstrument& instrument = m->instruments[0];
                      instrument.vibrato_type = 0xFF;
                      instrument.vibrato_sweep = 1;
                      instrument.vibrato_depth = 0xFF;
                      instrument.vibrato_rate = 0xFF;
                    }),
                    must_load},
        HostileCase{"fadeout_65535", with([](XmModule* m) { m->instruments[0].fadeout = 0xFFFF; }),
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// The raw fields replace what the writer would work out from the values, while the stored data
// stays as it was. A case can therefore claim a length or loop that the data does not back. In XM
// these fields count bytes, also for 16-bit samples.
INSTANTIATE_TEST_SUITE_P(
    Samples, Hostile,
    testing::Values(
        HostileCase{"length_huge",
                    with([](XmModule* m) { first_sample(m).raw_length_bytes = u32_huge; }),
                    "sample 0 data"},
        HostileCase{"length_huge_16bit", with([](XmModule* m) {
                      // The length is odd and the type says 16 bits, so halving it to count values
                      // drops a byte and still leaves more than two thousand million. The size has
                      // to be checked against the file before memory is taken for it.
                      first_sample(m).raw_length_bytes = u32_huge;
                      first_sample(m).raw_type = xm_sample_16bit;
                    }),
                    "sample 0 data"},
        HostileCase{"loop_start_past_the_data",
                    with([](XmModule* m) { first_sample(m).raw_loop_start_bytes = 1000; }),
                    must_load},
        HostileCase{"loop_end_past_the_data",
                    with([](XmModule* m) { first_sample(m).raw_loop_length_bytes = 1000; }),
                    must_load},
        HostileCase{"loop_fields_huge", with([](XmModule* m) {
                      // Start 0xFFFFFFFE plus length 4 wraps to 2 in 32 bits. A test that compares
                      // this sum with the 40 values would pass, although the start lies far
                      // outside the data.
                      first_sample(m).raw_loop_start_bytes = u32_huge - 1;
                      first_sample(m).raw_loop_length_bytes = 4;
                    }),
                    must_load},
        HostileCase{"loop_length_huge_from_0", with([](XmModule* m) {
                      // The counterpart of the case above: from 0 the sum does not wrap, so a
                      // plain comparison of the end with the data catches it. The start is valid
                      // here, so cutting the loop down to the data leaves something usable.
                      first_sample(m).raw_loop_start_bytes = 0;
                      first_sample(m).raw_loop_length_bytes = u32_huge;
                    }),
                    must_load},
        HostileCase{"loop_of_one_value_at_0_forward", with([](XmModule* m) {
                      // The smallest loop there is. Each step of the position crosses its end, so
                      // the wrap has to bring the position back inside whatever the size of the
                      // step.
                      first_sample(m).loop_start = 0;
                      first_sample(m).loop_length = 1;
                    }),
                    must_load},
        HostileCase{"loop_of_one_value_at_0_pingpong", with([](XmModule* m) {
                      first_sample(m).loop_type = xm_loop_pingpong;
                      first_sample(m).loop_start = 0;
                      first_sample(m).loop_length = 1;
                    }),
                    must_load},
        HostileCase{"loop_of_one_byte_16bit", with([](XmModule* m) {
                      // The loop starts at byte 10, which is value 5, and is one byte long, half a
                      // 16-bit value. Converted to values by division the length becomes 0, so the
                      // loop has to be treated as absent or it would never advance.
                      XmSample& sample = m->instruments[0].samples[1];
                      sample.raw_loop_start_bytes = 10;
                      sample.raw_loop_length_bytes = 1;
                    }),
                    must_load},
        HostileCase{"odd_byte_length_16bit", with([](XmModule* m) {
                      // 61 bytes are 30 whole values and half of another. The stored data really
                      // has the odd byte, so whatever follows the sample starts one byte later
                      // than a count of whole values would suggest.
                      XmSample& sample = m->instruments[0].samples[1];
                      sample.raw_length_bytes = 61;
                      sample.raw_data = std::vector<uint8_t>(61, 0x11);
                    }),
                    must_load},
        HostileCase{"length_1", with([](XmModule* m) {
                      first_sample(m) = hostile_sample(1, false, xm_loop_none);
                    }),
                    must_load},
        HostileCase{"length_0_with_a_loop", with([](XmModule* m) {
                      // The sample has no values but its type says forward loop and the loop
                      // claims eight bytes. No position inside it is valid, so playing it must not
                      // read even the first value.
                      first_sample(m) = hostile_sample(0, false, xm_loop_forward);
                      first_sample(m).raw_loop_length_bytes = 8;
                    }),
                    must_load},
        HostileCase{"type_every_bit", with([](XmModule* m) { first_sample(m).raw_type = 0xFF; }),
                    either},
        HostileCase{"pitch_far_above_the_mix_rate", with([](XmModule* m) {
                      // A note raised by 127 semitones and nearly one more of finetune asks for
                      // more than a thousand times the sample's normal rate. On a loop of one
                      // value a single output frame then passes the loop end many times over, so
                      // wrapping once per frame would not be enough.
                      first_sample(m).relative_note = 127;
                      first_sample(m).finetune = 127;
                      first_sample(m).loop_start = 0;
                      first_sample(m).loop_length = 1;
                    }),
                    must_load},
        // Portamento down to the lowest frequency on loops of one value, from 1 (forward)
        // and from 0 (ping-pong): passes there can end a fraction short of their end point.
        HostileCase{"lowest_pitch_on_one_value_loops", with([](XmModule* m) {
                      // Both samples of instrument 1 are prepared, since neighbouring notes pick
                      // different ones. Row 0 starts notes 1 to 4 in the four channels, so two
                      // channels run the forward loop and two the ping-pong one at the same time.
                      XmSample& forward = m->instruments[0].samples[0];
                      forward.loop_start = 1;
                      forward.loop_length = 1;
                      forward.finetune = -127;
                      XmSample& pingpong = m->instruments[0].samples[1];
                      pingpong.loop_start = 0;
                      pingpong.loop_length = 1;
                      pingpong.finetune = -127;
                      XmPattern pattern = xm_pattern_make(64, 4);
                      // Row 0 carries the notes and the slide together; the other 63 rows have no
                      // note or instrument and go on sliding down at the largest parameter. The
                      // pitch thus has time to reach its lower limit and stay there while the
                      // loops run.
                      for (int row = 0; row < 64; ++row) {
                        for (int channel = 0; channel < 4; ++channel) {
                          xm_cell(&pattern, row, channel) =
                              NoteCell{static_cast<uint8_t>(row == 0 ? 1 + channel : 0),
                                       static_cast<uint8_t>(row == 0 ? 1 : 0), 0, 0x2, 0xFF};
                        }
                      }
                      // The base orders also name pattern 1, so the order list is replaced
                      // together with the patterns. The single order makes the song come round to
                      // row 0 and start the slide again.
                      m->patterns = {pattern};
                      m->orders = {0};
                    }),
                    must_load},
        HostileCase{"pitch_far_below_hearing", with([](XmModule* m) {
                      first_sample(m).relative_note = -128;
                      first_sample(m).finetune = -128;
                    }),
                    must_load},
        HostileCase{"volume_and_pan_past_their_ranges", with([](XmModule* m) {
                      // XM volumes end at 64, so 255 is nearly four times full scale. If it were
                      // not limited, the mixed sum could grow past what the mixer has room for.
                      first_sample(m).volume = 255;
                      first_sample(m).pan = 255;
                    }),
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- MOD

// A ProTracker MOD: two patterns of busy cells (every effect and E command, lone sample
// numbers, periods in and beyond the table, a pattern loop and a delay), a one-shot sample, a
// loop from its middle and a loop from 0 over part of its sample.
ModModule mod_hostile_base() {
  // The truncation test and every MOD field case start from this module. Its two patterns and
  // three samples are what the expected refusal texts count on.
  ModModule module;
  module.orders = {0, 1, 0};
  module.restart = 0;
  for (int p = 0; p < 2; ++p) {
    ModPattern pattern = mod_pattern_make(4);
    for (int row = 0; row < mod_writer_rows; ++row) {
      for (int channel = 0; channel < 4; ++channel) {
        // The index runs on from the first pattern into the second, so the two do not hold the
        // same cells. Row 0 of pattern 1 begins at k = mod_writer_rows * 4.
        const int k = (p * mod_writer_rows + row) * 4 + channel;
        // Eight periods over four channels means each channel alternates between two of them:
        // channel 0 has 856 and 1712, channel 1 has 428 and 57, channel 2 has 113 and none,
        // channel 3 none and 445. Pitches inside and outside the usual range therefore follow each
        // other in one channel.
        static const uint16_t periods[] = {856, 428, 113, 0, 1712, 57, 0, 445};
        ModCell cell{periods[k % 8], static_cast<uint8_t>((k * 5) % 5), 0, 0};
        cell.effect = static_cast<uint8_t>((k * 7) % mod_effect_count);
        cell.param = static_cast<uint8_t>((k * 53) % 256);
        // A jump or break would leave the pattern early, and the rows after it would not be
        // played. Those effects get cases of their own further down, so here they turn into
        // arpeggios and keep their parameter.
        if (cell.effect == mod_fx_position_jump || cell.effect == mod_fx_pattern_break) {
          cell.effect = mod_fx_arpeggio;
        }
        if (cell.effect == mod_fx_speed_tempo) cell.param = static_cast<uint8_t>(row % 2 ? 4 : 130);
        mod_cell(&pattern, row, channel) = cell;
      }
    }
    // These cells are written after the loops so that they replace the busy ones. E60 marks row 10
    // as the loop start, E62 in the same channel asks for two repeats from row 12, and EE2 holds
    // row 14 for two more. ProTracker keeps loop state per channel, so both loop commands have to
    // share one.
    mod_cell(&pattern, 10, 1) = ModCell{0, 0, mod_fx_extended, 0x60};
    mod_cell(&pattern, 12, 1) = ModCell{0, 0, mod_fx_extended, 0x62};
    mod_cell(&pattern, 14, 2) = ModCell{0, 0, mod_fx_extended, 0xE2};
    module.patterns.push_back(pattern);
  }
  ModSample one_shot;
  for (int i = 0; i < 300; ++i) one_shot.values.push_back(static_cast<int8_t>((i * 37) % 200 - 100));
  ModSample middle = one_shot;
  // MOD loop fields count words of two bytes. Start 40 and length 60 mean values 80 to 200 of the
  // 300, so the sample has a part before the loop and a tail that the loop leaves out.
  middle.loop_start_words = 40;
  middle.loop_length_words = 60;
  ModSample from_zero = one_shot;
  from_zero.loop_length_words = 20;
  module.samples = {one_shot, middle, from_zero};
  return module;
}

// Differs from expect_outcome in that the shared check and the load use the same reading, chosen
// by the caller. The truncation test and the field cases therefore call it once for each reading
// and can expect different results.
void expect_mod_outcome(const std::vector<uint8_t>& image, const char* refusal, int blocks,
                        SongLoad mode = SongLoad::player) {
  // Through the format table, under every rule set: the compact rules refuse a MOD, ft2
  // and protracker play it.
  const char* problem = song_check_play_paths(image.data(), image.size(), blocks, mode);
  EXPECT_EQ(problem, nullptr) << problem;
  SongHandle song = test_load_module(image, mode);
  if (refusal == must_load) {
    EXPECT_NE(song, nullptr) << "refused: " << test_load_reason();
  } else if (refusal != either) {
    EXPECT_EQ(song, nullptr) << "loaded, expected a refusal naming \"" << refusal << "\"";
    EXPECT_NE(std::string(test_load_reason()).find(refusal), std::string::npos)
        << "refusal: " << test_load_reason();
  }
}

// Cuts in the header (below the tag no MOD is known), in and after each pattern and in
// each sample: the player's reading refuses naming the structure, the tolerant one loads
// with its damage and plays.
TEST(HostileModTruncation, CutsRefusedNamingTheStructureOrPlayedTolerantly) {
  ModModule module = mod_hostile_base();
  ModLayout layout;
  const std::vector<uint8_t> image = mod_write(&module, &layout);
  struct ModCut {
    std::string where;
    size_t length;
    const char* refusal;
  };
  std::vector<ModCut> cuts;
  // The channel tag is the last four bytes of the 1084-byte header. All these cuts lose it or, at
  // 1083, its last byte, so the file cannot be recognised and is refused by the format table, not
  // by a MOD reader.
  for (size_t at : {size_t{0}, size_t{19}, size_t{20}, layout.song_length_at,
                    layout.orders_at + 1, size_t{1079}, size_t{1083}}) {
    cuts.push_back({"header +" + std::to_string(at), at, "not a module sonovar plays"});
  }
  for (size_t p = 0; p < module.patterns.size(); ++p) {
    // Patterns have a fixed size, so their places follow from the index and need no table. The
    // first cut of pattern 1 also ends pattern 0 exactly, which shows that a complete pattern is
    // not blamed for the one missing after it.
    const size_t start = layout.patterns_at + p * layout.pattern_bytes;
    for (size_t at : {start, start + 1, start + layout.pattern_bytes / 2, start + layout.pattern_bytes - 1}) {
      cuts.push_back({"pattern " + std::to_string(p) + " at " + std::to_string(at), at,
                      p == 0 ? "pattern 0 at" : "pattern 1 at"});
    }
  }
  for (size_t s = 0; s < layout.sample_data.size(); ++s) {
    const size_t start = layout.sample_data[s];
    const size_t end = s + 1 < layout.sample_data.size() ? layout.sample_data[s + 1] : layout.end;
    const std::string name = "sample " + std::to_string(s + 1) + " data";
    // The cuts leave one byte, half and all but one byte of the sample. Sample data has no header
    // of its own, so the refusal is recognised by its mention of a data offset.
    for (size_t at : {start + 1, (start + end) / 2, end - 1}) {
      cuts.push_back({name + " at " + std::to_string(at), at, "data at offset"});
    }
  }
  cuts.push_back({"whole image", layout.end, must_load});
  for (const ModCut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut.length));
    expect_mod_outcome(part, cut.refusal, hostile_play_blocks / 10);
    // The two readings part at this boundary. Below it both refuse with the same words; from the
    // first pattern on the tolerant one has to load whatever the player's reading refuses.
    const bool header_cut = cut.length < layout.patterns_at;
    expect_mod_outcome(part, header_cut ? cut.refusal : must_load, hostile_play_blocks / 10,
                       SongLoad::tolerant);
  }
}

// The base MOD with one change to its description, or to its bytes.
std::function<std::vector<uint8_t>()> with_mod(std::function<void(ModModule*)> change) {
  // Works on a fresh base module for each call, as with does for XM. This matters here because the
  // MOD test asks for the image twice.
  return [change] {
    ModModule module = mod_hostile_base();
    change(&module);
    return mod_write(&module);
  };
}
std::function<std::vector<uint8_t>()> patched_mod(
    std::function<void(std::vector<uint8_t>*, const ModLayout&)> change) {
  // For damage that the description cannot express, such as the bits of a packed cell. The layout
  // describes the unchanged image, so bytes may be overwritten but not moved.
  return [change] {
    ModModule module = mod_hostile_base();
    ModLayout layout;
    std::vector<uint8_t> image = mod_write(&module, &layout);
    change(&image, layout);
    return image;
  };
}

// Every cell of both patterns set to one effect and parameter (notes kept).
std::function<std::vector<uint8_t>()> every_cell(uint8_t effect, uint8_t param) {
  // The fixed loop and delay cells of the base are replaced as well, so the chosen effect is the
  // one effect in the song. It sits in all four channels on every row, which makes the channels
  // compete whenever it steers the song's position or timing.
  return with_mod([effect, param](ModModule* m) {
    for (ModPattern& pattern : m->patterns) {
      for (ModCell& cell : pattern.cells) {
        cell.effect = effect;
        cell.param = param;
      }
    }
  });
}

class HostileMod : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileMod, LoadsSafelyOrIsRefusedWithAReason) {
  expect_mod_outcome(GetParam().image(), GetParam().refusal, hostile_play_blocks);
  // A song that the player's reading accepts has to load here too, since the tolerant reading may
  // not be the stricter one. Where the first was refused, this one may go either way, as long as
  // whatever loads plays correctly.
  expect_mod_outcome(GetParam().image(), GetParam().refusal == must_load ? must_load : either,
                     hostile_play_blocks / 10, SongLoad::tolerant);
}

// The tag cases come first because the tag decides how many channels a row has and so where
// everything behind the patterns lies. A wrong tag that is still valid shifts the whole file,
// while an unknown one ends the load at the format table.
INSTANTIATE_TEST_SUITE_P(
    Fields, HostileMod,
    testing::Values(
        HostileCase{"base", with_mod([](ModModule*) {}), must_load},
        HostileCase{"tag_65_channels", with_mod([](ModModule* m) { m->tag = "65CH"; }),
                    "65 channels"},
        HostileCase{"tag_00CH_is_no_tag", with_mod([](ModModule* m) { m->tag = "00CH"; }),
                    "not a module sonovar plays"},
        HostileCase{"tag_0CHN_is_no_tag", with_mod([](ModModule* m) { m->tag = "0CHN"; }),
                    "not a module sonovar plays"},
        HostileCase{"tag_99CH_over_the_patterns",
                    with_mod([](ModModule* m) { m->tag = "99CH"; }), "99 channels"},
        HostileCase{"tag_32CH_read_from_4_channel_patterns",
                    with_mod([](ModModule* m) { m->tag = "32CH"; }), "pattern 0 at"},
        HostileCase{"flt8_odd_orders", with_mod([](ModModule* m) {
                      // This tag stands for eight channels stored as two patterns of four channels
                      // each. The patterns are therefore remade with eight channels and the writer
                      // is told to split them. The base orders 0, 1, 0 contain an odd number,
                      // which does not name the first half of a pair.
                      m->tag = "FLT8";
                      for (ModPattern& pattern : m->patterns) pattern = mod_pattern_make(8);
                      m->paired_patterns = true;
                    }),
                    must_load},
        HostileCase{"song_length_0", with_mod([](ModModule* m) { m->song_length = 0; }),
                    "song length 0"},
        HostileCase{"song_length_255_cut_to_128",
                    with_mod([](ModModule* m) { m->song_length = 255; }), must_load},
        HostileCase{"restart_past_the_song", with_mod([](ModModule* m) { m->restart = 200; }),
                    must_load},
        // 256 patterns stated: the file's two, then the first cut off.
        HostileCase{"orders_all_255", with_mod([](ModModule* m) { m->orders.assign(128, 255); }),
                    "pattern 2 at"},
        HostileCase{"garbage_past_the_song_length", with_mod([](ModModule* m) {
                      // Three orders count and two more lie in the table behind them. Those name
                      // patterns 200 and 255, which the file does not have, and the song is still
                      // expected to load.
                      m->orders = {0, 1, 0, 200, 255};
                      m->song_length = 3;
                    }),
                    must_load},
        HostileCase{"sample_length_65535_words", with_mod([](ModModule* m) {
                      // 65535 words are 131070 bytes, while the sample has 300. The words have to
                      // be doubled in a type wider than 16 bits, or the length would wrap to
                      // 65534.
                      m->samples[0].length_words = 0xFFFF;
                    }),
                    "data at offset"},
        HostileCase{"loop_start_past_the_end", with_mod([](ModModule* m) {
                      // The loop starts at byte 131070 of a 300-byte sample and keeps its length
                      // of 60 words. Nothing of the loop is inside the data, unlike in the next
                      // case, where the start is good and the end is not.
                      m->samples[1].loop_start_words = 0xFFFF;
                    }),
                    must_load},
        HostileCase{"loop_length_65535_words", with_mod([](ModModule* m) {
                      m->samples[1].loop_length_words = 0xFFFF;
                    }),
                    must_load},
        HostileCase{"loop_of_two_values_from_the_end", with_mod([](ModModule* m) {
                      // Start 149 words is value 298 and two words are four values, so the loop
                      // would end at 302 in a sample of 300. Cut down to the data it keeps the
                      // last two values.
                      m->samples[1].loop_start_words = 149;
                      m->samples[1].loop_length_words = 2;
                    }),
                    must_load},
        HostileCase{"volume_and_finetune_bytes_255", with_mod([](ModModule* m) {
                      m->samples[0].volume = 255;
                      m->samples[0].finetune = 255;
                    }),
                    must_load},
        HostileCase{"periods_4095_and_1_samples_255",
                    patched_mod([](std::vector<uint8_t>* image, const ModLayout& layout) {
                      // Cells are four bytes, so each step of eight handles a pair. The first cell
                      // gets 0xFF, 0xFF and a high nibble of F in its third byte: the period bits
                      // read 0xFFF = 4095 and the two sample nibbles 0xFF. The second gets 0x00,
                      // 0x01, which is period 1. The remaining bits, with the effects, stay as
                      // they were.
                      for (size_t at = layout.patterns_at; at + 4 <= layout.patterns_at + 2 * layout.pattern_bytes; at += 8) {
                        (*image)[at] = 0xFF;
                        (*image)[at + 1] = 0xFF;
                        (*image)[at + 2] |= 0xF0;
                        (*image)[at + 4] = 0x00;
                        (*image)[at + 5] = 0x01;
                      }
                    }),
                    must_load},
        HostileCase{"every_cell_offset_FF", every_cell(mod_fx_sample_offset, 0xFF), must_load},
        HostileCase{"every_cell_slide_up_FF", every_cell(mod_fx_porta_up, 0xFF), must_load},
        HostileCase{"every_cell_slide_down_FF", every_cell(mod_fx_porta_down, 0xFF), must_load},
        HostileCase{"every_cell_tone_portamento_FF", every_cell(mod_fx_tone_porta, 0xFF),
                    must_load},
        HostileCase{"every_cell_arpeggio_FF", every_cell(mod_fx_arpeggio, 0xFF), must_load},
        HostileCase{"every_cell_vibrato_FF", every_cell(mod_fx_vibrato, 0xFF), must_load},
        HostileCase{"every_cell_retrigger_1", every_cell(mod_fx_extended, 0x91), must_load},
        HostileCase{"every_cell_note_delay_F", every_cell(mod_fx_extended, 0xDF), must_load},
        HostileCase{"every_cell_pattern_delay_F", every_cell(mod_fx_extended, 0xEF), must_load},
        HostileCase{"every_cell_pattern_loop_F", every_cell(mod_fx_extended, 0x6F), must_load},
        HostileCase{"every_cell_speed_1", every_cell(mod_fx_speed_tempo, 0x01), must_load},
        HostileCase{"every_cell_tempo_32", every_cell(mod_fx_speed_tempo, 0x20), must_load},
        HostileCase{"every_cell_break_to_row_99", every_cell(mod_fx_pattern_break, 0x99),
                    must_load},
        HostileCase{"every_cell_jump_past_the_song", every_cell(mod_fx_position_jump, 0xFF),
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- IT modules

constexpr uint8_t it_filter_apply = 0x80;  // an instrument's cutoff and resonance "apply" bit
// The order list starts directly after these bytes, and the three offset tables follow it. The
// expected structure spans, the table lookups and the tolerant test's limit all count from here.
constexpr size_t it_header_bytes = 192;

// Busy cells over `channels` channels: notes (and cut, off and fade notes), instruments 1
// and 2 (and 3, which the file lacks), volume column bytes of every kind and every effect
// letter with parameters of both ends.
ItPattern it_hostile_pattern(uint16_t rows, int channels) {
  // Cells follow from the running index, as in the XM pattern, but cover every command up to
  // it_fx_last in turn. Callers with few rows reach fewer of the combinations.
  ItPattern pattern = it_pattern_make(rows);
  for (int row = 0; row < rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      const int k = row * channels + channel;
      ItCell cell;
      if ((row + channel) % 3 == 0) {
        cell.note = static_cast<int16_t>((k * 11) % 120);
        cell.instrument = static_cast<uint8_t>(1 + k % 3);
      }
      // The three special notes are set after the ordinary one, and a later test wins where two
      // match: k = 90 leaves 6 over 7 and 12 over 13, so it ends as a fade and not as an off. An
      // instrument number already set stays beside it.
      if (k % 7 == 6) cell.note = it_file_note_off;
      if (k % 11 == 10) cell.note = it_file_note_cut;
      if (k % 13 == 12) cell.note = it_file_note_fade;
      // Values run from 0 to 212, the last one the IT volume column gives a meaning to. The column
      // holds volumes, slides and panning in separate ranges, so spreading over all of it visits
      // each kind.
      cell.volume = static_cast<int16_t>((k * 29) % 213);
      cell.command = static_cast<uint8_t>(1 + k % it_fx_last);
      cell.param = static_cast<uint8_t>((k * 53) % 256);
      // Speeds and tempi that keep the song audible for a while; no jumps or breaks.
      if (cell.command == it_fx_speed) cell.param = static_cast<uint8_t>(row % 2 ? 3 : 9);
      // Leaving the pattern early would skip the rows behind it. The cell keeps its note and
      // parameter and just loses the command; cases of their own test jumps and breaks.
      if (cell.command == it_fx_jump || cell.command == it_fx_break) cell.command = it_fx_none;
      it_cell(&pattern, row, channel) = cell;
    }
  }
  return pattern;
}

// The node values lie between -32 and 32, the range of panning and pitch envelopes. The loop
// covers nodes 1 to 3 (ticks 4 to 15), and the sustain loop starts and ends at node 2, so it holds
// still at tick 9. The flags decide which of these are in force.
ItEnvelopeText it_hostile_envelope(uint8_t flags) {
  ItEnvelopeText envelope;
  envelope.flags = flags;
  envelope.nodes = {{32, 0}, {0, 4}, {-32, 9}, {16, 15}, {8, 30}};
  envelope.loop_start = 1;
  envelope.loop_end = 3;
  envelope.sustain_start = 2;
  envelope.sustain_end = 2;
  return envelope;
}

// Instrument mode: instrument 1 with all three envelopes (loops, sustain loops, carry) and
// new notes that continue; instrument 2 whose pitch envelope drives the filter, duplicate
// checks by note with fade.  Samples: an 8-bit forward loop, a 16-bit IT 2.15 stream with a
// ping-pong sustain loop, a 16-bit stereo ping-pong loop.  A message, an edit history and
// embedded macros before them.
ItModule it_hostile_base() {
  // The expected cut refusals and the suites below count on two instruments, three samples and two
  // patterns. The sample order matters too: the second is the compressed one and the third the
  // stereo one, and cases address them by index.
  ItModule module;
  module.flags = IT_FLAG_STEREO | IT_FLAG_LINEAR;
  module.orders = {0, 1, 0};
  module.patterns = {it_hostile_pattern(12, 4), it_hostile_pattern(8, 4)};
  module.message = "hostile\nmodule\n";
  module.history_entries = 2;
  // Fills each macro slot with the same text, so every macro a cell can call has something to run.
  // The value z stands for the parameter of the calling cell.
  module.macros = std::vector<std::string>(it_global_macros + it_parametered_macros +
                                           it_fixed_macros, "F0F000z");
  ItInstrumentText first;
  first.nna = it_nna_continue;
  first.fadeout = 200;
  first.volume = it_hostile_envelope(IT_ENV_ON | IT_ENV_LOOP | IT_ENV_SUSTAIN);
  // Replaces the shared nodes because a volume envelope runs from 0 to 64 and has no use for the
  // negative values. The ticks stay the same, so the loop and sustain nodes still mean the same
  // moments.
  first.volume.nodes = {{64, 0}, {20, 4}, {50, 9}, {10, 15}, {0, 30}};
  first.pan_envelope = it_hostile_envelope(IT_ENV_ON | IT_ENV_SUSTAIN | IT_ENV_CARRY);
  first.pitch = it_hostile_envelope(IT_ENV_ON | IT_ENV_LOOP);
  ItInstrumentText second;
  it_keyboard_fill(&second, 2);
  // Keys 0 to 59 keep sample 2 from the fill and keys 60 to 119 move to sample 3. A single
  // instrument thus plays the compressed sample in the lower half and the stereo one in the upper.
  for (size_t key = 60; key < 120; ++key) second.keyboard[key].second = 3;
  second.nna = it_nna_fade;
  second.dct = it_dct_note;
  second.dca = it_dca_fade;
  second.fadeout = 1024;
  // The top bit switches the value on and the lower seven hold it: 0x80 | 50 is an active cutoff
  // of 50. Without that bit the instrument would leave the filter alone, and the filter envelope
  // below would have less to act on.
  second.cutoff = it_filter_apply | 50;
  second.resonance = it_filter_apply | 100;
  second.pitch = it_hostile_envelope(IT_ENV_ON | IT_ENV_FILTER | IT_ENV_LOOP);
  module.instruments = {first, second};
  ItSampleText looped;
  for (int i = 0; i < 48; ++i) looped.values.push_back(static_cast<int16_t>((i * 37) % 200 - 100));
  looped.loop = true;
  looped.loop_start = 12;
  looped.loop_end = 40;
  // Two loops that do not touch: while the note is held, frames 50 to 120 run back and forth, and
  // after release the sound goes on to the forward loop from 200 to 300. The change from one to
  // the other crosses the 80 frames between them.
  ItSampleText sustained;
  sustained.sixteen_bit = true;
  sustained.compression = ItCompression::it215;
  for (int i = 0; i < 300; ++i)
    sustained.values.push_back(static_cast<int16_t>((i * 7919) % 60000 - 30000));
  sustained.sustain = true;
  sustained.sustain_pingpong = true;
  sustained.sustain_start = 50;
  sustained.sustain_end = 120;
  sustained.loop = true;
  sustained.loop_start = 200;
  sustained.loop_end = 300;
  ItSampleText stereo;
  stereo.sixteen_bit = true;
  stereo.stereo = true;
  // The left side climbs from -30000 to 28500 while the right one mirrors it exactly. The sides
  // differ at every frame except the middle, so mixing them up or reading one for the other
  // changes the output.
  for (int i = 0; i < 40; ++i) {
    stereo.values.push_back(static_cast<int16_t>(i * 1500 - 30000));
    stereo.second.push_back(static_cast<int16_t>(30000 - i * 1500));
  }
  stereo.loop = true;
  stereo.pingpong = true;
  stereo.loop_start = 5;
  stereo.loop_end = 40;
  module.samples = {looped, sustained, stereo};
  return module;
}

// The refusal is held as a string because it is copied from a span's name, which belongs to a list
// that is gone once the cuts are returned.
struct ItCut {
  std::string where;
  size_t length;
  std::string refusal;  // a piece of the refusal's text; empty: the image must load
  // Turns the stored text into the form that expect_outcome compares. The pointer leads into this
  // object, so it must not be used after the cut is gone.
  const char* expected() const { return refusal.empty() ? must_load : refusal.c_str(); }
};

// The structures of the IT base module in the order the loader reads them (each sample's
// header, then its data; the patterns last), with their spans in the image.
struct ItSpan {
  std::string name;  // as the refusal names it
  size_t start;
  size_t end;
};
std::vector<ItSpan> it_load_order(const ItModule& module, const ItLayout& layout) {
  const size_t orders = module.orders.size() + 1;  // and the end marker
  // For the base module this is 192 + 4 + 4 * (2 + 3 + 2) = 224: three orders and their end marker
  // at one byte each, then seven offsets of four bytes.
  const size_t tables_end =
      it_header_bytes + orders +
      4 * (module.instruments.size() + module.samples.size() + module.patterns.size());
  // The writer puts the message directly before the first instrument, so its start is found by
  // counting back. The text has 15 characters and one closing zero byte, 16 in all.
  const size_t message_start = layout.instrument_offsets[0] - (module.message.size() + 1);
  std::vector<ItSpan> spans = {{"order and offset tables", it_header_bytes, tables_end},
                               {"the MIDI macros", tables_end, layout.tables_end},
                               {"the message", message_start, layout.instrument_offsets[0]}};
  // Bytes behind the last envelope node are not asked for, so a cut there does not concern this
  // instrument. Ending the span at the full header size would expect a refusal that does not come.
  constexpr size_t instrument_read_bytes = 0x225;  // through the pitch envelope's last node
  constexpr size_t sample_header_bytes = 0x50;
  for (size_t i = 0; i < layout.instrument_offsets.size(); ++i) {
    const size_t start = layout.instrument_offsets[i];
    spans.push_back({"instrument " + std::to_string(i + 1), start, start + instrument_read_bytes});
  }
  for (size_t i = 0; i < layout.sample_header_offsets.size(); ++i) {
    const std::string name = "sample " + std::to_string(i + 1);
    const size_t header = layout.sample_header_offsets[i];
    const size_t data = layout.sample_data_offsets[i];
    // Sample data is stored in sample order at the very end of the image, so each block ends where
    // the next one starts and the last ends with the file.
    const size_t data_end =
        i + 1 < layout.sample_data_offsets.size() ? layout.sample_data_offsets[i + 1] : layout.end;
    spans.push_back({name + " header", header, header + sample_header_bytes});
    spans.push_back({name + " data", data, data_end});
  }
  // The patterns are added last because they are read last, although they lie before the sample
  // data in the file. This difference between file order and reading order is what the search in
  // it_hostile_cuts has to work out.
  for (size_t i = 0; i < layout.pattern_offsets.size(); ++i) {
    const size_t start = layout.pattern_offsets[i];
    const size_t end = i + 1 < layout.pattern_offsets.size() ? layout.pattern_offsets[i + 1]
                                                            : layout.sample_data_offsets[0];
    spans.push_back({"pattern " + std::to_string(i), start, end});
  }
  return spans;
}

// Cut points at and inside every structure of the IT base module; a refusal names the first
// structure in the loader's order that the cut reaches.
std::vector<ItCut> it_hostile_cuts(const ItModule& module, const ItLayout& layout) {
  std::vector<ItCut> cuts;
  // The first four bytes are the mark that tells an IT file apart. With fewer the format is
  // unknown; from four on it is known to be IT, and the next group of cuts is refused for its
  // incomplete header.
  for (size_t at : {size_t{0}, size_t{3}})
    cuts.push_back({"header +" + std::to_string(at), at, "not a module sonovar plays"});
  for (size_t at : {size_t{4}, size_t{100}, it_header_bytes - 1})
    cuts.push_back({"header +" + std::to_string(at), at, "not a whole IT module"});
  const std::vector<ItSpan> spans = it_load_order(module, layout);
  for (const ItSpan& span : spans) {
    for (size_t at : {span.start, span.start + 1, span.start + 4, (span.start + span.end) / 2,
                      span.end - 1}) {
      // Takes the first structure in reading order that loses bytes, which need not be the one
      // being cut. A cut inside pattern 0 also removes all sample data, and that is read earlier,
      // so the refusal names the data of sample 1.
      const auto reached = std::find_if(spans.begin(), spans.end(),
                                        [at](const ItSpan& other) { return other.end > at; });
      // The search cannot come back empty, so the result is used without a check: each point lies
      // at most at span.end - 1, and the span itself therefore matches if none before it does.
      cuts.push_back({span.name + " at " + std::to_string(at), at, reached->name});
    }
  }
  cuts.push_back({"whole image", layout.end, ""});
  return cuts;
}

TEST(HostileItTruncation, EveryCutIsRefusedNamingTheStructureItEndsIn) {
  const ItModule module = it_hostile_base();
  ItLayout layout;
  const std::vector<uint8_t> image = it_write(&module, &layout);
  // The expected spans are built from the first instrument's offset and from the layout's tables.
  // If the counts changed, the comparison would be with the wrong structures, so the test stops
  // here.
  ASSERT_EQ(layout.instrument_offsets.size(), 2u);
  for (const ItCut& cut : it_hostile_cuts(module, layout)) {
    SCOPED_TRACE(cut.where + " (length " + std::to_string(cut.length) + ")");
    ASSERT_LE(cut.length, image.size());
    expect_outcome(
        std::vector<uint8_t>(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut.length)),
        cut.expected(), hostile_play_blocks / 20, test_load_module);
  }
}

// The tolerant reading: a cut inside the 192-byte header is refused, every other cut loads
// with its damage named and plays safely.
TEST(HostileItTruncation, TheTolerantReadingRefusesOnlyACutHeaderAndPlaysTheRest) {
  const ItModule module = it_hostile_base();
  ItLayout layout;
  const std::vector<uint8_t> image = it_write(&module, &layout);
  for (const ItCut& cut : it_hostile_cuts(module, layout)) {
    SCOPED_TRACE(cut.where + " (length " + std::to_string(cut.length) + ")");
    const std::vector<uint8_t> part(image.begin(),
                                    image.begin() + static_cast<ptrdiff_t>(cut.length));
    const char* problem =
        song_check_play_paths(part.data(), part.size(), hostile_play_blocks / 20, SongLoad::tolerant);
    EXPECT_EQ(problem, nullptr) << problem;
    SongHandle song = test_load_module(part, SongLoad::tolerant);
    // Checked with the song alone, since the cuts in this range have two different refusal texts.
    // What counts is that no song comes out of a header that is not whole.
    if (cut.length < it_header_bytes) {
      EXPECT_EQ(song, nullptr);
      continue;
    }
    ASSERT_NE(song, nullptr) << test_load_reason();
    // Uses the player's expected refusal as the sign of damage, so one table serves both tests.
    // The uncut image is the one entry that has to load without any warning.
    EXPECT_EQ(song->warnings[0] == '\0', cut.refusal.empty()) << song->warnings;
  }
}

// IT cases play fewer blocks: about 19 seconds, several passes through the base song with
// its background voices at their bound (an IT block costs several XM ones).
constexpr int it_hostile_play_blocks = hostile_play_blocks / 5;

class HostileIt : public testing::TestWithParam<HostileCase> {};

// Runs the player's reading alone. The tolerant one is covered for IT by the cuts above and by the
// shared files at the end of the IT part.
TEST_P(HostileIt, LoadsSafelyOrIsRefusedWithAReason) {
  expect_outcome(GetParam().image(), GetParam().refusal, it_hostile_play_blocks, test_load_module);
}

// The IT base module with one change to its description, or to its bytes.
std::function<std::vector<uint8_t>()> it_with(std::function<void(ItModule*)> change) {
  // Each call builds the base module again before changing it, so cases stay independent of each
  // other and of the order in which they run.
  return [change] {
    ItModule module = it_hostile_base();
    change(&module);
    return it_write(&module);
  };
}
std::function<std::vector<uint8_t>()> it_patched(
    std::function<void(std::vector<uint8_t>*, const ItLayout&)> change) {
  // Used mostly for offsets, which the writer works out itself. The new value replaces the old one
  // in place and the rest of the file still matches the layout.
  return [change] {
    const ItModule module = it_hostile_base();
    ItLayout layout;
    std::vector<uint8_t> image = it_write(&module, &layout);
    change(&image, layout);
    return image;
  };
}

// Every envelope of instrument 1 changed alike.
std::function<std::vector<uint8_t>()> it_envelopes(std::function<void(ItEnvelopeText*)> change) {
  // Reaches the three envelopes of both instruments, six in all, including the one that drives the
  // filter in instrument 2. Changes to the nodes have to suit all kinds, as the callback is not
  // told which envelope it has.
  return it_with([change](ItModule* m) {
    for (ItInstrumentText& instrument : m->instruments) {
      change(&instrument.volume);
      change(&instrument.pan_envelope);
      change(&instrument.pitch);
    }
  });
}

// One cell per row over `channels` channels, from a function of (row, channel).
std::function<std::vector<uint8_t>()> it_cells(uint16_t rows, int channels,
                                               std::function<ItCell(int, int)> cell) {
  // The two base patterns give way to this one and the order list shrinks to it, so the cells come
  // round again and again. Instruments and samples stay, so a cell may name instruments 1 and 2 of
  // the base.
  return it_with([rows, channels, cell](ItModule* m) {
    ItPattern pattern = it_pattern_make(rows);
    for (int row = 0; row < rows; ++row)
      for (int channel = 0; channel < channels; ++channel)
        it_cell(&pattern, row, channel) = cell(row, channel);
    m->patterns = {pattern};
    m->orders = {0};
  });
}

// Where the offset of instrument, sample or pattern `index` lies (the tables follow the
// order list in that order).
enum class ItTable { instruments, samples, patterns };
// Reads the counts from the image itself, two bytes each with the low one first, so it holds for
// any written module. In the base module sample index 2 is at 192 + 4 + 4 * 2 + 4 * 2 = 212:
// orders, two instrument offsets, then two sample offsets before it.
size_t it_table_entry(const std::vector<uint8_t>& image, ItTable table, size_t index) {
  const auto u16 = [&](size_t at) { return size_t{image[at]} | size_t{image[at + 1]} << 8; };
  size_t at = it_header_bytes + u16(0x20) + 4 * index;
  // The samples table follows the instruments table and the patterns table follows both, so a
  // pattern entry has to pass through both additions.
  if (table != ItTable::instruments) at += 4 * u16(0x22);
  if (table == ItTable::patterns) at += 4 * u16(0x24);
  return at;
}

INSTANTIATE_TEST_SUITE_P(
    ItHeader, HostileIt,
    testing::Values(
        HostileCase{"order_count_0", it_with([](ItModule* m) {
                      // The end marker counts as an order too, so it has to go as well for the
                      // count to be 0. Nothing is left to play and the file is still expected to
                      // load.
                      m->orders.clear();
                      m->end_marker = false;
                    }),
                    must_load},
        HostileCase{"orders_all_skips",
                    it_with([](ItModule* m) { m->orders = {254, 254, 254, 254}; }), must_load},
        HostileCase{"orders_without_an_end", it_with([](ItModule* m) { m->end_marker = false; }),
                    must_load},
        HostileCase{"orders_name_missing_patterns",
                    it_with([](ItModule* m) { m->orders = {0, 200, 1, 253, 2}; }), must_load},
        HostileCase{"orders_400", it_with([](ItModule* m) { m->orders.assign(400, 1); }),
                    must_load},
        HostileCase{"order_count_65535",
                    it_with([](ItModule* m) { m->order_count = 0xFFFF; }), "order and offset tables"},
        HostileCase{"instrument_count_65535",
                    it_with([](ItModule* m) { m->instrument_count = 0xFFFF; }),
                    "order and offset tables"},
        HostileCase{"sample_count_65535", it_with([](ItModule* m) { m->sample_count = 0xFFFF; }),
                    "order and offset tables"},
        HostileCase{"pattern_count_65535",
                    it_with([](ItModule* m) { m->pattern_count = 0xFFFF; }),
                    "order and offset tables"},
        HostileCase{"speed_and_tempo_0", it_with([](ItModule* m) {
                      m->speed = 0;
                      m->tempo = 0;
                    }),
                    must_load},
        HostileCase{"speed_and_tempo_255", it_with([](ItModule* m) {
                      m->speed = 255;
                      m->tempo = 255;
                    }),
                    must_load},
        HostileCase{"volumes_and_separation_255", it_with([](ItModule* m) {
                      m->global_volume = 255;
                      m->mix_volume = 255;
                      m->separation = 255;
                      m->channel_volume.fill(255);
                    }),
                    must_load},
        HostileCase{"channel_pans_of_every_byte", it_with([](ItModule* m) {
                      // Steps of four from 1 upward, so the first seventeen channels lie within
                      // the normal range of 0 to 64 and the ones after that outside it. From
                      // channel 32 on the value is 129 or more and has its top bit set, which
                      // marks a channel as disabled.
                      for (int c = 0; c < it_writer_channels; ++c)
                        m->channel_pan[c] = static_cast<uint8_t>(c * 4 + 1);
                    }),
                    must_load},
        HostileCase{"every_channel_disabled",
                    it_with([](ItModule* m) { m->channel_pan.fill(32 | it_pan_disabled); }),
                    must_load},
        HostileCase{"every_flag_and_special_bit", it_with([](ItModule* m) {
                      m->flags = 0xFFFF;
                      m->special = 0xFFFF;
                    }),
                    either},
        HostileCase{"amiga_slides_old_effects_compatible_gxx", it_with([](ItModule* m) {
                      // The linear slides flag of the base is left out, so pitch slides work on
                      // Amiga periods. The two added flags change how effects share their memory,
                      // which gives the busy patterns a different path through the same cells.
                      m->flags = IT_FLAG_STEREO | IT_FLAG_OLD_EFFECTS | IT_FLAG_COMPATIBLE_GXX;
                    }),
                    must_load},
        HostileCase{"message_length_65535",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      // Overwrites just the message length and keeps its offset, so the stated
                      // text runs on over what follows. The song has to load all the same, whereas
                      // an offset past the file, in the next case, is refused.
                      xm_put_u16(image, 0x36, 0xFFFF);
                    }),
                    must_load},
        HostileCase{"message_offset_past_the_file",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      xm_put_u32(image, 0x38, u32_huge);
                    }),
                    "the message"},
        HostileCase{"history_of_65535_entries",
                    it_with([](ItModule* m) { m->history_entries = 0xFFFF; }), either},
        HostileCase{"macros_of_every_byte", it_with([](ItModule* m) {
                      // The characters run through 1 to 255 and leave out 0, which would end the
                      // text early. With 31 of them each macro is as long as its 32-byte slot
                      // allows, and most are not valid macro text.
                      for (size_t i = 0; i < m->macros->size(); ++i) {
                        std::string text;
                        for (int c = 0; c < 31; ++c)
                          text.push_back(static_cast<char>(1 + (i * 31 + c) % 255));
                        (*m->macros)[i] = text;
                      }
                      // The parameters are 0, 37, 74, 111, 148, 185, 222 and, wrapped from 259, 3.
                      // Those below 128 use the macro selected for the channel and the others one
                      // of the fixed macros, so both tables are read.
                      for (int row = 0; row < 8; ++row)
                        it_cell(&m->patterns[0], row, 0) =
                            ItCell{60, 2, -1, it_fx_macro, static_cast<uint8_t>(row * 37)};
                    }),
                    must_load},
        HostileCase{"chunks_of_absurd_sizes", it_with([](ItModule* m) {
                      // A chunk name followed by a size of 0xFFFFFFFF, placed where the reader
                      // looks for optional blocks. Adding that size to the current position wraps
                      // in 32 bits, so skipping the chunk could lead backwards.
                      m->after_tables = {'P', 'N', 'A', 'M', 0xFF, 0xFF, 0xFF, 0xFF};
                      m->trailer = {'X', 'T', 'P', 'M', 'V', 'E', '.', '.', 0xFF, 0xFF, 'S', 'T',
                                    'P', 'M'};
                    }),
                    either}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ItInstruments, HostileIt,
    testing::Values(
        HostileCase{"instrument_offset_past_the_file",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      xm_put_u32(image, it_table_entry(*image, ItTable::instruments, 0), u32_huge);
                    }),
                    "instrument 1"},
        // Bytes that are no instrument header: an empty slot.
        HostileCase{"instrument_offset_into_the_header",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      // Offset 4 is inside the file, so a bounds check lets it pass. What gives it
                      // away is the missing instrument mark at that place, and notes that use
                      // instrument 2 then have nothing to play.
                      xm_put_u32(image, it_table_entry(*image, ItTable::instruments, 1), 4);
                    }),
                    must_load},
        HostileCase{"actions_and_checks_255", it_with([](ItModule* m) {
                      for (ItInstrumentText& instrument : m->instruments) {
                        instrument.nna = 255;
                        instrument.dct = 255;
                        instrument.dca = 255;
                      }
                    }),
                    must_load},
        HostileCase{"every_value_at_its_top", it_with([](ItModule* m) {
                      for (ItInstrumentText& instrument : m->instruments) {
                        instrument.fadeout = 0xFFFF;
                        instrument.global_volume = 255;
                        instrument.pan = 255;
                        instrument.random_volume = 255;
                        instrument.random_pan = 255;
                        instrument.pitch_pan_separation = 127;
                        instrument.pitch_pan_center = 255;
                        instrument.cutoff = 255;
                        instrument.resonance = 255;
                      }
                    }),
                    must_load},
        HostileCase{"every_value_at_its_bottom", it_with([](ItModule* m) {
                      for (ItInstrumentText& instrument : m->instruments) {
                        instrument.pitch_pan_separation = -128;
                        instrument.cutoff = it_filter_apply;
                        instrument.resonance = it_filter_apply | 127;
                      }
                    }),
                    must_load},
        HostileCase{"keyboard_of_absurd_notes_and_samples", it_with([](ItModule* m) {
                      // Notes are key * 2 + 7, so from key 57 on (121) they lie above the top note
                      // 119. Sample numbers are key * 3 and wrap after key 85, where they reach
                      // 255; nearly all of them name samples that the file does not have.
                      for (size_t key = 0; key < 120; ++key)
                        m->instruments[0].keyboard[key] = {static_cast<uint8_t>(key * 2 + 7),
                                                           static_cast<uint8_t>(key * 3)};
                    }),
                    must_load},
        HostileCase{"envelopes_of_255_nodes",
                    it_envelopes([](ItEnvelopeText* e) { e->count = 255; }), must_load},
        HostileCase{"envelopes_of_25_nodes_at_the_extremes", it_envelopes([](ItEnvelopeText* e) {
                      // 25 nodes fill the envelope's table. Ticks run from 0 to 23 and then jump
                      // to 65535, and the values alternate between the ends of a signed byte. The
                      // loop covers everything and the sustain loop is the last node alone.
                      e->nodes.clear();
                      for (int i = 0; i < 25; ++i)
                        e->nodes.push_back({static_cast<int8_t>(i % 2 ? 127 : -128),
                                            static_cast<uint16_t>(i == 24 ? 0xFFFF : i)});
                      e->loop_start = 0;
                      e->loop_end = 24;
                      e->sustain_start = 24;
                      e->sustain_end = 24;
                    }),
                    must_load},
        HostileCase{"envelope_ticks_falling", it_envelopes([](ItEnvelopeText* e) {
                      // The second node lies 497 ticks before the first, and the last one leaps
                      // from 0 to 65535. A search for the stretch that holds the current tick may
                      // find none or several, so it has to end by the node count.
                      e->nodes = {{10, 500}, {60, 3}, {-20, 2}, {30, 0}, {0, 0xFFFF}};
                    }),
                    must_load},
        HostileCase{"envelope_ticks_all_0", it_envelopes([](ItEnvelopeText* e) {
                      // The nodes keep their values but all lie at tick 0, so a loop between any
                      // two of them takes no time. Playback must not keep going round inside one
                      // tick, nor divide by the distance.
                      for (ItNode& node : e->nodes) node.tick = 0;
                    }),
                    must_load},
        HostileCase{"envelope_loops_past_the_nodes", it_envelopes([](ItEnvelopeText* e) {
                      // Five nodes exist, so indices 200 and 100 are outside while 3 and 4 are
                      // inside. Limiting each index alone is not enough for every pair, which is
                      // why the next case has valid indices in the wrong order.
                      e->loop_start = 3;
                      e->loop_end = 200;
                      e->sustain_start = 100;
                      e->sustain_end = 4;
                    }),
                    must_load},
        HostileCase{"envelope_loops_backwards", it_envelopes([](ItEnvelopeText* e) {
                      e->loop_start = 4;
                      e->loop_end = 1;
                      e->sustain_start = 3;
                      e->sustain_end = 0;
                    }),
                    must_load},
        HostileCase{"envelopes_of_one_node_with_loops", it_envelopes([](ItEnvelopeText* e) {
                      // With one node there is no stretch to interpolate and both loops have
                      // length 0. The node lies at tick 7, so the ticks before it have no node to
                      // start from either.
                      e->nodes = {{40, 7}};
                      e->flags = 0xFF;
                      e->loop_start = e->loop_end = e->sustain_start = e->sustain_end = 0;
                    }),
                    must_load},
        HostileCase{"envelopes_of_no_nodes_switched_on", it_envelopes([](ItEnvelopeText* e) {
                      e->nodes.clear();
                      e->flags = 0xFF;
                    }),
                    must_load},
        HostileCase{"old_layout_with_every_value_at_its_top", it_with([](ItModule* m) {
                      // A low compatibility version selects the instrument layout of early IT
                      // files, and the second flag makes the writer produce it. Both have to
                      // change together, or the reader would take one layout for the other.
                      m->compatible = 0x0100;
                      m->old_instruments = true;
                      for (ItInstrumentText& instrument : m->instruments) {
                        instrument.fadeout = 0xFFFF;
                        instrument.nna = 255;
                        instrument.dct = 255;
                        instrument.volume.count = 255;
                        instrument.volume.flags = 0xFF;
                        instrument.volume.loop_start = 200;
                        instrument.volume.loop_end = 250;
                      }
                    }),
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ItSamples, HostileIt,
    testing::Values(
        HostileCase{"length_huge",
                    it_with([](ItModule* m) { m->samples[0].length = u32_huge; }), "sample 1 data"},
        HostileCase{"compressed_length_huge",
                    it_with([](ItModule* m) { m->samples[1].length = u32_huge; }), "sample 2 data"},
        HostileCase{"stereo_length_huge",
                    it_with([](ItModule* m) { m->samples[2].length = u32_huge; }), "sample 3 data"},
        HostileCase{"data_offset_past_the_file",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout& layout) {
                      // 0x48 is the place of the data offset in a sample header. The header is
                      // whole and its length is honest, so the refusal has to come from following
                      // the offset.
                      xm_put_u32(image, layout.sample_header_offsets[0] + 0x48, u32_huge);
                    }),
                    "sample 1 data"},
        HostileCase{"header_offset_past_the_file",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      xm_put_u32(image, it_table_entry(*image, ItTable::samples, 2), u32_huge);
                    }),
                    "sample 3 header"},
        HostileCase{"pattern_offset_past_the_file",
                    it_patched([](std::vector<uint8_t>* image, const ItLayout&) {
                      xm_put_u32(image, it_table_entry(*image, ItTable::patterns, 1), u32_huge);
                    }),
                    "pattern 1"},
        HostileCase{"length_0_with_loops", it_with([](ItModule* m) {
                      for (ItSampleText& sample : m->samples) sample.length = 0;
                    }),
                    must_load},
        HostileCase{"loops_past_the_data", it_with([](ItModule* m) {
                      // The starts and ends touch the top of 32 bits, so any sum with them may
                      // wrap. The first loop starts inside the data and can be cut down to it; the
                      // sustain loop has no part inside and has to be dropped.
                      for (ItSampleText& sample : m->samples) {
                        sample.loop_start = 10;
                        sample.loop_end = u32_huge;
                        sample.sustain = true;
                        sample.sustain_start = u32_huge - 1;
                        sample.sustain_end = u32_huge;
                      }
                    }),
                    must_load},
        HostileCase{"loops_backwards", it_with([](ItModule* m) {
                      for (ItSampleText& sample : m->samples) {
                        sample.loop_start = 30;
                        sample.loop_end = 4;
                        sample.sustain = true;
                        sample.sustain_start = 20;
                        sample.sustain_end = 19;
                      }
                    }),
                    must_load},
        HostileCase{"loops_of_one_frame", it_with([](ItModule* m) {
                      // Each loop covers one frame: 0 to 1 and 7 to 8. The sustain loop takes the
                      // opposite direction from the sample's main loop, so forward and ping-pong
                      // forms of this smallest size both get played.
                      for (ItSampleText& sample : m->samples) {
                        sample.loop_start = 0;
                        sample.loop_end = 1;
                        sample.sustain = true;
                        sample.sustain_pingpong = !sample.pingpong;
                        sample.sustain_start = 7;
                        sample.sustain_end = 8;
                      }
                    }),
                    must_load},
        HostileCase{"pitch_at_both_ends", it_with([](ItModule* m) {
                      // The top value asks for far more frames per output frame than the sample
                      // has, and 1 for a step that is almost nothing. The value 0 gives no usable
                      // pitch, so no division by it may follow.
                      m->samples[0].c5_speed = u32_huge;
                      m->samples[1].c5_speed = 1;
                      m->samples[2].c5_speed = 0;
                    }),
                    must_load},
        HostileCase{"every_value_at_its_top", it_with([](ItModule* m) {
                      for (ItSampleText& sample : m->samples) {
                        sample.global_volume = 255;
                        sample.volume = 255;
                        sample.pan = 255;
                        sample.vibrato_speed = 255;
                        sample.vibrato_depth = 255;
                        sample.vibrato_rate = 255;
                        sample.vibrato_wave = 255;
                      }
                    }),
                    must_load},
        HostileCase{"flags_every_bit",
                    it_with([](ItModule* m) { m->samples[0].flags = 0xFF; }), either},
        HostileCase{"convert_every_bit",
                    it_with([](ItModule* m) { m->samples[0].convert = 0xFF; }), either},
        HostileCase{"compressed_stream_of_noise", it_with([](ItModule* m) {
                      // Replaces the compressed stream of sample 2, whose header still promises
                      // 300 values of 16 bits. The noise comes from a formula, so a failure can be
                      // repeated exactly.
                      std::vector<uint8_t> noise;
                      for (int i = 0; i < 600; ++i)
                        noise.push_back(static_cast<uint8_t>((i * 7919 + 13) % 256));
                      // A compressed block begins with its length in two bytes, low one first.
                      // 0x40 and 0 make it 64, so the decoder starts on a block that fits in the
                      // data and meets nonsense inside it, not at the first check.
                      noise[0] = 0x40;  // a block of 64 bytes, then the next...
                      noise[1] = 0;
                      m->samples[1].raw_data = noise;
                    }),
                    either}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ItPatterns, HostileIt,
    testing::Values(
        HostileCase{"rows_0", it_with([](ItModule* m) { m->patterns[0] = it_pattern_make(0); }),
                    must_load},
        HostileCase{"rows_65535_without_cells",
                    it_with([](ItModule* m) { m->patterns[1] = it_pattern_make(0xFFFF); }),
                    must_load},
        HostileCase{"packed_length_huge",
                    it_with([](ItModule* m) { m->patterns[0].length = 0xFFFF; }), "pattern"},
        HostileCase{"masks_naming_every_channel", it_with([](ItModule* m) {
                      std::vector<uint8_t> raw;
                      // Channel bytes carry bit 0x80 to say that a mask follows. From 128 on the
                      // bit is already part of the number, so those entries repeat the earlier
                      // ones. Numbers beyond 64 have to be folded or dropped, not used as an
                      // index.
                      for (int channel = 1; channel < 256; ++channel) {
                        raw.insert(raw.end(), {static_cast<uint8_t>(channel | 0x80), 0xFF, 60, 1,
                                               64, it_fx_vibrato, 0x88});
                        if (channel % 16 == 0) raw.push_back(0);  // end of a row
                      }
                      raw.push_back(0);
                      m->patterns[0].raw = raw;
                    }),
                    must_load},
        HostileCase{"masks_without_their_values", it_with([](ItModule* m) {
                      // A mask of 0xFF promises a note, an instrument, a volume and a command with
                      // its parameter. The bytes behind it are taken as those values: 0x82 as the
                      // note, 0xFF as the instrument and 0x83 as the volume, and the data ends
                      // before the command.
                      m->patterns[0].raw = std::vector<uint8_t>{0x81, 0xFF, 0x82, 0xFF, 0x83};
                    }),
                    either},
        HostileCase{"every_note_instrument_volume_and_command_byte",
                    it_cells(256, 4,
                             [](int row, int channel) {
                               // With 256 rows the byte takes every value once. Each channel puts
                               // it in a different field and keeps plain values in the others, so
                               // a failure on a row points to one field: note, instrument, volume
                               // or command.
                               const uint8_t byte = static_cast<uint8_t>(row);
                               return ItCell{static_cast<int16_t>(channel == 0 ? byte : 60),
                                             static_cast<uint8_t>(channel == 1 ? byte : 1),
                                             static_cast<int16_t>(channel == 2 ? byte : -1),
                                             static_cast<uint8_t>(channel == 3 ? byte : 0),
                                             static_cast<uint8_t>(row * 7)};
                             }),
                    must_load},
        HostileCase{"every_effect_at_both_ends",
                    it_cells(104, 4,
                             [](int row, int channel) {
                               // Four rows for each of 26 letters make the 104 rows: rows 0 to 3
                               // carry the first command, rows 4 to 7 the second. Odd channels
                               // hold 0xFF throughout, even ones 0 on the first two rows of a
                               // letter and 0x0F on the last two.
                               const uint8_t letter = static_cast<uint8_t>(1 + (row / 4) % 26);
                               const uint8_t param = channel % 2 ? 0xFF : (row % 4 < 2 ? 0 : 0x0F);
                               return ItCell{static_cast<int16_t>(row % 5 ? -1 : 119),
                                             static_cast<uint8_t>(1 + channel % 2), -1,
                                             static_cast<uint8_t>(letter == it_fx_jump ? 0 : letter),
                                             param};
                             }),
                    must_load},
        HostileCase{"every_special_command",
                    it_cells(64, 4,
                             [](int row, int channel) {
                               // The row picks the subcommand in the high nibble and the channel
                               // picks a value from 15 down to 12 in the low one. Row 11 in
                               // channel 0 therefore gives 0xBF, a pattern loop with fifteen
                               // repeats. The sixteen subcommands come round four times in the 64
                               // rows.
                               return ItCell{static_cast<int16_t>(row % 3 ? -1 : 40 + channel),
                                             static_cast<uint8_t>(1 + channel % 2), -1,
                                             it_fx_special,
                                             static_cast<uint8_t>((row % 16) << 4 | (15 - channel))};
                             }),
                    must_load},
        HostileCase{"nested_and_endless_pattern_loops",
                    it_cells(8, 4,
                             [](int row, int channel) {
                               // Even rows set the loop start and odd rows loop back, with one
                               // repeat in channel 0 up to four in channel 3. Every channel counts
                               // for itself, so their loops end at different times and keep
                               // sending the song back to the same rows.
                               const uint8_t loop = row % 2 ? 0xB1 + channel : 0xB0;
                               return ItCell{static_cast<int16_t>(row == 0 ? 60 : -1), 1, -1,
                                             it_fx_special, loop};
                             }),
                    must_load},
        HostileCase{"a_row_that_jumps_to_itself",
                    it_cells(4, 2,
                             [](int row, int channel) {
                               // On row 0 channel 0 jumps to order 0 and channel 1 breaks to row
                               // 0. The song has one order, so the target is this very row. It
                               // must still let time pass on each visit, or the player would not
                               // return.
                               return ItCell{static_cast<int16_t>(channel == 0 ? 60 : -1), 1, -1,
                                             static_cast<uint8_t>(channel == 0 ? it_fx_jump
                                                                               : it_fx_break),
                                             static_cast<uint8_t>(row == 0 ? 0 : 0xFF)};
                             }),
                    must_load},
        HostileCase{"the_longest_rows_and_the_fastest_tempo",
                    it_cells(4, 8,
                             [](int row, int channel) {
                               // One entry per channel, the same on all four rows. Speed 255 sets
                               // the ticks of a row, the fine delay adds to them and the row delay
                               // repeats the whole. The tempo commands compete in three channels
                               // while a retrigger restarts its note on every tick.
                               const ItCell cells[] = {{60, 1, -1, it_fx_special, 0xEF},
                                                       {61, 2, -1, it_fx_special, 0x6F},
                                                       {-1, 0, -1, it_fx_tempo, 0xFF},
                                                       {-1, 0, -1, it_fx_speed, 0xFF},
                                                       {62, 1, -1, it_fx_tempo, 0x1F},
                                                       {-1, 0, -1, it_fx_tempo, 0x0F},
                                                       {63, 2, -1, it_fx_retrigger, 0x01},
                                                       {-1, 0, -1, it_fx_special, 0xD0}};
                               (void)row;
                               return cells[channel];
                             }),
                    must_load},
        // New notes on every row of 64 channels, each continuing a looping, sustained note:
        // the voices reach their bound and the quietest background ones give way.
        HostileCase{"new_notes_on_64_channels_beyond_the_voice_bound",
                    it_cells(64, 64,
                             [](int row, int channel) {
                               // Speed 1 makes each row a single tick, so 64 notes start per tick.
                               // Instrument 1 lets the old note continue when a new one arrives,
                               // and its samples loop, so voices are added far faster than they
                               // end.
                               return ItCell{static_cast<int16_t>(24 + (row + channel) % 72), 1,
                                             -1, it_fx_speed, 1};
                             }),
                    must_load}),
    [](const auto& info) { return std::string(info.param.name); });

// Every robustness file of the shared IT folder (malformed on purpose): by both readings,
// refused with a reason of one line, or loaded and played safely on every mixer path.
TEST(HostileItFiles, TheSharedRobustnessFilesAreRefusedInOneLineOrPlaySafely) {
  const std::string folder = test_paths::shared_dir() + "/modules/it";
  const std::set<std::string> files = test_robustness_files(folder);
  // Without the folder the test is reported as skipped, not passed, so a run that checked nothing
  // can be told apart from a clean one.
  if (files.empty()) GTEST_SKIP() << "no shared IT folder at " << folder;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> image = test_read_file(folder + "/" + name);
    ASSERT_FALSE(image.empty());
    // Both readings go over the same bytes. No particular outcome is demanded for a file, because
    // its damage is not described here; what is checked is how a load or a refusal behaves.
    for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
      const char* problem =
          song_check_play_paths(image.data(), image.size(), it_hostile_play_blocks, mode);
      EXPECT_EQ(problem, nullptr) << problem;
      SongHandle song = test_load_module(image, mode);
      if (song == nullptr) {
        const std::string reason = test_load_reason();
        EXPECT_FALSE(reason.empty());
        // A refusal is meant to be shown as a single message, so a line break taken over from text
        // in the damaged file would count as a failure.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- S3M

// The S3M base: three channels (left, right, AdLib), markers in the orders, a pan table,
// two patterns (one busy), a looped 8-bit sample, a stereo 16-bit one and an AdLib
// instrument.
S3mModule hostile_s3m_base() {
  // The names declared above in the unnamed namespace stay visible here, so this part shares the
  // block counts and expected outcomes. The order 254 is a marker that is skipped and 255 ends the
  // song, so a marker stands between two real patterns.
  S3mModule module;
  module.channel_settings = {0, 8, 16};
  module.pans = {2, 13, 7};
  module.orders = {0, 254, 1, 0, 255};
  S3mPattern busy = s3m_pattern_make(3);
  for (int row = 0; row < s3m_file_rows; ++row) {
    for (int channel = 0; channel < 3; ++channel) {
      S3mCell& cell = s3m_cell(&busy, row, channel);
      // Channels 0 to 2 take turns, so each fourth row has no new note. The instrument number
      // follows the channel, which puts the AdLib instrument on the AdLib channel. Assigning the
      // whole cell here has to come before the command and parameter are set, or it would clear
      // them.
      if (row % 4 == channel) {
        cell = S3mCell{s3m_file_note(3 + row % 4, row % 12), static_cast<uint8_t>(1 + channel % 3)};
      }
      cell.command = static_cast<uint8_t>(1 + (row * 3 + channel) % s3m_fx_last);
      cell.param = static_cast<uint8_t>(row * 7 + channel);
      // A fixed speed keeps the song moving whatever the spread parameter would have been. Jumps
      // and breaks are cleared in the next step for the same reason: all rows are to be played.
      if (cell.command == s3m_fx_speed) cell.param = 3;
      if (cell.command == s3m_fx_jump || cell.command == s3m_fx_break) cell.command = 0;
    }
  }
  module.patterns = {busy, s3m_pattern_make(3)};
  S3mInstrumentDescription looped;
  for (int i = 0; i < 500; ++i) looped.values.push_back(static_cast<int16_t>((i * 37) % 200 * 128 - 12800));
  looped.loop = true;
  looped.loop_start = 100;
  looped.loop_end = 400;
  S3mInstrumentDescription stereo;
  // 300 frames of two 16-bit sides make 1200 bytes of data. S3M stores the left side whole and
  // then the right, so the cut test can end the file in either one by its offset alone.
  stereo.wide = true;
  for (int i = 0; i < 300; ++i) {
    stereo.values.push_back(static_cast<int16_t>(i * 100 - 15000));
    stereo.right.push_back(static_cast<int16_t>(15000 - i * 100));
  }
  S3mInstrumentDescription adlib;
  adlib.kind = 2;
  adlib.adlib = {0x21, 0x21, 0x10, 0x00, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  module.instruments = {looped, stereo, adlib};
  return module;
}

struct S3mOutcome {
  std::string reason;
  bool loaded = false;
  std::string warnings;
};

// Calls the loader directly and gives back plain copies, since the S3M tests need the refusal, the
// result and the warnings of two readings side by side. The buffer is read as text after a
// successful load too, so the loader has to leave a finished string in it in both cases.
S3mOutcome s3m_load_outcome(const std::vector<uint8_t>& image, SongLoad mode) {
  S3mOutcome outcome;
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), mode, reason, sizeof reason);
  outcome.reason = reason;
  outcome.loaded = song != nullptr;
  // Copied before the song is freed on the next line, because the text belongs to the song.
  if (song != nullptr) outcome.warnings = song->warnings;
  song_free(song);
  return outcome;
}

// Cut at and inside every structure: the player's reading refuses naming the structure,
// the tolerant one refuses only a cut header and plays the rest with its damage named;
// either way every play stays inside its buffers, on every mixer path alike.
TEST(HostileS3m, EveryCutIsRefusedNamingItsStructureOrPlayedWithTheDamageNamed) {
  S3mLayout layout;
  const std::vector<uint8_t> image = s3m_write(hostile_s3m_base(), &layout);
  struct S3mCut {
    uint64_t length;  // the writer's offsets are 64-bit on every build
    const char* refusal;
  };
  // 48 is the first length that holds the format mark at bytes 44 to 47, so the file is known as
  // S3M and refused for its header, which 95 leaves one byte short. A cut in the pattern pointers
  // is blamed on instrument 1, because the instruments are read before them. In sample 2 the cuts
  // at 300 and 900 fall in the left and the right side.
  std::vector<S3mCut> cuts = {{48, "module header"},
                              {95, "module header"},
                              {layout.instrument_pointers - 2, "order table"},
                              {layout.instrument_pointers + 1, "instrument 1 parapointer"},
                              {layout.pattern_pointers + 1, "instrument 1 header"},
                              {layout.instruments[0] + 20, "instrument 1 header"},
                              {layout.instruments[2] + 34, "instrument 3 header"},
                              {layout.patterns[0] + 1, "pattern 0 row 0"},
                              {layout.patterns[0] + 40, "pattern 0 row"},
                              {layout.samples[0] + 1, "instrument 1 sample data"},
                              {layout.samples[1] + 300, "instrument 2 sample data"},
                              {layout.samples[1] + 900, "instrument 2 sample data"},
                              {layout.end, nullptr}};
  for (const S3mCut& cut : cuts) {
    SCOPED_TRACE("length " + std::to_string(cut.length));
    ASSERT_LE(cut.length, image.size());
    const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut.length));
    // The shared check runs for both readings before any outcome is compared, so the safety of
    // loading and playing is tested even when the refusal text turns out to be wrong.
    for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
      const char* problem = song_check_play_paths(part.data(), part.size(), hostile_play_blocks / 10, mode);
      EXPECT_EQ(problem, nullptr) << problem;
    }
    const S3mOutcome strict = s3m_load_outcome(part, SongLoad::player);
    const S3mOutcome tolerant = s3m_load_outcome(part, SongLoad::tolerant);
    // The uncut image has to load by the player's reading and leave the tolerant one without a
    // warning. The remaining checks expect damage, so they are left out for it.
    if (cut.refusal == nullptr) {
      EXPECT_TRUE(strict.loaded) << strict.reason;
      EXPECT_EQ(tolerant.warnings, "");
      continue;
    }
    EXPECT_FALSE(strict.loaded);
    EXPECT_NE(strict.reason.find(cut.refusal), std::string::npos) << strict.reason;
    // The header through the order table is read whole by both readings.
    if (cut.length < layout.instrument_pointers) {
      EXPECT_FALSE(tolerant.loaded);
      continue;
    }
    EXPECT_TRUE(tolerant.loaded) << tolerant.reason;
    // The damage is to be named with the same words that the player's reading uses to refuse it,
    // so one table entry serves both.
    EXPECT_NE(tolerant.warnings.find(cut.refusal), std::string::npos) << tolerant.warnings;
  }
}

// The change edits the description before it is written and the patch edits the bytes afterwards.
// A case gives nullptr for the one it does not need, which makes an empty function.
struct S3mHostileCase {
  const char* name;
  std::function<void(S3mModule*)> change;
  std::function<void(std::vector<uint8_t>*, const S3mLayout&)> patch;
  const char* refusal;  // must_load, or a piece of the refusal text
};
void PrintTo(const S3mHostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileS3mFields : public testing::TestWithParam<S3mHostileCase> {};

TEST_P(HostileS3mFields, LoadsSafelyOrIsRefusedWithAReason) {
  S3mModule module = hostile_s3m_base();
  // Calling an empty function would throw, so both steps are tested first. The order is fixed: the
  // patch needs the layout of the image that the change has led to.
  if (GetParam().change) GetParam().change(&module);
  S3mLayout layout;
  std::vector<uint8_t> image = s3m_write(module, &layout);
  if (GetParam().patch) GetParam().patch(&image, layout);
  // Both readings are played, but the expected outcome below is that of the player's reading
  // alone. The tolerant one may accept more, and the shared check is what it has to satisfy.
  for (SongLoad mode : {SongLoad::player, SongLoad::tolerant}) {
    const char* problem = song_check_play_paths(image.data(), image.size(), hostile_play_blocks, mode);
    EXPECT_EQ(problem, nullptr) << problem;
  }
  const S3mOutcome outcome = s3m_load_outcome(image, SongLoad::player);
  if (GetParam().refusal == must_load) {
    EXPECT_TRUE(outcome.loaded) << outcome.reason;
  } else if (GetParam().refusal == either) {
    // The two results are open here, with one condition: a file that does not load has to come
    // with a reason.
    EXPECT_TRUE(outcome.loaded || !outcome.reason.empty());
  } else {
    EXPECT_FALSE(outcome.loaded);
    EXPECT_NE(outcome.reason.find(GetParam().refusal), std::string::npos) << outcome.reason;
  }
}

// Writes the low byte first, as S3M stores its numbers. There is no bounds check, so the four
// bytes from this offset on must lie inside the image.
void put_u32_at(std::vector<uint8_t>* image, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// No name generator is given, so GoogleTest numbers these cases from 0 and a case added in the
// middle shifts the numbers behind it. The readable name still shows in the printed parameter.
INSTANTIATE_TEST_SUITE_P(
    S3m, HostileS3mFields,
    testing::Values(
        S3mHostileCase{"no_channels", [](S3mModule* m) { m->channel_settings = {}; }, nullptr, must_load},
        S3mHostileCase{"all_32_channels_adlib_and_muted",
                       [](S3mModule* m) {
                         m->channel_settings.assign(32, 0);
                         // Settings 0 to 15 are the left and right sample channels and 16 to 29
                         // AdLib ones; c % 30 covers them all, and channels 30 and 31 start again
                         // at 0 and 1. Every seventh channel from 0 on also gets the top bit,
                         // which mutes it.
                         for (int c = 0; c < 32; ++c) m->channel_settings[c] = static_cast<uint8_t>(c % 30 | (c % 7 == 0 ? 0x80 : 0));
                         // The patterns are replaced by an empty one of 32 channels to match the
                         // settings, and the order list has to follow, since the base orders also
                         // name pattern 1.
                         m->patterns = {s3m_pattern_make(32)};
                         m->orders = {0};
                       },
                       nullptr, must_load},
        S3mHostileCase{"orders_only_markers", [](S3mModule* m) { m->orders = {254, 255, 254}; }, nullptr,
                       "no pattern to play"},
        // Found by fuzz_play: the clock stood on the marker and read no pattern.
        S3mHostileCase{"orders_begin_with_an_end_marker",
                       [](S3mModule* m) { m->orders = {255, 1, 0, 254, 255}; }, nullptr, must_load},
        S3mHostileCase{"orders_name_missing_patterns", [](S3mModule* m) { m->orders = {0, 200, 1}; },
                       nullptr, must_load},
        S3mHostileCase{"order_count_past_the_file", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout&) {
                         (*image)[0x20] = 0xFF;
                         (*image)[0x21] = 0xFF;
                       },
                       either},
        S3mHostileCase{"instrument_count_65535", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout&) {
                         (*image)[0x22] = 0xFF;
                         (*image)[0x23] = 0xFF;
                       },
                       either},
        S3mHostileCase{"speed_and_tempo_zero",
                       [](S3mModule* m) {
                         m->speed = 0;
                         m->tempo = 0;
                       },
                       nullptr, must_load},
        S3mHostileCase{"sample_length_huge", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         put_u32_at(image, layout.instruments[0] + 0x10, 0xFFFFFFFF);
                       },
                       "instrument 1 sample data"},
        S3mHostileCase{"loop_past_the_end_and_backwards", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         // The first pair lies near the top of 32 bits, far behind the 500 values,
                         // with the start below the end. The second pair is 200 and 100, inside
                         // the data but backwards. The fields at 0x14 and 0x18 are the loop's
                         // start and end.
                         put_u32_at(image, layout.instruments[0] + 0x14, 0xFFFFFFF0);
                         put_u32_at(image, layout.instruments[0] + 0x18, 0xFFFFFFFF);
                         put_u32_at(image, layout.instruments[1] + 0x14, 200);
                         put_u32_at(image, layout.instruments[1] + 0x18, 100);
                       },
                       must_load},
        S3mHostileCase{"c2spd_zero_and_huge", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         // The field at 0x20 is the rate at which the sample sounds at its middle
                         // note. With 0 there is no pitch to work from, and a period formula that
                         // divides by it would fail; the largest value tests the multiplication in
                         // its place.
                         put_u32_at(image, layout.instruments[0] + 0x20, 0);
                         put_u32_at(image, layout.instruments[1] + 0x20, 0xFFFFFFFF);
                       },
                       must_load},
        S3mHostileCase{"sample_pointer_past_the_end", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         (*image)[layout.instruments[0] + 0x0D] = 0xFF;
                       },
                       "instrument 1 sample data"},
        S3mHostileCase{"instrument_kind_unknown_and_adlib_on_a_sample_channel", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         (*image)[layout.instruments[0]] = 0x77;
                         (*image)[layout.instruments[2]] = 7;
                       },
                       must_load},
        S3mHostileCase{"pattern_pointer_into_the_header", nullptr,
                       [](std::vector<uint8_t>* image, const S3mLayout& layout) {
                         (*image)[layout.pattern_pointers] = 1;
                         (*image)[layout.pattern_pointers + 1] = 0;
                       },
                       either},
        S3mHostileCase{"notes_past_b9_and_every_command_byte",
                       [](S3mModule* m) {
                         // Pattern 1 is empty in the base and is played after the busy one, so
                         // channels arrive here with effect memory and running notes left over
                         // from it.
                         S3mPattern& p = m->patterns[1];
                         // Low nibbles 12 to 15 in channel 0 name no note of an octave, and volume
                         // 70 is above the limit of 64. Commands and volumes climb in steps of
                         // four up to 252, notes in channel 1 up to 255. The S parameters use the
                         // same steps, so each subcommand nibble gets four rows.
                         for (int row = 0; row < s3m_file_rows; ++row) {
                           s3m_cell(&p, row, 0) = S3mCell{static_cast<uint8_t>(0x9C + row % 4), 1, 70,
                                                          static_cast<uint8_t>(row * 4), 0xFF};
                           s3m_cell(&p, row, 1) = S3mCell{static_cast<uint8_t>(row * 4 + 3), 2,
                                                          static_cast<uint8_t>(row * 4), s3m_letter('S'),
                                                          static_cast<uint8_t>(row * 4)};
                         }
                       },
                       nullptr, must_load}));
