// The demo module: the committed velmarch.xm is what the composer writes, the loader reads
// it back exactly as the composer described it, it uses every part of the format this
// player implements within the orders the player plays, and it plays for 60 to 120
// seconds to order 24 without a clipped sample.
#include "tools/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "compact/sequencer.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/xm_writer.h"

namespace {

constexpr size_t sample_type_at = 14;  // the type byte's offset in a sample header
// The bit in the type byte that marks a sample stored as 16-bit; a clear bit is taken as 8-bit.
constexpr uint8_t type_16bit = 0x10;
// Each clip value lies 40 inside the int16_t limit on its side: 32767 - 40 and -32768 + 40. A
// rendered value at or beyond either one is counted as clipped.
constexpr int16_t clip_high_value = 32727;  // what the renderer writes for a sum out of range
constexpr int16_t clip_low_value = -32728;
// Frames in one rendered block. A frame holds two values, so a block has 4096 of them and lasts
// 2048 / 44100 s, about 46 ms.
constexpr int block_frames_count = 2048;
constexpr double output_rate = 44100.0;

std::string committed_path() {
  return test_paths::source_dir() + "/velmarch.xm";
}

std::vector<uint8_t> composed_image(XmLayout* layout = nullptr) {
  std::vector<uint8_t> image;
  std::string error;
  // A fatal ASSERT can't be used in a function that returns a value, so a failure is recorded and
  // the image is still returned for the caller's own comparison to fail on.
  EXPECT_TRUE(compose_velmarch_image(&image, layout, &error)) << error;
  return image;
}

TEST(VelmarchFile, CommittedModuleIsTheComposersOutputByteForByte) {
  const std::vector<uint8_t> committed = test_read_file(committed_path());
  // The size is checked first so that a missing or cut file is reported with its path, before any
  // comparison of contents.
  ASSERT_EQ(committed.size(), compose_module_bytes) << committed_path();
  // Comparing inside EXPECT_TRUE keeps a failure to the short message below; EXPECT_EQ would print
  // the vectors as well.
  EXPECT_TRUE(committed == composed_image())
      << "velmarch.xm is stale: run build/release/bin/sonovar-compose at the top of the checkout";
}

TEST(VelmarchFile, ComposerProgramRegeneratesTheCommittedBytes) {
  TempDir dir;
  ProcessOptions options;
  // This runs the built program, so its argument handling and file writing are covered too, beyond
  // the direct call made in the test above.
  options.argv = {test_paths::bin_dir() + "/sonovar-compose", dir.file("velmarch.xm")};
  const ProcessResult result = test_run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_TRUE(test_read_file(dir.file("velmarch.xm")) == test_read_file(committed_path()))
      << "velmarch.xm is stale: run build/release/bin/sonovar-compose at the top of the checkout";
}

// A module of one instrument whose 8-bit sample makes the module `extra` bytes longer
// than the player reads (negative: shorter).
XmModule module_of_size(long extra) {
  XmModule module;
  module.orders = {0};
  module.patterns.push_back(xm_pattern_make(1, module.channels));
  XmInstrument instrument;
  // The sample is added while still empty, so that its header is already counted when the base
  // size is measured.
  instrument.samples.push_back(XmSample{});
  module.instruments.push_back(instrument);
  // The module is written once with no sample data to learn its fixed size. Each 8-bit value then
  // adds one byte, so 42069 - base + extra values give a file of 42069 + extra bytes. The sum must
  // not be negative, because the cast to size_t would turn it into a huge count.
  const long base = static_cast<long>(xm_write(&module).size());
  module.instruments[0].samples[0].values.assign(
      static_cast<size_t>(static_cast<long>(compose_module_bytes) - base + extra), 7);
  return module;
}

// One size to try and its expected outcome. The message is compared only when the module is
// refused, so cases that fit leave it empty.
struct FitCase {
  const char* name;
  long extra;  // bytes beyond compose_module_bytes
  bool fits;
  const char* message;
};

class ComposeFit : public testing::TestWithParam<FitCase> {};

TEST_P(ComposeFit, ModuleIsPaddedToThePlayersSizeOrRefused) {
  const FitCase& c = GetParam();
  const XmModule module = module_of_size(c.extra);
  const std::vector<uint8_t> bare = xm_write(&module);
  // The image starts with three stray bytes, so the test can see that a refusal empties it and
  // that a success replaces the old contents and doesn't append to them.
  std::vector<uint8_t> image = {1, 2, 3};
  std::string error;
  const bool fits = compose_image(&module, &image, nullptr, &error);
  ASSERT_EQ(fits, c.fits);
  if (!fits) {
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(error, c.message);
    return;
  }
  ASSERT_EQ(image.size(), compose_module_bytes);
  // The three-iterator form of std::equal reads as many bytes from the image as bare holds. That
  // stays in range because a module that fits is no longer than the size just asserted.
  EXPECT_TRUE(std::equal(bare.begin(), bare.end(), image.begin()));
  // For the case 1000 bytes short this covers the last 1000 bytes; for the exact fit the range is
  // empty and the check passes.
  EXPECT_TRUE(std::all_of(image.begin() + static_cast<long>(bare.size()), image.end(),
                          [](uint8_t b) { return b == 0; }));
  // The loader reads the module and never the padding: the same song either way.
  SongHandle padded = test_load(image);
  SongHandle exact = test_load(bare);
  ASSERT_TRUE(padded && exact);
  EXPECT_EQ(padded->instruments[0].samples[0]->length, exact->instruments[0].samples[0]->length);
}

// The cases sit on both sides of the limit: 42069 bytes fits and 42070 is refused. Each name
// becomes part of the test's name, so it must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeFit,
    testing::Values(FitCase{"ExactlyThePlayersSize", 0, true, ""},
                    FitCase{"ShorterIsPaddedWithZeros", -1000, true, ""},
                    FitCase{"OneByteOverIsRefused", 1, false,
                            "the module takes 42070 bytes, 1 more than the 42069 the player reads"},
                    FitCase{
                        "FarOverIsRefused", 5000, false,
                        "the module takes 47069 bytes, 5000 more than the 42069 the player reads"}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });

