// The level meter: each channel's loudest moment over a rendered block, measured chunk by
// chunk (the frames between two ticks) by mixing its voices once more apart from the output.
// The meter record belongs to one engine's user and is touched only on that engine's
// rendering thread, by the block renderer (render_block with a meter) and its user.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "mixer/voice.h"

struct LevelMeter {
  // Each channel's loudest moment in the block so far (its voices summed, in either output
  // slot), on the scale of the rule set's full volume (ReplayRules::slot_volume_full: a
  // full-scale sample there is 1.0).
  float channel_peaks[voice_pair_offset];
  float mix[2 * engine_block_frames];  // a chunk of one channel's voices, interleaved slots
};

// Clears the record for a new block (the renderer, at the block's start).
void meter_begin_block(LevelMeter* meter);

// Notes each channel's loudest moment over the next `frames` frames (at most
// engine_block_frames), before the mixer mixes them (the renderer, for each chunk).
void meter_chunk(LevelMeter* meter, const Engine* engine, int32_t frames);

// After the block: the levels of channels 0 .. channels - 1 (at most voice_pair_offset; the
// compact and ft2 rules play channel c through voice c and its alternate), each 0.0 to 1.0
// of the rule set's full scale.
void meter_block_levels(const LevelMeter* meter, float* levels, int channels);
