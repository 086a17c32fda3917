// The voice mixer's frame loops on 128-bit registers (SSE2, the x86 baseline also of the
// 32-bit build): two frames' values in one register of two doubles, each frame's two slots
// in another.  Same operations and precision per frame as the portable loops (mix.cpp), so
// the same bits.  No process-wide values; output thread only.
#include "mixer/mix_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace {

constexpr uint64_t mix_sse2_chunk = 64;  // frames whose values are formed before they are added

// data[whole] in the low and data[whole + 1] in the high 16 bits of one 32-bit value: the
// two sample values a frame interpolates between, read as the frame rule reads them.
inline int32_t mix_sse2_pair(const int16_t* data, uint64_t pos) {
  int32_t pair;
  std::memcpy(&pair, data + fixed_whole_signed(pos), sizeof(pair));
  return pair;
}

// x for the two frames at `read` and `read + read_step`; `fractions` holds the low 32 bits
// of the two positions in its two low lanes.
inline __m128d mix_sse2_values(const int16_t* data, uint64_t read, uint64_t read_step,
                               __m128i fractions, __m128d scale) {
  const __m128i pairs =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(mix_sse2_pair(data, read)),
                         _mm_cvtsi32_si128(mix_sse2_pair(data, read + read_step)));
  // One multiply-add of 16-bit pairs gives s0 (1 x s0 + 0 x s1) and s1 - s0 (-1 x s0 +
  // 1 x s1) as 32-bit values; s1 - s0 is an exact integer, so converting it equals the
  // difference of the converted values that the frame rule subtracts in double.
  const __m128d s0 = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, _mm_set1_epi32(0x00000001)));
  const __m128d d = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, _mm_set1_epi32(0x0001FFFF)));
  // The weight's 31-bit fraction fits a signed 32-bit value, which converts exactly.
  const __m128d w = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_epi32(fractions, 1)), scale);
  return _mm_add_pd(s0, _mm_mul_pd(d, w));
}

// Adds [x(a) * gains_a, x(b) * gains_b] to the two frames at `out`, each sum in double and
// rounded to single on the store.
inline void mix_sse2_add(float* out, __m128d x, __m128d gains_a, __m128d gains_b) {
  const __m128 old = _mm_loadu_ps(out);
  const __m128d frame_a = _mm_cvtps_pd(old);
  const __m128d frame_b = _mm_cvtps_pd(_mm_movehl_ps(old, old));
  const __m128d sum_a = _mm_add_pd(frame_a, _mm_mul_pd(_mm_unpacklo_pd(x, x), gains_a));
  const __m128d sum_b = _mm_add_pd(frame_b, _mm_mul_pd(_mm_unpackhi_pd(x, x), gains_b));
  _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(sum_a), _mm_cvtpd_ps(sum_b)));
}

// Mixes `frames` frames (even) from `*read`, in chunks: first the values of a chunk into a
// small buffer, then the chunk's sums, which keeps each step's chain of dependent
// operations short enough for the processor to overlap many frames.  With `ramp`, the gains
// move on by `steps_two` after every two frames.
template <bool ramp>
inline void mix_sse2_frames(float* out, uint64_t frames, const int16_t* data, uint64_t* read,
                            uint64_t read_step, __m128d* gains_a, __m128d* gains_b,
                            __m128d steps_two) {
  const __m128d scale = _mm_set1_pd(fixed_interpolation_scale);
  uint64_t position = *read;
  __m128i fractions =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(position)),
                         _mm_cvtsi32_si128(static_cast<int32_t>(position + read_step)));
  const __m128i fractions_two = _mm_set1_epi32(static_cast<int32_t>(2 * read_step));
  __m128d ga = *gains_a;
  __m128d gb = *gains_b;
  alignas(16) double values[mix_sse2_chunk];
  while (frames != 0) {
    const uint64_t chunk = frames < mix_sse2_chunk ? frames : mix_sse2_chunk;
    for (uint64_t i = 0; i < chunk; i += 2) {
      _mm_store_pd(values + i, mix_sse2_values(data, position, read_step, fractions, scale));
      position += 2 * read_step;
      fractions = _mm_add_epi32(fractions, fractions_two);
    }
    for (uint64_t i = 0; i < chunk; i += 2) {
      mix_sse2_add(out, _mm_load_pd(values + i), ga, gb);
      if (ramp) {
        ga = _mm_add_pd(ga, steps_two);
        gb = _mm_add_pd(gb, steps_two);
      }
      out += 4;
    }
    frames -= chunk;
  }
  *read = position;
  *gains_a = ga;
  *gains_b = gb;
}

uint64_t mix_sse2_steady(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                         uint64_t step, double gain0, double gain1, double level0, double level1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  if (even != 0) {
    __m128d gains_a = _mm_set_pd(gain1, gain0);
    __m128d gains_b = gains_a;
    mix_sse2_frames<false>(out, even, data, &read, read_step, &gains_a, &gains_b, _mm_setzero_pd());
    out += 2 * even;
  }
  if (frames & 1) mix_frame(out, data, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

uint64_t mix_sse2_ramp(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                       uint64_t step, double* level0, double* level1, double step0, double step1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t even = frames & ~uint64_t{1};
  if (even != 0 && mix_ramp_is_exact(l0, step0, frames) && mix_ramp_is_exact(l1, step1, frames)) {
    // Every running level is exact, so the level pair of the next frame is this one plus the
    // steps, and two frames ahead plus twice the steps, all without rounding.
    const __m128d steps = _mm_set_pd(step1, step0);
    __m128d gains_a = _mm_set_pd(l1, l0);
    __m128d gains_b = _mm_add_pd(gains_a, steps);
    mix_sse2_frames<true>(out, even, data, &read, read_step, &gains_a, &gains_b,
                          _mm_add_pd(steps, steps));
    out += 2 * even;
    l0 = _mm_cvtsd_f64(gains_a);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(gains_a, gains_a));
    rest = frames - even;
  }
  for (uint64_t i = 0; i < rest; ++i) {
    mix_frame(out, data, read, l0, l1);
    read += read_step;
    l0 += step0;
    l1 += step1;
    out += 2;
  }
  *level0 = l0;
  *level1 = l1;
  return mix_position_after(pos, step, frames);
}

}  // namespace

const MixKernels mix_kernels_sse2 = {mix_sse2_steady, mix_sse2_ramp};

#endif  // __SSE2__