// --- Round trip: the committed file through the loader against the description. --------

class VelmarchLoaded : public testing::Test {
 protected:
  // Runs once for the whole suite. The description, the file's bytes and the layout are shared by
  // all the tests, which must only read them, while each test loads its own song in SetUp.
  static void SetUpTestSuite() {
    module_ = new XmModule(compose_velmarch());
    image_ = new std::vector<uint8_t>(test_read_file(committed_path()));
    layout_ = new XmLayout();
    // Writing the description again is done only to fill in the layout, and the bytes are dropped.
    // The offsets hold for the committed file as long as it equals the composer's output, which
    // the byte-for-byte test above checks.
    const XmModule described = compose_velmarch();
    (void)xm_write(&described, layout_);
  }
  static void TearDownTestSuite() {
    delete module_;
    delete image_;
    delete layout_;
  }
  // A fatal failure here makes gtest skip the test's body, so the tests can use the song without
  // checking it again.
  void SetUp() override {
    ASSERT_EQ(image_->size(), compose_module_bytes);
    song_ = test_load(*image_);
    ASSERT_TRUE(song_) << test_load_reason();
  }
  static XmModule* module_;
  static std::vector<uint8_t>* image_;
  static XmLayout* layout_;
  SongHandle song_;
};

XmModule* VelmarchLoaded::module_ = nullptr;
std::vector<uint8_t>* VelmarchLoaded::image_ = nullptr;
XmLayout* VelmarchLoaded::layout_ = nullptr;

