// FastTracker 2's per-tick instrument work: the volume and panning envelopes, the fadeout
// after key-off, the instrument's auto-vibrato, and from them the final volume, pan and
// period of the tick.  Writes the ft2 channels; the engine's rendering thread.
//
// Method.  An envelope keeps a tick counter, the index of the point it walks towards and
// an 8.8 value.  Each tick the counter goes up by one; when it equals the point's tick the
// value jumps to the point's value and a step towards the next point is set up (the
// difference x 256 over the ticks between them, truncated), otherwise the step is added.
// A loop end sends the counter back to the loop start (unless the key is released on a
// sustain point that is also the loop end); while the key is held, arriving at the sustain
// point holds the value (the step becomes 0 and the counter runs on past the point, which is
// why a key-off moves the volume envelope's counter back one tick before it).
#include <cstdint>

#include "engine/engine.h"
#include "ft2/ft2_channel.h"
#include "music/song.h"

namespace {

constexpr int fixed8 = 8;
constexpr int32_t fixed8_one = 1 << fixed8;
constexpr int32_t envelope_top = 64 << fixed8;  // an envelope's value never exceeds 64
constexpr int32_t pan_envelope_centre = 32 << fixed8;
constexpr int32_t pan_centre = 128;
constexpr int32_t pan_max = 255;
constexpr int pan_envelope_shift = 5 + fixed8;  // swing x (envelope - 32) / 32
// 64 x (64 x 256) x 32768 x 64 >> 25 = 65536: the envelope keeps its 8 fraction bits, so a
// slow envelope falls smoothly instead of in whole steps of 1/64.
constexpr int final_volume_shift = 17 + 8;
constexpr int32_t autovib_square = 64;
constexpr int32_t autovib_divisor = 64 << fixed8;  // waveform (x 64) x depth (8.8)
constexpr int32_t period_least = 1;
constexpr int32_t period_most = 31999;

enum AutovibType : uint8_t {
  autovib_sine = 0,
  autovib_square_wave = 1,
  autovib_ramp_up = 2,
  autovib_ramp_down = 3
};

struct EnvelopeShape {
  const EnvelopePoint* points;
  int32_t count;
  uint8_t type;
  int32_t sustain;
  int32_t loop_start;
  int32_t loop_end;
};

// A point's tick and value; a damaged envelope's indexes past the room read (0, 0).
EnvelopePoint shape_point(const EnvelopeShape& shape, int32_t index) {
  if (index < 0 || index >= envelope_max_points) return EnvelopePoint{0, 0};
  return shape.points[index];
}

int32_t clamp_envelope(int32_t value) {
  return value < 0 ? 0 : (value > envelope_top ? envelope_top : value);
}

// One tick of an envelope; returns its value, 8.8, 0..64.
int32_t envelope_tick(const EnvelopeShape& shape, bool sustain_active, uint16_t* tick,
                      int32_t* point, int32_t* value, int32_t* step) {
  *tick = static_cast<uint16_t>(*tick + 1);
  int32_t position = *point;
  if (*tick != shape_point(shape, position).tick) {
    *value = clamp_envelope(*value + *step);
    return *value;
  }
  *value = clamp_envelope(shape_point(shape, position).value << fixed8);
  if ((shape.type & ENVELOPE_LOOP) && position == shape.loop_end) {
    const bool released_on_sustain =
        (shape.type & ENVELOPE_SUSTAIN) && position == shape.sustain && !sustain_active;
    if (!released_on_sustain) {
      position = shape.loop_start;
      *tick = shape_point(shape, position).tick;
      *value = clamp_envelope(shape_point(shape, position).value << fixed8);
    }
  }
  ++position;
  if (position >= shape.count) {
    *step = 0;  // the last point: the value holds
    return *value;
  }
  if ((shape.type & ENVELOPE_SUSTAIN) && sustain_active && position - 1 == shape.sustain) {
    *step = 0;  // held at the sustain point until the key is released
    return *value;
  }
  *point = position;
  *step = 0;
  const EnvelopePoint from = shape_point(shape, position - 1);
  const EnvelopePoint to = shape_point(shape, position);
  if (to.tick > from.tick) {
    *step = ((static_cast<int32_t>(to.value) - static_cast<int32_t>(from.value)) * fixed8_one) /
            (static_cast<int32_t>(to.tick) - static_cast<int32_t>(from.tick));
  }
  return *value;
}

EnvelopeShape volume_shape(const Instrument* instrument) {
  return {instrument->volume_envelope, instrument->volume_points,     instrument->volume_type,
          instrument->volume_sustain,  instrument->volume_loop_start, instrument->volume_loop_end};
}

EnvelopeShape pan_shape(const Instrument* instrument) {
  return {instrument->pan_envelope, instrument->pan_points,     instrument->pan_type,
          instrument->pan_sustain,  instrument->pan_loop_start, instrument->pan_loop_end};
}

// Lxx for one envelope: the counter to `tick` and the value interpolated there.
void envelope_seek(const EnvelopeShape& shape, uint8_t tick, uint16_t* counter, int32_t* point,
                   int32_t* value, int32_t* step) {
  // The counter is one before, so the next tick lands on `tick` itself.
  *counter = static_cast<uint16_t>(tick - 1);
  int32_t position = 0;
  while (position < shape.count - 1 && shape_point(shape, position + 1).tick <= tick) ++position;
  const EnvelopePoint from = shape_point(shape, position);
  if (position + 1 >= shape.count) {
    *point = position;
    *step = 0;
    *value = clamp_envelope(from.value << fixed8);
    return;
  }
  const EnvelopePoint to = shape_point(shape, position + 1);
  *point = position + 1;
  *step = 0;
  if (to.tick > from.tick) {
    *step = ((static_cast<int32_t>(to.value) - static_cast<int32_t>(from.value)) * fixed8_one) /
            (static_cast<int32_t>(to.tick) - static_cast<int32_t>(from.tick));
  }
  // The value one tick before `tick`, which the next tick's step carries onto it.
  // At 64-bit width: a damaged envelope's step times a long stretch would overflow 32 bits.
  const int64_t reached = (int64_t{from.value} << fixed8) +
                          int64_t{*step} * (static_cast<int32_t>(tick) - from.tick - 1);
  *value =
      reached < 0 ? 0 : (reached > envelope_top ? envelope_top : static_cast<int32_t>(reached));
}

int32_t autovib_waveform(uint8_t type, uint8_t position) {
  switch (type) {
    case autovib_square_wave:
      return position > 127 ? autovib_square : -autovib_square;
    case autovib_ramp_up:
      return (((position >> 1) + 64) & 127) - 64;
    case autovib_ramp_down:
      return (((0 - (position >> 1)) + 64) & 127) - 64;
    default:
      return ft2_autovib_sine[position];
  }
}

}  // namespace

