// The voice mixer's frame loops on 256-bit registers (AVX2), run only where the processor
// has them (each engine's choice, made in mix.cpp): four frames' values in one register of
// four doubles, two frames' slots in another, for every interpolation and mono and
// two-channel samples.  Linear and sinc on mono samples form four frames' values at once;
// the others form them as mix_fill_sse2.h does (sinc's integer sums sixteen taps at a
// time) and add them four frames at a time.  Same operations and precision per frame as
// the portable loops (mix.cpp), so the same bits.  Only the functions marked for AVX2 use
// it, so the rest of the program keeps the baseline.  No process-wide values; the mixing
// thread only.
#include "mixer/mix_kernels.h"

#if defined(SONOVAR_MIX_AVX2)

#include <immintrin.h>

#include "mixer/mix_fill_sse2.h"

#define MIX_AVX2 __attribute__((target("avx2")))

namespace {

constexpr uint64_t mix_avx2_chunk = 64;  // frames whose values are formed before they are added

// data[whole] in the low and data[whole + 1] in the high 16 bits of one 32-bit value: the
// two sample values a frame interpolates between, read as the frame rule reads them.
MIX_AVX2 inline int32_t mix_avx2_pair(const int16_t* data, uint64_t pos) {
  int32_t pair;
  __builtin_memcpy(&pair, data + fixed_whole_signed(pos), sizeof(pair));
  return pair;
}

// x for four frames from `read`, in the lane order frame 0, 2, 1, 3 (so that adding them
// into the buffer needs no shuffle across the register's halves).  `fractions` holds the
// low 32 bits of the four positions in the same order.
MIX_AVX2 inline __m256d mix_avx2_values(const int16_t* data, uint64_t read, uint64_t read_step,
                                        __m128i fractions, __m256d scale) {
  const uint64_t read1 = read + read_step;
  const uint64_t read2 = read1 + read_step;
  const uint64_t read3 = read2 + read_step;
  const __m128i pairs = _mm_setr_epi32(mix_avx2_pair(data, read), mix_avx2_pair(data, read2),
                                       mix_avx2_pair(data, read1), mix_avx2_pair(data, read3));
  // One multiply-add of 16-bit pairs gives s0 (1 x s0 + 0 x s1) and s1 - s0 (-1 x s0 +
  // 1 x s1) as 32-bit values; s1 - s0 is an exact integer, so converting it equals the
  // difference of the converted values that the frame rule subtracts in double.
  const __m256d s0 = _mm256_cvtepi32_pd(_mm_madd_epi16(pairs, _mm_set1_epi32(0x00000001)));
  const __m256d d = _mm256_cvtepi32_pd(_mm_madd_epi16(pairs, _mm_set1_epi32(0x0001FFFF)));
  // The weight's 31-bit fraction fits a signed 32-bit value, which converts exactly.
  const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(fractions, 1)), scale);
  return _mm256_add_pd(s0, _mm256_mul_pd(d, w));
}

// Adds four frames' values (lane order 0, 2, 1, 3) into the four frames at `out`: gains_01
// holds the slot gains of frames 0 and 1, gains_23 those of frames 2 and 3.  Each sum in
// double, rounded to single on the store.
MIX_AVX2 inline void mix_avx2_add(float* out, __m256d x, __m256d gains_01, __m256d gains_23) {
  const __m256d frames_01 = _mm256_cvtps_pd(_mm_loadu_ps(out));
  const __m256d frames_23 = _mm256_cvtps_pd(_mm_loadu_ps(out + 4));
  const __m256d x_01 = _mm256_unpacklo_pd(x, x);  // x0 x0 x1 x1
  const __m256d x_23 = _mm256_unpackhi_pd(x, x);  // x2 x2 x3 x3
  _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_add_pd(frames_01, _mm256_mul_pd(x_01, gains_01))));
  _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(_mm256_add_pd(frames_23, _mm256_mul_pd(x_23, gains_23))));
}