TEST_F(VelmarchLoaded, HeaderAndOrdersAreAsComposed) {
  const Song& song = *song_;
  EXPECT_EQ(song.song_length, static_cast<int16_t>(module_->orders.size()));
  EXPECT_GE(song.song_length, compose_end_order + 1);  // order 24 exists: the player ends
  EXPECT_EQ(song.restart_position, module_->restart);
  EXPECT_GT(song.restart_position, 0);  // the loop skips the intro
  EXPECT_LT(song.restart_position, compose_end_order);
  EXPECT_EQ(song.num_channels, module_->channels);
  EXPECT_EQ(song.num_instruments, static_cast<int16_t>(module_->instruments.size()));
  EXPECT_EQ(song.flags, SONG_LINEAR_FREQUENCIES);
  EXPECT_EQ(song.default_speed, module_->speed);
  EXPECT_EQ(song.default_bpm, module_->bpm);
  EXPECT_EQ(song.pattern_slots, static_cast<int32_t>(module_->patterns.size()));
  // The whole table is compared: entries past the song's length must be 0.
  for (int i = 0; i < song_max_orders; ++i) {
    const uint8_t expected = i < static_cast<int>(module_->orders.size()) ? module_->orders[i] : 0;
    EXPECT_EQ(song.order_table[i], expected) << "order " << i;
  }
}

TEST_F(VelmarchLoaded, PatternsAreAsComposedCellForCell) {
  for (size_t p = 0; p < module_->patterns.size(); ++p) {
    const XmPattern& described = module_->patterns[p];
    const Pattern& loaded = song_->patterns[p];
    // Equal row counts, and a cell vector of exactly rows times channels, keep the index below
    // inside both patterns.
    ASSERT_EQ(loaded.rows, described.rows) << "pattern " << p;
    ASSERT_EQ(described.cells.size(), static_cast<size_t>(described.rows) * module_->channels);
    for (size_t i = 0; i < described.cells.size(); ++i) {
      const NoteCell& want = described.cells[i];
      const NoteCell& got = loaded.cells[i];
      // The file and the loaded song use separate constants for a key-off, so that one value is
      // translated before comparing. Other notes must match as they are.
      const uint8_t note = want.note == xm_note_key_off ? note_key_off : want.note;
      EXPECT_TRUE(got.note == note && got.instrument == want.instrument &&
                  got.volume == want.volume && got.effect == want.effect && got.param == want.param)
          << "pattern " << p << " row " << i / module_->channels << " channel "
          << i % module_->channels;
    }
  }
}

TEST_F(VelmarchLoaded, InstrumentsAreAsComposed) {
  for (size_t n = 0; n < module_->instruments.size(); ++n) {
    SCOPED_TRACE("instrument " + std::to_string(n + 1));
    const XmInstrument& want = module_->instruments[n];
    const Instrument& got = song_->instruments[n];
    ASSERT_EQ(got.num_samples, want.samples.size());
    // The keymap is compared for every note, including those the piece doesn't play.
    for (int i = 0; i < instrument_keymap_notes; ++i) EXPECT_EQ(got.keymap[i], want.keymap[i]);
    // This is asserted because the loop below indexes the loaded envelope by the described point
    // count.
    ASSERT_EQ(got.pan_points, want.pan.points.size());
    for (size_t i = 0; i < want.pan.points.size(); ++i) {
      EXPECT_EQ(got.pan_envelope[i].tick, want.pan.points[i].tick);
      EXPECT_EQ(got.pan_envelope[i].value, want.pan.points[i].value);
    }
    EXPECT_EQ(got.pan_type, want.pan.type);
    EXPECT_EQ(got.pan_sustain, want.pan.sustain);
    EXPECT_EQ(got.pan_loop_start, want.pan.loop_start);
    EXPECT_EQ(got.pan_loop_end, want.pan.loop_end);
    EXPECT_EQ(got.volume_points, 0);
    // The loaded fadeout is expected to be twice the file's value, cut to 16 bits: 512 in the file
    // becomes 1024.
    EXPECT_EQ(got.fadeout, static_cast<uint16_t>(want.fadeout * 2));
    // Slots past the instrument's own samples must point at the shared empty sample, so a keymap
    // entry that leads to one still finds a real Sample.
    for (size_t s = want.samples.size(); s < instrument_max_samples; ++s) {
      EXPECT_EQ(got.samples[s], &empty_sample);
    }
  }
}

