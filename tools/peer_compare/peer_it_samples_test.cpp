// Every IT-compressed sample of the shared IT folder (IT 2.14 and 2.15, 8- and 16-bit, one or
// two channels) played once at its C5 speed, at a rate of that speed, by the it rules and by
// libopenmpt (its public C interface only, as a black box, with its interpolation filter of
// length 1): the two renders alike after alignment, correlation 0.9999 or more on each
// channel.  Each note is a module of its own written with the IT writer, the sample's
// compressed bytes copied as the file holds them, so that both decoders read the same
// stream.  Built where the peer comparison's libraries are (tools/peer_compare).
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/mix.h"
#include "music/format.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "tools/it_writer.h"

namespace {

// The IT header's fields and a sample header's (as the format places them).
constexpr size_t header_bytes = 0xC0;
constexpr size_t order_count_at = 0x20;
constexpr size_t instrument_count_at = 0x22;
constexpr size_t sample_count_at = 0x24;
constexpr size_t sample_flags_at = 0x12;
constexpr size_t sample_convert_at = 0x2E;
constexpr size_t sample_length_at = 0x30;
constexpr size_t sample_c5_at = 0x3C;
constexpr size_t sample_data_at = 0x48;
constexpr size_t sample_header_bytes = 0x50;
constexpr uint8_t flag_data = 0x01;
constexpr uint8_t flag_stereo = 0x04;
constexpr uint8_t flag_compressed = 0x08;
constexpr uint8_t flag_loops = 0xF0;  // loop, sustain loop, ping-pong of each

constexpr double seconds_max = 2.0;      // the part of a long sample compared
constexpr int lag_max = 64;              // frames either way searched for the alignment
// Frames left out at the note's start, where each player's volume ramps in its own way (a
// few frames): the decoded values are what is compared.
constexpr int64_t ramp_frames = 32;
constexpr double correlation_min = 0.9999;
constexpr int32_t block = engine_block_frames;

uint32_t u32_at(const std::vector<uint8_t>& image, size_t at) {
  if (at + 4 > image.size()) return 0;
  return static_cast<uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                               static_cast<uint32_t>(image[at + 3]) << 24);
}
uint16_t u16_at(const std::vector<uint8_t>& image, size_t at) {
  if (at + 2 > image.size()) return 0;
  return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

struct CompressedSample {
  uint8_t flags;
  uint8_t convert;
  uint32_t length;
  uint32_t c5_speed;
  std::vector<uint8_t> data;  // from the data offset to the file's end
};

std::vector<CompressedSample> compressed_samples(const std::vector<uint8_t>& image) {
  std::vector<CompressedSample> samples;
  if (image.size() < header_bytes) return samples;
  const size_t tables = header_bytes + u16_at(image, order_count_at) +
                        4 * size_t{u16_at(image, instrument_count_at)};
  for (size_t i = 0; i < u16_at(image, sample_count_at); ++i) {
    const size_t at = u32_at(image, tables + 4 * i);
    if (at == 0 || at + sample_header_bytes > image.size()) continue;
    const uint8_t flags = image[at + sample_flags_at];
    if ((flags & (flag_data | flag_compressed)) != (flag_data | flag_compressed)) continue;
    const uint32_t data_at = u32_at(image, at + sample_data_at);
    if (data_at >= image.size()) continue;
    samples.push_back({flags, image[at + sample_convert_at], u32_at(image, at + sample_length_at),
                       u32_at(image, at + sample_c5_at),
                       std::vector<uint8_t>(image.begin() + data_at, image.end())});
  }
  return samples;
}

// One note of the sample at C-5 (its C5 speed), its loops off, full volumes, centred.
std::vector<uint8_t> note_module(const CompressedSample& sample) {
  ItModule module;
  module.orders = {0};
  module.mix_volume = 128;
  module.patterns = {it_pattern_make(64)};
  it_cell(&module.patterns[0], 0, 0) = ItCell{60, 1, -1, 0, 0};
  ItSampleText text;
  text.flags = static_cast<uint8_t>(sample.flags & ~flag_loops);
  text.convert = sample.convert;
  text.length = sample.length;
  text.c5_speed = sample.c5_speed;
  text.raw_data = sample.data;
  module.samples = {text};
  return it_write(&module);
}

std::vector<float> render_ours(const std::vector<uint8_t>& image, int32_t rate, int64_t frames) {
  std::vector<float> out;
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::player, reason, sizeof reason);
  if (song == nullptr) return out;
  Engine* engine = engine_create();
  engine_set_rate(engine, rate);
  EngineSound sound = engine_sound_default;
  sound.interpolation = MixInterpolation::nearest;
  sound.format = EngineFormat::f32;
  engine_set_sound(engine, sound);
  if (song_start_rules(engine, song, replay_rules_named("it"))) {
    while (static_cast<int64_t>(out.size()) < 2 * frames) {
      render_block(engine);
      out.insert(out.end(), engine->output_float, engine->output_float + 2 * block);
    }
    out.resize(static_cast<size_t>(2 * frames));
  }
  engine_free(engine);
  song_free(song);
  return out;
}

