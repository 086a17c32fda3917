// Throughput of render_block on the dense benchmark modules (8 and 32 channels, a new note
// on every row of every channel), per mixer path: frames per second, as x realtime and as
// channel-frames per second (channels x frames: the voices a listener hears; the fading
// voices come on top).  Process-wide state: the rate values, the pool, the song being
// rendered, the mixer path; one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/dense_module.h"
#include "mixer/mix.h"
#include "mixer/render.h"
#include "music/sequencer.h"
#include "music/song.h"
#include "sound/playback.h"
#include "sound/rates.h"

namespace {

constexpr int32_t bench_rate = 44100;

// Loads and starts the module; null when it cannot (which the dense modules never do).
Song* bench_start(const std::vector<uint8_t>& image) {
  sound_set_rate(bench_rate);
  Song* song = song_load(image.data(), image.size());
  if (song != nullptr && !song_start(song)) {
    song_free(song);
    return nullptr;
  }
  return song;
}

// Arg 0: channels; arg 1: the mixer path (MixPath as a number).
void BM_render_block(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const MixPath path = static_cast<MixPath>(state.range(1));
  if (!mixer_use_path(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  state.SetLabel(mixer_path_name(path));
  const std::vector<uint8_t> image = dense_module(channels);
  Song* song = bench_start(image);
  if (song == nullptr) {
    state.SkipWithError("dense module refused");
    return;
  }
  for (auto _ : state) {
    render_block();
    if (song_get_ends(song) != 0) {  // the song is over: start it again, untimed
      state.PauseTiming();
      song_free(song);
      song = bench_start(image);
      state.ResumeTiming();
    }
    benchmark::ClobberMemory();
  }
  song_free(song);
  const double frames = static_cast<double>(state.iterations()) * block_frames;
  state.counters["x_realtime"] =
      benchmark::Counter(frames / bench_rate, benchmark::Counter::kIsRate);
  state.counters["channel_frames_per_s"] =
      benchmark::Counter(frames * channels, benchmark::Counter::kIsRate);
  (void)mixer_use_path(mixer_best_path());
}

BENCHMARK(BM_render_block)->ArgsProduct({{8, 32}, {0, 1, 2}})->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