TEST_F(VelmarchLoaded, SamplesAreAsComposedValueForValueWithTheirGuard) {
  for (size_t n = 0; n < module_->instruments.size(); ++n) {
    for (size_t s = 0; s < module_->instruments[n].samples.size(); ++s) {
      SCOPED_TRACE("instrument " + std::to_string(n + 1) + " sample " + std::to_string(s));
      const XmSample& want = module_->instruments[n].samples[s];
      const Sample& got = *song_->instruments[n].samples[s];
      const uint32_t length = static_cast<uint32_t>(want.values.size());
      ASSERT_EQ(got.length, length);
      EXPECT_EQ(got.default_volume, want.volume);
      EXPECT_EQ(got.finetune, want.finetune);
      EXPECT_EQ(got.default_pan, want.pan);
      EXPECT_EQ(got.relative_note, want.relative_note);
      // Both widths are expected as 16-bit once loaded, so the width in the file can be learned
      // only from the type byte, as is done at the end of this loop.
      EXPECT_EQ(got.bits, 16);
      const uint8_t modes[3] = {LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG};
      // Guards the lookup that follows: the loop type is used as an index into the three modes.
      ASSERT_LE(want.loop_type, xm_loop_pingpong);
      EXPECT_EQ(got.loop_mode, modes[want.loop_type]);
      // A sample without a loop is expected to cover its whole length from 0, so loop start plus
      // loop length gives the end of what is played in every mode.
      EXPECT_EQ(got.loop_start, want.loop_type == xm_loop_none ? 0 : want.loop_start);
      EXPECT_EQ(got.loop_length, want.loop_type == xm_loop_none ? length : want.loop_length);
      // An 8-bit value is expected in the high byte of the loaded one: 7 becomes 1792 and -128
      // becomes -32768.
      const int scale = want.sixteen_bit ? 1 : 256;
      for (uint32_t i = 0; i < length; ++i) {
        ASSERT_EQ(got.data[i], want.values[i] * scale) << "value " << i;
      }
      const uint32_t end = got.loop_start + got.loop_length;
      // The guard is the one value stored just past the end, and it continues the sound in play
      // order. With a loop start of 100 and a length of 50, data[150] must equal data[100] in a
      // forward loop, data[149] in a ping-pong loop, which turns back there, and 0 without a loop.
      const int16_t guard = got.loop_mode == LOOP_PINGPONG  ? got.data[end - 1]
                            : got.loop_mode == LOOP_FORWARD ? got.data[got.loop_start]
                                                            : int16_t{0};
      EXPECT_EQ(got.data[end], guard);
      // The type byte as written: the sample's width in the file.
      const size_t header = layout_->sample_header_offsets[n][s];
      EXPECT_EQ(((*image_)[header + sample_type_at] & type_16bit) != 0, want.sixteen_bit);
    }
  }
}

// --- What the orders the player plays (0 to 23) use. ------------------------------------

// Everything the heard orders ask of the player, gathered by walking them in play order
// and following each channel's instrument as a player latches it.
struct Usage {
  std::set<const Sample*> samples;          // started by a note with an instrument
  // Instrument numbers in this set and the next count from 1, as they do in the cells, so 1 is
  // subtracted before indexing the song.
  std::set<int> instruments_sampled_twice;  // instruments two of whose samples sound
  std::set<int> released_instruments;       // instruments released by key-off
  bool key_off_note = false;
  bool key_off_effect = false;
  std::set<uint8_t> volume_nibbles;  // high nibbles of the volume column
  bool legato_with_note = false;     // 0xF0..0xFF together with a note
  bool arpeggio = false;
  bool porta_down = false;
  bool volume_slide = false;
  bool speed_change = false;
  bool tempo_change = false;
};