// Mixes `frames` frames (a multiple of 4) from `*read`, in chunks: first the values of a
// chunk into a small buffer, then the chunk's sums, which keeps each step's chain of
// dependent operations short enough for the processor to overlap many frames.  With
// `ramp`, the gains move on by `steps_four` after every four frames; returns them.
template <bool ramp>
MIX_AVX2 inline void mix_avx2_frames(float* out, uint64_t frames, const int16_t* data,
                                     uint64_t* read, uint64_t read_step, __m256d* gains_01,
                                     __m256d* gains_23, __m256d steps_four) {
  const __m256d scale = _mm256_set1_pd(fixed_interpolation_scale);
  uint64_t position = *read;
  __m128i fractions = _mm_setr_epi32(
      static_cast<int32_t>(position), static_cast<int32_t>(position + 2 * read_step),
      static_cast<int32_t>(position + read_step), static_cast<int32_t>(position + 3 * read_step));
  const __m128i fractions_four = _mm_set1_epi32(static_cast<int32_t>(4 * read_step));
  __m256d g01 = *gains_01;
  __m256d g23 = *gains_23;
  alignas(32) double values[mix_avx2_chunk];
  while (frames != 0) {
    const uint64_t chunk = frames < mix_avx2_chunk ? frames : mix_avx2_chunk;
    for (uint64_t i = 0; i < chunk; i += 4) {
      _mm256_store_pd(values + i, mix_avx2_values(data, position, read_step, fractions, scale));
      position += 4 * read_step;
      fractions = _mm_add_epi32(fractions, fractions_four);
    }
    for (uint64_t i = 0; i < chunk; i += 4) {
      mix_avx2_add(out, _mm256_load_pd(values + i), g01, g23);
      if (ramp) {
        g01 = _mm256_add_pd(g01, steps_four);
        g23 = _mm256_add_pd(g23, steps_four);
      }
      out += 8;
    }
    frames -= chunk;
  }
  *read = position;
  *gains_01 = g01;
  *gains_23 = g23;
}

