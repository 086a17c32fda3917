// The block renderer: runs sequencer ticks at their exact frame positions inside a block,
// mixes voices 0..63 chunk by chunk, counts play time, publishes the position snapshot and
// saturates the block to 16-bit.  Owns mix_buffer, output_buffer, current_song and
// current_rules, set on the main thread by playback start and afterwards used by the
// output thread alone.
#include "mixer/render.h"

#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/rules.h"
#include "music/sequencer.h"
#include "music/song.h"
#include "sound/rates.h"

float* mix_buffer = nullptr;
int16_t output_buffer[output_buffer_frames * 2];
Song* current_song = nullptr;
const ReplayRules* current_rules = &replay_rules_compact;
BlockTick block_ticks[block_ticks_max];
int32_t block_tick_count = 0;

namespace {

constexpr int32_t samples_per_frame = 2;  // interleaved stereo: slot 0, then slot 1
constexpr double ms_per_second = 1000.0;

// Defined output: the saturation limits.  A value past the 16-bit range is not clamped to
// the limit but replaced by these, 40 short of it on either side; the rendered bytes of
// every overdriven module depend on them.
constexpr float clip_high = 32767.0f;
constexpr float clip_low = -32768.0f;
constexpr int16_t clip_high_value = 32727;
constexpr int16_t clip_low_value = -32728;

}  // namespace

void mixer_mix_voices(float* start, int32_t frames) {
  float* end = start + static_cast<ptrdiff_t>(frames) * samples_per_frame;
  // Voices 64..255 of the pool exist but are never mixed.
  for (int i = 0; i < voice_mixed; ++i) mixer_mix_voice(frames, start, end, &voice_pool[i]);
}

namespace {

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

void mixer_clip_copy(int16_t* destination, const float* source, int32_t frames) {
  const int32_t count = frames * samples_per_frame;
  int32_t done = 0;
#if defined(__SSE2__)
  // The fast mixer paths bring the fast copy; the reference path keeps the portable one.
  if (mixer_current_path() != MixPath::reference) done = clip_copy_sse2(destination, source, count);
#endif
  clip_copy_portable(destination, source, done, count);
}

namespace {

// Notes where the song stands from `frame` of the block on; a later tick at the same frame
// replaces the entry.
void render_note_tick(const Song* song, int32_t frame) {
  const bool same_frame = block_tick_count > 0 && block_ticks[block_tick_count - 1].frame == frame;
  if (!same_frame && block_tick_count < block_ticks_max) ++block_tick_count;
  BlockTick* entry = &block_ticks[block_tick_count - 1];
  *entry = BlockTick{frame, song->order, song->row, song->speed, song->bpm,
                     current_rules->end_count(song)};
}

}  // namespace

void render_block() {
  Song* song = current_song;
  const int32_t frames = block_frames;
  assert(frames >= 1 && frames <= mix_buffer_frames && frames <= output_buffer_frames);
  std::memset(mix_buffer, 0, sizeof(float) * static_cast<size_t>(frames) * samples_per_frame);

  int32_t done = 0;
  int32_t left = song->tick_frames_left;
  float* write = mix_buffer;
  block_tick_count = 0;
  render_note_tick(song, 0);
  while (done < frames) {
    if (left == 0) {
      // A tick whose frames ended exactly at the end of the last block runs here, before
      // the first frame of this one.  The tick length is read after the tick, so a tempo
      // change applies to the tick that makes it.
      current_rules->tick(song);
      left = song->frames_per_tick < tick_frames_min ? tick_frames_min : song->frames_per_tick;
      render_note_tick(song, done);
    }
    const int32_t n = left > frames - done ? frames - done : left;
    left -= n;
    mixer_mix_voices(write, n);
    write += static_cast<ptrdiff_t>(n) * samples_per_frame;
    // Defined output: the play time counts with the single-precision inverse rate, a
    // little below the exact 1 / rate, so a chunk of a whole number of milliseconds counts
    // one less (882 frames add 19 ms).  In double the product is exact for any chunk.
    const double chunk_ms =
        static_cast<double>(n) * static_cast<double>(mix_rate_inverse) * ms_per_second;
    song->time_ms += static_cast<uint32_t>(chunk_ms);
    done += n;
  }

  // The snapshot shows where the clock stands at the end of this block.
  reported_time_ms.store(song->time_ms, std::memory_order_relaxed);
  reported_row.store(static_cast<uint8_t>(song->row), std::memory_order_relaxed);
  reported_order.store(static_cast<uint8_t>(song->order), std::memory_order_relaxed);
  reported_ends.store(current_rules->end_count(song), std::memory_order_relaxed);

  song->tick_frames_left = left;
  mixer_clip_copy(output_buffer, mix_buffer, frames);
}
