// The resampling voice mixer: one voice into a stretch of the float mix buffer, and the
// choice of frame loops and interpolation.  No process-wide state: each call reads the loops
// and the ramp length from the record it is given (an engine's), and mixes on its caller's
// thread.
//
// Method.  The work on a voice is cut into passes.  A pass covers the frames up to the
// next event: the end of the stretch, the end point of the sample or loop, or the end of
// a running ramp.  Its length is found once, with one division, so the frame loops run
// a count fixed in advance and test nothing per frame.  The play position is one 32.32
// number (whole samples above, 2^-32 sample below); moving backward adds the
// two's-complement negated step.  Each frame interpolates in double precision and adds
// into the float buffer, rounded once on the store.  Gains are formed once per pass and
// rounded to single precision.  The frame loops here are the portable reference of the
// arithmetic; the vector loops (mix_sse2.cpp, mix_avx2.cpp) run the same pass logic and
// must give the same bits, which the exactness test checks on whole songs.  The fast
// paths also skip the frames of a voice that is silent and steady (the fading voice after
// its fade): they would add x * 0, so only its position moves on.  A seek moves voices on
// without mixing (mixer_advance_voice) through the very same passes, with the position and
// the ramp levels every path's loops leave (mix_position_after, level + k x step where the
// ramp is exact), so that the voice record after it is the one mixing leaves.
//
// Sample storage (music/sample_layout.h): data[-8..-1] read 0, data[0..length-1] are the
// values, 8 values of guard room follow (the first the guard value at the loop end), and
// loop_start + loop_length <= length < 2^31.  Linear interpolation reads the stored
// values as they lie, up to data[loop end + 1] and, moving backward in a loop from 0,
// data[-1].  The other interpolations read around the position (up to 7 values back and
// 8 ahead); where those reads would leave what the stored values say the voice plays (past
// the loop end, before the loop start once the voice has looped, before a sample's start
// and after its end), a pass reads from a small window of the values the voice plays
// there instead (mix_window_values), and the stored values everywhere else.
#include "mixer/mix.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "mixer/fixed.h"
#include "mixer/mix_kernels.h"
#include "mixer/voice.h"
#include "music/sample_layout.h"
#include "music/song.h"