MIX_AVX2 uint64_t mix_avx2_steady(float* out, uint64_t frames, const MixSource& source,
                                  uint64_t pos, uint64_t step, double gain0, double gain1,
                                  double level0, double level1) {
  const int16_t* data = source.first;
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  const uint64_t vector_frames = even & ~uint64_t{3};
  if (vector_frames != 0) {
    __m256d gains_01 = _mm256_setr_pd(gain0, gain1, gain0, gain1);
    __m256d gains_23 = gains_01;
    mix_avx2_frames<false>(out, vector_frames, data, &read, read_step, &gains_01, &gains_23,
                           _mm256_setzero_pd());
    out += 2 * vector_frames;
  }
  for (uint64_t i = vector_frames; i < even; ++i) {
    mix_frame(out, data, read, gain0, gain1);
    read += read_step;
    out += 2;
  }
  if (frames & 1) mix_frame(out, data, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

MIX_AVX2 uint64_t mix_avx2_ramp(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                                uint64_t step, double* level0, double* level1, double step0,
                                double step1) {
  const int16_t* data = source.first;
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t vector_frames = frames & ~uint64_t{3};
  if (vector_frames != 0 && mix_ramp_is_exact(l0, step0, frames) &&
      mix_ramp_is_exact(l1, step1, frames)) {
    // Every running level is exact, so the levels of frame k are the first ones plus k times
    // the steps, all without rounding: four frames ahead is plus four times the steps.
    const __m256d steps = _mm256_setr_pd(step0, step1, step0, step1);
    const __m256d steps_four = _mm256_mul_pd(steps, _mm256_set1_pd(4.0));
    __m256d gains_01 = _mm256_setr_pd(l0, l1, l0 + step0, l1 + step1);
    __m256d gains_23 = _mm256_add_pd(gains_01, _mm256_add_pd(steps, steps));
    mix_avx2_frames<true>(out, vector_frames, data, &read, read_step, &gains_01, &gains_23,
                          steps_four);
    out += 2 * vector_frames;
    const __m128d next = _mm256_castpd256_pd128(gains_01);
    l0 = _mm_cvtsd_f64(next);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
    rest = frames - vector_frames;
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

using mix_fill::MixSse2Fill;

// The sinc kernel's four exact sums for the 16 values from `at`, [high a, low a, high b,
// low b] as mix_fill::mix_sse2_sinc_sums gives them: each row of 16 coefficients in one
// multiply-add of sixteen 16-bit pairs, the four rows' eight partial sums then added in
// pairs.  Integer sums below 2^31, so the order of the adds changes nothing.
MIX_AVX2 inline __m256i mix_avx2_sinc_row(__m256i values, const int16_t* row) {
  return _mm256_madd_epi16(values, _mm256_load_si256(reinterpret_cast<const __m256i*>(row)));
}

MIX_AVX2 inline __m128i mix_avx2_sinc_sums(const int16_t* at, const MixSincBank* bank,
                                           uint32_t phase) {
  const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i high_a = mix_avx2_sinc_row(values, bank->high[phase]);
  const __m256i low_a = mix_avx2_sinc_row(values, bank->low[phase]);
  const __m256i high_b = mix_avx2_sinc_row(values, bank->high[phase + 1]);
  const __m256i low_b = mix_avx2_sinc_row(values, bank->low[phase + 1]);
  // Within each 128-bit half: [ha, la, hb, lb] partial sums after two rounds of pair adds.
  const __m256i sums =
      _mm256_hadd_epi32(_mm256_hadd_epi32(high_a, low_a), _mm256_hadd_epi32(high_b, low_b));
  return _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

// The sinc values of `count` frames (even) from read position `read`, two frames per
// combine as the SSE2 fill forms them, the sums on 256-bit registers.
template <bool stereo>
MIX_AVX2 inline void mix_avx2_fill_sinc(double* pairs, uint64_t count, const MixSource& source,
                                        uint64_t read, uint64_t read_step) {
  for (uint64_t i = 0; i < count; i += 2) {
    const uint64_t next = read + read_step;
    const uint32_t phase_a = mix_sinc_phase(read);
    const uint32_t phase_b = mix_sinc_phase(next);
    const int32_t at_a = fixed_whole_signed(read) - mix_sinc_taps_before;
    const int32_t at_b = fixed_whole_signed(next) - mix_sinc_taps_before;
    const __m128d w = _mm_set_pd(mix_sinc_blend_weight(next), mix_sinc_blend_weight(read));
    const __m128d x = mix_fill::mix_sse2_sinc_combine(
        mix_avx2_sinc_sums(source.first + at_a, source.bank, phase_a),
        mix_avx2_sinc_sums(source.first + at_b, source.bank, phase_b), w);
    __m128d y = x;
    if (stereo) {
      y = mix_fill::mix_sse2_sinc_combine(
          mix_avx2_sinc_sums(source.second + at_a, source.bank, phase_a),
          mix_avx2_sinc_sums(source.second + at_b, source.bank, phase_b), w);
    }
    _mm_store_pd(pairs + 2 * i, _mm_unpacklo_pd(x, y));
    _mm_store_pd(pairs + 2 * i + 2, _mm_unpackhi_pd(x, y));
    read = next + read_step;
  }
}

// Adds `frames` (a multiple of 4) frames of value pairs into `out`, four frames per step:
// each slot's sum in double, rounded to single on the store.  With `ramp`, the gains move
// on by `steps_four` after every four frames.
template <bool ramp>
MIX_AVX2 inline void mix_avx2_add_pairs(float* out, uint64_t frames, const double* pairs,
                                        __m256d* gains_01, __m256d* gains_23, __m256d steps_four) {
  __m256d g01 = *gains_01;
  __m256d g23 = *gains_23;
  for (uint64_t i = 0; i < frames; i += 4) {
    const __m256d frames_01 = _mm256_cvtps_pd(_mm_loadu_ps(out));
    const __m256d frames_23 = _mm256_cvtps_pd(_mm_loadu_ps(out + 4));
    const __m256d x_01 = _mm256_load_pd(pairs + 2 * i);
    const __m256d x_23 = _mm256_load_pd(pairs + 2 * i + 4);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_add_pd(frames_01, _mm256_mul_pd(x_01, g01))));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(_mm256_add_pd(frames_23, _mm256_mul_pd(x_23, g23))));
    if (ramp) {
      g01 = _mm256_add_pd(g01, steps_four);
      g23 = _mm256_add_pd(g23, steps_four);
    }
    out += 8;
  }
  *gains_01 = g01;
  *gains_23 = g23;
}

// Frames (a multiple of 4) from `*read` in chunks: the chunk's values, then its sums.
template <bool ramp, MixSse2Fill fill>
MIX_AVX2 inline void mix_avx2_pair_frames(float* out, uint64_t frames, const MixSource& source,
                                          uint64_t* read, uint64_t read_step, __m256d* gains_01,
                                          __m256d* gains_23, __m256d steps_four) {
  alignas(32) double pairs[2 * mix_avx2_chunk];
  uint64_t position = *read;
  while (frames != 0) {
    const uint64_t chunk = frames < mix_avx2_chunk ? frames : mix_avx2_chunk;
    fill(pairs, chunk, source, position, read_step);
    mix_avx2_add_pairs<ramp>(out, chunk, pairs, gains_01, gains_23, steps_four);
    position += chunk * read_step;
    out += 2 * chunk;
    frames -= chunk;
  }
  *read = position;
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
MIX_AVX2 uint64_t mix_avx2_steady_any(float* out, uint64_t frames, const MixSource& source,
                                      uint64_t pos, uint64_t step, double gain0, double gain1,
                                      double level0, double level1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  const uint64_t vector_frames = even & ~uint64_t{3};
  if (vector_frames != 0) {
    __m256d gains_01 = _mm256_setr_pd(gain0, gain1, gain0, gain1);
    __m256d gains_23 = gains_01;
    mix_avx2_pair_frames<false, fill>(out, vector_frames, source, &read, read_step, &gains_01,
                                      &gains_23, _mm256_setzero_pd());
    out += 2 * vector_frames;
  }
  for (uint64_t i = vector_frames; i < even; ++i) {
    mix_frame_any<value, stereo>(out, source, read, gain0, gain1);
    read += read_step;
    out += 2;
  }
  if (frames & 1) mix_frame_any<value, stereo>(out, source, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
MIX_AVX2 uint64_t mix_avx2_ramp_any(float* out, uint64_t frames, const MixSource& source,
                                    uint64_t pos, uint64_t step, double* level0, double* level1,
                                    double step0, double step1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t vector_frames = frames & ~uint64_t{3};
  if (vector_frames != 0 && mix_ramp_is_exact(l0, step0, frames) &&
      mix_ramp_is_exact(l1, step1, frames)) {
    const __m256d steps = _mm256_setr_pd(step0, step1, step0, step1);
    const __m256d steps_four = _mm256_mul_pd(steps, _mm256_set1_pd(4.0));
    __m256d gains_01 = _mm256_setr_pd(l0, l1, l0 + step0, l1 + step1);
    __m256d gains_23 = _mm256_add_pd(gains_01, _mm256_add_pd(steps, steps));
    mix_avx2_pair_frames<true, fill>(out, vector_frames, source, &read, read_step, &gains_01,
                                     &gains_23, steps_four);
    out += 2 * vector_frames;
    const __m128d next = _mm256_castpd256_pd128(gains_01);
    l0 = _mm_cvtsd_f64(next);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
    rest = frames - vector_frames;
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

// ---- Sinc on mono samples: four frames' values in one register, added as linear's are ----

// The sinc values of the four frames from `read` in the lane order frame 0, 2, 1, 3 (as
// mix_avx2_values gives linear's), each as mix_sinc_combine forms it from its four sums:
// the sums of the four frames transposed into one register per row, converted, then
// a = high a x 256 + low a, b likewise, (a + (b - a) x w) x 2^-22, lane by lane.
MIX_AVX2 __attribute__((always_inline)) inline __m256d mix_avx2_sinc_values(const int16_t* data,
                                                                            const MixSincBank* bank,
                                                                            uint64_t read,
                                                                            uint64_t read_step,
                                                                            __m128i fractions) {
  const uint64_t read1 = read + read_step;
  const uint64_t read2 = read1 + read_step;
  const uint64_t read3 = read2 + read_step;
  auto at = [data](uint64_t position) {
    return data + fixed_whole_signed(position) - mix_sinc_taps_before;
  };
  const __m128i s0 = mix_avx2_sinc_sums(at(read), bank, mix_sinc_phase(read));
  const __m128i s2 = mix_avx2_sinc_sums(at(read2), bank, mix_sinc_phase(read2));
  const __m128i s1 = mix_avx2_sinc_sums(at(read1), bank, mix_sinc_phase(read1));
  const __m128i s3 = mix_avx2_sinc_sums(at(read3), bank, mix_sinc_phase(read3));
  // [ha la hb lb] of each frame into one register per row, frames in lane order 0, 2, 1, 3.
  const __m128i t0 = _mm_unpacklo_epi32(s0, s2);  // ha0 ha2 la0 la2
  const __m128i t1 = _mm_unpacklo_epi32(s1, s3);  // ha1 ha3 la1 la3
  const __m128i t2 = _mm_unpackhi_epi32(s0, s2);  // hb0 hb2 lb0 lb2
  const __m128i t3 = _mm_unpackhi_epi32(s1, s3);
  const __m256d high_weight = _mm256_set1_pd(mix_sinc_high_weight);
  const __m256d a =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_unpacklo_epi64(t0, t1)), high_weight),
                    _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t0, t1)));
  const __m256d b =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_unpacklo_epi64(t2, t3)), high_weight),
                    _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t2, t3)));
  // The blend weights: each fraction's 23 bits below the phase (bit 0 dropped).
  const __m128i blend =
      _mm_and_si128(_mm_srli_epi32(fractions, 1), _mm_set1_epi32(mix_sinc_blend_mask));
  const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(blend), _mm256_set1_pd(mix_sinc_blend_unit));
  return _mm256_mul_pd(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), w)),
                       _mm256_set1_pd(mix_sinc_unit));
}

