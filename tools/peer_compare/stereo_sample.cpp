// A two-channel sample at a pan, in libopenmpt and in sonovar (see stereo_sample.h).  No
// process-wide state; any thread.
#include "tools/peer_compare/stereo_sample.h"

#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/format.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "tools/xm_writer.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t stereo_rate = 44100;
constexpr double c4_hz = 8363.0;     // an XM sample's C-4 at relative note 0, finetune 0
constexpr int first_period = 20;     // values per period, first channel: 418.15 Hz
constexpr int second_period = 14;    // second channel: 597.36 Hz
constexpr int sample_frames = 1400;  // whole periods of both
constexpr double full_scale = 32768.0;
constexpr int skip_frames = 8192;     // the note's attack left out
constexpr int window_frames = 32768;  // frames measured
constexpr uint8_t xm_type_16bit = 0x10;
constexpr uint8_t xm_type_stereo = 0x20;  // the two-channel extension's bit
constexpr int xm_c4 = 49;
constexpr int linear_filter_taps = 2;  // libopenmpt's interpolation filter length for linear
constexpr int full_separation = 100;   // percent

std::vector<int16_t> stereo_sine(int period) {
  std::vector<int16_t> values(sample_frames);
  for (int i = 0; i < sample_frames; ++i) {
    values[i] = static_cast<int16_t>(
        std::lround(stereo_sample_level * full_scale * std::sin(2.0 * pi * i / period)));
  }
  return values;
}

// One channel's little-endian deltas, from 0.
void stereo_put_deltas(std::vector<uint8_t>* out, const std::vector<int16_t>& values) {
  uint16_t last = 0;
  for (int16_t v : values) {
    const uint16_t delta = static_cast<uint16_t>(static_cast<uint16_t>(v) - last);
    out->push_back(static_cast<uint8_t>(delta));
    out->push_back(static_cast<uint8_t>(delta >> 8));
    last = static_cast<uint16_t>(v);
  }
}

// The amplitude of the tone at `hz` in `x`, relative to full scale: a Hann-windowed
// projection on the tone's frequency.
double stereo_tone(const std::vector<double>& x, double hz) {
  double s = 0.0, c = 0.0, weight = 0.0;
  const int n = static_cast<int>(x.size());
  for (int i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
    const double phase = 2.0 * pi * hz * i / stereo_rate;
    s += w * x[i] * std::sin(phase);
    c += w * x[i] * std::cos(phase);
    weight += w;
  }
  return 2.0 * std::sqrt(s * s + c * c) / weight;
}

StereoSampleHeard stereo_heard(const std::vector<double>& left, const std::vector<double>& right) {
  const double first_hz = c4_hz / first_period;
  const double second_hz = c4_hz / second_period;
  return {stereo_tone(left, first_hz), stereo_tone(left, second_hz), stereo_tone(right, first_hz),
          stereo_tone(right, second_hz)};
}

}  // namespace

