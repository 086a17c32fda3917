// The value computations the vector frame loops share (mix_sse2.cpp, mix_avx2.cpp): each
// fills a chunk's (slot 0, slot 1) value pairs with exactly the portable loops' operations,
// on 128-bit registers where that pays.  Internal to mixer/; no state; the mixing thread only.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "mixer/mix_kernels.h"

namespace mix_fill {

// data[whole] in the low and data[whole + 1] in the high 16 bits of one 32-bit value: the
// two sample values a frame interpolates between, read as the frame rule reads them.
inline int32_t mix_sse2_pair(const int16_t* data, uint64_t pos) {
  int32_t pair;
  __builtin_memcpy(&pair, data + fixed_whole_signed(pos), sizeof(pair));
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

// Fills `pairs` with the (slot 0, slot 1) values of `count` frames from read position `read`
// (a mono sample's value twice).
using MixSse2Fill = void (*)(double* pairs, uint64_t count, const MixSource& source, uint64_t read,
                             uint64_t read_step);

// One value at a time, by the definition (nearest, cubic): the scalar double arithmetic is
// the portable loops' own; the sums below are the vector part.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
inline void mix_sse2_fill_scalar(double* pairs, uint64_t count, const MixSource& source,
                                 uint64_t read, uint64_t read_step) {
  for (uint64_t i = 0; i < count; ++i) {
    const double x = value(source.first, source.bank, read);
    pairs[2 * i] = x;
    pairs[2 * i + 1] = stereo ? value(source.second, source.bank, read) : x;
    read += read_step;
  }
}

// Linear on both channels, two frames per register as the mono loop forms them.
inline void mix_sse2_fill_linear_stereo(double* pairs, uint64_t count, const MixSource& source,
                                        uint64_t read, uint64_t read_step) {
  const __m128d scale = _mm_set1_pd(fixed_interpolation_scale);
  for (uint64_t i = 0; i < count; i += 2) {
    const __m128i fractions =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(read)),
                           _mm_cvtsi32_si128(static_cast<int32_t>(read + read_step)));
    const __m128d x = mix_sse2_values(source.first, read, read_step, fractions, scale);
    const __m128d y = mix_sse2_values(source.second, read, read_step, fractions, scale);
    _mm_store_pd(pairs + 2 * i, _mm_unpacklo_pd(x, y));
    _mm_store_pd(pairs + 2 * i + 2, _mm_unpackhi_pd(x, y));
    read += 2 * read_step;
  }
}

// The sinc kernel's four exact sums for the 16 values from `at`: [high a, low a, high b,
// low b], each row of 16 coefficients in two multiply-adds of eight 16-bit pairs.
inline __m128i mix_sse2_sinc_sums(const int16_t* at, const MixSincBank* bank, uint32_t phase) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
  auto dot = [&](const int16_t* row) {
    return _mm_add_epi32(
        _mm_madd_epi16(v0, _mm_load_si128(reinterpret_cast<const __m128i*>(row))),
        _mm_madd_epi16(v1, _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8))));
  };
  const __m128i high_a = dot(bank->high[phase]);
  const __m128i low_a = dot(bank->low[phase]);
  const __m128i high_b = dot(bank->high[phase + 1]);
  const __m128i low_b = dot(bank->low[phase + 1]);
  const __m128i a =
      _mm_add_epi32(_mm_unpacklo_epi32(high_a, low_a), _mm_unpackhi_epi32(high_a, low_a));
  const __m128i b =
      _mm_add_epi32(_mm_unpacklo_epi32(high_b, low_b), _mm_unpackhi_epi32(high_b, low_b));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// The sinc values of two frames from their sums and blend weights, as mix_sinc_combine.
inline __m128d mix_sse2_sinc_combine(__m128i sums_a, __m128i sums_b, __m128d w) {
  const __m128i rows_a = _mm_unpacklo_epi32(sums_a, sums_b);  // high a, high a', low a, low a'
  const __m128i rows_b = _mm_unpackhi_epi32(sums_a, sums_b);
  const __m128d high_weight = _mm_set1_pd(mix_sinc_high_weight);
  const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(rows_a), high_weight),
                               _mm_cvtepi32_pd(_mm_srli_si128(rows_a, 8)));
  const __m128d b = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(rows_b), high_weight),
                               _mm_cvtepi32_pd(_mm_srli_si128(rows_b, 8)));
  return _mm_mul_pd(_mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(b, a), w)), _mm_set1_pd(mix_sinc_unit));
}

template <bool stereo>
inline void mix_sse2_fill_sinc(double* pairs, uint64_t count, const MixSource& source,
                               uint64_t read, uint64_t read_step) {
  for (uint64_t i = 0; i < count; i += 2) {
    const uint64_t next = read + read_step;
    const uint32_t phase_a = mix_sinc_phase(read);
    const uint32_t phase_b = mix_sinc_phase(next);
    const int32_t at_a = fixed_whole_signed(read) - mix_sinc_taps_before;
    const int32_t at_b = fixed_whole_signed(next) - mix_sinc_taps_before;
    const __m128d w = _mm_set_pd(mix_sinc_blend_weight(next), mix_sinc_blend_weight(read));
    const __m128d x =
        mix_sse2_sinc_combine(mix_sse2_sinc_sums(source.first + at_a, source.bank, phase_a),
                              mix_sse2_sinc_sums(source.first + at_b, source.bank, phase_b), w);
    __m128d y = x;
    if (stereo) {
      y = mix_sse2_sinc_combine(mix_sse2_sinc_sums(source.second + at_a, source.bank, phase_a),
                                mix_sse2_sinc_sums(source.second + at_b, source.bank, phase_b), w);
    }
    _mm_store_pd(pairs + 2 * i, _mm_unpacklo_pd(x, y));
    _mm_store_pd(pairs + 2 * i + 2, _mm_unpackhi_pd(x, y));
    read = next + read_step;
  }
}

// The voice's filter over `count` frames of value pairs, in place: both channels in one
// register, each lane (a x + b y1) + c y2 as mix_filter_value forms it.  A mono voice's pairs
// hold its value twice and its history twice, so both lanes stay equal.
inline void mix_sse2_filter_pairs(double* pairs, uint64_t count, VoiceFilter* filter) {
  const __m128d a = _mm_set1_pd(filter->a);
  const __m128d b = _mm_set1_pd(filter->b);
  const __m128d c = _mm_set1_pd(filter->c);
  __m128d y1 = _mm_loadu_pd(filter->y1);
  __m128d y2 = _mm_loadu_pd(filter->y2);
  for (uint64_t i = 0; i < count; ++i) {
    const __m128d x = _mm_load_pd(pairs + 2 * i);
    const __m128d y =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, x), _mm_mul_pd(b, y1)), _mm_mul_pd(c, y2));
    y2 = y1;
    y1 = y;
    _mm_store_pd(pairs + 2 * i, y);
  }
  _mm_storeu_pd(filter->y1, y1);
  _mm_storeu_pd(filter->y2, y2);
}

}  // namespace mix_fill

#endif  // __SSE2__
