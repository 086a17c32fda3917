// The tick length table: the x87 extended-format tick length in `long double` (the reference
// that music/tick_length.h reproduces in integers), the rates and tempi the checked-in table
// tests/tick_length_table.txt covers, and its digest.  Shared by the generator
// (tick_length_table.cpp) and the tests.  No process-wide values; any thread.
//
// The table file: comment lines start with '#'; per rate one line
//   rate RATE exceptions COUNT digest HEX
// followed by COUNT lines
//   RATE BPM FRAMES
// for the tempi whose tick length differs from the exact quotient floor(RATE x 5 / (2 x BPM)).
// The digest runs over the tick lengths of every tempo, in tempo order.
#pragma once

#include <cstdint>
#include <limits>

// True where `long double` is the x87 extended format (64 significand bits): there the
// reference below is the defined arithmetic.
constexpr bool tick_x87_available = std::numeric_limits<long double>::digits == 64;

// Frames per tick at `rate` Hz (above 0) and `bpm` (1 or more): rate x (1000 / (bpm x 2 / 5))
// / 1000, each step rounded to the extended format, truncated; 2^31 - 1 at or above it.
// Meaningful only where tick_x87_available holds: elsewhere it is some other arithmetic.
inline int32_t tick_length_frames_x87(int32_t rate, int32_t bpm) {
  using tick_real = long double;
  constexpr tick_real tick_rate_numerator = 2.0L;  // ticks per second are bpm x 2 / 5
  constexpr tick_real tick_rate_denominator = 5.0L;
  constexpr tick_real ms_per_second = 1000.0L;
  const tick_real tempo_doubled = tick_rate_numerator * static_cast<tick_real>(bpm);
  const tick_real ticks_per_second = tempo_doubled / tick_rate_denominator;
  const tick_real ms_per_tick = ms_per_second / ticks_per_second;
  const tick_real frames_thousandths = static_cast<tick_real>(rate) * ms_per_tick;
  const tick_real frames = frames_thousandths / ms_per_second;
  constexpr tick_real frames_max = static_cast<tick_real>(std::numeric_limits<int32_t>::max());
  return frames >= frames_max ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(frames);
}

// Every tempo a module's header or an F effect can set (a 16-bit header field).
constexpr int32_t tick_table_bpm_first = 1;
constexpr int32_t tick_table_bpm_last = 65535;

// Hz: the rates the tests set (100, 344 and 345 by the ramp-length checks) and every rate a
// front end may ask for, a browser's AudioContext included (48000 is its usual default).
constexpr int32_t tick_table_rates[] = {100,   344,   345,   8000,  11025, 16000,  22050, 24000,
                                        32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The exact quotient rate / (bpm x 2 / 5), floored: what the x87 steps give at most tempi.
constexpr int64_t tick_table_ticks_numerator = 2;  // ticks per second are bpm x 2 / 5
constexpr int64_t tick_table_ticks_denominator = 5;
constexpr int32_t tick_table_quotient(int32_t rate, int32_t bpm) {
  return static_cast<int32_t>(int64_t{rate} * tick_table_ticks_denominator /
                              (tick_table_ticks_numerator * bpm));
}

// FNV-1a (64-bit) over the tick lengths as 4 little-endian bytes each, fed one at a time.
constexpr uint64_t tick_table_digest_start = 0xcbf29ce484222325u;
constexpr uint64_t tick_table_digest_prime = 0x100000001b3u;
constexpr uint64_t tick_table_digest_add(uint64_t digest, int32_t frames) {
  const uint32_t bits = static_cast<uint32_t>(frames);
  constexpr int byte_bits = 8;
  constexpr uint32_t byte_mask = 0xFFu;
  for (int shift = 0; shift < 32; shift += byte_bits) {
    digest = (digest ^ ((bits >> shift) & byte_mask)) * tick_table_digest_prime;
  }
  return digest;
}
