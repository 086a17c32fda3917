// sonovar-alias: how much of a pure tone each interpolation turns into other frequencies.
// A looped 16-bit sine sample (20 values per period) is played at steps from 1/8 to 8 (half
// an octave apart, each 3 % sharp so that no frame repeats a phase) by every interpolation
// of the mixer and by libopenmpt's interpolation filters of length 1, 2, 4 and 8 (its public
// interface, on a generated module holding the same sample); for each, the energy outside
// the tone relative to the tone, in dB, from a 65536-frame window of float output.
// Single-threaded; each render on a mixer choice of its own.
#include <fftw3.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "tools/xm_writer.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t alias_rate = 44100;
constexpr int alias_period = 20;    // sample values per sine period
constexpr int alias_periods = 100;  // periods in the loop
constexpr double alias_amplitude = 32000.0;
constexpr int alias_skip = 8192;     // frames left out at the start (the note's attack)
constexpr int alias_frames = 65536;  // frames analysed
constexpr uint32_t alias_ramp_frames = 128;  // a volume ramp at 44100 Hz
constexpr int alias_steps = 13;      // 1/8 .. 8, half an octave apart
constexpr double alias_sharp = 1.03;
constexpr int alias_tone_bins = 12;    // bins on either side of the peak counted as the tone
constexpr int alias_low_bins = 16;     // bins near 0 Hz left out
constexpr double xm_base_hz = 8363.0;  // an XM sample's C-4 at relative note 0, finetune 0
constexpr int xm_c4 = 49;
constexpr int32_t block = 2048;

std::vector<int16_t> sine_values() {
  std::vector<int16_t> values(alias_period * alias_periods);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] =
        static_cast<int16_t>(std::lround(alias_amplitude * std::sin(2.0 * pi * i / alias_period)));
  }
  return values;
}

