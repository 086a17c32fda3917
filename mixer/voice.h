// The voice record and the voice pool's functions.  A voice is one playing instance of a
// sample; a pool is an array of voice_pool_size voices owned by an engine (under the
// compact and ft2 rules channel i drives voice i or its alternate i + 32).  No process-wide
// state: the pool belongs to its engine's rendering thread (voice update between chunks,
// mixer during them).
#pragma once

#include <cstdint>
#include <type_traits>

struct Sample;

constexpr int voice_pool_size = 256;  // records in a pool, all reset
// The compact and ft2 rules mix voices 0..63 and pair voice i with its alternate 32 places
// away; another rule set may mix more of the pool (its table says how many; the ft2 rules'
// variants mix 128 for up to 64 channels, in two such blocks).
constexpr int voice_mixed = 64;
constexpr int voice_pair_offset = 32;

// Voice direction inside a ping-pong loop.
constexpr int32_t VOICE_FORWARD = 1;
constexpr int32_t VOICE_BACKWARD = 2;

// The two-pole resonant low-pass a rule set may put between a voice's values and its gains:
// each channel's value x becomes y = (a x + b y1) + c y2, in double and in that order, y1 and
// y2 the channel's last two outputs (a mono voice keeps both channels' history equal).  With
// `on` 0 the values pass unfiltered and the history is not touched.
struct VoiceFilter {
  double a;
  double b;
  double c;
  double y1[2];  // the last output of slot 0's and slot 1's channel
  double y2[2];  // the one before it
  uint32_t on;
};

struct Voice {
  int32_t index;             // own place in its pool, also after a copy
  int32_t volume;            // 0..127 before the pan split
  int32_t pan;               // 0..255; slot 0 gets pan/255 of the volume
  const Sample* sample;      // null: idle
  int32_t volume0;           // slot-0 volume, volume * pan / 255 (units: see volume_shift)
  int32_t volume1;           // slot-1 volume, volume * (255 - pan) / 255
  uint32_t position;         // whole part of the 32.32 play position, in samples
  uint32_t position_frac;    // fraction of the position, units of 2^-32 sample
  uint32_t step_frac;        // fraction of the 32.32 step per output frame
  uint32_t step_int;         // whole part of the step
  int32_t direction;         // VOICE_FORWARD or VOICE_BACKWARD (0 before the first trigger)
  int32_t ramp_target0;      // volume0 for which the running ramp was set up
  int32_t ramp_target1;      // volume1 for which the running ramp was set up
  int32_t ramp_level0;       // slot-0 gain reached, volume x 256 (8 fractional bits)
  int32_t ramp_level1;       // slot-1 gain reached, volume x 256
  float ramp_step0;          // slot-0 gain change per frame (gain 1.0 = volume 255)
  float ramp_step1;          // slot-1 gain change per frame
  int32_t ramp_frames_left;  // frames until the running ramp ends; 0 none
  // The length of the next volume ramp where the rule set chooses it: frames, and its
  // inverse in single precision; 0 (as after the pool's reset) takes the rate's ramp_length.
  uint32_t ramp_frames_own;
  float ramp_inverse_own;
  // volume0 and volume1 count in units of 2^-volume_shift of a volume (0..8; 0 after the
  // pool's reset), so that a rule set may set slot volumes finer than 1/255 of full scale.
  uint32_t volume_shift;
  // 1 once the voice has wrapped or turned in its loop (0 from its trigger): from then on
  // the interpolations that read around the position hear the loop's own values before its
  // start, where before the first turn they hear the values that lead into the loop.
  uint32_t looped;
  // The resonant filter its rules set (off after the pool's reset).
  VoiceFilter filter;
  // The channel whose note started the sound (0-based), -1 for none: the listener's mute,
  // solo and channel volume reach a voice by it.  Set by the trigger; a hand-over keeps it
  // with the sound it carries.
  int32_t channel;
};
static_assert(std::is_trivially_copyable_v<Voice>, "a hand-over copies the record whole");

// The channel of a voice no note has started.
constexpr int32_t voice_channel_none = -1;

// Clears all voice_pool_size voices of `pool`, then gives each its index, a step of one
// sample per frame and no channel.
void voice_pool_reset(Voice* pool);

// The partner voice of voice i under the compact and ft2 rules: the voice 32 places away in
// its block of 64 (i + 32 for 0..31, i - 32 for 32..63, 96..127 for 64..95 and back).
int voice_alternate(int index);

// Starts `sample` at sample `position` (fraction 0, forward, levels ramping in from
// silence) on `voice`, a voice of `pool`, for the note of `channel` (0-based), first handing
// a sounding voice over to its alternate in the same pool: the record left behind plays on
// at volume 0, so the mixer fades the old sound out over one ramp of the rate's length
// instead of cutting it.  Returns the voice that plays the new sound (the alternate after a
// hand-over).  A null sample leaves the new voice idle.  Every rule set's trigger.
Voice* voice_start(Voice* pool, Voice* voice, const Sample* sample, uint32_t position,
                   int32_t channel);

// Sets the voice's 32.32 step (samples per output frame) from one 64-bit number.
void voice_set_step(Voice* voice, uint64_t step_q32);

// Sets the voice's own ramp length (ramp_frames_own and its inverse) to `frames`, at least 1.
void voice_set_ramp(Voice* voice, int64_t frames);

// Sets the 32.32 step that plays `frequency` Hz (1 or more) at `rate` Hz.
void voice_set_frequency(Voice* voice, int32_t frequency, int32_t rate);
