// The voice mixer's frame loops on 128-bit registers (SSE2, the x86 baseline also of the
// 32-bit build, and WebAssembly's SIMD through its SSE2 header): two frames' values in one
// register of two doubles, each frame's two slots in another, for every interpolation and
// mono and two-channel samples.  Same operations and precision per frame as the portable
// loops (mix.cpp), so the same bits.  No process-wide values; the
// mixing thread only.
#include "mixer/mix_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "mixer/mix_fill_sse2.h"

namespace {

using namespace mix_fill;

constexpr uint64_t mix_sse2_chunk = 64;  // frames whose values are formed before they are added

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

uint64_t mix_sse2_steady(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                         uint64_t step, double gain0, double gain1, double level0, double level1) {
  const int16_t* data = source.first;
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

uint64_t mix_sse2_ramp(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                       uint64_t step, double* level0, double* level1, double step0, double step1) {
  const int16_t* data = source.first;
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

// ---- Every other interpolation and two-channel samples: values first, then the sums ----

// Adds `frames` (even) frames of value pairs into `out` two frames per step: each slot's sum
// in double, rounded to single on the store.  With `ramp`, the gains move on by `steps_two`
// after every two frames.
template <bool ramp>
inline void mix_sse2_add_pairs(float* out, uint64_t frames, const double* pairs, __m128d* gains_a,
                               __m128d* gains_b, __m128d steps_two) {
  __m128d ga = *gains_a;
  __m128d gb = *gains_b;
  for (uint64_t i = 0; i < frames; i += 2) {
    const __m128 old = _mm_loadu_ps(out);
    const __m128d sum_a = _mm_add_pd(_mm_cvtps_pd(old), _mm_mul_pd(_mm_load_pd(pairs + 2 * i), ga));
    const __m128d sum_b = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(old, old)),
                                     _mm_mul_pd(_mm_load_pd(pairs + 2 * i + 2), gb));
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(sum_a), _mm_cvtpd_ps(sum_b)));
    if (ramp) {
      ga = _mm_add_pd(ga, steps_two);
      gb = _mm_add_pd(gb, steps_two);
    }
    out += 4;
  }
  *gains_a = ga;
  *gains_b = gb;
}

