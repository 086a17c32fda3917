// The cost of a seek of 5 minutes beside the cost of rendering those 5 minutes, on the dense
// modules (8 and 32 channels, each also with every effect moving), under the compact and
// ft2 rules, and the dense MODs of as many channels under the protracker rules: the seek
// runs the blocks before its target without mixing and renders the target's block.
// Median of 5 repetitions; one engine per case, one thread.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/dense_mod.h"
#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "engine/seek.h"
#include "music/format.h"
#include "music/song.h"

namespace {

constexpr int32_t bench_rate = 44100;
constexpr int64_t bench_seek_seconds = 300;
constexpr int64_t bench_seek_frame = bench_seek_seconds * bench_rate;

// Arg 0: channels; arg 1: 1 for the module with every effect; arg 2: 0 compact, 1 ft2 (the
// dense XMs), 2 protracker (the dense MODs).
struct BenchSong {
  Song* song = nullptr;
  Engine* engine = nullptr;
  const ReplayRules* rules = nullptr;
  ~BenchSong() {
    song_free(song);
    engine_free(engine);
  }
};

bool bench_open(benchmark::State& state, BenchSong* out) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const bool effects = state.range(1) != 0;
  const bool mod = state.range(2) == 2;
  const std::vector<uint8_t> image = mod       ? (effects ? dense_mod_effects(channels)
                                                          : dense_mod(channels))
                                     : effects ? dense_module_effects(channels)
                                               : dense_module(channels);
  const char* const rule_names[] = {"compact", "ft2", "protracker"};
  out->rules = replay_rules_named(rule_names[state.range(2)]);
  out->song = module_load(image.data(), image.size(), SongLoad::player, nullptr, 0);
  out->engine = engine_create();
  if (out->rules == nullptr || out->song == nullptr || out->engine == nullptr ||
      !song_start_at(out->engine, out->song, out->rules, 0)) {
    state.SkipWithError("dense module refused");
    return false;
  }
  state.SetLabel(std::string(state.range(1) != 0 ? "effects" : "notes") + " " + out->rules->name);
  return true;
}

void BM_render_5_minutes(benchmark::State& state) {
  BenchSong bench;
  if (!bench_open(state, &bench)) return;
  const int64_t blocks = bench_seek_frame / bench.engine->block_frames + 1;
  for (auto _ : state) {
    (void)song_start_at(bench.engine, bench.song, bench.rules, 0);
    for (int64_t b = 0; b < blocks; ++b) render_block(bench.engine);
    benchmark::ClobberMemory();
  }
}

void BM_seek_5_minutes(benchmark::State& state) {
  BenchSong bench;
  if (!bench_open(state, &bench)) return;
  for (auto _ : state) {
    (void)song_start_at(bench.engine, bench.song, bench.rules, 0);
    benchmark::DoNotOptimize(song_seek_frame(bench.engine, bench_seek_frame));
    benchmark::ClobberMemory();
  }
}

void bench_args(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{8, 32}, {0, 1}, {0, 1, 2}})
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->MinTime(0.5);
}

BENCHMARK(BM_render_5_minutes)->Apply(bench_args);
BENCHMARK(BM_seek_5_minutes)->Apply(bench_args);

}  // namespace

BENCHMARK_MAIN();
