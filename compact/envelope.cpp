// Envelope stepping: one tick along an envelope polyline for one channel.  Owns no
// process-wide values; the engine's rendering thread.
//
// Method: the envelope is walked segment by segment.  On arriving at a point the value
// jumps to the point's own value and a 16.16 step towards the next point is set up;
// between points the 16.16 value accumulates that step and its integer part is the
// output.  A loop end sends the walk back to the loop start before anything else is
// decided; a sustain point holds (the tick counter stops) until the key is released.
// All arithmetic is 32-bit integer, wrapping where a damaged envelope overflows it.
#include "compact/envelope.h"

#include <cstdint>

#include "compact/channel.h"
#include "music/song.h"

namespace {

constexpr int fixed_shift = 16;  // 16.16 envelope values

// Point `index` of an envelope with envelope_max_points points of room.  A damaged
// module can name points past the room (counts or loop indexes above 20); those read as
// (0, 0), like the unused room itself, instead of reading beyond the instrument.
EnvelopePoint envelope_point(const EnvelopePoint* envelope, int32_t index) {
  if (index < 0 || index >= envelope_max_points) return EnvelopePoint{0, 0};
  return envelope[index];
}

// Wrapping 32-bit operations: a damaged envelope may overflow them, the sound stays defined.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_to_fixed(uint16_t value) {
  // value x 65536 modulo 2^32, read as signed.
  return static_cast<int32_t>(static_cast<uint32_t>(value) << fixed_shift);
}

}  // namespace

void envelope_step(Channel* channel, int32_t* point, int32_t* tick, int32_t* value, int32_t* fixed,
                   uint8_t* done, int32_t* step, uint8_t type, uint8_t points,
                   const EnvelopePoint* envelope, uint8_t loop_end, uint8_t loop_start,
                   uint8_t sustain, uint8_t flag) {
  int32_t p = *point;
  int32_t t = *tick;
  const int32_t n = points;

  if (p < n) {
    if (t == envelope_point(envelope, p).tick) {
      // The loop test comes first: a loop ending on the last point loops for ever, and the
      // loop end's own value is never output.
      if ((type & ENVELOPE_LOOP) && p == loop_end) {
        p = loop_start;
        t = envelope_point(envelope, p).tick;
      }
      const EnvelopePoint here = envelope_point(envelope, p);
      if (p == n - 1) {
        // Taken at a point, the value is the point's raw 16-bit value.
        *value = here.value;
        *done = 1;
        *point = p;
        *tick = t;
        channel->update_flags |= flag;
        return;
      }
      if ((type & ENVELOPE_SUSTAIN) && p == sustain && channel->key_off == 0) {
        // Hold: the tick does not advance, so the same point is met again next tick.
        *value = here.value;
        *point = p;
        *tick = t;
        channel->update_flags |= flag;
        return;
      }
      const EnvelopePoint next = envelope_point(envelope, p + 1);
      const int32_t span = static_cast<int32_t>(next.tick) - static_cast<int32_t>(here.tick);
      if (span == 0) {
        *step = 0;
      } else {
        // Numerator modulo 2^32 as signed 32-bit, divided at 64-bit width truncating toward
        // zero, the quotient wrapped back to 32 bits (so -2^31 / -1 gives -2^31, no trap).
        const int32_t rise = static_cast<int32_t>(static_cast<uint32_t>(wrap_to_fixed(next.value)) -
                                                  static_cast<uint32_t>(wrap_to_fixed(here.value)));
        *step = static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<int64_t>(rise) / static_cast<int64_t>(span)));
      }
      *fixed = wrap_to_fixed(here.value);
      p += 1;
    } else {
      *fixed = wrap_add(*fixed, *step);
    }
  }
  // Between points the value is the signed integer part of the 16.16 value.
  *value = static_cast<int16_t>(static_cast<uint32_t>(*fixed) >> fixed_shift);
  *point = p;
  *tick = wrap_add(t, 1);
  channel->update_flags |= flag;
}