// Even frames from `*read` in chunks: the chunk's values, then its sums.
template <bool ramp, MixSse2Fill fill>
inline void mix_sse2_pair_frames(float* out, uint64_t frames, const MixSource& source,
                                 uint64_t* read, uint64_t read_step, __m128d* gains_a,
                                 __m128d* gains_b, __m128d steps_two) {
  alignas(16) double pairs[2 * mix_sse2_chunk];
  uint64_t position = *read;
  while (frames != 0) {
    const uint64_t chunk = frames < mix_sse2_chunk ? frames : mix_sse2_chunk;
    fill(pairs, chunk, source, position, read_step);
    mix_sse2_add_pairs<ramp>(out, chunk, pairs, gains_a, gains_b, steps_two);
    position += chunk * read_step;
    out += 2 * chunk;
    frames -= chunk;
  }
  *read = position;
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
uint64_t mix_sse2_steady_any(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                             uint64_t step, double gain0, double gain1, double level0,
                             double level1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  if (even != 0) {
    __m128d gains_a = _mm_set_pd(gain1, gain0);
    __m128d gains_b = gains_a;
    mix_sse2_pair_frames<false, fill>(out, even, source, &read, read_step, &gains_a, &gains_b,
                                      _mm_setzero_pd());
    out += 2 * even;
  }
  if (frames & 1) mix_frame_any<value, stereo>(out, source, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
uint64_t mix_sse2_ramp_any(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                           uint64_t step, double* level0, double* level1, double step0,
                           double step1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t even = frames & ~uint64_t{1};
  if (even != 0 && mix_ramp_is_exact(l0, step0, frames) && mix_ramp_is_exact(l1, step1, frames)) {
    const __m128d steps = _mm_set_pd(step1, step0);
    __m128d gains_a = _mm_set_pd(l1, l0);
    __m128d gains_b = _mm_add_pd(gains_a, steps);
    mix_sse2_pair_frames<true, fill>(out, even, source, &read, read_step, &gains_a, &gains_b,
                                     _mm_add_pd(steps, steps));
    out += 2 * even;
    l0 = _mm_cvtsd_f64(gains_a);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(gains_a, gains_a));
    rest = frames - even;
  }
  for (uint64_t i = 0; i < rest; ++i) {
    mix_frame_any<value, stereo>(out, source, read, l0, l1);
    read += read_step;
    l0 += step0;
    l1 += step1;
    out += 2;
  }
  *level0 = l0;
  *level1 = l1;
  return mix_position_after(pos, step, frames);
}

// ---- Through the voice's resonant filter: values, the filter over them, then the sums ----

// Frames through the filter: a chunk's values, the recursion over them in one register for
// both channels, the chunk's sums two frames a step; the frames the vector part cannot take
// (an odd last one, or a ramp whose levels are not exact) one at a time as the portable loop.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
uint64_t mix_sse2_filtered(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                           uint64_t step, double* level0, double* level1, double step0,
                           double step1, VoiceFilter* filter) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t even = frames & ~uint64_t{1};
  if (even != 0 && mix_ramp_is_exact(l0, step0, frames) && mix_ramp_is_exact(l1, step1, frames)) {
    const __m128d steps = _mm_set_pd(step1, step0);
    __m128d gains_a = _mm_set_pd(l1, l0);
    __m128d gains_b = _mm_add_pd(gains_a, steps);
    const __m128d steps_two = _mm_add_pd(steps, steps);
    alignas(16) double pairs[2 * mix_sse2_chunk];
    for (uint64_t left = even; left != 0;) {
      const uint64_t chunk = left < mix_sse2_chunk ? left : mix_sse2_chunk;
      fill(pairs, chunk, source, read, read_step);
      mix_sse2_filter_pairs(pairs, chunk, filter);
      mix_sse2_add_pairs<true>(out, chunk, pairs, &gains_a, &gains_b, steps_two);
      read += chunk * read_step;
      out += 2 * chunk;
      left -= chunk;
    }
    l0 = _mm_cvtsd_f64(gains_a);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(gains_a, gains_a));
    rest = frames - even;
  }
  for (uint64_t i = 0; i < rest; ++i) {
    mix_frame_filtered<value, stereo>(out, source, read, l0, l1, filter);
    read += read_step;
    l0 += step0;
    l1 += step1;
    out += 2;
  }
  *level0 = l0;
  *level1 = l1;
  return mix_position_after(pos, step, frames);
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), MixSse2Fill mono,
          MixSse2Fill stereo>
constexpr MixKernels mix_sse2_kernels(int32_t before, int32_t after) {
  return {mix_sse2_steady_any<value, false, mono>,
          mix_sse2_ramp_any<value, false, mono>,
          mix_sse2_steady_any<value, true, stereo>,
          mix_sse2_ramp_any<value, true, stereo>,
          mix_sse2_filtered<value, false, mono>,
          mix_sse2_filtered<value, true, stereo>,
          before,
          after,
          true};
}

}  // namespace

const MixKernels mix_kernels_sse2[mix_interpolation_kinds] = {
    {mix_sse2_steady, mix_sse2_ramp,
     mix_sse2_steady_any<mix_value_linear, true, mix_sse2_fill_linear_stereo>,
     mix_sse2_ramp_any<mix_value_linear, true, mix_sse2_fill_linear_stereo>,
     mix_sse2_filtered<mix_value_linear, false, mix_sse2_fill_scalar<mix_value_linear, false>>,
     mix_sse2_filtered<mix_value_linear, true, mix_sse2_fill_linear_stereo>, 0, 1, false},
    mix_sse2_kernels<mix_value_nearest, mix_sse2_fill_scalar<mix_value_nearest, false>,
                     mix_sse2_fill_scalar<mix_value_nearest, true>>(0, 1),
    mix_sse2_kernels<mix_value_cubic, mix_sse2_fill_scalar<mix_value_cubic, false>,
                     mix_sse2_fill_scalar<mix_value_cubic, true>>(1, 2),
    mix_sse2_kernels<mix_value_sinc, mix_sse2_fill_sinc<false>, mix_sse2_fill_sinc<true>>(
        mix_sinc_taps_before, mix_sinc_taps_after),
};

#endif  // __SSE2__
