// Throughput of mixer_mix_voice in voice-frames per second (items/s): a looping voice
// without ramp, the same voice ramping all the time, and ping-pong loops long and
// short, with linear interpolation; then every interpolation on the steady loop, for mono
// and two-channel samples.  Each case its own mixer set-up (the path and interpolation, a
// ramp of 128 frames as at 44100 Hz); one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/sample_layout.h"
#include "music/song.h"

namespace {

constexpr int32_t bench_block = 2048;   // a whole block: the longest stretch
constexpr uint32_t bench_step_int = 1;  // about 52.4 kHz at 44100: a note near C-5
constexpr uint32_t bench_step_frac = 0x3064AF2Du;
constexpr int32_t bench_volume = 100;
constexpr int32_t bench_ramp_frames = 128;  // one ramp length at 44100

// Sample storage as the loader lays it out (music/sample_layout.h): zeros in front, the
// values, zeros of guard room, the guard value at the loop end.
struct BenchSample {
  std::vector<int16_t> storage;
  Sample sample{};
};

void bench_sample_make(BenchSample* made, uint32_t length, uint8_t loop_mode) {
  made->storage.assign(sample_plane_values(length), 0);
  int16_t* data = made->storage.data() + sample_lead_values;
  for (uint32_t i = 0; i < length; ++i)
    data[i] = static_cast<int16_t>(12000.0 * std::sin(0.05 * i));
  made->sample.data = data;
  made->sample.length = length;
  made->sample.loop_start = 0;
  made->sample.loop_length = length;
  made->sample.loop_mode = loop_mode;
  made->sample.bits = 16;
  sample_write_loop_guard(&made->sample, data);
}

Voice bench_voice(const Sample* sample) {
  Voice voice{};
  voice.sample = sample;
  voice.volume = bench_volume;
  voice.volume0 = voice.ramp_target0 = bench_volume;
  voice.volume1 = voice.ramp_target1 = bench_volume / 2;
  voice.ramp_level0 = voice.volume0 * 256;
  voice.ramp_level1 = voice.volume1 * 256;
  voice.direction = VOICE_FORWARD;
  voice.step_int = bench_step_int;
  voice.step_frac = bench_step_frac;
  return voice;
}

// Arg 1 of every case: the mixer path (MixPath as a number).  The set-up of that path and
// `interpolation` with the ramp of 44100 Hz; false when the processor lacks the path.
bool bench_use_path(benchmark::State& state, MixInterpolation interpolation, MixLoops* loops,
                    MixSetup* setup) {
  const MixPath path = static_cast<MixPath>(state.range(1));
  if (!mixer_use(loops, path, interpolation)) {
    state.SkipWithError("path not available on this processor");
    return false;
  }
  state.SetLabel(mixer_path_name(path));
  *setup = MixSetup{loops->kernels, loops->skip_silent, bench_ramp_frames,
                    1.0f / static_cast<float>(bench_ramp_frames)};
  return true;
}

void bench_run(benchmark::State& state, uint8_t loop_mode, bool ramping, int32_t stretch,
               MixInterpolation interpolation = MixInterpolation::linear, bool stereo = false) {
  MixLoops loops{};
  MixSetup setup{};
  if (!bench_use_path(state, interpolation, &loops, &setup)) return;
  BenchSample made;
  bench_sample_make(&made, static_cast<uint32_t>(state.range(0)), loop_mode);
  std::vector<int16_t> second;
  if (stereo) {
    second = made.storage;  // the same sound in the second channel
    made.sample.data_second = second.data() + sample_lead_values;
  }
  Voice voice = bench_voice(&made.sample);
  std::vector<float> buffer(2 * bench_block, 0.0f);
  for (auto _ : state) {
    if (ramping) voice.volume0 = voice.volume0 == bench_volume ? 20 : bench_volume;
    mixer_mix_voice(&setup, stretch, buffer.data(), buffer.data() + 2 * stretch, &voice);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * stretch);
}

// Forward loop, steady volumes: the two-frames-per-iteration loop.
void BM_mix_loop_steady(benchmark::State& state) {
  bench_run(state, LOOP_FORWARD, false, bench_block);
}
// Forward loop, a new ramp on every call of one ramp length: the ramp loop alone.
void BM_mix_loop_ramp(benchmark::State& state) {
  bench_run(state, LOOP_FORWARD, true, bench_ramp_frames);
}
// Ping-pong loop, steady volumes; short loops turn every few frames.
void BM_mix_pingpong(benchmark::State& state) {
  bench_run(state, LOOP_PINGPONG, false, bench_block);
}

// The bound: a bare loop doing only the interpolation in double and the accumulation into
// the float buffer (same positions, same arithmetic per frame, no passes, no loops, no
// ramp), as the plain compiler gives it.
void BM_bare_interpolate_accumulate(benchmark::State& state) {
  BenchSample made;
  bench_sample_make(&made, static_cast<uint32_t>(state.range(0)), LOOP_FORWARD);
  std::vector<float> buffer(2 * bench_block, 0.0f);
  const int16_t* data = made.sample.data;
  const uint64_t step = (uint64_t{bench_step_int} << 32) | bench_step_frac;
  const uint64_t wrap = uint64_t{made.sample.length - 8} << 32;  // keep the reads inside
  const double gain0 = 100 * 0.0039215684;
  const double gain1 = 50 * 0.0039215684;
  const double scale = 4.6561199e-10;
  uint64_t pos = 0;
  for (auto _ : state) {
    float* out = buffer.data();
    for (int32_t i = 0; i < bench_block; ++i) {
      const int16_t* at = data + static_cast<uint32_t>(pos >> 32);
      const double s0 = at[0];
      const double s1 = at[1];
      const double w = static_cast<double>(static_cast<uint32_t>(pos) >> 1) * scale;
      const double x = s0 + (s1 - s0) * w;
      out[0] = static_cast<float>(out[0] + x * gain0);
      out[1] = static_cast<float>(out[1] + x * gain1);
      out += 2;
      pos += step;
    }
    if (pos >= wrap) pos -= wrap;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * bench_block);
}

// Arg 2: the interpolation (MixInterpolation as a number), arg 3: 1 for two channels.
void BM_mix_interpolation(benchmark::State& state) {
  const auto interpolation = static_cast<MixInterpolation>(state.range(2));
  const bool stereo = state.range(3) != 0;
  bench_run(state, LOOP_FORWARD, false, bench_block, interpolation, stereo);
  state.SetLabel(std::string(mixer_path_name(static_cast<MixPath>(state.range(1)))) + " " +
                 mixer_interpolation_name(interpolation) + (stereo ? " stereo" : " mono"));
}

void bench_paths(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> lengths) {
  for (int64_t length : lengths) {
    for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2})
      b->Args({length, static_cast<int64_t>(path)});
  }
}

BENCHMARK(BM_mix_loop_steady)->Apply([](auto* b) { bench_paths(b, {16384, 32}); });
BENCHMARK(BM_mix_loop_ramp)->Apply([](auto* b) { bench_paths(b, {16384}); });
BENCHMARK(BM_mix_pingpong)->Apply([](auto* b) { bench_paths(b, {16384, 32}); });
BENCHMARK(BM_bare_interpolate_accumulate)->Arg(16384);
BENCHMARK(BM_mix_interpolation)->Apply([](auto* b) {
  for (int64_t interpolation = 0; interpolation < 4; ++interpolation) {
    for (int64_t stereo : {0, 1}) {
      for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2})
        b->Args({16384, static_cast<int64_t>(path), interpolation, stereo});
    }
  }
});

}  // namespace

BENCHMARK_MAIN();