void ft2_set_envelope_position(Ft2Channel* channel, uint8_t tick) {
  const Instrument* instrument =
      channel->instrument != nullptr ? channel->instrument : &empty_instrument;
  if (instrument->volume_type & ENVELOPE_ON) {
    envelope_seek(volume_shape(instrument), tick, &channel->vol_env_tick, &channel->vol_env_point,
                  &channel->vol_env_value, &channel->vol_env_step);
  }
  // FastTracker 2 moves the panning envelope only when the volume envelope has its
  // sustain flag set.
  if ((instrument->pan_type & ENVELOPE_ON) && (instrument->volume_type & ENVELOPE_SUSTAIN)) {
    envelope_seek(pan_shape(instrument), tick, &channel->pan_env_tick, &channel->pan_env_point,
                  &channel->pan_env_value, &channel->pan_env_step);
  }
}

void ft2_envelopes_channel(const Engine* engine, Ft2Channel* channel) {
  const Instrument* instrument =
      channel->instrument != nullptr ? channel->instrument : &empty_instrument;
  const bool sustain_active = channel->sustain_active != 0;

  if (!sustain_active) {
    channel->fadeout -= channel->fadeout_speed;
    if (channel->fadeout <= 0) {
      channel->fadeout = 0;
      channel->fadeout_speed = 0;
    }
  }

  int32_t envelope = envelope_top;
  if (instrument->volume_type & ENVELOPE_ON) {
    envelope =
        envelope_tick(volume_shape(instrument), sustain_active, &channel->vol_env_tick,
                      &channel->vol_env_point, &channel->vol_env_value, &channel->vol_env_step);
  }
  // The tremolo's volume keeps its fraction (6 bits); every other volume is whole.
  constexpr int fine_shift = 6;
  const int64_t volume_q6 = (channel->flags & FT2_FINE_VOLUME)
                                ? channel->tremolo_volume_q6
                                : static_cast<int64_t>(channel->out_volume) << fine_shift;
  // The global volume as it stands when the channel's turn comes in the tick.
  channel->global_before = channel->global_heard;
  channel->global_heard = engine->clock.global_volume;
  const int64_t product = volume_q6 * envelope * channel->fadeout * channel->global_heard;
  channel->final_volume = static_cast<int32_t>(product >> (final_volume_shift + fine_shift));

  int32_t pan = channel->out_pan;
  if (instrument->pan_type & ENVELOPE_ON) {
    const int32_t value =
        envelope_tick(pan_shape(instrument), sustain_active, &channel->pan_env_tick,
                      &channel->pan_env_point, &channel->pan_env_value, &channel->pan_env_step);
    const int32_t distance = pan > pan_centre ? pan - pan_centre : pan_centre - pan;
    // The swing is widest at the centre and vanishes at the edges.
    pan += ((value - pan_envelope_centre) * (pan_centre - distance)) >> pan_envelope_shift;
    pan = pan < 0 ? 0 : (pan > pan_max ? pan_max : pan);
  }
  channel->final_pan = pan;

  int32_t period = channel->out_period;
  if (instrument->vibrato_depth != 0) {
    int32_t amount;
    if (channel->autovib_sweep > 0) {
      // The depth grows by the sweep while the key is held.
      amount = channel->autovib_sweep;
      if (sustain_active) {
        amount += channel->autovib_amount;
        if ((amount >> fixed8) > instrument->vibrato_depth) {
          amount = instrument->vibrato_depth << fixed8;
          channel->autovib_sweep = 0;
        }
        channel->autovib_amount = amount;
      }
    } else {
      amount = channel->autovib_amount;
    }
    channel->autovib_position =
        static_cast<uint8_t>(channel->autovib_position + instrument->vibrato_rate);
    // Divided, so the offset rounds toward zero: a depth still sweeping in from 0 leaves the
    // pitch alone instead of raising it by one period unit at once.
    period += autovib_waveform(instrument->vibrato_type, channel->autovib_position) * amount /
              autovib_divisor;
    period = period < period_least ? period_least : (period > period_most ? period_most : period);
  }
  channel->final_period = period;
}
