// The level meter through the public interface, against what each channel sounds like alone:
// over the demo song and two shared modules, under each rule set, every channel's level in
// every block lies within 1.5 dB of the peak of that channel's solo render in the same block
// (on the rule set's full scale), wherever that peak is above -40 dBFS.  The solo render is a
// copy of the song in which every other channel keeps only the effects that steer the whole
// song (speed and tempo, jumps and breaks, the global volume, pattern loops and delays).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/meter.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "support/test_sample.h"

namespace {

constexpr int32_t block = 2048;         // frames per engine block, the meter's window
constexpr int blocks = 646;             // 30 seconds at 44100 Hz
constexpr double tolerance_db = 1.5;    // the meter against the solo peak
constexpr double floor_dbfs = -40.0;    // quieter blocks are not compared
constexpr double full_16bit = 32768.0;  // a full-scale output value
constexpr double volume_unit = 255.0;   // the mixer plays slot volume v at v / 255

// Whether a cell's effect steers the song as a whole rather than its own channel.
bool effect_steers_song(const NoteCell& cell) {
  switch (cell.effect) {
    case xm_fx_position_jump:
    case xm_fx_pattern_break:
    case xm_fx_speed_tempo:
    case xm_fx_global_volume:
    case xm_fx_global_volume_slide:
      return true;
    case xm_fx_extended: {
      const uint8_t command = cell.param >> 4;
      return command == xm_ex_pattern_loop || command == xm_ex_pattern_delay;
    }
    default:
      return false;
  }
}

// The song with every channel but `keep` silenced: notes, instruments, volume columns and
// their own effects cleared.  The loader took the cells from calloc; the copy is this test's.
void silence_other_channels(Song* song, int keep) {
  for (int32_t p = 0; p < song->pattern_slots; ++p) {
    const Pattern& pattern = song->patterns[p];
    NoteCell* cells = const_cast<NoteCell*>(pattern.cells);
    if (cells == nullptr) continue;
    for (int32_t row = 0; row < pattern.rows; ++row) {
      for (int c = 0; c < song->num_channels; ++c) {
        if (c == keep) continue;
        NoteCell& cell = cells[row * song->num_channels + c];
        const bool steers = effect_steers_song(cell);
        cell =
            NoteCell{0, 0, 0, steers ? cell.effect : uint8_t{0}, steers ? cell.param : uint8_t{0}};
      }
    }
  }
}

// Each block's peak magnitude of `channel`'s solo render, as a fraction of 16-bit full scale.
std::vector<double> solo_peaks(const std::vector<uint8_t>& image, const char* rules, int channel) {
  std::vector<double> peaks;
  const SongHandle song = test_load(image);
  if (!song) return peaks;
  silence_other_channels(song.get(), channel);
  const EngineHandle engine = test_engine_make(SV_RATE);
  if (!song_start_rules(engine.get(), song.get(), replay_rules_named(rules))) return peaks;
  for (int b = 0; b < blocks; ++b) {
    render_block(engine.get());
    int32_t peak = 0;
    for (int i = 0; i < block * 2; ++i) {
      const int32_t value = engine->output_buffer[i];
      const int32_t magnitude = value < 0 ? -value : value;
      if (magnitude > peak) peak = magnitude;
    }
    peaks.push_back(peak / full_16bit);
  }
  return peaks;
}

struct LevelsCase {
  const char* name;
  std::string path;
};

void PrintTo(const LevelsCase& c, std::ostream* os) {
  *os << c.name;
}

class Levels : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(Levels, EachChannelIsWithinOneAndAHalfDecibelsOfItsSoloPeak) {
  const LevelsCase& c = GetParam();
  const std::vector<uint8_t> image = test_read_file(c.path);
  if (image.empty()) GTEST_SKIP() << c.path << " is missing";
  for (const char* rules : {"compact", "ft2"}) {
    if (!sv_rules_available(rules)) continue;
    SCOPED_TRACE(rules);
    sv_module* module = sv_load_memory(image.data(), image.size(), nullptr);
    ASSERT_NE(module, nullptr);
    sv_status status;
    ASSERT_EQ(sv_start(module, rules, &status), 1) << status.reason;
    const int channels = sv_channels(module);
    // The meter after every block of the whole song.
    std::vector<std::vector<float>> meter(static_cast<size_t>(blocks));
    std::vector<int16_t> frames(block * 2);
    for (int b = 0; b < blocks; ++b) {
      ASSERT_EQ(sv_render(module, frames.data(), block), static_cast<size_t>(block));
      meter[b].resize(channels);
      ASSERT_EQ(sv_levels(module, meter[b].data(), channels), channels);
    }
    sv_free(module);

    // A full-scale sample at the rules' full volume, hard to one side, reads 1.0.
    const double full_scale = replay_rules_named(rules)->slot_volume_full / volume_unit;
    const double floor = std::pow(10.0, floor_dbfs / 20.0);
    int compared = 0;
    int outside = 0;
    double worst = 0.0;
    std::string examples;
    for (int ch = 0; ch < channels; ++ch) {
      const std::vector<double> peaks = solo_peaks(image, rules, ch);
      ASSERT_EQ(peaks.size(), static_cast<size_t>(blocks));
      for (int b = 0; b < blocks; ++b) {
        if (peaks[b] <= floor) continue;
        ++compared;
        const double expected = peaks[b] / full_scale;
        const double got = meter[b][ch];
        const double off = got > 0.0 ? 20.0 * std::log10(got / expected) : -200.0;
        if (std::fabs(off) > std::fabs(worst)) worst = off;
        if (std::fabs(off) > tolerance_db) {
          if (++outside <= 8) {
            char line[128];
            std::snprintf(line, sizeof line, "\n  channel %d block %d: %.4f for %.4f (%+.2f dB)",
                          ch, b, got, expected, off);
            examples += line;
          }
        }
      }
    }
    std::printf("%s by %s: %d channel blocks above %.0f dBFS, %d outside %.1f dB, worst %+.2f dB\n",
                c.name, rules, compared, floor_dbfs, outside, tolerance_db, worst);
    EXPECT_GT(compared, blocks) << "the song sounds in few blocks: nothing much was compared";
    EXPECT_EQ(outside, 0) << examples;
  }
}

// A two-channel sample sounds its first channel in the left slot and its second in the right:
// the meter reads both, each at its slot's gain.
TEST(LevelsMeter, ATwoChannelSampleIsReadInBothChannels) {
  constexpr int32_t values = 512;
  constexpr int16_t quiet = 1000;
  constexpr int16_t loud = 20000;
  std::vector<int16_t> left(values, quiet);
  std::vector<int16_t> right(values, loud);
  const auto stereo = test_sample_make_stereo(left, right, LOOP_FORWARD, 0, values);
  const auto mono = test_sample_make(left, LOOP_FORWARD, 0, values);
  const EngineHandle engine = test_engine_make(SV_RATE);
  engine->rules = &replay_rules_compact;
  engine->voices_mixed = replay_rules_compact.voices_mixed;
  const int32_t full = replay_rules_compact.slot_volume_full;
  struct MeterCase {
    const char* name;
    const Sample* sample;
    int32_t volume0;  // left slot, of the rules' full volume
    int32_t volume1;
    double level;
  };
  const MeterCase cases[] = {
      {"two channels, both slots full", &stereo->sample, full, full, loud / full_16bit},
      {"two channels, the right slot silent", &stereo->sample, full, 0, quiet / full_16bit},
      {"two channels, the left slot silent", &stereo->sample, 0, full, loud / full_16bit},
      {"one channel, both slots full", &mono->sample, full, full, quiet / full_16bit},
  };
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.name);
    voice_pool_reset(engine->voice_pool);
    Voice* voice = &engine->voice_pool[0];
    voice->sample = c.sample;
    voice->direction = VOICE_FORWARD;
    voice->volume0 = c.volume0;
    voice->volume1 = c.volume1;
    voice->ramp_target0 = c.volume0;
    voice->ramp_target1 = c.volume1;
    voice->ramp_level0 = c.volume0 * 256;  // reached: no ramp under way
    voice->ramp_level1 = c.volume1 * 256;
    LevelMeter meter;
    meter_begin_block(&meter);
    meter_chunk(&meter, engine.get(), block);
    float level = -1.0f;
    meter_block_levels(&meter, &level, 1);
    EXPECT_NEAR(level, c.level, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, Levels,
    ::testing::Values(LevelsCase{"velmarch", test_paths::source_dir() + "/velmarch.xm"},
                      LevelsCase{"groove", test_paths::shared_dir() + "/modules/songs/groove.xm"},
                      LevelsCase{"cabin_fever",
                                 test_paths::shared_dir() + "/modules/songs/cabin_fever.xm"}),
    [](const ::testing::TestParamInfo<LevelsCase>& info) { return std::string(info.param.name); });

}  // namespace
