// The voice pool: 256 records, of which voices 0..63 are bound to channels and mixed,
// and the split of a frequency into a voice step.  Reset on the main thread before the
// output thread starts; afterwards the output thread alone reads and writes it.
#include "mixer/voice.h"

#include <cstring>

#include "mixer/fixed.h"
#include "sound/rates.h"

Voice voice_pool[voice_pool_size];

void voice_pool_reset() {
  std::memset(voice_pool, 0, sizeof(voice_pool));
  for (int i = 0; i < voice_pool_size; ++i) {
    voice_pool[i].index = i;
    voice_pool[i].step_int = 1;  // one sample per frame until a frequency is set
  }
}

int voice_alternate(int index) {
  return index < voice_pair_offset ? index + voice_pair_offset : index - voice_pair_offset;
}

void voice_set_frequency(Voice* voice, int32_t frequency) {
  // Defined output: the low word of the dividend holds the whole quotient rather than 0,
  // which can raise the fraction by one unit (179801 Hz at 44100 gives 4 and 331228657,
  // not ...656); the reference bytes depend on it.  The quotient fits 32 bits because
  // the remainder is below mix_rate.
  const uint32_t rate = static_cast<uint32_t>(mix_rate);
  const uint32_t hz = static_cast<uint32_t>(frequency);
  const uint32_t whole = hz / rate;
  const uint64_t dividend = (static_cast<uint64_t>(hz % rate) << 32) | whole;
  voice->step_int = whole;
  voice->step_frac = static_cast<uint32_t>(dividend / rate);
}

Voice* voice_start(Voice* voice, const Sample* sample, uint32_t position) {
  // empty_sample counts as a sample for the hand-over test (a non-null pointer).
  if (voice->sample != nullptr) {
    const int32_t alternate_index = voice_alternate(voice->index);
    Voice* alternate = &voice_pool[alternate_index];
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
  return voice;
}

void voice_set_step(Voice* voice, uint64_t step_q32) {
  voice->step_int = fixed_whole(step_q32);
  voice->step_frac = fixed_frac(step_q32);
}