std::vector<float> render_openmpt(const std::vector<uint8_t>& image, int32_t rate, int64_t frames) {
  std::vector<float> out;
  openmpt_module* module = openmpt_module_create_from_memory2(
      image.data(), image.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (module == nullptr) return out;
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
  openmpt_module_ctl_set_text(module, "play.at_end", "continue");
  out.assign(static_cast<size_t>(2 * frames), 0.0f);
  int64_t done = 0;
  while (done < frames) {
    const size_t got = openmpt_module_read_interleaved_float_stereo(
        module, rate, static_cast<size_t>(std::min<int64_t>(frames - done, block)),
        out.data() + 2 * done);
    if (got == 0) break;
    done += static_cast<int64_t>(got);
  }
  openmpt_module_destroy(module);
  return out;
}

// The best correlation of channel `lane` of our frames ramp_frames..frames (the sample's own:
// after its end libopenmpt lets the last value decay rather than stop) and `b` over lags of
// at most lag_max frames; 2 when both are silent there.
double aligned_correlation(const std::vector<float>& a, const std::vector<float>& b, int lane,
                           int64_t frames) {
  const int64_t held = static_cast<int64_t>(std::min(a.size(), b.size()) / 2);
  double best = -2.0;
  bool silent = true;
  for (int lag = -lag_max; lag <= lag_max; ++lag) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(ramp_frames, -lag); i < frames && i + lag < held; ++i) {
      const double x = a[static_cast<size_t>(2 * i + lane)];
      const double y = b[static_cast<size_t>(2 * (i + lag) + lane)];
      sa += x;
      sb += y;
      saa += x * x;
      sbb += y * y;
      sab += x * y;
      ++n;
    }
    if (n == 0) continue;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) continue;
    silent = false;
    best = std::max(best, (sab - sa * sb / n) / std::sqrt(va * vb));
  }
  return silent ? 2.0 : best;
}

TEST(PeerItSamples, EveryCompressedSampleSoundsAsLibopenmptDecodesIt) {
  const std::string folder = test_paths::shared_dir() + "/modules/it";
  const std::set<std::string> robust = test_robustness_files(folder);
  if (robust.empty()) GTEST_SKIP() << "no shared IT folder at " << folder;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/behaviour")) {
    if (entry.path().extension() == ".it") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  int compared = 0;
  int variant_215 = 0;
  double worst = 1.0;
  for (const std::filesystem::path& path : files) {
    // A robustness file's samples too: its damage lies elsewhere, or in a stream both
    // decoders must then read alike (its faults keep their place, the rest of a block 0).
    const bool robustness = robust.count("behaviour/" + path.filename().string()) != 0;
    const std::vector<CompressedSample> samples = compressed_samples(test_read_file(path.string()));
    for (size_t s = 0; s < samples.size(); ++s) {
      const CompressedSample& sample = samples[s];
      const int32_t rate = static_cast<int32_t>(sample.c5_speed);
      // The engine's range of rates; a sample too short to compare past the ramps.
      if (sample.length <= 2 * ramp_frames || rate < 8000 || rate > 192000) continue;
      SCOPED_TRACE(path.filename().string() + ", compressed sample " + std::to_string(s + 1));
      const int64_t frames =
          std::min<int64_t>(sample.length, static_cast<int64_t>(seconds_max * rate));
      const std::vector<uint8_t> image = note_module(sample);
      const std::vector<float> ours = render_ours(image, rate, frames + lag_max);
      const std::vector<float> ref = render_openmpt(image, rate, frames + lag_max);
      ASSERT_FALSE(ours.empty());
      ASSERT_FALSE(ref.empty());
      for (int lane = 0; lane < ((sample.flags & flag_stereo) ? 2 : 1); ++lane) {
        const double r = aligned_correlation(ours, ref, lane, frames);
        if (r > 1.5) continue;  // silent in both
        EXPECT_GE(r, correlation_min) << "channel " << lane << (robustness ? " (robustness)" : "");
        worst = std::min(worst, r);
      }
      ++compared;
      if (sample.convert & 0x04) ++variant_215;
    }
  }
  std::printf("%d compressed samples compared (%d of the 2.15 variant), worst correlation %.6f\n",
              compared, variant_215, worst);
  EXPECT_GT(compared, 200);
  // Of the folder's two 2.15 samples one is played (the other, in a robustness file, states
  // 251 million frames at a C5 speed of 0).
  EXPECT_GE(variant_215, 1);
}

}  // namespace

