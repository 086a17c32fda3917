// The voice mixer's frame loops on 256-bit registers (AVX2), run only where the processor
// has them (the choice is made once, in mix.cpp): four frames' values in one register of
// four doubles, two frames' slots in another.  Same operations and precision per frame as
// the portable loops (mix.cpp), so the same bits.  Only the functions marked for AVX2 use
// it, so the rest of the program keeps the baseline.  No process-wide values; output
// thread only.
#include "mixer/mix_kernels.h"

#if defined(SONOVAR_MIX_AVX2)

#include <immintrin.h>

#define MIX_AVX2 __attribute__((target("avx2")))

namespace {
MIX_AVX2 inline int32_t mix_avx2_pair(const int16_t* data, uint64_t pos) {
  int32_t pair;
  __builtin_memcpy(&pair, data + fixed_whole_signed(pos), sizeof(pair));
  return pair;
}

// x for the four frames at the 32.32 positions in `read` (four 64-bit lanes).
MIX_AVX2 inline __m256d mix_avx2_values(const int16_t* data, __m256i read, __m256d scale) {
  // Whole parts (the high halves) to the low 128 bits, fractions (the low halves) above.
  const __m256i split = _mm256_permutevar8x32_epi32(read, _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6));
  const __m128i whole = _mm256_castsi256_si128(split);
  const __m128i fraction = _mm256_extracti128_si256(split, 1);
  // data[whole] in the low and data[whole + 1] in the high 16 bits of each 32-bit lane;
  // whole parts are signed, as the frame rule indexes.
  (void)whole;
  const __m128i pairs = _mm_setr_epi32(mix_avx2_pair(data, _mm256_extract_epi64(read, 0)), mix_avx2_pair(data, _mm256_extract_epi64(read, 1)),
  mix_avx2_pair(data, _mm256_extract_epi64(read, 2)), mix_avx2_pair(data, _mm256_extract_epi64(read, 3)));
  const __m256d s0 = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
  const __m256d s1 = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
  // The weight's 31-bit fraction fits a signed 32-bit value, which converts exactly.
  const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(fraction, 1)), scale);
  return _mm256_add_pd(s0, _mm256_mul_pd(_mm256_sub_pd(s1, s0), w));
}

// Adds x(frame k) * gains of frame k to the four frames at `out`: gains_01 holds the slot
// gains of frames 0 and 1, gains_23 those of frames 2 and 3.  Each sum in double, rounded
// to single on the store.
MIX_AVX2 inline void mix_avx2_add(float* out, __m256d x, __m256d gains_01, __m256d gains_23) {
  const __m256 old = _mm256_loadu_ps(out);
  const __m256d frames_01 = _mm256_cvtps_pd(_mm256_castps256_ps128(old));
  const __m256d frames_23 = _mm256_cvtps_pd(_mm256_extractf128_ps(old, 1));
  const __m256d x_01 = _mm256_permute4x64_pd(x, 0x50);  // x0 x0 x1 x1
  const __m256d x_23 = _mm256_permute4x64_pd(x, 0xFA);  // x2 x2 x3 x3
  const __m128 sum_01 = _mm256_cvtpd_ps(_mm256_add_pd(frames_01, _mm256_mul_pd(x_01, gains_01)));
  const __m128 sum_23 = _mm256_cvtpd_ps(_mm256_add_pd(frames_23, _mm256_mul_pd(x_23, gains_23)));
  _mm256_storeu_ps(out, _mm256_insertf128_ps(_mm256_castps128_ps256(sum_01), sum_23, 1));
}

// The read positions of four consecutive frames from `read`, and the step over four.
MIX_AVX2 inline __m256i mix_avx2_positions(uint64_t read, uint64_t read_step) {
  return _mm256_setr_epi64x(static_cast<int64_t>(read), static_cast<int64_t>(read + read_step),
                            static_cast<int64_t>(read + 2 * read_step),
                            static_cast<int64_t>(read + 3 * read_step));
}

MIX_AVX2 uint64_t mix_avx2_steady(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                                  uint64_t step, double gain0, double gain1, double level0,
                                  double level1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  const uint64_t quads = even >> 2;
  if (quads != 0) {
    const __m256d scale = _mm256_set1_pd(fixed_interpolation_scale);
    const __m256d gains = _mm256_setr_pd(gain0, gain1, gain0, gain1);
    const __m256i advance = _mm256_set1_epi64x(static_cast<int64_t>(4 * read_step));
    __m256i positions = mix_avx2_positions(read, read_step);
    for (uint64_t i = 0; i < quads; ++i) {
      mix_avx2_add(out, mix_avx2_values(data, positions, scale), gains, gains);
      positions = _mm256_add_epi64(positions, advance);
      out += 8;
    }
    read += 4 * quads * read_step;
  }
  for (uint64_t i = quads * 4; i < even; ++i) {
    mix_frame(out, data, read, gain0, gain1);
    read += read_step;
    out += 2;
  }
  if (frames & 1) mix_frame(out, data, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

MIX_AVX2 uint64_t mix_avx2_ramp(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                                uint64_t step, double* level0, double* level1, double step0,
                                double step1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t quads = frames >> 2;
  if (quads != 0 && mix_ramp_is_exact(l0, step0, frames) && mix_ramp_is_exact(l1, step1, frames)) {
    // Every running level is exact, so the levels of frame k are the first ones plus k times
    // the steps, all without rounding: four frames ahead is plus four times the steps.
    const __m256d scale = _mm256_set1_pd(fixed_interpolation_scale);
    const __m256d steps = _mm256_setr_pd(step0, step1, step0, step1);
    const __m256d steps_four = _mm256_mul_pd(steps, _mm256_set1_pd(4.0));
    __m256d gains_01 = _mm256_setr_pd(l0, l1, l0 + step0, l1 + step1);
    __m256d gains_23 = _mm256_add_pd(gains_01, _mm256_add_pd(steps, steps));
    const __m256i advance = _mm256_set1_epi64x(static_cast<int64_t>(4 * read_step));
    __m256i positions = mix_avx2_positions(read, read_step);
    for (uint64_t i = 0; i < quads; ++i) {
      mix_avx2_add(out, mix_avx2_values(data, positions, scale), gains_01, gains_23);
      gains_01 = _mm256_add_pd(gains_01, steps_four);
      gains_23 = _mm256_add_pd(gains_23, steps_four);
      positions = _mm256_add_epi64(positions, advance);
      out += 8;
    }
    read += 4 * quads * read_step;
    const __m128d next = _mm256_castpd256_pd128(gains_01);
    l0 = _mm_cvtsd_f64(next);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
    rest = frames & 3;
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

const MixKernels mix_kernels_avx2 = {mix_avx2_steady, mix_avx2_ramp};

#endif  // SONOVAR_MIX_AVX2
