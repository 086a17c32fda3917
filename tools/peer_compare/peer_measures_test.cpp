// The measures behind the peer comparison and the probes, on signals whose pitch, level and
// balance are known because the test makes them: the window likeness (bands hear timbre and
// level balance, the pitch measure hears a wrong note), the per-tick probe measures and
// their limits, the copies the peers play (laid out as FastTracker 2 saves a file), the
// orders the peers skip, and a two-channel sample at each pan beside libopenmpt's.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "music/song.h"
#include "tools/peer_compare/ft2_copy.h"
#include "tools/peer_compare/likeness.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/probes.h"
#include "tools/peer_compare/stereo_sample.h"
#include "tools/xm_writer.h"

namespace {

constexpr double full_scale = 32767.0;

// Interleaved stereo of `frames` frames: a tone at `hz` (with two overtones, so that the
// band spectrum has a shape), its amplitude `gain` of full scale, the right side scaled
// by `right_gain`; the tone changes every `note_frames` frames through `notes` (ratios).
std::vector<int16_t> tone(int64_t frames, double hz, double gain, double right_gain,
                          const std::vector<double>& notes, int64_t note_frames) {
  std::vector<int16_t> audio(static_cast<size_t>(frames) * 2);
  double phase = 0.0;
  for (int64_t f = 0; f < frames; ++f) {
    const double ratio = notes[static_cast<size_t>(f / note_frames) % notes.size()];
    phase += 2.0 * std::numbers::pi * hz * ratio / peer_rate;
    const double value =
        gain * (0.6 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase));
    audio[static_cast<size_t>(f) * 2] = static_cast<int16_t>(std::lround(value * full_scale));
    audio[static_cast<size_t>(f) * 2 + 1] =
        static_cast<int16_t>(std::lround(value * right_gain * full_scale));
  }
  return audio;
}

constexpr int windows = 40;
constexpr int64_t frames = static_cast<int64_t>(windows) * likeness_window_frames;
const std::vector<double> melody = {1.0, 1.25, 1.5, 1.125, 1.0, 1.333};
constexpr int64_t melody_step = 3 * likeness_window_frames;

TEST(PeerLikeness, TheSameRenderIsAlikeOnBothMeasures) {
  const std::vector<int16_t> a = tone(frames, 220.0, 0.3, 1.0, melody, melody_step);
  const Likeness same =
      likeness_compare(likeness_spectra(a, windows), likeness_spectra(a, windows));
  EXPECT_EQ(same.compared, windows);
  EXPECT_NEAR(same.bands, 1.0, 1e-9);
  EXPECT_NEAR(same.pitch, 1.0, 1e-9);
  EXPECT_NEAR(same.level_difference, 0.0, 1e-9);
}

TEST(PeerLikeness, ALevelDifferenceShowsInTheLevelAndLeavesTheShapes) {
  const std::vector<int16_t> a = tone(frames, 220.0, 0.3, 1.0, melody, melody_step);
  const std::vector<int16_t> quieter = tone(frames, 220.0, 0.15, 1.0, melody, melody_step);
  const Likeness l =
      likeness_compare(likeness_spectra(quieter, windows), likeness_spectra(a, windows));
  EXPECT_NEAR(l.level_difference, -6.02, 0.05);
  EXPECT_GT(l.bands, 0.99);
  EXPECT_GT(l.pitch, 0.99);
}

TEST(PeerLikeness, AMelodyASemitoneOffLowersThePitchMeasureFarMoreThanTheBands) {
  // At 440 Hz a semitone moves the tone by more than a bin (21.5 Hz).
  const std::vector<int16_t> a = tone(frames, 440.0, 0.3, 1.0, melody, melody_step);
  const double semitone = std::pow(2.0, 1.0 / 12.0);
  const std::vector<int16_t> off = tone(frames, 440.0 * semitone, 0.3, 1.0, melody, melody_step);
  const Likeness l = likeness_compare(likeness_spectra(off, windows), likeness_spectra(a, windows));
  // Measured: bands 0.92, pitch 0.62; a render in tune scores 1 on both.
  EXPECT_LT(l.pitch, 0.7);
  EXPECT_GT(1.0 - l.pitch, 3.0 * (1.0 - l.bands));
}

