// The output copies of a mixed block: the clip copy into signed 16-bit, with the saturation
// the output is defined by, on the portable loop or eight values at a time with SSE2; and
// the float copy, the mix scaled to full scale 1.0.  No process-wide state; the caller's
// thread.
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mixer/mix.h"

namespace {

constexpr int32_t samples_per_frame = 2;  // interleaved stereo: slot 0, then slot 1

// Defined output: the saturation limits.  A value past the 16-bit range is not clamped to
// the limit but replaced by these, 40 short of it on either side; the rendered bytes of
// every overdriven module depend on them.
constexpr float clip_high = 32767.0f;
constexpr float clip_low = -32768.0f;
constexpr int16_t clip_high_value = 32727;
constexpr int16_t clip_low_value = -32728;

// The portable clip copy of values [first, count): the readable reference.
void clip_copy_portable(int16_t* destination, const float* source, int32_t first, int32_t count) {
  for (int32_t i = first; i < count; ++i) {
    // Defined output: round to nearest, ties to even (the default rounding mode), then
    // saturate.  Comparing in float before converting keeps any value, even one far
    // outside the 32-bit range, away from an undefined conversion.
    const float rounded = std::nearbyint(source[i]);
    int16_t value;
    if (rounded > clip_high) {
      value = clip_high_value;
    } else if (rounded >= clip_low) {
      value = static_cast<int16_t>(rounded);
    } else {
      value = clip_low_value;  // also a NaN, which a mix of finite samples never produces
    }
    destination[i] = value;
  }
}

#if defined(__SSE2__)
// Rounded values above 32767 are exactly the values from 32767.5 up (32767.5 rounds to
// the even 32768), rounded values from -32768 exactly those from -32768.5 up (-32768.5
// rounds to the even -32768); both limits are floats.
constexpr float clip_high_from = 32767.5f;
constexpr float clip_low_from = -32768.5f;
constexpr int32_t clip_lanes = 8;  // two registers of four floats per step

// Eight values at a time: the conversion rounds half to even under the default rounding
// mode, as nearbyint does, and is exact for every value the limits let through; values
// past a limit (and NaN, which fails the lower test) are replaced after the conversion.
// Returns how many values it converted (a multiple of eight).
int32_t clip_copy_sse2(int16_t* destination, const float* source, int32_t count) {
  const __m128 high_from = _mm_set1_ps(clip_high_from);
  const __m128 low_from = _mm_set1_ps(clip_low_from);
  const __m128i high_value = _mm_set1_epi16(clip_high_value);
  const __m128i low_value = _mm_set1_epi16(clip_low_value);
  int32_t i = 0;
  for (; i + clip_lanes <= count; i += clip_lanes) {
    const __m128 a = _mm_loadu_ps(source + i);
    const __m128 b = _mm_loadu_ps(source + i + 4);
    const __m128i high = _mm_packs_epi32(_mm_castps_si128(_mm_cmpge_ps(a, high_from)),
                                         _mm_castps_si128(_mm_cmpge_ps(b, high_from)));
    const __m128i low = _mm_packs_epi32(_mm_castps_si128(_mm_cmpnge_ps(a, low_from)),
                                        _mm_castps_si128(_mm_cmpnge_ps(b, low_from)));
    const __m128i rounded = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    const __m128i kept = _mm_andnot_si128(_mm_or_si128(high, low), rounded);
    const __m128i value = _mm_or_si128(
        kept, _mm_or_si128(_mm_and_si128(high, high_value), _mm_and_si128(low, low_value)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), value);
  }
  return i;
}
#endif

}  // namespace

void mixer_clip_copy(const MixLoops* loops, int16_t* destination, const float* source,
                     int32_t frames) {
  const int32_t count = frames * samples_per_frame;
  int32_t done = 0;
#if defined(__SSE2__)
  // The fast mixer paths bring the fast copy; the reference path keeps the portable one.
  if (loops->path != MixPath::reference) done = clip_copy_sse2(destination, source, count);
#else
  (void)loops;  // one loop without SSE2
#endif
  clip_copy_portable(destination, source, done, count);
}

void mixer_float_copy(float* destination, const float* source, int32_t frames) {
  // A power of two: each product is exact (every mix value of the engine lies far above the
  // smallest normal float times 2^15, where the scaling could lose a bit), so any loop the
  // compiler makes of this gives the same values.
  constexpr float float_scale = 1.0f / 32768.0f;
  const int32_t count = frames * samples_per_frame;
  for (int32_t i = 0; i < count; ++i) destination[i] = source[i] * float_scale;
}
