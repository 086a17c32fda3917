// The resampling voice mixer: one voice into a stretch of the float mix buffer, and the
// choice of frame loops.  No process-wide state: each call reads the loops and the ramp
// length from the record it is given (an engine's), and mixes on its caller's thread.
//
// Method.  The work on a voice is cut into passes.  A pass covers the frames up to the
// next event: the end of the stretch, the end point of the sample or loop, or the end of
// a running ramp.  Its length is found once, with one division, so the frame loops run
// a count fixed in advance and test nothing per frame.  The play position is one 32.32
// number (whole samples above, 2^-32 sample below); moving backward adds the
// two's-complement negated step.  Each frame interpolates linearly in double precision
// and adds into the float buffer, rounded once on the store.  Gains are formed once per
// pass and rounded to single precision.  The frame loops here are the portable reference
// of the arithmetic; the vector loops (mix_sse2.cpp, mix_avx2.cpp) run the same pass
// logic and must give the same bits, which the exactness test checks on whole songs.
// The fast paths also skip the frames of a voice that is silent and steady (the fading
// voice after its fade): they would add x * 0, so only its position moves on.
//
// Sample storage (laid out by the loader): data[-1] reads 0, data[0..length-1] are the
// values, 8 zero values follow, and loop_start + loop_length <= length < 2^31.  A pass
// may read up to data[loop end + 1] and, moving backward in a loop from 0, data[-1].
#include "mixer/mix.h"

#include <cassert>
#include <cstddef>

#include "mixer/fixed.h"
#include "mixer/mix_kernels.h"
#include "mixer/voice.h"
#include "music/song.h"

