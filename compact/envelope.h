// Envelope stepping: advances one channel's position on an envelope polyline by one
// tick, with sustain and loop points.  The engine's rendering thread.
#pragma once

#include <cstdint>

struct Channel;
struct EnvelopePoint;

// One tick of an envelope.  `point`, `tick`, `value`, `fixed` (16.16), `done` and `step`
// (16.16) are the channel's envelope state; `type`, `points`, `envelope`, `loop_end`,
// `loop_start` and `sustain` describe the envelope; `flag` is raised in the channel's
// update_flags.
void envelope_step(Channel* channel, int32_t* point, int32_t* tick, int32_t* value, int32_t* fixed,
                   uint8_t* done, int32_t* step, uint8_t type, uint8_t points,
                   const EnvelopePoint* envelope, uint8_t loop_end, uint8_t loop_start,
                   uint8_t sustain, uint8_t flag);