// Energy outside the tone relative to the tone, in dB: a 7-term Blackman-Harris window
// (side lobes below -180 dB), the tone the bins around the spectrum's peak.
double alias_db(const std::vector<float>& x) {
  static const double terms[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                  0.06592544638803, 0.01081174209837, 0.00077658482522,
                                  0.00001388721735};
  const int n = static_cast<int>(x.size());
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (int i = 0; i < n; ++i) {
    double w = 0.0;
    for (int k = 0; k < 7; ++k)
      w += (k % 2 ? -1.0 : 1.0) * terms[k] * std::cos(2.0 * pi * k * i / n);
    in[i] = x[i] * w;
  }
  fftw_execute(plan);
  std::vector<double> power(n / 2 + 1);
  int peak = alias_low_bins;
  for (int i = alias_low_bins; i <= n / 2; ++i) {
    power[i] = out[i][0] * out[i][0] + out[i][1] * out[i][1];
    if (power[i] > power[peak]) peak = i;
  }
  double tone = 0.0, rest = 0.0;
  for (int i = alias_low_bins; i <= n / 2; ++i) {
    (std::abs(i - peak) <= alias_tone_bins ? tone : rest) += power[i];
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return 10.0 * std::log10(rest / tone);
}

// The note's pitch as the module carries it: relative note and (even) finetune.
struct Pitch {
  int relative;
  int finetune;
  double step;  // samples per output frame
};
Pitch pitch_for(double step) {
  const double semitones = 12.0 * std::log2(step * alias_rate / xm_base_hz);
  Pitch p{static_cast<int>(std::floor(semitones)), 0, 0.0};
  p.finetune = 2 * static_cast<int>(std::lround((semitones - p.relative) * 64.0));
  if (p.finetune >= 128) {
    ++p.relative;
    p.finetune -= 128;
  }
  p.step = xm_base_hz * std::pow(2.0, (p.relative + p.finetune / 128.0) / 12.0) / alias_rate;
  return p;
}

std::vector<float> render_ours(const Sample* sample, double step, MixInterpolation interpolation) {
  MixLoops loops{};
  (void)mixer_use(&loops, mixer_best_path(), interpolation);  // the best path is always there
  // The voice never ramps: the ramp length is the one of 44100 Hz for form's sake.
  const MixSetup setup = {loops.kernels, loops.skip_silent, alias_ramp_frames,
                          1.0f / static_cast<float>(alias_ramp_frames)};
  Voice voice{};
  voice.sample = sample;
  voice.volume0 = voice.volume1 = voice.ramp_target0 = voice.ramp_target1 = 64;
  voice.ramp_level0 = voice.ramp_level1 = 64 * 256;
  voice.direction = VOICE_FORWARD;
  voice_set_step(&voice, static_cast<uint64_t>(std::llround(step * 4294967296.0)));
  std::vector<float> mixed(2 * (alias_skip + alias_frames), 0.0f);
  for (int32_t at = 0; at < alias_skip + alias_frames; at += block) {
    mixer_mix_voice(&setup, block, mixed.data() + 2 * at, mixed.data() + 2 * (at + block), &voice);
  }
  std::vector<float> first(alias_frames);
  for (int i = 0; i < alias_frames; ++i) first[i] = mixed[2 * (alias_skip + i)];
  return first;
}

std::vector<float> render_peer(const std::vector<int16_t>& values, const Pitch& pitch, int length) {
  XmModule module;
  module.channels = 1;
  module.orders = {0};
  module.speed = 31;  // one row lasts longer than the render
  module.bpm = 32;
  XmPattern pattern = xm_pattern_make(64, 1);
  xm_cell(&pattern, 0, 0) = NoteCell{xm_c4, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmInstrument instrument;
  XmSample sample;
  sample.values = values;
  sample.sixteen_bit = true;
  sample.loop_type = xm_loop_forward;
  sample.loop_length = static_cast<uint32_t>(values.size());
  sample.relative_note = static_cast<int8_t>(pitch.relative);
  sample.finetune = static_cast<int8_t>(pitch.finetune);
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  const std::vector<uint8_t> image = xm_write(&module);
  openmpt_module* mod = openmpt_module_create_from_memory2(
      image.data(), image.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<float> first(alias_frames);
  if (mod == nullptr) return first;
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, length);
  std::vector<float> left(alias_skip + alias_frames), right(left.size());
  openmpt_module_read_float_stereo(mod, alias_rate, left.size(), left.data(), right.data());
  openmpt_module_destroy(mod);
  for (int i = 0; i < alias_frames; ++i) first[i] = left[alias_skip + i];
  return first;
}

}  // namespace

int main() {
  const std::vector<int16_t> values = sine_values();
  std::vector<int16_t> storage(sample_plane_values(values.size()), 0);
  int16_t* data = storage.data() + sample_lead_values;
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  Sample sample{};
  sample.data = data;
  sample.length = static_cast<uint32_t>(values.size());
  sample.loop_length = sample.length;
  sample.loop_mode = LOOP_FORWARD;
  sample.bits = 16;
  sample_write_loop_guard(&sample, data);

  const MixInterpolation ours[] = {MixInterpolation::nearest, MixInterpolation::linear,
                                   MixInterpolation::cubic, MixInterpolation::sinc};
  std::printf("alias energy relative to the tone, dB (sine of %d values per period)\n",
              alias_period);
  std::printf(
      "| step | nearest | linear | cubic | sinc | openmpt 1 | openmpt 2 | openmpt 4 | openmpt 8 "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  int sinc_behind = 0;
  for (int k = 0; k < alias_steps; ++k) {
    const Pitch pitch = pitch_for(std::pow(2.0, (k - 6) / 2.0) * alias_sharp);
    std::printf("| %.4f |", pitch.step);
    double sinc_db = 0.0;
    for (MixInterpolation interpolation : ours) {
      const double db = alias_db(render_ours(&sample, pitch.step, interpolation));
      if (interpolation == MixInterpolation::sinc) sinc_db = db;
      std::printf(" %.1f |", db);
    }
    double eight_db = 0.0;
    for (int length : {1, 2, 4, 8}) {
      const double db = alias_db(render_peer(values, pitch, length));
      if (length == 8) eight_db = db;
      std::printf(" %.1f |", db);
    }
    std::printf("\n");
    if (sinc_db > eight_db) ++sinc_behind;
  }
  std::printf("sinc at least as clean as libopenmpt's 8-tap filter at %d of %d steps\n",
              alias_steps - sinc_behind, alias_steps);
  return sinc_behind == 0 ? 0 : 1;
}
