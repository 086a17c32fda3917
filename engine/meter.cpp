// The level meter's measure.  Within a chunk a voice's gain runs straight from the level it
// has reached to its target over one ramp, then holds, and its position steps evenly: its
// loudest moment is found by stepping through the chunk's frames as the mixer does (in
// single precision, without the mixer's exact rounding).  No state of its own beyond the
// caller's LevelMeter; the engine's rendering thread.
#include "engine/meter.h"

#include <cstdint>

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/song.h"

namespace {

constexpr float sample_full = 32768.0f;          // a full-scale 16-bit value
constexpr float ramp_level_per_volume = 256.0f;  // a ramp level is volume x 256
constexpr int fraction_bits = 32;                // the 32.32 step's fraction

// A slot volume (volume0, volume1: in units of 2^-volume_shift of a volume) and a ramp level
// (volume x 256, in the same units) on the meter's scale.
float meter_of_volume(int32_t volume, const Voice* voice, int32_t slot_volume_full) {
  return static_cast<float>(volume) / static_cast<float>(uint32_t{1} << voice->volume_shift) /
         static_cast<float>(slot_volume_full);
}

// Adds what a voice sounds over `frames` frames from where it stands into the two slots of
// `sum` (interleaved, 2 x frames): its play position stepped frame by frame (through its loop
// as the mixer turns or wraps it), the value interpolated between the two it stands between
// (slot 1 from the second channel of a two-channel sample, as the mixer plays it), each
// slot's gain running straight from its reached level to its target over `ramp` frames and
// holding there.  On the meter's scale per sample value.
void meter_add(const Voice* voice, int32_t frames, const float (&from)[2], const float (&to)[2],
               int64_t ramp, float* sum) {
  const Sample* sample = voice->sample;
  const int16_t* planes[2] = {sample->data,
                              sample->data_second != nullptr ? sample->data_second : sample->data};
  const int64_t length = sample->length;
  const bool looped = sample->loop_mode != LOOP_NONE && sample->loop_length != 0;
  const bool pingpong = looped && sample->loop_mode == LOOP_PINGPONG;
  const int64_t loop_start = int64_t{sample->loop_start} << fraction_bits;
  const int64_t loop_end = (int64_t{sample->loop_start} + sample->loop_length) << fraction_bits;
  const int64_t loop_span = loop_end - loop_start;
  const int64_t end = length << fraction_bits;
  const int64_t step = static_cast<int64_t>((uint64_t{voice->step_int} << fraction_bits) |
                                            voice->step_frac);
  int64_t position = static_cast<int64_t>((uint64_t{voice->position} << fraction_bits) |
                                          voice->position_frac);
  bool forward = voice->direction != VOICE_BACKWARD;
  const float fraction_scale = 1.0f / static_cast<float>(int64_t{1} << fraction_bits);
  const float span = ramp > 0 ? static_cast<float>(ramp) : 1.0f;
  const float rise[2] = {(to[0] - from[0]) / span, (to[1] - from[1]) / span};
  for (int32_t t = 0; t < frames; ++t) {
    if (position < 0 || position >= end) break;  // past its end: silent from here
    const int64_t index = position >> fraction_bits;
    const float part = static_cast<float>(position & ((int64_t{1} << fraction_bits) - 1)) *
                       fraction_scale;
    const bool ramping = t < ramp;
    for (int slot = 0; slot < 2; ++slot) {
      const float a = planes[slot][index];
      const float value = a + (static_cast<float>(planes[slot][index + 1]) - a) * part;
      const float gain = ramping ? from[slot] + rise[slot] * static_cast<float>(t) : to[slot];
      sum[2 * t + slot] += value * gain;
    }
    position += forward ? step : -step;
    if (!looped) continue;
    // Turns and wraps, as often as one frame's step crosses the loop.
    for (int turns = 0; turns < 4; ++turns) {
      if (forward && position >= loop_end) {
        if (pingpong) {
          position = 2 * loop_end - position - 1;
          forward = false;
        } else {
          position -= loop_span * ((position - loop_start) / loop_span);
        }
      } else if (!forward && position < loop_start) {
        position = 2 * loop_start - position;
        forward = true;
      } else {
        break;
      }
    }
  }
}

}  // namespace

void meter_begin_block(LevelMeter* meter) {
  for (float& peak : meter->channel_peaks) peak = 0.0f;
}

void meter_chunk(LevelMeter* meter, const Engine* engine, int32_t frames) {
  const int32_t full = engine->rules->slot_volume_full;
  const int channels = engine->voices_mixed / 2 < voice_pair_offset ? engine->voices_mixed / 2
                                                                    : voice_pair_offset;
  for (int c = 0; c < channels; ++c) {
    bool sounding = false;
    for (const int v : {c, voice_alternate(c)}) {
      const Voice* voice = &engine->voice_pool[v];
      if (voice->sample == nullptr || voice->sample->length == 0) continue;
      const float from[2] = {meter_of_volume(voice->ramp_level0, voice, full) / ramp_level_per_volume,
                             meter_of_volume(voice->ramp_level1, voice, full) / ramp_level_per_volume};
      const float to[2] = {meter_of_volume(voice->volume0, voice, full),
                           meter_of_volume(voice->volume1, voice, full)};
      if (from[0] == 0.0f && from[1] == 0.0f && to[0] == 0.0f && to[1] == 0.0f) continue;
      // A ramp runs over the rules' own length or the rate's, unless one is under way to
      // the same targets.
      int64_t ramp = voice->ramp_frames_own != 0 ? voice->ramp_frames_own : engine->ramp_length;
      if (voice->ramp_frames_left != 0 && voice->volume0 == voice->ramp_target0 &&
          voice->volume1 == voice->ramp_target1) {
        ramp = voice->ramp_frames_left;
      }
      if (!sounding) {
        for (int32_t i = 0; i < 2 * frames; ++i) meter->sum[i] = 0.0f;
        sounding = true;
      }
      meter_add(voice, frames, from, to, ramp, meter->sum);
    }
    if (!sounding) continue;
    float loudest = 0.0f;
    for (int32_t i = 0; i < 2 * frames; ++i) {
      const float magnitude = meter->sum[i] < 0.0f ? -meter->sum[i] : meter->sum[i];
      if (magnitude > loudest) loudest = magnitude;
    }
    loudest /= sample_full;
    if (loudest > meter->channel_peaks[c]) meter->channel_peaks[c] = loudest;
  }
}

void meter_block_levels(const LevelMeter* meter, float* levels, int channels) {
  for (int c = 0; c < channels && c < voice_pair_offset; ++c) {
    const float level = meter->channel_peaks[c];
    levels[c] = level > 1.0f ? 1.0f : level;
  }
}
