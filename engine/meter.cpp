// The level meter's measure: each channel's voices mixed once more, apart, into the meter's
// own buffer by the mixer's own loops (copies of the voice records, so that the voices the
// output hears move on only once), and the largest magnitude of the result.  No state of
// its own beyond the caller's LevelMeter; the engine's rendering thread.
#include "engine/meter.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/song.h"

namespace {

constexpr float volume_unit = 255.0f;    // the mixer plays slot volume v at v / 255
constexpr float sample_full = 32768.0f;  // a full-scale 16-bit value
#if defined(__SSE2__)
constexpr uint32_t magnitude_bits = 0x7FFFFFFFu;  // a float's bits less its sign
constexpr int32_t lanes_sse2 = 4;                 // floats in an SSE2 register
#endif

// Whether the voice sounds at all over the chunk: a sample, and a level or a target above 0.
bool meter_sounds(const Voice* voice) {
  return voice->sample != nullptr && voice->sample->length != 0 &&
         (voice->ramp_level0 != 0 || voice->ramp_level1 != 0 || voice->volume0 != 0 ||
          voice->volume1 != 0);
}

// The largest magnitude among `count` values (a finite mix); exact on either loop.
float meter_largest(const float* values, int32_t count) {
  int32_t i = 0;
  float largest = 0.0f;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(magnitude_bits)));
  __m128 lanes = _mm_setzero_ps();
  for (; i + lanes_sse2 <= count; i += lanes_sse2) {
    lanes = _mm_max_ps(lanes, _mm_and_ps(_mm_loadu_ps(values + i), magnitude));
  }
  float lane_values[lanes_sse2];
  _mm_storeu_ps(lane_values, lanes);
  for (const float lane : lane_values) largest = lane > largest ? lane : largest;
#endif
  for (; i < count; ++i) {
    const float value = values[i] < 0.0f ? -values[i] : values[i];
    largest = value > largest ? value : largest;
  }
  return largest;
}

}  // namespace

void meter_begin_block(LevelMeter* meter) {
  for (float& peak : meter->channel_peaks) peak = 0.0f;
}

void meter_chunk(LevelMeter* meter, const Engine* engine, int32_t frames) {
  // The mix's values are the output's (16-bit full scale 32768); the meter's 1.0 is a
  // full-scale sample at the rules' full volume, slot_volume_full / 255 of that.
  const float full =
      sample_full * static_cast<float>(engine->rules->slot_volume_full) / volume_unit;
  const MixSetup setup = engine_mix_setup(engine);
  const int channels =
      engine->voices_mixed / 2 < voice_pair_offset ? engine->voices_mixed / 2 : voice_pair_offset;
  float* start = meter->mix;
  float* end = meter->mix + 2 * static_cast<ptrdiff_t>(frames);
  for (int c = 0; c < channels; ++c) {
    bool sounding = false;
    const int pair[2] = {c, voice_alternate(c)};
    for (const int v : pair) {
      const Voice* voice = &engine->voice_pool[v];
      if (!meter_sounds(voice)) continue;
      if (!sounding) {
        std::memset(start, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        sounding = true;
      }
      Voice copy = *voice;
      mixer_mix_voice(&setup, frames, start, end, &copy);
    }
    if (!sounding) continue;
    const float loudest = meter_largest(start, 2 * frames) / full;
    if (loudest > meter->channel_peaks[c]) meter->channel_peaks[c] = loudest;
  }
}

void meter_block_levels(const LevelMeter* meter, float* levels, int channels) {
  for (int c = 0; c < channels && c < voice_pair_offset; ++c) {
    const float level = meter->channel_peaks[c];
    levels[c] = level > 1.0f ? 1.0f : level;
  }
}