// Goes through orders 0 to 23, each from its first row to its last, and through the channels
// within a row. Jumps are not followed, and a pattern used by several orders is walked again each
// time.
Usage usage_of_heard_orders(const Song& song) {
  Usage usage;
  // The last instrument number seen on each channel, with 0 for none yet. It carries over from one
  // order to the next, so a release counts for an instrument started in an earlier pattern.
  std::vector<int> instrument(static_cast<size_t>(song.num_channels), 0);
  std::vector<std::set<const Sample*>> sounded(static_cast<size_t>(song.num_instruments));
  for (int order = 0; order < compose_end_order; ++order) {
    const Pattern& pattern = song.patterns[song.order_table[order]];
    for (int row = 0; row < pattern.rows; ++row) {
      for (int c = 0; c < song.num_channels; ++c) {
        const NoteCell& cell = pattern.cells[row * song.num_channels + c];
        if (cell.instrument != 0) instrument[c] = cell.instrument;
        // Only a cell with both a note from 1 to 96 and its own instrument number counts as
        // starting a sample; a note that relies on the channel's earlier instrument is not
        // counted.
        if (cell.note >= 1 && cell.note <= instrument_keymap_notes && cell.instrument != 0) {
          const Instrument& ins = song.instruments[cell.instrument - 1];
          // Notes and instruments count from 1 and the arrays from 0, so note 49 looks up
          // keymap[48].
          const Sample* sample = ins.samples[ins.keymap[cell.note - 1]];
          usage.samples.insert(sample);
          sounded[cell.instrument - 1].insert(sample);
        }
        const bool released = cell.note == note_key_off || cell.effect == xm_fx_key_off;
        // A key-off on a channel that has had no instrument yet releases nothing and is left out.
        if (released && instrument[c] != 0) usage.released_instruments.insert(instrument[c]);
        usage.key_off_note |= cell.note == note_key_off;
        usage.key_off_effect |= cell.effect == xm_fx_key_off;
        // Only the command is kept, so 0x6A and 0x63 both count as 0x6. A volume byte of 0 is an
        // empty column.
        if (cell.volume != 0) usage.volume_nibbles.insert(xm_column_command(cell.volume));
        usage.legato_with_note |=
            xm_column_command(cell.volume) == xm_vc_tone_porta && cell.note >= 1 && cell.note <= 96;
        // Arpeggio is effect 0, so a cell with no effect looks the same except for its zero
        // parameter; without the second test nearly any pattern would count.
        usage.arpeggio |= cell.effect == xm_fx_arpeggio && cell.param != 0;
        usage.porta_down |= cell.effect == xm_fx_porta_down && cell.param != 0;
        usage.volume_slide |= cell.effect == xm_fx_volume_slide && cell.param != 0;
        // One effect sets both values, split at 32: 6 is a speed and 125 a tempo. A parameter of 0
        // counts as neither.
        usage.speed_change |= cell.effect == xm_fx_speed_tempo &&
                              cell.param < xm_speed_tempo_split && cell.param != 0;
        usage.tempo_change |=
            cell.effect == xm_fx_speed_tempo && cell.param >= xm_speed_tempo_split;
      }
    }
  }
  for (size_t i = 0; i < sounded.size(); ++i) {
    // The sets hold sample addresses, so playing one sample on many notes counts once; it takes
    // two different samples to qualify.
    if (sounded[i].size() >= 2) usage.instruments_sampled_twice.insert(static_cast<int>(i) + 1);
  }
  return usage;
}

