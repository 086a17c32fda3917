// The tick length: frames per tick at a tempo and an output rate, in integer arithmetic
// that reproduces the x87 extended format (64-bit significand) step for step, so that every
// platform gives the same frames.  No process-wide values; any thread.
#pragma once

#include <cstdint>

// Frames per tick at `rate` Hz and `bpm` beats per minute: trunc(rate x (1000 / (bpm x 2 /
// 5)) / 1000) with each step (bpm x 2; / 5; 1000 /; rate x; / 1000) rounded to a 64-bit
// significand, ties to even, as the x87 extended format computes it.  That rounding makes
// some tempi one frame shorter than the exact quotient rate x 5 / (2 x bpm): 3149 rather
// than 3150 at tempo 35 and 44100 Hz.  A tempo below 1 gives the length of tempo 1 (only a
// damaged file has one); a length at or above 2^31 - 1 gives INT32_MAX, one at or below
// -2^31 (a negative rate) INT32_MIN.  Called by song_set_tempo and by the FastTracker 2 rules.
int32_t tick_length_frames(int32_t rate, int32_t bpm);
