// The measures behind the peer comparison and the probes, on signals whose pitch, level and
// balance are known because the test makes them: the window likeness (bands hear timbre and
// level balance, the pitch measure hears a wrong note), the per-tick probe measures and
// their limits, and the tracker field of the copies the peers play.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "tools/peer_compare/likeness.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/probes.h"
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

TEST(PeerCopies, NameFastTracker2InTheTrackerFieldAndItsVersion) {
  std::vector<uint8_t> image(400, 0xAA);
  const std::vector<uint8_t> copy = peer_as_ft2(image);
  ASSERT_EQ(copy.size(), image.size());
  EXPECT_EQ(std::memcmp(copy.data() + 38, "FastTracker v2.00\0\0\0", 20), 0);
  EXPECT_EQ(copy[58], 0x04);
  EXPECT_EQ(copy[59], 0x01);
  EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 38, image.begin()));
  EXPECT_TRUE(std::equal(copy.begin() + 60, copy.end(), image.begin() + 60));
  // Too short to hold the fields: left as it is.
  const std::vector<uint8_t> short_image(50, 0xAA);
  EXPECT_EQ(peer_as_ft2(short_image), short_image);
}

// Another tracker's chunks after the last sample (here a made-up OpenMPT-style "XTPM"
// block) leave the copy; a module our loader refuses keeps its bytes, as nothing says where
// it ends.
TEST(PeerCopies, EndAfterTheLastSampleDroppingAnotherTrackersChunks) {
  XmModule module;
  module.channels = 2;
  module.orders = {0};
  module.patterns.push_back(XmPattern{});
  XmInstrument instrument;
  XmSample sample;
  sample.values.assign(100, 1000);
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  const std::vector<uint8_t> plain = xm_write(&module);
  std::vector<uint8_t> tagged = plain;
  const char chunk[] = "XTPM\x04\0\0\0SPD\x04";
  tagged.insert(tagged.end(), chunk, chunk + sizeof chunk);
  EXPECT_EQ(peer_as_ft2(tagged), peer_as_ft2(plain));
  EXPECT_EQ(peer_as_ft2(plain).size(), plain.size());
  // Cut inside the sample's data: refused by the loader, the copy keeps every byte.
  const std::vector<uint8_t> cut(plain.begin(), plain.end() - 10);
  EXPECT_EQ(peer_as_ft2(cut).size(), cut.size());
}

// The copy must be what libopenmpt takes for a FastTracker 2 module: a space-padded name
// reads as "ModPlug Tracker 1.10 - 1.16" and plays by ModPlug's rules.
TEST(PeerCopies, LibopenmptReadsTheCopyAsFastTracker2) {
  XmModule module;
  module.tracker = "MilkyTracker 1.00";
  module.channels = 2;
  module.orders = {0};
  module.patterns.push_back(XmPattern{});
  const std::vector<uint8_t> copy = peer_as_ft2(xm_write(&module));
  openmpt_module* peer = openmpt_module_create_from_memory2(
      copy.data(), copy.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(peer, nullptr);
  const char* tracker = openmpt_module_get_metadata(peer, "tracker");
  ASSERT_NE(tracker, nullptr);
  EXPECT_STREQ(tracker, "FastTracker v2.00");
  openmpt_free_string(tracker);
  openmpt_module_destroy(peer);
}

}  // namespace