TEST_F(VelmarchLoaded, HeardOrdersUseEveryPartOfTheFormatThePlayerImplements) {
  const Song& song = *song_;
  const Usage usage = usage_of_heard_orders(song);
  // The file's width of each sample that sounds, from its type byte.
  auto written_16bit = [&](const Sample* sample) {
    // The loaded sample no longer tells its width in the file, so it is found again by address.
    // The instrument and sample indices that match also index the layout's header offsets.
    for (int n = 0; n < song.num_instruments; ++n) {
      for (uint32_t s = 0; s < song.instruments[n].num_samples; ++s) {
        if (song.instruments[n].samples[s] == sample) {
          return ((*image_)[layout_->sample_header_offsets[n][s] + sample_type_at] & type_16bit) !=
                 0;
        }
      }
    }
    return false;
  };
  auto any_sample = [&](const std::function<bool(const Sample*)>& test) {
    return std::any_of(usage.samples.begin(), usage.samples.end(), test);
  };
  auto any_instrument = [&](const std::function<bool(const Instrument&)>& test) {
    for (int n = 0; n < song.num_instruments; ++n) {
      const Instrument& ins = song.instruments[n];
      for (uint32_t s = 0; s < ins.num_samples; ++s) {
        // An instrument is tested only if one of its samples sounds in the heard orders, so an
        // envelope on an unused instrument can't satisfy a feature.
        if (usage.samples.count(ins.samples[s]) != 0 && test(ins)) return true;
      }
    }
    return false;
  };
  const auto nibble = [&](int high) { return usage.volume_nibbles.count(high) != 0; };
  // Starting from false when nothing was released matters: the loop would then have no turns, and
  // "every released instrument fades" would pass with no instruments at all.
  bool released_fade = !usage.released_instruments.empty();
  for (int n : usage.released_instruments) released_fade &= song.instruments[n - 1].fadeout > 0;

  const std::vector<std::pair<const char*, bool>> features = {
      {"an 8-bit sample", any_sample([&](const Sample* s) { return !written_16bit(s); })},
      {"a 16-bit sample", any_sample([&](const Sample* s) { return written_16bit(s); })},
      {"a sample without loop",
       any_sample([](const Sample* s) { return s->loop_mode == LOOP_NONE; })},
      {"a forward loop", any_sample([](const Sample* s) { return s->loop_mode == LOOP_FORWARD; })},
      {"a ping-pong loop",
       any_sample([](const Sample* s) { return s->loop_mode == LOOP_PINGPONG; })},
      {"a finetune", any_sample([](const Sample* s) { return s->finetune != 0; })},
      {"a relative note", any_sample([](const Sample* s) { return s->relative_note != 0; })},
      {"an instrument whose keymap picks two of its samples",
       !usage.instruments_sampled_twice.empty()},
      {"a pan envelope with a sustain point", any_instrument([](const Instrument& i) {
         // Comparing with both flags demands that the envelope is on and has a sustain point; a
         // nonzero test would accept either flag alone. The sustain value is an index, so it must
         // be below the number of points.
         return (i.pan_type & (ENVELOPE_ON | ENVELOPE_SUSTAIN)) ==
                    (ENVELOPE_ON | ENVELOPE_SUSTAIN) &&
                i.pan_sustain < i.pan_points;
       })},
      {"a pan envelope with a loop", any_instrument([](const Instrument& i) {
         // The loop must run forward over at least two points, both of which exist: a start of 1
         // and an end of 3 needs four points or more.
         return (i.pan_type & (ENVELOPE_ON | ENVELOPE_LOOP)) == (ENVELOPE_ON | ENVELOPE_LOOP) &&
                i.pan_loop_start < i.pan_loop_end && i.pan_loop_end < i.pan_points;
       })},
      {"key-off by note 97", usage.key_off_note},
      {"key-off by effect 0x14", usage.key_off_effect},
      {"a fadeout on every instrument that is released", released_fade},
      {"volume set (0x10..0x50)", nibble(0x1) || nibble(0x2) || nibble(0x3) || nibble(0x4)},
      {"volume slide down every tick (0x60..0x6F)", nibble(0x6)},
      {"volume slide up every tick (0x70..0x7F)", nibble(0x7)},
      {"volume slide down once (0x80..0x8F)", nibble(0x8)},
      {"volume slide up once (0x90..0x9F)", nibble(0x9)},
      {"pan set (0xC0..0xCF)", nibble(0xC)},
      {"pan slide, lower (0xD0..0xDF)", nibble(0xD)},
      {"pan slide, higher (0xE0..0xEF)", nibble(0xE)},
      {"a note without restart (0xF0..0xFF)", usage.legato_with_note},
      {"arpeggio (effect 0)", usage.arpeggio},
      {"portamento down (effect 2)", usage.porta_down},
      {"volume slide (effect 0xA)", usage.volume_slide},
      {"a speed change (effect 0xF below 32)", usage.speed_change},
      {"a tempo change (effect 0xF from 32)", usage.tempo_change},
  };
  // Each feature has its own check, so one run names everything that is missing.
  for (const auto& [feature, used] : features) EXPECT_TRUE(used) << "not used: " << feature;
}