TEST(PeerLikeness, WindowsSilentInBothAreSkippedAndSilenceInOneScoresZero) {
  std::vector<int16_t> a = tone(frames, 220.0, 0.3, 1.0, melody, melody_step);
  std::vector<int16_t> b = a;
  // Windows 0-9 silent in both, 10-14 silent in b only.
  std::fill(a.begin(), a.begin() + 10 * likeness_window_frames * 2, int16_t{0});
  std::fill(b.begin(), b.begin() + 15 * likeness_window_frames * 2, int16_t{0});
  const Likeness l = likeness_compare(likeness_spectra(b, windows), likeness_spectra(a, windows));
  EXPECT_EQ(l.compared, windows - 10);
  for (int w = 0; w < 10; ++w) EXPECT_FALSE(l.windows[static_cast<size_t>(w)].compared) << w;
  for (int w = 10; w < 15; ++w) EXPECT_EQ(l.windows[static_cast<size_t>(w)].bands, 0.0) << w;
}

// Ticks of 882 frames, as at 125 BPM.
std::vector<PeerTick> ticks_of(int64_t frames_total) {
  constexpr int32_t tick_frames = 882;
  std::vector<PeerTick> ticks;
  for (int64_t f = 0; f + tick_frames <= frames_total; f += tick_frames) {
    ticks.push_back({f, 0, 0, 0, 6, 125, tick_frames});
  }
  return ticks;
}

TEST(PeerProbeMeasures, ReadPitchLevelAndBalanceOfAKnownTone) {
  constexpr int64_t length = 20 * 882;
  // A pure sine: amplitude 0.25 on the left, half of it on the right.
  std::vector<int16_t> audio(static_cast<size_t>(length) * 2);
  for (int64_t f = 0; f < length; ++f) {
    const double value = 0.25 * std::sin(2.0 * std::numbers::pi * 523.25 * f / peer_rate);
    audio[static_cast<size_t>(f) * 2] = static_cast<int16_t>(std::lround(value * full_scale));
    audio[static_cast<size_t>(f) * 2 + 1] =
        static_cast<int16_t>(std::lround(value * 0.5 * full_scale));
  }
  const std::vector<ProbeTick> m = probe_measure(audio, ticks_of(length));
  ASSERT_EQ(m.size(), 20u);
  // Mean square over both sides: (0.25^2 / 2) (1 + 0.25) / 2.
  const double level = 10.0 * std::log10(0.0625 / 2.0 * 1.25 / 2.0);
  for (const ProbeTick& tick : m) {
    EXPECT_NEAR(1200.0 * std::log2(tick.pitch_hz / 523.25), 0.0, 0.5);
    // A tick's stretch holds no whole number of cycles: the level wavers by a tenth of a dB.
    EXPECT_NEAR(tick.level_db, level, 0.1);
    EXPECT_NEAR(tick.balance_db, -6.02, 0.05);
  }
}

TEST(PeerProbeMeasures, HoldOursToTheLimitsTickByTick) {
  constexpr int64_t length = 20 * 882;
  auto sine = [&](double hz, double gain, int64_t start, int64_t stop) {
    std::vector<int16_t> audio(static_cast<size_t>(length) * 2);
    for (int64_t f = start; f < stop; ++f) {
      const double value = gain * std::sin(2.0 * std::numbers::pi * hz * f / peer_rate);
      audio[static_cast<size_t>(f) * 2] = static_cast<int16_t>(std::lround(value * full_scale));
      audio[static_cast<size_t>(f) * 2 + 1] = audio[static_cast<size_t>(f) * 2];
    }
    return probe_measure(audio, ticks_of(length));
  };
  const std::vector<ProbeTick> ref = sine(440.0, 0.25, 2 * 882, 12 * 882);
  const double loud = ref[5].level_db;
  struct LimitCase {
    const char* name;
    std::vector<ProbeTick> ours;
    double offset_db;  // ours louder by this on the calibration note
    bool ok;
  };
  const double cents_4 = std::pow(2.0, 4.0 / 1200.0);
  const double cents_7 = std::pow(2.0, 7.0 / 1200.0);
  const LimitCase cases[] = {
      {"the same", sine(440.0, 0.25, 2 * 882, 12 * 882), 0.0, true},
      {"4 cents sharp", sine(440.0 * cents_4, 0.25, 2 * 882, 12 * 882), 0.0, true},
      {"7 cents sharp", sine(440.0 * cents_7, 0.25, 2 * 882, 12 * 882), 0.0, false},
      {"louder by the calibration offset", sine(440.0, 0.5, 2 * 882, 12 * 882), 6.02, true},
      {"0.8 dB louder", sine(440.0, 0.25 * 1.0965, 2 * 882, 12 * 882), 0.0, false},
      {"starting a tick late", sine(440.0, 0.25, 3 * 882, 12 * 882), 0.0, true},
      {"stopping two ticks late", sine(440.0, 0.25, 2 * 882, 14 * 882), 0.0, false},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(probe_compare(c.ours, ref, c.offset_db, loud).ok, c.ok) << c.name;
  }
}