namespace {

// Distances of 2^24 samples or more never end a pass: the 8.24 frame count cannot hold them.
constexpr uint32_t mix_far_samples = uint32_t{1} << 24;
constexpr int mix_q24_shift = 8;            // 32.32 to 8.24 drops 8 fraction bits
constexpr uint64_t mix_never = UINT64_MAX;  // a frame count no stretch reaches
constexpr double mix_level_scale = 256.0;   // gain times 255 x 256 is a ramp level

// Frames needed to cover `dist` (32.32) at `step` (32.32): ceiling((dist >> 8) / s24).
uint64_t mix_frames_to_end(uint64_t dist, uint64_t step) {
  const uint64_t dist_q24 = dist >> mix_q24_shift;  // below 2^48: the whole part is below 2^24
  // s24 at 64-bit width, so that a step of 256 samples per frame or more still stops at its end
  // point.
  const uint64_t step_q24 = step >> mix_q24_shift;
  // The frame count at 64-bit width: a long distance at a low step cannot overflow it.
  if (step_q24 != 0) return (dist_q24 + step_q24 - 1) / step_q24;
  // A step below 2^-24 sample has no 8.24 form: count at full precision instead of dividing by 0.
  if (step == 0) return dist == 0 ? 0 : mix_never;
  return (dist + step - 1) / step;
}

// The fraction loses its lowest bit, then the (signed) step is added.
inline uint64_t mix_advance(uint64_t pos, uint64_t step) {
  return (pos & mix_clear_low_bit) + step;
}

// Frames one at a time with running levels; both levels come back after the last increment.
uint64_t mix_run_ramp(float* out, uint64_t frames, const int16_t* data, uint64_t pos, uint64_t step,
                      double* level0, double* level1, double step0, double step1) {
  double l0 = *level0;
  double l1 = *level1;
  for (uint64_t i = 0; i < frames; ++i) {
    mix_frame(out, data, pos, l0, l1);
    pos = mix_advance(pos, step);
    l0 += step0;
    l1 += step1;
    out += 2;
  }
  *level0 = l0;
  *level1 = l1;
  return pos;
}

// Frames in pairs at the slot gains; an odd last frame goes through the ramp loop with
// the level gains and steps 0 (in the steady state they equal the slot gains).
uint64_t mix_run_steady(float* out, uint64_t frames, const int16_t* data, uint64_t pos,
                        uint64_t step, double gain0, double gain1, double level0, double level1) {
  for (uint64_t pairs = frames >> 1; pairs != 0; --pairs) {
    mix_frame(out, data, pos, gain0, gain1);
    pos = mix_advance(pos, step);
    mix_frame(out + 2, data, pos, gain0, gain1);
    pos = mix_advance(pos, step);
    out += 4;
  }
  if (frames & 1) pos = mix_run_ramp(out, 1, data, pos, step, &level0, &level1, 0.0, 0.0);
  return pos;
}

// Sets up one slot's ramp from its level towards `volume` over the frames whose inverse is
// `inverse`; true when the slot must ramp.
bool mix_slot_setup(int32_t volume, int32_t level, double unit, float inverse, int32_t* target,
                    float* stored_step) {
  *target = volume;
  const int32_t difference =
      volume - static_cast<int32_t>(static_cast<uint32_t>(level) >> fixed_level_shift);
  if (difference == 0) {
    *stored_step = 0.0f;
    return false;
  }
  // Formed in double (difference x factor is exact), rounded once to single precision.
  *stored_step = fixed_round_single(static_cast<double>(difference) * unit * inverse);
  return true;
}

// Forward loop at its end point: subtract loop_length once, then again while at or
// beyond the loop end.  Positions are 32.32; the fraction never changes here.
uint64_t mix_wrap_forward(uint64_t pos, uint64_t start_q32, uint64_t end_q32, uint64_t length_q32) {
  const int64_t past = static_cast<int64_t>(pos - end_q32);  // below 0: the pass ended short
  if (past >= 0) {
    const uint64_t beyond = static_cast<uint64_t>(past);
    // Many loop lengths past the end reduce by a modulo, as the repeated subtraction would.
    return start_q32 + (beyond < length_q32 ? beyond : beyond % length_q32);
  }
  // Loop from 0: the one subtraction would go below 0, so the loop restarts at 0, fraction 0.
  if (start_q32 == 0) return 0;
  return pos - length_q32;  // a fraction below loop_start: the next frame reads the value before it
}

// Ping-pong loop at its end point: reflect there, then alternately at the other end
// while outside, under the two tests alone ("below the loop start" after a reflection
// at the end, "at or beyond the loop end" after one at the start).  A reflection at the
// end maps P to 2E - P - 2^-32, one at the start to 2S - P - 2^-32; two in a row move P
// by 2 x loop_length, so many loop lengths of overshoot reduce in closed form: an odd
// number of reflections leaves the voice moving away from the end point it reached, an
// even number towards it.  The tests compare whole
// positions as signed numbers, so a loop from 0 reflects like any other.
uint64_t mix_reflect(uint64_t pos, bool forward, uint64_t start_q32, uint64_t end_q32,
                     uint64_t length_q32, int32_t* direction) {
  const int64_t length = static_cast<int64_t>(length_q32);
  // Overshoot past the end point reached; below 0 when the pass ended a fraction short.
  const int64_t past =
      forward ? static_cast<int64_t>(pos - end_q32) : static_cast<int64_t>(start_q32 - pos);
  uint64_t reflected;
  if (forward) {
    // One reflection while the overshoot stays below a loop length (also when short).
    const uint64_t reflections = past < length ? 1 : static_cast<uint64_t>(past / length) + 1;
    const int64_t into = past - static_cast<int64_t>(reflections - 1) * length;  // < length
    if (reflections & 1) {
      *direction = VOICE_BACKWARD;
      reflected = end_q32 - static_cast<uint64_t>(into) - 1;  // past E when the pass was short
    } else {
      *direction = VOICE_FORWARD;
      reflected = start_q32 + static_cast<uint64_t>(into);
    }
  } else {
    // The first reflection lands inside while the overshoot is at most a loop length.
    const uint64_t reflections =
        past <= length ? 1 : static_cast<uint64_t>((past + length - 1) / length);
    const int64_t into = past - static_cast<int64_t>(reflections - 1) * length;  // <= length
    if (reflections & 1) {
      *direction = VOICE_FORWARD;
      reflected = start_q32 + static_cast<uint64_t>(into) - 1;  // below S when the pass was short
    } else {
      *direction = VOICE_BACKWARD;
      reflected = end_q32 - static_cast<uint64_t>(into);
    }
  }
  // Only a pass that ended a fraction short of a loop start of 0 comes out below 0: that
  // voice restarts at the loop start, fraction 0, in the direction the reflection gave it.
  if (fixed_whole_signed(reflected) < 0) return start_q32;
  return reflected;
}

}  // namespace

