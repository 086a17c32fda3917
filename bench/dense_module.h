// Dense benchmark modules built with the XM and S3M writers: every channel starts a new note on
// every row, so that every channel hands its sound over to its alternate voice each row
// and the mixer works as hard as a busy song makes it.  No process-wide state.
#pragma once

#include <cstdint>
#include <vector>

constexpr int dense_orders = 26;  // 26 patterns of 64 rows: 199.68 seconds
constexpr int dense_rows = 64;
constexpr uint16_t dense_speed = 6;       // ticks per row
constexpr uint16_t dense_bpm = 125;       // 882 frames per tick at 44100 Hz
constexpr double dense_seconds = 199.68;  // 26 x 64 rows x 6 ticks x 20 ms

// The module image for `channels` channels (1..32).  Even channels play a looping 16-bit
// sample (forward loop), odd channels a looping 8-bit sample (ping-pong loop); the note,
// the volume column and the instrument change on every row of every channel.
std::vector<uint8_t> dense_module(uint16_t channels);

// The same walk with everything a busy FastTracker 2 song keeps moving on every channel:
// instruments with volume and panning envelopes (sustain and loop, released by key-offs,
// with fadeout) and auto-vibrato; rows cycling through a new note, vibrato (4), tone
// portamento (3) to the next note, volume slides (A, the volume column) and pan slides (P),
// and a key-off every eighth row.  Tempo and length as dense_module's.
std::vector<uint8_t> dense_module_effects(uint16_t channels);

// The same walk as a Scream Tracker 3 module (left and right channels alternating, the two
// samples as 16- and 8-bit forward loops), with a vibrato, a volume slide or a portamento
// on every other row of every channel, for the st3 rules.  Tempo and length as above.
std::vector<uint8_t> dense_module_s3m(uint16_t channels);