// A module as another tracker saves one: names padded with zero bytes, a shorter header,
// an instrument without samples in 29 bytes, a named sample, a looped one with both loop
// bits set, and another tracker's chunk after the last sample.
struct OtherWriterModule {
  std::vector<uint8_t> image;
  XmLayout layout;
};
OtherWriterModule other_writer_module() {
  XmModule module;
  module.name = "song";
  module.tracker = "Another Tracker 1.0";
  module.header_size = 20 + 2;  // two orders
  module.channels = 2;
  module.orders = {0, 0};
  XmPattern pattern = xm_pattern_make(4, 2);
  xm_cell(&pattern, 0, 0) = NoteCell{49, 2, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument empty;
  empty.name = "none";
  XmInstrument instrument;
  instrument.name = "lead";
  instrument.type = 5;
  XmSample sample;
  sample.name = "sine";
  sample.values = {0, 40, 80, 40, 0, -40, -80, -40};
  sample.raw_type = 3;  // both loop bits
  sample.loop_length = 8;
  instrument.samples.push_back(sample);
  module.instruments = {empty, instrument};
  OtherWriterModule result;
  result.image = xm_write(&module, &result.layout);
  // The writer keeps the whole order table; this writer stores only the two orders.
  constexpr size_t orders_dropped = 256 - 2;
  result.image.erase(result.image.begin() + 82, result.image.begin() + 336);
  for (size_t& at : result.layout.pattern_offsets) at -= orders_dropped;
  for (size_t& at : result.layout.instrument_offsets) at -= orders_dropped;
  for (auto& offsets : result.layout.sample_header_offsets)
    for (size_t& at : offsets) at -= orders_dropped;
  result.layout.end -= orders_dropped;
  const char chunk[] = "XTPM\x04\0\0\0SPD\x04";
  result.image.insert(result.image.end(), chunk, chunk + sizeof chunk);
  return result;
}

std::string field(const std::vector<uint8_t>& image, size_t at, size_t bytes) {
  return std::string(image.begin() + static_cast<ptrdiff_t>(at),
                     image.begin() + static_cast<ptrdiff_t>(at + bytes));
}

std::string openmpt_writer(const std::vector<uint8_t>& image) {
  openmpt_module* peer = openmpt_module_create_from_memory2(
      image.data(), image.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (peer == nullptr) return "refused";
  const char* tracker = openmpt_module_get_metadata(peer, "tracker");
  std::string writer = tracker != nullptr ? tracker : "";
  openmpt_free_string(tracker);
  openmpt_module_destroy(peer);
  return writer;
}

TEST(PeerCopies, AreLaidOutAsFastTracker2SavesAFile) {
  const OtherWriterModule original = other_writer_module();
  const PeerFt2Copy copy = peer_ft2_copy(original.image);
  const std::vector<uint8_t>& c = copy.image;
  EXPECT_TRUE(copy.reread.empty());
  EXPECT_EQ(field(c, 17, 20), "song                ");
  EXPECT_EQ(field(c, 38, 20), "FastTracker v2.00   ");
  EXPECT_EQ(c[58], 0x04);
  EXPECT_EQ(c[59], 0x01);
  EXPECT_EQ(c[60] | c[61] << 8, 276);
  EXPECT_EQ(c[80], 0);
  EXPECT_EQ(c[81], 0);
  EXPECT_EQ(c[82], 0) << "only the header's two orders are orders";
  // The pattern right after the 256 orders, then the empty instrument in 33 bytes.
  const size_t pattern = 336;
  const size_t pattern_bytes = original.layout.instrument_offsets[0] - original.layout.pattern_offsets[0];
  const size_t empty = pattern + pattern_bytes;
  EXPECT_EQ(c[empty] | c[empty + 1] << 8, 33);
  EXPECT_EQ(field(c, empty + 4, 22), "none                  ");
  const size_t instrument = empty + 33;
  EXPECT_EQ(field(c, instrument + 4, 22), "lead                  ");
  EXPECT_EQ(c[instrument + 26], 0) << "instrument type";
  const size_t sample = instrument + 263;
  EXPECT_EQ(c[sample + 14] & 3, 2) << "both loop bits become ping-pong";
  EXPECT_EQ(c[sample + 17], 4) << "the name's length";
  EXPECT_EQ(field(c, sample + 18, 22), "sine                  ");
  EXPECT_EQ(c.size(), sample + 40 + 8) << "nothing after the last sample's data";
  // The loader reads the same song from both: the cells and the sample.
  Song* a = song_load(original.image.data(), original.image.size());
  char reason[song_reason_bytes];
  Song* b = song_load(c.data(), c.size(), reason, sizeof reason);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << reason;
  EXPECT_EQ(std::memcmp(a->patterns[0].cells, b->patterns[0].cells, 4 * 2 * sizeof(NoteCell)), 0);
  const Sample* sa = a->instruments[1].samples[0];
  const Sample* sb = b->instruments[1].samples[0];
  ASSERT_EQ(sa->length, sb->length);
  EXPECT_EQ(std::memcmp(sa->data, sb->data, sa->length * sizeof(int16_t)), 0);
  EXPECT_EQ(sa->loop_mode, sb->loop_mode);
  song_free(a);
  song_free(b);
}

// libopenmpt reads the original as its own writer's or an unknown one's, the copy (and a
// fixture the writer lays out as FastTracker 2 does) as FastTracker 2's.
TEST(PeerCopies, LibopenmptReadsTheCopyAsFastTracker2s) {
  const OtherWriterModule original = other_writer_module();
  EXPECT_NE(openmpt_writer(original.image), peer_ft2_writer);
  EXPECT_EQ(openmpt_writer(peer_ft2_copy(original.image).image), peer_ft2_writer);
  const std::vector<uint8_t> probe = probe_build(probe_fixtures().front());
  EXPECT_EQ(openmpt_writer(probe), peer_ft2_writer);
  EXPECT_EQ(peer_ft2_copy(probe).image, probe) << "a FastTracker 2 layout is its own copy";
}

TEST(PeerCopies, LibopenmptReadsTheS3mProbesAsScreamTracker3s) {
  for (const ProbeFixture& fixture : probe_s3m_fixtures()) {
    const PeerRender ref = peer_render_openmpt(probe_build(fixture), peer_rate, 0);
    ASSERT_TRUE(ref.ok) << fixture.name << ": " << ref.message;
    EXPECT_EQ(ref.writer.rfind(peer_st3_writer, 0), 0u) << fixture.name << ": " << ref.writer;
  }
}

// A module cut off inside its sample data stays cut off at the same place; another
// tracker's stereo samples are read as FastTracker 2 reads them (one mono sample twice as
// long), and named.
TEST(PeerCopies, KeepADamagedModuleDamagedAndNameWhatTheyReadAsFastTracker2Does) {
  const OtherWriterModule original = other_writer_module();
  const PeerFt2Copy whole = peer_ft2_copy(original.image);
  const std::vector<uint8_t> cut(original.image.begin(),
                                 original.image.begin() +
                                     static_cast<ptrdiff_t>(original.layout.end - 3));
  const PeerFt2Copy copy = peer_ft2_copy(cut);
  ASSERT_EQ(copy.image.size(), whole.image.size() - 3);
  EXPECT_TRUE(std::equal(copy.image.begin(), copy.image.end(), whole.image.begin()));

  std::vector<uint8_t> stereo = original.image;
  stereo[original.layout.sample_header_offsets[1][0] + 14] |= 0x20;
  const PeerFt2Copy reread = peer_ft2_copy(stereo);
  ASSERT_EQ(reread.reread.size(), 1u);
  EXPECT_NE(reread.reread[0].find("stereo"), std::string::npos);
  EXPECT_EQ(reread.image, whole.image) << "the stereo bit cleared";
  // Too short for the module header: unchanged.
  const std::vector<uint8_t> short_image(50, 0xAA);
  EXPECT_EQ(peer_ft2_copy(short_image).image, short_image);
}

// Orders naming a pattern the file lacks are the peers' to skip: found, and cut out of our
// render with their frames.
TEST(PeerMissingOrders, AreFoundAndCutOutOfOurRender) {
  XmModule module;
  module.channels = 2;
  module.orders = {0, 3, 0, 1};
  module.patterns = {xm_pattern_make(4, 2), xm_pattern_make(4, 2)};
  const std::vector<PeerMissingOrder> missing = peer_missing_orders(xm_write(&module));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].order, 1);
  EXPECT_EQ(missing[0].pattern, 3);

  PeerRender render;
  render.ok = true;
  render.rows = {{0, 0, 0, 0}, {1, 0, 100, 100}, {1, 1, 150, 150}, {2, 0, 200, 200}};
  render.end_frame = 300;
  for (int f = 0; f < 300; ++f) {
    render.audio.push_back(static_cast<int16_t>(f));
    render.audio.push_back(static_cast<int16_t>(-f));
  }
  EXPECT_EQ(peer_skip_orders(&render, missing), 100);
  ASSERT_EQ(render.rows.size(), 2u);
  EXPECT_EQ(render.rows[1].order, 2);
  EXPECT_EQ(render.rows[1].frame_first, 100);
  EXPECT_EQ(render.end_frame, 200);
  ASSERT_EQ(render.audio.size(), 400u);
  EXPECT_EQ(render.audio[2 * 99], 99);
  EXPECT_EQ(render.audio[2 * 100], 200);
}