const MixKernels mix_kernels_portable = {mix_run_steady, mix_run_ramp};

void mixer_mix_voice(const MixSetup* setup, int32_t frames, float* start, float* end,
                     Voice* voice) {
  const Sample* sample = voice->sample;
  if (sample == nullptr) return;  // idle: nothing added, the voice untouched
  assert(frames >= 1 && end == start + 2 * static_cast<ptrdiff_t>(frames));
  (void)end;
  // A voice moves backward only inside a ping-pong loop; the trigger sets it forward.
  assert(voice->direction == VOICE_FORWARD || sample->loop_mode == LOOP_PINGPONG);

  // The gain of one volume unit: 1/255 (by its bit pattern), or a power-of-two fraction of
  // it for a voice whose rules count finer volumes; scaling by a power of two is exact, so a
  // voice with shift 0 computes exactly as without the field.
  const double units_per_volume = static_cast<double>(uint32_t{1} << voice->volume_shift);
  const double unit = static_cast<double>(fixed_gain_per_volume) / units_per_volume;
  const int16_t* data = sample->data;
  const uint64_t start_q32 = fixed_join(sample->loop_start, 0);
  const uint64_t end_q32 = fixed_join(sample->loop_start + sample->loop_length, 0);
  const uint64_t length_q32 = fixed_join(sample->loop_length, 0);
  const uint64_t step = fixed_join(voice->step_int, voice->step_frac);
  uint64_t pos = fixed_join(voice->position, voice->position_frac);
  float* out = start;
  uint64_t left = static_cast<uint64_t>(frames);

  for (;;) {
    // Pass length: up to the end point when it lies within the frames left.
    const bool forward = voice->direction == VOICE_FORWARD;  // any other value counts as backward
    const uint64_t dist = forward ? end_q32 - pos : pos - start_q32;  // modulo 2^64
    uint64_t pass = left;
    bool reaches_end = false;
    if (fixed_whole(dist) < mix_far_samples) {
      const uint64_t needed = mix_frames_to_end(dist, step);
      if (needed <= left) {
        pass = needed;
        reaches_end = true;
      }
    }
    const uint64_t planned = pass;

    // Ramp set-up: the running ramp continues only when frames are left and both volumes
    // still equal its targets; otherwise it is set up afresh from the current levels.
    int64_t ramp_frames = 0;
    if (voice->ramp_frames_left != 0 && voice->volume0 == voice->ramp_target0 &&
        voice->volume1 == voice->ramp_target1) {
      ramp_frames = voice->ramp_frames_left;
    } else {
      // The voice's own ramp length where its rules set one, else the rate's.
      const bool own = voice->ramp_frames_own != 0;
      const float inverse = own ? voice->ramp_inverse_own : setup->ramp_length_inverse;
      const bool ramp0 = mix_slot_setup(voice->volume0, voice->ramp_level0, unit, inverse,
                                        &voice->ramp_target0, &voice->ramp_step0);
      const bool ramp1 = mix_slot_setup(voice->volume1, voice->ramp_level1, unit, inverse,
                                        &voice->ramp_target1, &voice->ramp_step1);
      if (ramp0 || ramp1) ramp_frames = own ? voice->ramp_frames_own : setup->ramp_length;
    }
    const double step0 = voice->ramp_step0;
    const double step1 = voice->ramp_step1;
    if (ramp_frames > 0) {
      voice->ramp_frames_left = static_cast<int32_t>(ramp_frames);
      if (pass > static_cast<uint64_t>(ramp_frames)) pass = static_cast<uint64_t>(ramp_frames);
    }

    // Gains of the pass, each rounded to single precision.
    const double gain0 = fixed_round_single(voice->volume0 * unit);
    const double gain1 = fixed_round_single(voice->volume1 * unit);
    double level0 = fixed_round_single(voice->ramp_level0 * fixed_level_to_volume * unit);
    double level1 = fixed_round_single(voice->ramp_level1 * fixed_level_to_volume * unit);

    const uint64_t signed_step = forward ? step : uint64_t{0} - step;
    if (ramp_frames > 0) {
      pos = setup->kernels->ramp(out, pass, data, pos, signed_step, &level0, &level1, step0, step1);
    } else if (setup->skip_silent && gain0 == 0.0 && gain1 == 0.0 && level0 == 0.0 &&
               level1 == 0.0) {
      // Silent and steady (the fading voice after its fade): every frame would add x * 0,
      // which leaves each sum's value as it is, so only the position moves on.
      pos = mix_position_after(pos, signed_step, pass);
    } else {
      pos = setup->kernels->steady(out, pass, data, pos, signed_step, gain0, gain1, level0, level1);
    }
    out += 2 * pass;
    left -= pass;

    // Ramp bookkeeping.
    if (ramp_frames > 0) {
      if (pass > 0) {  // a pass of zero frames leaves the levels as they were
        voice->ramp_level0 =
            fixed_round_half_even(level0 * fixed_volume_full * mix_level_scale * units_per_volume);
        voice->ramp_level1 =
            fixed_round_half_even(level1 * fixed_volume_full * mix_level_scale * units_per_volume);
      }
      voice->ramp_frames_left = static_cast<int32_t>(ramp_frames - static_cast<int64_t>(pass));
      if (voice->ramp_frames_left == 0) {
        voice->ramp_step0 = 0.0f;
        voice->ramp_step1 = 0.0f;
        voice->ramp_level0 = voice->volume0 << fixed_level_shift;
        voice->ramp_level1 = voice->volume1 << fixed_level_shift;
        if (pass < planned) continue;  // the ramp end cut the pass: the rest is a new pass
      }
    }
    if (!reaches_end) break;  // the pass filled the stretch

    // End point.  A loop of length 0 cannot be played as a loop: it ends like no loop.
    const uint8_t mode = sample->loop_mode;
    if (mode == LOOP_FORWARD && length_q32 != 0) {
      pos = mix_wrap_forward(pos, start_q32, end_q32, length_q32);
    } else if (mode == LOOP_PINGPONG && length_q32 != 0) {
      pos = mix_reflect(pos, forward, start_q32, end_q32, length_q32, &voice->direction);
    } else {
      voice->sample = nullptr;  // the end of a sample without loop: idle from here
      voice->position = 0;
      voice->position_frac = 0;
      return;
    }
    if (left == 0) break;
  }
  voice->position = fixed_whole(pos);
  voice->position_frac = fixed_frac(pos);
}