namespace {

// Distances of 2^24 samples or more never end a pass: the 8.24 frame count cannot hold them.
constexpr uint32_t mix_far_samples = uint32_t{1} << 24;
constexpr int mix_q24_shift = 8;            // 32.32 to 8.24 drops 8 fraction bits
constexpr uint64_t mix_q24_step_small = uint64_t{1} << 32;  // 256 samples per frame in 8.24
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

// The portable frame loops for one interpolation (value) and channel count.  Frames one at
// a time with running levels; both levels come back after the last increment.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
uint64_t mix_run_ramp(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                      uint64_t step, double* level0, double* level1, double step0, double step1) {
  double l0 = *level0;
  double l1 = *level1;
  for (uint64_t i = 0; i < frames; ++i) {
    mix_frame_any<value, stereo>(out, source, pos, l0, l1);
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
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
uint64_t mix_run_steady(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                        uint64_t step, double gain0, double gain1, double level0, double level1) {
  for (uint64_t pairs = frames >> 1; pairs != 0; --pairs) {
    mix_frame_any<value, stereo>(out, source, pos, gain0, gain1);
    pos = mix_advance(pos, step);
    mix_frame_any<value, stereo>(out + 2, source, pos, gain0, gain1);
    pos = mix_advance(pos, step);
    out += 4;
  }
  if (frames & 1) {
    pos = mix_run_ramp<value, stereo>(out, 1, source, pos, step, &level0, &level1, 0.0, 0.0);
  }
  return pos;
}

// Frames one at a time through the voice's filter at the running levels.
template <double (*value)(const int16_t*, const MixSincBank*, uint64_t), bool stereo>
uint64_t mix_run_filtered(float* out, uint64_t frames, const MixSource& source, uint64_t pos,
                          uint64_t step, double* level0, double* level1, double step0, double step1,
                          VoiceFilter* filter) {
  double l0 = *level0;
  double l1 = *level1;
  for (uint64_t i = 0; i < frames; ++i) {
    mix_frame_filtered<value, stereo>(out, source, pos, l0, l1, filter);
    pos = mix_advance(pos, step);
    l0 += step0;
    l1 += step1;
    out += 2;
  }
  *level0 = l0;
  *level1 = l1;
  return pos;
}

template <double (*value)(const int16_t*, const MixSincBank*, uint64_t)>
constexpr MixKernels mix_portable_kernels(int32_t before, int32_t after, bool loop_aware) {
  return {mix_run_steady<value, false>,
          mix_run_ramp<value, false>,
          mix_run_steady<value, true>,
          mix_run_ramp<value, true>,
          mix_run_filtered<value, false>,
          mix_run_filtered<value, true>,
          before,
          after,
          loop_aware};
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
                     uint64_t length_q32, uint64_t nudge, int32_t* direction) {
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
      reflected = end_q32 - static_cast<uint64_t>(into) - nudge;  // past E when the pass was short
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
      reflected =
          start_q32 + static_cast<uint64_t>(into) - nudge;  // below S when the pass was short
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

// ---- Reads around the position near the ends of what the stored values say ----

// Whole positions one window covers, and the values it holds: the widest interpolation's
// reads around them.
constexpr int64_t mix_window_span = 16;
constexpr int mix_window_values = 32;
static_assert(mix_window_span + mix_sinc_taps_before + mix_sinc_taps_after <= mix_window_values,
              "a window holds every value its frames read");
constexpr int64_t mix_q32_unit = int64_t{1} << 32;  // one whole sample in 32.32

// The value the voice plays at whole position p of `plane`: inside the sample the stored
// value; past a loop's end (and before its start once the voice has looped) the loop's
// values again, forward or mirrored with each end value heard twice, as the position's
// wrap and reflection play them; silence before a sample's start and after its end.
int16_t mix_heard_value(const Sample* sample, const int16_t* plane, int64_t p, bool looped) {
  const int64_t start = sample->loop_start;
  const int64_t length = sample->loop_length;
  const int64_t end = start + length;
  const uint8_t mode = sample->loop_mode;
  const bool short_pingpong = mode == LOOP_PINGPONG_SHORT;
  const bool loop =
      (mode == LOOP_FORWARD || mode == LOOP_PINGPONG || short_pingpong) && length != 0;
  if (loop && (p >= end || (looped && p < start))) {
    // A short ping-pong's cycle hears the start value once (2L - 1 values).
    const int64_t period = mode == LOOP_FORWARD ? length : 2 * length - (short_pingpong ? 1 : 0);
    int64_t q = (p - start) % period;
    if (q < 0) q += period;
    const int64_t back = short_pingpong ? period - q : period - 1 - q;
    return plane[start + (q < length ? q : back)];
  }
  if (p < 0 || p >= end) return 0;
  return plane[p];
}

// What a pass of a loop-aware interpolation reads: the stored values for whole positions in
// [direct_low, direct_high], a window of the heard values elsewhere.
struct MixReads {
  const Sample* sample;
  const MixKernels* kernels;
  MixSource source;  // the planes and the bank
  bool stereo;
  bool looped;
  int64_t direct_low;
  int64_t direct_high;
  VoiceFilter* filter;  // the voice's filter when it is on, else null
};

MixReads mix_reads_make(const Sample* sample, const MixKernels* kernels, uint64_t step, bool looped,
                        VoiceFilter* filter) {
  MixReads reads{};
  reads.filter = filter;
  reads.sample = sample;
  reads.kernels = kernels;
  reads.stereo = sample->data_second != nullptr;
  reads.source = {sample->data, reads.stereo ? sample->data_second : sample->data,
                  mix_sinc_bank_for(step)};
  reads.looped = looped;
  const int64_t before = kernels->taps_before;
  const int64_t after = kernels->taps_after;
  const int64_t end = int64_t{sample->loop_start} + sample->loop_length;
  const bool loop = sample->loop_mode != LOOP_NONE && sample->loop_length != 0;
  const int64_t stored_low =
      loop && looped ? int64_t{sample->loop_start} : -static_cast<int64_t>(sample_lead_values);
  // The guard value at a loop's end is what the voice plays there; a sample without loop
  // is followed by zeros when it ends at its last value.
  int64_t stored_high = end - 1;
  if (loop) {
    stored_high = end;
  } else if (end == sample->length) {
    stored_high = end + sample_guard_values - 1;
  }
  reads.direct_low = stored_low + before;
  reads.direct_high = stored_high - after;
  return reads;
}

// Frames from read position `read` (32.32, signed) at `read_step` until the whole position
// reaches `whole` (forward) or falls below it (backward); UINT64_MAX when it never does.
uint64_t mix_frames_until(int64_t read, int64_t read_step, int64_t whole, bool forward) {
  const int64_t target = whole * mix_q32_unit;
  if (forward) {
    if (read >= target) return 0;
    if (read_step <= 0) return mix_never;
    const uint64_t distance = static_cast<uint64_t>(target - read);
    const uint64_t size = static_cast<uint64_t>(read_step);
    return (distance + size - 1) / size;
  }
  if (read < target) return 0;
  if (read_step >= 0) return mix_never;
  return static_cast<uint64_t>(read - target) / static_cast<uint64_t>(-read_step) + 1;
}

// Runs the steady or the ramp loop of `k` over `frames` frames of `source`, through the
// voice's filter when it has one on (the steady gains then on every frame).  Inlined into
// every pass, so that a pass makes one call, the frame loop's.
[[gnu::always_inline]] inline uint64_t mix_run(const MixKernels* k, bool stereo,
                                               VoiceFilter* filter, const MixSource& source,
                                               float* out, uint64_t frames, uint64_t pos,
                                               uint64_t step, bool ramp, double gain0,
                                               double gain1, double* level0, double* level1,
                                               double step0, double step1) {
  if (filter != nullptr) {
    const MixFilteredLoop loop = stereo ? k->filtered_stereo : k->filtered;
    if (ramp) return loop(out, frames, source, pos, step, level0, level1, step0, step1, filter);
    double steady0 = gain0;
    double steady1 = gain1;
    return loop(out, frames, source, pos, step, &steady0, &steady1, 0.0, 0.0, filter);
  }
  if (ramp) {
    return (stereo ? k->ramp_stereo : k->ramp)(out, frames, source, pos, step, level0, level1,
                                               step0, step1);
  }
  return (stereo ? k->steady_stereo : k->steady)(out, frames, source, pos, step, gain0, gain1,
                                                 *level0, *level1);
}

// One pass of a loop-aware interpolation: cut where the whole position enters or leaves the
// stored values' stretch, each piece read from the stored values or from a window.  The
// pieces together advance the position and the levels exactly as one run of the loops
// over the whole pass.  Kept out of line: its aligned windows would otherwise give every
// voice's call, linear ones too, a realigned stack frame of several hundred bytes.
[[gnu::noinline]] uint64_t mix_run_reading_heard(const MixReads& reads, float* out, uint64_t frames,
                                                 uint64_t pos, uint64_t step, bool ramp,
                                                 double gain0, double gain1, double* level0,
                                                 double* level1, double step0, double step1) {
  const int64_t read_step = static_cast<int64_t>(mix_read_step(step));
  const bool forward = read_step >= 0;
  while (frames != 0) {
    const int64_t read = static_cast<int64_t>(mix_read_start(pos));
    const int64_t whole = fixed_whole_signed(pos);
    uint64_t piece;
    if (whole >= reads.direct_low && whole <= reads.direct_high) {
      piece = forward ? mix_frames_until(read, read_step, reads.direct_high + 1, true)
                      : mix_frames_until(read, read_step, reads.direct_low, false);
      if (piece > frames) piece = frames;
      pos = mix_run(reads.kernels, reads.stereo, reads.filter, reads.source, out, piece, pos, step,
                    ramp, gain0,
                    gain1, level0, level1, step0, step1);
    } else {
      // The window covers whole positions [low, low + span) and their reads; the piece ends
      // where the position leaves it or enters the stored stretch.
      const int64_t low = forward ? whole : whole - mix_window_span + 1;
      uint64_t leave = forward ? mix_frames_until(read, read_step, low + mix_window_span, true)
                               : mix_frames_until(read, read_step, low, false);
      if (forward && whole < reads.direct_low) {
        const uint64_t enter = mix_frames_until(read, read_step, reads.direct_low, true);
        if (enter < leave) leave = enter;
      } else if (!forward && whole > reads.direct_high) {
        const uint64_t enter = mix_frames_until(read, read_step, reads.direct_high + 1, false);
        if (enter < leave) leave = enter;
      }
      piece = leave < frames ? leave : frames;
      const int64_t base = low - reads.kernels->taps_before;
      alignas(32) int16_t first[mix_window_values];
      alignas(32) int16_t second[mix_window_values];
      const int count = static_cast<int>(mix_window_span) + reads.kernels->taps_before +
                        reads.kernels->taps_after;
      for (int i = 0; i < count; ++i) {
        first[i] = mix_heard_value(reads.sample, reads.source.first, base + i, reads.looped);
      }
      if (reads.stereo) {
        for (int i = 0; i < count; ++i) {
          second[i] = mix_heard_value(reads.sample, reads.source.second, base + i, reads.looped);
        }
      }
      const MixSource window = {first, reads.stereo ? second : first, reads.source.bank};
      const uint64_t shift = static_cast<uint64_t>(base) << 32;  // modulo 2^64
      pos = mix_run(reads.kernels, reads.stereo, reads.filter, window, out, piece, pos - shift, step,
                    ramp, gain0,
                    gain1, level0, level1, step0, step1) +
            shift;
    }
    out += 2 * piece;
    frames -= piece;
  }
  return pos;
}

}  // namespace

const MixKernels mix_kernels_portable[mix_interpolation_kinds] = {
    mix_portable_kernels<mix_value_linear>(0, 1, false),
    mix_portable_kernels<mix_value_nearest>(0, 1, true),
    mix_portable_kernels<mix_value_cubic>(1, 2, true),
    mix_portable_kernels<mix_value_sinc>(mix_sinc_taps_before, mix_sinc_taps_after, true),
};

namespace {

// A pass's ramp levels moved on by `frames` frames without mixing: what the ramp loops
// return.  Where every running level is exact, the sum is level + frames x step (every path's
// loops give exactly that); elsewhere the frame-by-frame sum of the portable loop.
void mix_advance_levels(double* level0, double* level1, double step0, double step1,
                        uint64_t frames) {
  if (mix_ramp_is_exact(*level0, step0, frames) && mix_ramp_is_exact(*level1, step1, frames)) {
    *level0 += static_cast<double>(frames) * step0;
    *level1 += static_cast<double>(frames) * step1;
    return;
  }
  double l0 = *level0;
  double l1 = *level1;
  for (uint64_t i = 0; i < frames; ++i) {
    l0 += step0;
    l1 += step1;
  }
  *level0 = l0;
  *level1 = l1;
}

// A slot volume heard through its channel's gain (unity leaves it as it is).
int32_t mix_gained_volume(int32_t volume, uint32_t gain) {
  return static_cast<int32_t>((static_cast<int64_t>(volume) * gain) >> mix_factor_shift);
}

uint32_t mix_channel_gain(const MixSetup* setup, const Voice* voice) {
  if (setup->channel_gains == nullptr || voice->channel < 0 ||
      voice->channel >= setup->channel_gain_count) {
    return mix_factor_unity;
  }
  return setup->channel_gains[voice->channel];
}

// One voice over `frames` frames: mixed into [start, start + 2 x frames) when `write`, else
// only moved on, through the same passes, so that both leave the same voice record.
template <bool write>
void mix_voice(const MixSetup* setup, int32_t frames, float* start, Voice* voice) {
  const Sample* sample = voice->sample;
  if (sample == nullptr) return;  // idle: nothing added, the voice untouched
  assert(frames >= 1);
  // A voice moves backward only inside a ping-pong loop; the trigger sets it forward.
  const bool pingpong =
      sample->loop_mode == LOOP_PINGPONG || sample->loop_mode == LOOP_PINGPONG_SHORT;
  assert(voice->direction == VOICE_FORWARD || pingpong);

  // The gain of one volume unit: 1/255 (by its bit pattern), or a power-of-two fraction of
  // it for a voice whose rules count finer volumes; scaling by a power of two is exact, so a
  // voice with shift 0 computes exactly as without the field.
  const double units_per_volume = static_cast<double>(uint32_t{1} << voice->volume_shift);
  const double unit = static_cast<double>(fixed_gain_per_volume) / units_per_volume;
  const MixKernels* kernels = setup->kernels;
  const bool stereo = sample->data_second != nullptr;
  const MixSource stored = {sample->data, stereo ? sample->data_second : sample->data, nullptr};
  // A short ping-pong turns half a value before its end, and its reflections keep the
  // position they mirror (no 2^-32 nudge).
  const bool short_pingpong = sample->loop_mode == LOOP_PINGPONG_SHORT && sample->loop_length != 0;
  constexpr uint64_t half_value = uint64_t{1} << 31;
  const uint64_t start_q32 = fixed_join(sample->loop_start, 0);
  const uint64_t end_q32 =
      fixed_join(sample->loop_start + sample->loop_length, 0) - (short_pingpong ? half_value : 0);
  const uint64_t length_q32 = end_q32 - start_q32;
  const uint64_t reflect_nudge = short_pingpong ? 0 : 1;
  VoiceFilter* filter = voice->filter.on != 0 ? &voice->filter : nullptr;
  // A mono sample's one channel is heard in both slots: its history too (a voice that has
  // changed from a two-channel sample keeps the first channel's), so that every path, one
  // channel at a time or both lanes at once, goes on from the same values.
  if (filter != nullptr && !stereo) {
    filter->y1[1] = filter->y1[0];
    filter->y2[1] = filter->y2[0];
  }
  const uint64_t step = mixer_scaled_step(fixed_join(voice->step_int, voice->step_frac),
                                          setup->pitch_factor);
  uint64_t pos = fixed_join(voice->position, voice->position_frac);
  // The slot volumes as the listener hears them: the rules' volumes through the channel's gain.
  // Without gains (every channel at unity) they are the rules' volumes as they are.
  const uint32_t gain = mix_channel_gain(setup, voice);
  const bool gained = gain != mix_factor_unity;
  const int32_t volume0 = gained ? mix_gained_volume(voice->volume0, gain) : voice->volume0;
  const int32_t volume1 = gained ? mix_gained_volume(voice->volume1, gain) : voice->volume1;
  float* out = start;
  uint64_t left = static_cast<uint64_t>(frames);

  if constexpr (!write) {
    // The common case of a seek, taken whole: no ramp running nor to set up (each level
    // at its volume), moving away from no end point within the frames.  The record is left
    // as the one pass below would leave it.
    const bool forward = voice->direction == VOICE_FORWARD;
    const uint64_t dist = forward ? end_q32 - pos : pos - start_q32;
    const uint64_t step_q24 = step >> mix_q24_shift;
    const bool at_end = forward && static_cast<int64_t>(pos - end_q32) >= 0;
    if (voice->ramp_frames_left == 0 && !at_end && step_q24 != 0 &&
        step_q24 < mix_q24_step_small && (dist >> mix_q24_shift) > left * step_q24 &&
        volume0 == static_cast<int32_t>(static_cast<uint32_t>(voice->ramp_level0) >>
                                        fixed_level_shift) &&
        volume1 == static_cast<int32_t>(static_cast<uint32_t>(voice->ramp_level1) >>
                                        fixed_level_shift)) {
      voice->ramp_target0 = volume0;
      voice->ramp_target1 = volume1;
      voice->ramp_step0 = 0.0f;
      voice->ramp_step1 = 0.0f;
      pos = mix_position_after(pos, forward ? step : uint64_t{0} - step, left);
      voice->position = fixed_whole(pos);
      voice->position_frac = fixed_frac(pos);
      return;
    }
  }

  for (;;) {
    // Pass length: up to the end point when it lies within the frames left.
    const bool forward = voice->direction == VOICE_FORWARD;  // any other value counts as backward
    const uint64_t dist = forward ? end_q32 - pos : pos - start_q32;  // modulo 2^64
    uint64_t pass = left;
    bool reaches_end = false;
    // The end point lies beyond the frames left when (dist >> 8) > left x (step >> 8):
    // exactly when the frame count below would exceed them, found without its division.
    // (A step below 256 samples per frame and fewer than 2^31 frames keep the product in 64
    // bits.)
    const uint64_t step_q24 = step >> mix_q24_shift;
    const bool beyond = step_q24 != 0 && step_q24 < mix_q24_step_small &&
                        (dist >> mix_q24_shift) > left * step_q24;
    if (forward && static_cast<int64_t>(pos - end_q32) >= 0) {
      // At or past the end point already (a short ping-pong's turn lies half a value before
      // the loop end, where a voice given a new sample or position may stand): the end
      // point's rule applies before any frame.
      pass = 0;
      reaches_end = true;
    } else if (!beyond && fixed_whole(dist) < mix_far_samples) {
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
    if (voice->ramp_frames_left != 0 && volume0 == voice->ramp_target0 &&
        volume1 == voice->ramp_target1) {
      ramp_frames = voice->ramp_frames_left;
    } else {
      // The voice's own ramp length where its rules set one, else the rate's.
      const bool own = voice->ramp_frames_own != 0;
      const float inverse = own ? voice->ramp_inverse_own : setup->ramp_length_inverse;
      const bool ramp0 = mix_slot_setup(volume0, voice->ramp_level0, unit, inverse,
                                        &voice->ramp_target0, &voice->ramp_step0);
      const bool ramp1 = mix_slot_setup(volume1, voice->ramp_level1, unit, inverse,
                                        &voice->ramp_target1, &voice->ramp_step1);
      if (ramp0 || ramp1) ramp_frames = own ? voice->ramp_frames_own : setup->ramp_length;
    }
    const double step0 = voice->ramp_step0;
    const double step1 = voice->ramp_step1;
    if (ramp_frames > 0) {
      voice->ramp_frames_left = static_cast<int32_t>(ramp_frames);
      if (pass > static_cast<uint64_t>(ramp_frames)) pass = static_cast<uint64_t>(ramp_frames);
    }

    // Gains of the pass, each rounded to single precision (the levels' only where they are
    // read: a ramp that ends in this pass leaves its target's levels whatever it passed
    // through).
    const bool ramp = ramp_frames > 0;
    const bool ramp_ends = ramp && pass == static_cast<uint64_t>(ramp_frames);
    double level0 = 0.0;
    double level1 = 0.0;
    if (write || (ramp && !ramp_ends)) {
      level0 = fixed_round_single(voice->ramp_level0 * fixed_level_to_volume * unit);
      level1 = fixed_round_single(voice->ramp_level1 * fixed_level_to_volume * unit);
    }

    const uint64_t signed_step = forward ? step : uint64_t{0} - step;
    if constexpr (!write) {
      // Every path's loops leave the position and the levels exactly so.
      pos = mix_position_after(pos, signed_step, pass);
      if (ramp && !ramp_ends) mix_advance_levels(&level0, &level1, step0, step1, pass);
    } else if (const double gain0 = fixed_round_single(volume0 * unit),
               gain1 = fixed_round_single(volume1 * unit);
               // (A filtered voice runs on through silence: its history follows its values.)
               !ramp && setup->skip_silent && filter == nullptr && gain0 == 0.0 &&
               gain1 == 0.0 && level0 == 0.0 && level1 == 0.0) {
      // Silent and steady (the fading voice after its fade): every frame would add x * 0,
      // which leaves each sum's value as it is, so only the position moves on.
      pos = mix_position_after(pos, signed_step, pass);
    } else if (kernels->loop_aware) {
      const MixReads reads =
          mix_reads_make(sample, kernels, step, voice->looped != 0 || !forward, filter);
      pos = mix_run_reading_heard(reads, out, pass, pos, signed_step, ramp, gain0, gain1, &level0,
                                  &level1, step0, step1);
    } else {
      pos = mix_run(kernels, stereo, filter, stored, out, pass, pos, signed_step, ramp, gain0,
                    gain1, &level0, &level1, step0, step1);
    }
    if constexpr (write) out += 2 * pass;
    left -= pass;

    // Ramp bookkeeping.
    if (ramp_frames > 0) {
      if (pass > 0 && !ramp_ends) {  // a pass of zero frames leaves the levels as they were
        voice->ramp_level0 =
            fixed_round_half_even(level0 * fixed_volume_full * mix_level_scale * units_per_volume);
        voice->ramp_level1 =
            fixed_round_half_even(level1 * fixed_volume_full * mix_level_scale * units_per_volume);
      }
      voice->ramp_frames_left = static_cast<int32_t>(ramp_frames - static_cast<int64_t>(pass));
      if (voice->ramp_frames_left == 0) {
        voice->ramp_step0 = 0.0f;
        voice->ramp_step1 = 0.0f;
        voice->ramp_level0 = volume0 << fixed_level_shift;
        voice->ramp_level1 = volume1 << fixed_level_shift;
        if (pass < planned) continue;  // the ramp end cut the pass: the rest is a new pass
      }
    }
    if (!reaches_end) break;  // the pass filled the stretch

    // End point.  A loop of length 0 cannot be played as a loop: it ends like no loop.
    const uint8_t mode = sample->loop_mode;
    if (mode == LOOP_FORWARD && length_q32 != 0) {
      pos = mix_wrap_forward(pos, start_q32, end_q32, length_q32);
      voice->looped = 1;
    } else if (pingpong && length_q32 != 0) {
      pos = mix_reflect(pos, forward, start_q32, end_q32, length_q32, reflect_nudge,
                        &voice->direction);
      voice->looped = 1;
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

}  // namespace

void mixer_mix_voice(const MixSetup* setup, int32_t frames, float* start, float* end,
                     Voice* voice) {
  assert(end == start + 2 * static_cast<ptrdiff_t>(frames));
  (void)end;
  mix_voice<true>(setup, frames, start, voice);
}

void mixer_advance_voice(const MixSetup* setup, int32_t frames, Voice* voice) {
  mix_voice<false>(setup, frames, nullptr, voice);
}

uint64_t mixer_scaled_step(uint64_t step, uint32_t pitch_factor) {
  if (pitch_factor == mix_factor_unity) return step;
  // step x factor / 2^16 from its two 32-bit halves: the high half's product shifted up
  // by 16, the low half's shifted down (its dropped bits are the truncation).
  const uint64_t high = (step >> 32) * pitch_factor;  // below 2^51
  const uint64_t low = ((step & 0xFFFFFFFFu) * pitch_factor) >> mix_factor_shift;
  constexpr uint64_t high_limit = UINT64_MAX >> (32 - mix_factor_shift);
  if (high > high_limit) return UINT64_MAX;
  const uint64_t upper = high << (32 - mix_factor_shift);
  return upper > UINT64_MAX - low ? UINT64_MAX : upper + low;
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

const MixKernels* mixer_kernels_for(MixPath path, MixInterpolation interpolation) {
  if (!mixer_path_available(path)) return nullptr;
  const int kind = static_cast<int>(interpolation);
  if (kind < 0 || kind >= mix_interpolation_kinds) return nullptr;
  switch (path) {
    case MixPath::reference:
      return &mix_kernels_portable[kind];
    case MixPath::sse2:
#if defined(__SSE2__)
      return &mix_kernels_sse2[kind];
#else
      break;
#endif
    case MixPath::avx2:
#if defined(SONOVAR_MIX_AVX2)
      return &mix_kernels_avx2[kind];
#else
      break;
#endif
  }
  return nullptr;
}

int mixer_use(MixLoops* loops, MixPath path, MixInterpolation interpolation) {
  const MixKernels* kernels = mixer_kernels_for(path, interpolation);
  if (kernels == nullptr) return 0;
  // The fast paths skip the frames of a silent, steady voice; the reference mixes them all.
  *loops = {path, interpolation, kernels, path != MixPath::reference};
  return 1;
}

int mixer_use_path(MixLoops* loops, MixPath path) {
  return mixer_use(loops, path, loops->interpolation);
}

int mixer_use_interpolation(MixLoops* loops, MixInterpolation interpolation) {
  return mixer_use(loops, loops->path, interpolation);
}

const char* mixer_interpolation_name(MixInterpolation interpolation) {
  switch (interpolation) {
    case MixInterpolation::nearest:
      return "nearest";
    case MixInterpolation::linear:
      return "linear";
    case MixInterpolation::cubic:
      return "cubic";
    case MixInterpolation::sinc:
      return "sinc";
  }
  return "unknown";
}

bool mixer_interpolation_named(const char* name, MixInterpolation* interpolation) {
  for (MixInterpolation each : {MixInterpolation::linear, MixInterpolation::nearest,
                                MixInterpolation::cubic, MixInterpolation::sinc}) {
    if (std::strcmp(name, mixer_interpolation_name(each)) == 0) {
      *interpolation = each;
      return true;
    }
  }
  return false;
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
