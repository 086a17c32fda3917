// The block renderer: interleaves an engine's sequencer ticks with mixing, counts play
// time, publishes the position snapshot, applies the master bus and converts the float
// block to the output format.  Works on
// the engine it is given, on that engine's rendering thread; no process-wide state.
#pragma once

#include <cstdint>

#include "mixer/mix.h"

struct Engine;
struct LevelMeter;

// What the mixer reads of the engine to mix one of its voices: its frame loops, and its
// rate's ramp length for voices whose rules set none.
MixSetup engine_mix_setup(const Engine* engine);

// Renders one block of the engine's song: mixes it, runs it through the engine's bus and
// converts it into output_buffer (16-bit) or output_float, as its output_format says; also
// notes the block's ticks in block_ticks and, given a meter, each voice's loudest moment in
// the block.  The engine has been started (song_start_rules).
void render_block(Engine* engine, LevelMeter* meter = nullptr);

// Runs one block exactly as render_block does (its ticks, chunks, play time, tick record
// and snapshot) but moves the voices on without mixing and writes no output: the engine is
// left as render_block leaves it.  What a seek runs, block after block.
void render_block_advance(Engine* engine);

// Adds the engine's mixed voices (0 .. voices_mixed - 1) into `frames` frames of its mix
// buffer from `start`.
void mixer_mix_voices(Engine* engine, float* start, int32_t frames);
// Moves the engine's mixed voices on by `frames` frames as mixer_mix_voices would, mixing
// nothing.
void mixer_advance_voices(Engine* engine, int32_t frames);