bool mixer_path_available(MixPath path) {
  switch (path) {
    case MixPath::reference:
      return true;
    case MixPath::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case MixPath::avx2:
#if defined(SONOVAR_MIX_AVX2)
      __builtin_cpu_init();  // the start-up choice may run before the library's own set-up
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

MixPath mixer_best_path() {
  if (mixer_path_available(MixPath::avx2)) return MixPath::avx2;
  if (mixer_path_available(MixPath::sse2)) return MixPath::sse2;
  return MixPath::reference;
}

int mixer_use_path(MixLoops* loops, MixPath path) {
  if (!mixer_path_available(path)) return 0;
  switch (path) {
    case MixPath::reference:
      *loops = {path, &mix_kernels_portable, false};
      break;
    case MixPath::sse2:
#if defined(__SSE2__)
      *loops = {path, &mix_kernels_sse2, true};
#endif
      break;
    case MixPath::avx2:
#if defined(SONOVAR_MIX_AVX2)
      *loops = {path, &mix_kernels_avx2, true};
#endif
      break;
  }
  return 1;
}

const char* mixer_path_name(MixPath path) {
  switch (path) {
    case MixPath::reference:
      return "reference";
    case MixPath::sse2:
      return "sse2";
    case MixPath::avx2:
      return "avx2";
  }
  return "unknown";
}
