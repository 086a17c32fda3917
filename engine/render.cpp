// The block renderer: runs an engine's sequencer ticks at their exact frame positions inside
// a block, mixes its voices chunk by chunk, counts play time, publishes the position
// snapshot, runs the block through the master bus and converts it to 16-bit or float.  Reads
// and writes only the engine it is given; its rendering thread.
#include "engine/render.h"

#include <cassert>
#include <cstring>

#include "engine/control.h"
#include "engine/engine.h"
#include "engine/meter.h"
#include "engine/rules.h"
#include "mixer/bus.h"
#include "mixer/mix.h"
#include "mixer/voice.h"

namespace {

constexpr int32_t samples_per_frame = 2;  // interleaved stereo: slot 0, then slot 1
constexpr double ms_per_second = 1000.0;

}  // namespace

MixSetup engine_mix_setup(const Engine* engine) {
  MixSetup setup{engine->mix_loops.kernels, engine->mix_loops.skip_silent, engine->ramp_length,
                 engine->ramp_length_inverse};
  setup.pitch_factor =
      engine->control.pitch_factor != 0 ? engine->control.pitch_factor : control_unity;
  // Every channel at unity (the usual case) leaves the voices' volumes as their rules set
  // them, so the mixer is given no gains to apply.
  setup.channel_gains = engine->control.gains_unity ? nullptr : engine->control.gains;
  setup.channel_gain_count = control_channels;
  return setup;
}

void mixer_mix_voices(Engine* engine, float* start, int32_t frames) {
  float* end = start + static_cast<ptrdiff_t>(frames) * samples_per_frame;
  const MixSetup setup = engine_mix_setup(engine);
  // The voices past the rules' count exist but are never mixed; an idle voice adds nothing
  // and stays as it is, so it is not called at all (most of the pool idles on few channels).
  const int32_t mixed = engine->voices_mixed;
  for (int32_t i = 0; i < mixed; ++i) {
    Voice* voice = &engine->voice_pool[i];
    if (voice->sample != nullptr) mixer_mix_voice(&setup, frames, start, end, voice);
  }
}

void mixer_advance_voices(Engine* engine, int32_t frames) {
  const MixSetup setup = engine_mix_setup(engine);
  const int32_t mixed = engine->voices_mixed;
  float* spare = engine->mix_buffer;  // unused while the voices only move on
  for (int32_t i = 0; i < mixed; ++i) {
    Voice* voice = &engine->voice_pool[i];
    if (voice->sample == nullptr) continue;  // idle: no change
    if (voice->filter.on != 0) {
      // A filtered voice's history follows every value it hears: it is mixed as the render
      // mixes it, into the spare buffer, so that it leaves the same record.
      mixer_mix_voice(&setup, frames, spare, spare + static_cast<ptrdiff_t>(frames) * samples_per_frame,
                      voice);
    } else {
      mixer_advance_voice(&setup, frames, voice);
    }
  }
}

namespace {

// Notes where the song stands from `frame` of the block on; a later tick at the same frame
// replaces the entry.
void render_note_tick(Engine* engine, int32_t frame) {
  const int32_t count = engine->block_tick_count;
  const bool same_frame = count > 0 && engine->block_ticks[count - 1].frame == frame;
  // Entries start at distinct frames inside the block: the room is never short.
  assert(same_frame || count < block_ticks_max);
  if (!same_frame) engine->block_tick_count = count + 1;
  const SongClock& clock = engine->clock;
  engine->block_ticks[engine->block_tick_count - 1] = BlockTick{
      frame, clock.order, clock.row, clock.speed, clock.bpm, engine->rules->end_count(engine)};
}

}  // namespace

namespace {

// One block's ticks, chunks and play time: mixed into the mix buffer when `mix` (the meter,
// when given, measuring each chunk first), else the voices only moved on by the same
// chunks.  Both leave the same engine state.
template <bool mix>
void render_run(Engine* engine, LevelMeter* meter) {
  SongClock* clock = &engine->clock;
  const ReplayRules* rules = engine->rules;
  const int32_t frames = engine->block_frames;
  assert(frames >= 1 && frames <= engine->mix_buffer_frames && frames <= output_buffer_frames);
  if constexpr (mix) {
    std::memset(engine->mix_buffer, 0,
                sizeof(float) * static_cast<size_t>(frames) * samples_per_frame);
  }

  int32_t done = 0;
  int32_t left = clock->tick_frames_left;
  float* write = engine->mix_buffer;
  engine->block_tick_count = 0;
  render_note_tick(engine, 0);
  if (meter != nullptr) meter_begin_block(meter);
  while (done < frames) {
    if (left == 0) {
      // A tick whose frames ended exactly at the end of the last block runs here, before
      // the first frame of this one.  The tick length is read after the tick, so a tempo
      // change applies to the tick that makes it.
      rules->tick(engine);
      left = control_tick_frames(engine);
      render_note_tick(engine, done);
    }
    const int32_t n = left > frames - done ? frames - done : left;
    left -= n;
    if constexpr (mix) {
      if (meter != nullptr) meter_chunk(meter, engine, n);
      mixer_mix_voices(engine, write, n);
      if (rules->mix != nullptr) rules->mix(engine, write, n);
      write += static_cast<ptrdiff_t>(n) * samples_per_frame;
    } else {
      mixer_advance_voices(engine, n);
      // What the rules synthesise besides voices runs on too, its output left out.
      if (rules->mix != nullptr) rules->mix(engine, nullptr, n);
    }
    // Defined output: the play time counts with the single-precision inverse rate, a
    // little below the exact 1 / rate, so a chunk of a whole number of milliseconds counts
    // one less (882 frames add 19 ms).  In double the product is exact for any chunk.
    const double chunk_ms =
        static_cast<double>(n) * static_cast<double>(engine->mix_rate_inverse) * ms_per_second;
    clock->time_ms += static_cast<uint32_t>(chunk_ms);
    done += n;
  }

  // The snapshot shows where the clock stands at the end of this block.
  engine->reported_time_ms.store(clock->time_ms, std::memory_order_relaxed);
  engine->reported_row.store(static_cast<uint8_t>(clock->row), std::memory_order_relaxed);
  engine->reported_order.store(static_cast<uint8_t>(clock->order), std::memory_order_relaxed);
  engine->reported_ends.store(rules->end_count(engine), std::memory_order_relaxed);

  clock->tick_frames_left = left;
  ++engine->blocks_done;
}

}  // namespace

void render_block(Engine* engine, LevelMeter* meter) {
  render_run<true>(engine, meter);
  const int32_t frames = engine->block_frames;
  mixer_bus_apply(&engine->bus, engine->mix_buffer, frames);
  if (engine->output_format == EngineFormat::f32) {
    mixer_float_copy(engine->output_float, engine->mix_buffer, frames);
  } else {
    mixer_clip_copy(&engine->mix_loops, engine->output_buffer, engine->mix_buffer, frames);
  }
}

void render_block_advance(Engine* engine) {
  render_run<false>(engine, nullptr);
}
