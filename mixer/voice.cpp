// The voice pool's functions: the reset of a pool of 256 records, the hand-over to the
// alternate voice, and the split of a frequency into a voice step.  No process-wide state;
// a pool is its engine's, touched by that engine's rendering thread.
#include "mixer/voice.h"

#include <cstring>

#include "mixer/fixed.h"

void voice_pool_reset(Voice* pool) {
  std::memset(pool, 0, sizeof(Voice) * voice_pool_size);
  for (int i = 0; i < voice_pool_size; ++i) {
    pool[i].index = i;
    pool[i].step_int = 1;  // one sample per frame until a frequency is set
    pool[i].channel = voice_channel_none;
  }
}

int voice_alternate(int index) {
  return index ^ voice_pair_offset;
}

void voice_set_frequency(Voice* voice, int32_t frequency, int32_t rate_hz) {
  // Defined output: the low word of the dividend holds the whole quotient rather than 0,
  // which can raise the fraction by one unit (179801 Hz at 44100 gives 4 and 331228657,
  // not ...656); the reference bytes depend on it.  The quotient fits 32 bits because
  // the remainder is below the rate.
  const uint32_t rate = static_cast<uint32_t>(rate_hz);
  const uint32_t hz = static_cast<uint32_t>(frequency);
  const uint32_t whole = hz / rate;
  const uint64_t dividend = (static_cast<uint64_t>(hz % rate) << 32) | whole;
  voice->step_int = whole;
  voice->step_frac = static_cast<uint32_t>(dividend / rate);
}

Voice* voice_start(Voice* pool, Voice* voice, const Sample* sample, uint32_t position,
                   int32_t channel) {
  // empty_sample counts as a sample for the hand-over test (a non-null pointer).
  if (voice->sample != nullptr) {
    const int32_t alternate_index = voice_alternate(voice->index);
    Voice* alternate = &pool[alternate_index];
    *alternate = *voice;
    alternate->index = alternate_index;
    voice->volume = 0;
    voice->volume0 = 0;
    voice->volume1 = 0;
    voice->ramp_frames_own = 0;
    voice = alternate;
  }
  voice->sample = sample;
  voice->position = position;
  voice->position_frac = 0;
  voice->direction = VOICE_FORWARD;
  voice->looped = 0;
  voice->ramp_level0 = 0;
  voice->ramp_level1 = 0;
  voice->ramp_frames_left = 0;
  voice->channel = channel;
  return voice;
}

void voice_set_ramp(Voice* voice, int64_t frames) {
  const uint32_t length = static_cast<uint32_t>(frames < 1 ? 1 : frames);
  voice->ramp_frames_own = length;
  voice->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(length));
}

void voice_set_step(Voice* voice, uint64_t step_q32) {
  voice->step_int = fixed_whole(step_q32);
  voice->step_frac = fixed_frac(step_q32);
}