// --- Listening: the whole piece, as the player renders it. ------------------------------

TEST_F(VelmarchLoaded,
       PlaysSixtyToOneHundredTwentySecondsToOrder24WithEveryOrderSoundingAndNoClip) {
#if defined(SONOVAR_TEST_EMULATED)
  // The whole piece costs half a minute under an emulator; CI compares its render there
  // with the native build's byte for byte instead.
  GTEST_SKIP() << "the whole piece is left to CI's comparison with the native build";
#endif
  // The handle owns the engine and must outlive the plain pointer taken from it on the next line.
  const EngineHandle handle = test_engine_make(static_cast<int32_t>(output_rate));
  Engine* engine = handle.get();
  ASSERT_TRUE(song_start(engine, song_.get()));
  // The empty braces set every peak to 0, so an order that is skipped or silent fails the
  // audibility check at the end.
  std::array<int, compose_end_order> order_peak{};
  int32_t peak = 0;
  size_t clipped = 0;
  size_t blocks = 0;
  // At 2048 frames a block, 4000 blocks last about 186 s, so a song that stops advancing ends the
  // test and doesn't hang it.
  constexpr size_t blocks_max = 4000;  // three minutes: something is wrong beyond that
  int order = 0;
  while (blocks < blocks_max) {
    render_block(engine);
    ++blocks;
    // The buffer interleaves two channels, hence twice the frame count. Clipping is therefore
    // counted per value: a frame clipped on both sides adds 2.
    for (int i = 0; i < 2 * block_frames_count; ++i) {
      const int16_t value = engine->output_buffer[i];
      clipped += value >= clip_high_value || value <= clip_low_value;
      // The magnitude is held in 32 bits because that of -32768 is 32768, which int16_t can't
      // hold.
      const int32_t magnitude = value < 0 ? -int32_t{value} : value;
      peak = std::max(peak, magnitude);
      // The order used here was read after the previous block, so a block in which the order
      // changes is credited to the order it began in.
      if (order < compose_end_order) order_peak[order] = std::max(order_peak[order], magnitude);
    }
    // Checked after every block, before the order is read, so a song that loops back early fails
    // at once and doesn't play on to the block limit.
    ASSERT_EQ(song_get_ends(engine), 0u) << "the song went back before order 24";
    order = song_get_order(engine);
    if (order == compose_end_order) break;
  }
  // Time is counted in whole blocks, including the one in which order 24 was reached. At least
  // 1292 blocks (60.0004 s) and at most 2583 meet the limits below.
  const double seconds = static_cast<double>(blocks) * block_frames_count / output_rate;
  std::printf("velmarch.xm: %.2f s to order 24, peak %d, %zu clipped samples\n", seconds, peak,
              clipped);
  // The loop also ends at the block limit, and this check tells that case from a real arrival at
  // order 24.
  EXPECT_EQ(order, compose_end_order);
  EXPECT_GE(seconds, 60.0);
  EXPECT_LE(seconds, 120.0);
  EXPECT_EQ(clipped, 0u);
  // Slightly stricter than the clip count on the negative side: -32727 is not counted as clipped,
  // yet its magnitude fails here.
  EXPECT_LT(peak, clip_high_value);
  // About 6 percent of full scale. Each order must go above it at least once, in either channel.
  constexpr int32_t audible = 2000;
  for (int o = 0; o < compose_end_order; ++o) EXPECT_GT(order_peak[o], audible) << "order " << o;
}

}  // namespace
