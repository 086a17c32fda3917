// The process-wide rate values.  Written on the main thread by sound_set_rate (through
// sound_open, or directly by the offline renderer and the tests) before the output
// thread starts; read-only afterwards.
#include "sound/rates.h"

#include "mixer/voice.h"

int32_t mix_rate = 0;
float mix_rate_inverse = 0.0f;
uint32_t ramp_length = 0;
float ramp_length_inverse = 0.0f;
int32_t block_frames = 0;
int32_t mix_buffer_frames = 0;

namespace {
constexpr int32_t frames_per_block = 2048;      // frames per device block (8192 bytes)
constexpr int32_t ramp_frames_at_44100 = 128;   // ramp length at the reference rate
constexpr int32_t ramp_reference_rate = 44100;  // rate at which a ramp is 128 frames
constexpr int64_t ramp_frames_least = 1;        // a volume change takes at least one frame
}  // namespace

void sound_set_rate(int32_t rate) {
  mix_rate = rate;
  block_frames = frames_per_block;
  mix_buffer_frames = frames_per_block;
  // Defined output: the ramp length truncates (128 at 44100, 139 at 48000), and both
  // inverses are formed in double and rounded once to single precision; the play-time
  // count and every ramp step depend on these exact floats.
  // The product is formed at 64-bit width: the same quotient, without overflow above 16 MHz.
  const int64_t ramp = static_cast<int64_t>(mix_rate) * ramp_frames_at_44100 / ramp_reference_rate;
  // Below 345 Hz the quotient is 0, which would leave every volume change unramped and
  // its inverse infinite: such rates ramp over one frame instead.
  ramp_length = static_cast<uint32_t>(ramp < ramp_frames_least ? ramp_frames_least : ramp);
  mix_rate_inverse = static_cast<float>(1.0 / static_cast<double>(mix_rate));
  ramp_length_inverse = static_cast<float>(1.0 / static_cast<double>(ramp_length));
  voice_pool_reset();
}