// A two-channel sample as libopenmpt plays it at each pan: each channel on its own side
// alone, at the gain that side has for a mono sample at that pan (the pan a balance, not a
// move of both channels).  Ours the same, with nothing of a channel on the other side, each
// side at its own mono sample's level within 0.2 dB.  (The two players' gains for a pan
// differ: the ft2 rules follow FastTracker 2's square-root pan law, libopenmpt 0.6 a linear
// one.)
TEST(PeerStereoSample, EachChannelSoundsOnItsOwnSideAtThePansGainAsInLibopenmpt) {
  constexpr double crosstalk_max = 1e-5;  // -100 dBFS
  constexpr double level_db_max = 0.2;
  constexpr double audible = 1e-3;  // -60 dBFS: the far side of a hard pan is left out
  auto db = [](double a) { return 20.0 * std::log10(a); };
  for (int pan : {0, 64, 128, 192, 255}) {
    std::string reason;
    for (bool peer : {true, false}) {
      const char* who = peer ? "libopenmpt" : "ours";
      auto heard_of = [&](const std::vector<uint8_t>& image) {
        StereoSampleHeard heard{};
        const bool played = peer ? stereo_sample_peer(image, &heard, &reason)
                                 : stereo_sample_ours(image, &heard, &reason);
        EXPECT_TRUE(played) << who << ": " << reason;
        return heard;
      };
      const StereoSampleHeard both = heard_of(stereo_sample_module(pan));
      const StereoSampleHeard first = heard_of(stereo_sample_mono_module(pan, 0));
      const StereoSampleHeard second = heard_of(stereo_sample_mono_module(pan, 1));
      EXPECT_LT(both.left_second, crosstalk_max) << who << " pan " << pan;
      EXPECT_LT(both.right_first, crosstalk_max) << who << " pan " << pan;
      if (first.left_first > audible) {
        EXPECT_NEAR(db(both.left_first), db(first.left_first), level_db_max)
            << who << " pan " << pan;
      }
      if (second.right_second > audible) {
        EXPECT_NEAR(db(both.right_second), db(second.right_second), level_db_max)
            << who << " pan " << pan;
      }
    }
  }
}

}  // namespace