std::vector<uint8_t> stereo_sample_module(int pan) {
  XmModule module;
  module.channels = 1;
  module.orders = {0};
  module.speed = 31;  // the row lasts longer than the render
  module.bpm = 32;
  XmPattern pattern = xm_pattern_make(64, 1);
  xm_cell(&pattern, 0, 0) = NoteCell{xm_c4, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  const std::vector<int16_t> first = stereo_sine(first_period);
  const std::vector<int16_t> second = stereo_sine(second_period);
  XmSample sample;
  sample.values = first;
  sample.values.insert(sample.values.end(), second.begin(), second.end());
  sample.sixteen_bit = true;
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 2 * sample_frames;  // the file counts both channels' bytes
  sample.pan = static_cast<uint8_t>(pan);
  sample.raw_type = static_cast<uint8_t>(xm_loop_forward | xm_type_16bit | xm_type_stereo);
  std::vector<uint8_t> data;
  stereo_put_deltas(&data, first);
  stereo_put_deltas(&data, second);
  sample.raw_data = data;
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

std::vector<uint8_t> stereo_sample_mono_module(int pan, int channel) {
  XmModule module;
  module.channels = 1;
  module.orders = {0};
  module.speed = 31;
  module.bpm = 32;
  XmPattern pattern = xm_pattern_make(64, 1);
  xm_cell(&pattern, 0, 0) = NoteCell{xm_c4, 1, 0, 0, 0};
  module.patterns.push_back(pattern);
  XmSample sample;
  sample.values = stereo_sine(channel == 0 ? first_period : second_period);
  sample.sixteen_bit = true;
  sample.loop_type = xm_loop_forward;
  sample.loop_length = sample_frames;
  sample.pan = static_cast<uint8_t>(pan);
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return xm_write(&module);
}

bool stereo_sample_peer(const std::vector<uint8_t>& image, StereoSampleHeard* heard,
                        std::string* reason) {
  openmpt_module* mod = openmpt_module_create_from_memory2(
      image.data(), image.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (mod == nullptr) {
    *reason = "libopenmpt refuses the module";
    return false;
  }
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                  linear_filter_taps);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT,
                                  full_separation);
  std::vector<float> left(skip_frames + window_frames), right(left.size());
  openmpt_module_read_float_stereo(mod, stereo_rate, left.size(), left.data(), right.data());
  openmpt_module_destroy(mod);
  *heard = stereo_heard(std::vector<double>(left.begin() + skip_frames, left.end()),
                        std::vector<double>(right.begin() + skip_frames, right.end()));
  return true;
}

bool stereo_sample_ours(const std::vector<uint8_t>& image, StereoSampleHeard* heard,
                        std::string* reason) {
  char load_reason[song_reason_bytes];
  Song* song =
      module_load(image.data(), image.size(), SongLoad::tolerant, load_reason, sizeof load_reason);
  if (song == nullptr) {
    *reason = load_reason;
    return false;
  }
  // The loader reads a two-channel sample as one mono sample of both halves.  The song is
  // this function's own and its records come from the heap, so the sample may be laid out
  // again: each half in a plane of its own, as a two-channel sample is stored for the mixer.
  // A mono sample (stereo_sample_mono_module) plays as it is.
  Sample* sample = song->num_instruments >= 1 && song->instruments[0].num_samples >= 1
                       ? const_cast<Sample*>(song->instruments[0].samples[0])
                       : nullptr;
  if (sample == nullptr ||
      (sample->length != 2 * sample_frames && sample->length != sample_frames)) {
    song_free(song);
    *reason = "the sample does not read as one or both channels";
    return false;
  }
  if (sample->length == 2 * sample_frames) {
    const int16_t* both = sample->data;
    int16_t* planes[2] = {};
    for (int half = 0; half < 2; ++half) {
      void* storage = std::calloc(sample_plane_values(sample_frames), sizeof(int16_t));
      if (storage == nullptr) std::abort();  // a measuring program's few kilobytes
      planes[half] = static_cast<int16_t*>(storage) + sample_lead_values;
      std::memcpy(planes[half], both + half * sample_frames, sample_frames * sizeof(int16_t));
    }
    std::free(const_cast<int16_t*>(both) - sample_lead_values);
    sample->length = sample_frames;
    sample->loop_start = 0;
    sample->loop_length = sample_frames;
    for (int16_t* plane : planes) sample_write_loop_guard(sample, plane);
    sample->data = planes[0];
    sample->data_second = planes[1];
  }

  Engine* engine = engine_create();
  if (engine == nullptr || !song_start_rules(engine, song, &replay_rules_ft2)) {
    engine_free(engine);
    song_free(song);
    *reason = "the ft2 rules do not start it";
    return false;
  }
  engine_set_sound(engine, {MixInterpolation::linear, full_separation, 0.0, EngineFormat::f32});
  std::vector<double> left, right;
  int64_t frame = 0;
  while (static_cast<int>(left.size()) < window_frames) {
    render_block(engine);
    for (int32_t i = 0; i < engine->block_frames; ++i, ++frame) {
      if (frame < skip_frames || static_cast<int>(left.size()) >= window_frames) continue;
      left.push_back(engine->output_float[2 * i]);
      right.push_back(engine->output_float[2 * i + 1]);
    }
  }
  engine_free(engine);
  song_free(song);
  *heard = stereo_heard(left, right);
  return true;
}
