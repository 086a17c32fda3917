// The it rules' pitch arithmetic and waveforms: 2^(u/768) from a table the compiler computes
// (basic operations in double only, so every platform holds the same bits and no libm is
// called while playing), note frequencies, linear and Amiga slides, the LFO waveforms and
// the song's random sequence.  The tables are constant; the random state is the engine's.
#include <cmath>
#include <cstdint>

#include "it/it_state.h"

namespace {

constexpr int units_per_octave = 768;  // 1/64 semitone
constexpr int units_per_semitone = 64;
constexpr int c5_note = it_note_c5;

// e^x for 0 <= x < 1 by its series, in double: every step a correctly rounded basic
// operation, so compilers agree on the bits.
constexpr double series_exp(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 40; ++n) {
    term = term * x / n;
    sum = sum + term;
  }
  return sum;
}

constexpr double ln2 = 0.693147180559945309417232121458176568;

struct OctaveTable {
  double value[units_per_octave];
};

constexpr OctaveTable make_octave_table() {
  OctaveTable table{};
  for (int i = 0; i < units_per_octave; ++i)
    table.value[i] = series_exp(ln2 * static_cast<double>(i) / units_per_octave);
  return table;
}

// 2^(i / 768) for i = 0..767.
constexpr OctaveTable octave_table = make_octave_table();
static_assert(octave_table.value[0] == 1.0, "2^0 is 1");

// The Amiga slides' period scale: a period of 1712 at 8363 Hz, four times the ProTracker
// clock's (14317056 = 1712 x 8363).
constexpr double amiga_period_scale = 14317056.0;

// The sine of the LFOs, a quarter wave (0..64), 65 steps: 64 sin(i pi / 128) rounded.
constexpr int8_t quarter_sine[65] = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32,
    33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    56, 57, 58, 59, 59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64};

constexpr int wave_steps = 256;
constexpr int half_wave = 128;
constexpr int quarter_wave = 64;
constexpr int32_t wave_peak = 64;

}  // namespace

double it_pitch_shift(double frequency, int32_t units) {
  // Floor division: the octave below for negative units.
  int32_t octave = units / units_per_octave;
  int32_t within = units % units_per_octave;
  if (within < 0) {
    within += units_per_octave;
    --octave;
  }
  return std::ldexp(frequency * octave_table.value[within], octave);
}

double it_note_frequency(uint8_t note, uint32_t c5_speed) {
  return it_pitch_shift(static_cast<double>(c5_speed),
                        (static_cast<int32_t>(note) - c5_note) * units_per_semitone);
}

double it_slide(const Song* song, double frequency, int32_t units) {
  if (song->flags & SONG_LINEAR_FREQUENCIES) return it_pitch_shift(frequency, units);
  // Amiga slides move the period: up lowers it by `units`.
  const double period = amiga_period_scale / frequency - static_cast<double>(units);
  if (period < 1.0) return it_frequency_most;
  return amiga_period_scale / period;
}

int32_t it_wave_value(uint8_t wave, uint8_t position) {
  switch (wave & 3) {
    case 0: {
      const int p = position % half_wave;
      const int32_t v = quarter_sine[p <= quarter_wave ? p : half_wave - p];
      return position < half_wave ? v : -v;
    }
    case 1:  // ramp down: 64 at the start to -64
      return wave_peak - (static_cast<int32_t>(position) + 1) / 2;
    case 2:
      return position < half_wave ? wave_peak : 0;
    default:
      return 0;
  }
  (void)wave_steps;
}

uint32_t it_random_next(ItClock* clock) {
  uint32_t x = clock->random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  clock->random = x;
  return x;
}

int32_t it_random_wave(ItClock* clock) {
  constexpr uint32_t span = 2 * wave_peak + 1;
  return static_cast<int32_t>(it_random_next(clock) % span) - wave_peak;
}