// Mixes `frames` frames (a multiple of 4) of a mono sample's sinc values from `*read`, four
// at a time.  With `ramp`, the gains move on by `steps_four` after every four frames.
template <bool ramp>
MIX_AVX2 inline void mix_avx2_sinc_frames(float* out, uint64_t frames, const MixSource& source,
                                          uint64_t* read, uint64_t read_step, __m256d* gains_01,
                                          __m256d* gains_23, __m256d steps_four) {
  uint64_t position = *read;
  __m128i fractions = _mm_setr_epi32(
      static_cast<int32_t>(position), static_cast<int32_t>(position + 2 * read_step),
      static_cast<int32_t>(position + read_step), static_cast<int32_t>(position + 3 * read_step));
  const __m128i fractions_four = _mm_set1_epi32(static_cast<int32_t>(4 * read_step));
  __m256d g01 = *gains_01;
  __m256d g23 = *gains_23;
  for (uint64_t i = 0; i < frames; i += 4) {
    mix_avx2_add(out,
                 mix_avx2_sinc_values(source.first, source.bank, position, read_step, fractions),
                 g01, g23);
    if (ramp) {
      g01 = _mm256_add_pd(g01, steps_four);
      g23 = _mm256_add_pd(g23, steps_four);
    }
    position += 4 * read_step;
    fractions = _mm_add_epi32(fractions, fractions_four);
    out += 8;
  }
  *read = position;
  *gains_01 = g01;
  *gains_23 = g23;
}

