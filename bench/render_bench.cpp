// Throughput of render_block on the dense benchmark modules (8 and 32 channels, a new note
// on every row of every channel), per mixer path: frames per second, as x realtime and as
// channel-frames per second (channels x frames: the voices a listener hears; the fading
// voices come on top); and with the level meter the library's sv_render keeps (the fastest
// path), to show what the meter costs.  One engine per case, its own rate values, pool,
// song and mixer path; one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/meter.h"
#include "engine/render.h"
#include "mixer/mix.h"
#include "music/song.h"

namespace {

constexpr int32_t bench_rate = 44100;

// Starts the song on the engine from its top; false when it cannot (which the dense modules
// never do).
bool bench_start(Engine* engine, const Song* song) {
  engine_set_rate(engine, bench_rate);
  return song_start(engine, song) != 0;
}

// Arg 0: channels; arg 1: the mixer path (MixPath as a number); `meter`: the block measured
// for the level meter as the library does.
void bench_render(benchmark::State& state, LevelMeter* meter) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const MixPath path = static_cast<MixPath>(state.range(1));
  Engine* engine = engine_create();
  if (engine == nullptr || !mixer_use_path(&engine->mix_loops, path)) {
    engine_free(engine);
    state.SkipWithError("path not available on this processor");
    return;
  }
  state.SetLabel(mixer_path_name(path));
  const std::vector<uint8_t> image = dense_module(channels);
  Song* song = song_load(image.data(), image.size());
  if (song == nullptr || !bench_start(engine, song)) {
    song_free(song);
    engine_free(engine);
    state.SkipWithError("dense module refused");
    return;
  }
  for (auto _ : state) {
    render_block(engine, meter);
    if (song_get_ends(engine) != 0) {  // the song is over: start it again, untimed
      state.PauseTiming();
      (void)bench_start(engine, song);
      state.ResumeTiming();
    }
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * engine->block_frames;
  song_free(song);
  engine_free(engine);
  state.counters["x_realtime"] =
      benchmark::Counter(frames / bench_rate, benchmark::Counter::kIsRate);
  state.counters["channel_frames_per_s"] =
      benchmark::Counter(frames * channels, benchmark::Counter::kIsRate);
}

void BM_render_block(benchmark::State& state) {
  bench_render(state, nullptr);
}

void BM_render_block_metered(benchmark::State& state) {
  LevelMeter meter;
  bench_render(state, &meter);
}

BENCHMARK(BM_render_block)->ArgsProduct({{8, 32}, {0, 1, 2}})->MinTime(1.0);
BENCHMARK(BM_render_block_metered)
    ->ArgsProduct({{8, 32}, {static_cast<int64_t>(mixer_best_path())}})
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