MIX_AVX2 uint64_t mix_avx2_sinc_steady(float* out, uint64_t frames, const MixSource& source,
                                       uint64_t pos, uint64_t step, double gain0, double gain1,
                                       double level0, double level1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  const uint64_t even = frames & ~uint64_t{1};  // the odd last frame plays at the level gains
  const uint64_t vector_frames = even & ~uint64_t{3};
  if (vector_frames != 0) {
    __m256d gains_01 = _mm256_setr_pd(gain0, gain1, gain0, gain1);
    __m256d gains_23 = gains_01;
    mix_avx2_sinc_frames<false>(out, vector_frames, source, &read, read_step, &gains_01, &gains_23,
                                _mm256_setzero_pd());
    out += 2 * vector_frames;
  }
  for (uint64_t i = vector_frames; i < even; ++i) {
    mix_frame_any<mix_value_sinc, false>(out, source, read, gain0, gain1);
    read += read_step;
    out += 2;
  }
  if (frames & 1) mix_frame_any<mix_value_sinc, false>(out, source, read, level0, level1);
  return mix_position_after(pos, step, frames);
}

MIX_AVX2 uint64_t mix_avx2_sinc_ramp(float* out, uint64_t frames, const MixSource& source,
                                     uint64_t pos, uint64_t step, double* level0, double* level1,
                                     double step0, double step1) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t vector_frames = frames & ~uint64_t{3};
  if (vector_frames != 0 && mix_ramp_is_exact(l0, step0, frames) &&
      mix_ramp_is_exact(l1, step1, frames)) {
    const __m256d steps = _mm256_setr_pd(step0, step1, step0, step1);
    const __m256d steps_four = _mm256_mul_pd(steps, _mm256_set1_pd(4.0));
    __m256d gains_01 = _mm256_setr_pd(l0, l1, l0 + step0, l1 + step1);
    __m256d gains_23 = _mm256_add_pd(gains_01, _mm256_add_pd(steps, steps));
    mix_avx2_sinc_frames<true>(out, vector_frames, source, &read, read_step, &gains_01, &gains_23,
                               steps_four);
    out += 2 * vector_frames;
    const __m128d next = _mm256_castpd256_pd128(gains_01);
    l0 = _mm_cvtsd_f64(next);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
    rest = frames - vector_frames;
  }
  for (uint64_t i = 0; i < rest; ++i) {
    mix_frame_any<mix_value_sinc, false>(out, source, read, l0, l1);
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

// Frames through the filter: a chunk's values, the recursion over them (both channels in one
// 128-bit register: each frame needs the one before), the chunk's sums four frames a step;
// the frames the vector part cannot take one at a time as the portable loop.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo,
          MixSse2Fill fill>
MIX_AVX2 uint64_t mix_avx2_filtered(float* out, uint64_t frames, const MixSource& source,
                                    uint64_t pos, uint64_t step, double* level0, double* level1,
                                    double step0, double step1, VoiceFilter* filter) {
  const uint64_t read_step = mix_read_step(step);
  uint64_t read = mix_read_start(pos);
  double l0 = *level0;
  double l1 = *level1;
  uint64_t rest = frames;
  const uint64_t vector_frames = frames & ~uint64_t{3};
  if (vector_frames != 0 && mix_ramp_is_exact(l0, step0, frames) &&
      mix_ramp_is_exact(l1, step1, frames)) {
    const __m256d steps = _mm256_setr_pd(step0, step1, step0, step1);
    const __m256d steps_four = _mm256_mul_pd(steps, _mm256_set1_pd(4.0));
    __m256d gains_01 = _mm256_setr_pd(l0, l1, l0 + step0, l1 + step1);
    __m256d gains_23 = _mm256_add_pd(gains_01, _mm256_add_pd(steps, steps));
    alignas(32) double pairs[2 * mix_avx2_chunk];
    for (uint64_t left = vector_frames; left != 0;) {
      const uint64_t chunk = left < mix_avx2_chunk ? left : mix_avx2_chunk;
      fill(pairs, chunk, source, read, read_step);
      mix_fill::mix_sse2_filter_pairs(pairs, chunk, filter);
      mix_avx2_add_pairs<true>(out, chunk, pairs, &gains_01, &gains_23, steps_four);
      read += chunk * read_step;
      out += 2 * chunk;
      left -= chunk;
    }
    const __m128d next = _mm256_castpd256_pd128(gains_01);
    l0 = _mm_cvtsd_f64(next);
    l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
    rest = frames - vector_frames;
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
constexpr MixKernels mix_avx2_kernels(int32_t before, int32_t after) {
  return {mix_avx2_steady_any<value, false, mono>,
          mix_avx2_ramp_any<value, false, mono>,
          mix_avx2_steady_any<value, true, stereo>,
          mix_avx2_ramp_any<value, true, stereo>,
          mix_avx2_filtered<value, false, mono>,
          mix_avx2_filtered<value, true, stereo>,
          before,
          after,
          true};
}

}  // namespace

const MixKernels mix_kernels_avx2[mix_interpolation_kinds] = {
    {mix_avx2_steady, mix_avx2_ramp,
     mix_avx2_steady_any<mix_value_linear, true, mix_fill::mix_sse2_fill_linear_stereo>,
     mix_avx2_ramp_any<mix_value_linear, true, mix_fill::mix_sse2_fill_linear_stereo>,
     mix_avx2_filtered<mix_value_linear, false,
                       mix_fill::mix_sse2_fill_scalar<mix_value_linear, false>>,
     mix_avx2_filtered<mix_value_linear, true, mix_fill::mix_sse2_fill_linear_stereo>, 0, 1, false},
    mix_avx2_kernels<mix_value_nearest, mix_fill::mix_sse2_fill_scalar<mix_value_nearest, false>,
                     mix_fill::mix_sse2_fill_scalar<mix_value_nearest, true>>(0, 1),
    mix_avx2_kernels<mix_value_cubic, mix_fill::mix_sse2_fill_scalar<mix_value_cubic, false>,
                     mix_fill::mix_sse2_fill_scalar<mix_value_cubic, true>>(1, 2),
    {mix_avx2_sinc_steady, mix_avx2_sinc_ramp,
     mix_avx2_steady_any<mix_value_sinc, true, mix_avx2_fill_sinc<true>>,
     mix_avx2_ramp_any<mix_value_sinc, true, mix_avx2_fill_sinc<true>>,
     mix_avx2_filtered<mix_value_sinc, false, mix_avx2_fill_sinc<false>>,
     mix_avx2_filtered<mix_value_sinc, true, mix_avx2_fill_sinc<true>>, mix_sinc_taps_before,
     mix_sinc_taps_after, true},
};

#endif  // SONOVAR_MIX_AVX2
