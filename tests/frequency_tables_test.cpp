// The frequency tables: on x86-64 with glibc, identical to pow over every reachable argument;
// on every build, each entry the truncation of the exact power of two (to the last bits a
// double computation can move) and ordered as pitch is.  Test thread only.
#include "music/frequency_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "tools/frequency_reference.h"

namespace {

// Units checked one by one beyond each end of the linear table: four octaves, where every
// value is already 0 or the ceiling.
constexpr int64_t edge_band_units = 4 * 768;
constexpr int64_t checked_units_first = freq_linear_units_first - edge_band_units;
constexpr int64_t checked_units_last = freq_linear_units_last + edge_band_units;
// Units any 32-bit period and arpeggio offset can give: 4608 - period + offset.
constexpr int64_t reachable_units_least = 4608 - int64_t{INT32_MAX};
constexpr int64_t reachable_units_most = 4608 - int64_t{INT32_MIN} + INT32_MAX;
constexpr int notes_all = 256;

// The relative distance from the exact value that a double evaluation of either formula
// can reach: the exponent's rounding (about 2^-53 of at most 18 octaves), pow's own error
// and the final product stay below 2^-48; 2^-46 leaves room.
const long double value_slack = std::ldexp(1.0L, -46);

// The truncations a value within value_slack of `exact` can have, at most `ceiling`.
struct TruncationRange {
  int64_t low;
  int64_t high;
};
TruncationRange truncations_near(long double exact, int64_t ceiling) {
  const long double low = std::floor(exact * (1.0L - value_slack));
  const long double high = std::floor(exact * (1.0L + value_slack));
  const long double limit = static_cast<long double>(ceiling);
  return {static_cast<int64_t>(low < limit ? low : limit),
          static_cast<int64_t>(high < limit ? high : limit)};
}

long double exact_linear_hz(int64_t units) {
  return static_cast<long double>(freq_linear_base_hz) *
         std::exp2(static_cast<long double>(units) /
                   static_cast<long double>(freq_linear_units_per_octave));
}

long double exact_amiga_period(int32_t note, int32_t finetune) {
  // (48 - note) / 12 - finetune / 1536 as one fraction of 1536ths.
  const int32_t finetune_per_semitone = 128;
  const int64_t exponent_1536ths =
      int64_t{finetune_per_semitone} * (freq_amiga_reference_note - note) - finetune;
  return static_cast<long double>(freq_amiga_reference_period) *
         std::exp2(static_cast<long double>(exponent_1536ths) /
                   static_cast<long double>(freq_amiga_finetune_per_octave));
}

// Units far past the bands, where the table answers 0 or the ceiling: random ones over
// every reachable value (the seed printed, SONOVAR_TEST_SEED replays it) and the extremes.
std::vector<int64_t> far_units() {
  const char* replay = std::getenv("SONOVAR_TEST_SEED");
  const uint32_t seed = replay != nullptr ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> any_reachable(reachable_units_least, reachable_units_most);
  constexpr int far_samples = 100000;
  std::vector<int64_t> units = {reachable_units_least, reachable_units_most,
                                std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max()};
  for (int i = 0; i < far_samples; ++i) units.push_back(any_reachable(random));
  return units;
}

TEST(FrequencyTables, LinearHzIsX86GlibcPowOverEveryReachableUnit) {
  if constexpr (!freq_reference_is_defining) {
    GTEST_SKIP() << "this platform's pow is not the one the table records";
  } else {
    int mismatches = 0;
    auto check = [&](int64_t units) {
      const int32_t hz = freq_linear_hz(units);
      const int32_t expected = freq_linear_hz_pow(units);
      if (hz != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "units " << units << ": " << hz << " Hz, pow gives " << expected;
      }
    };
    for (int64_t units = checked_units_first; units <= checked_units_last; ++units) check(units);
    for (const int64_t units : far_units()) check(units);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(FrequencyTables, AmigaPeriodIsX86GlibcPowForEveryNoteAndFinetune) {
  if constexpr (!freq_reference_is_defining) {
    GTEST_SKIP() << "this platform's pow is not the one the table records";
  } else {
    int mismatches = 0;
    for (int32_t note = 0; note < notes_all; ++note) {
      for (int32_t finetune = INT8_MIN; finetune <= INT8_MAX; ++finetune) {
        const int32_t period =
            freq_amiga_period(static_cast<uint8_t>(note), static_cast<int8_t>(finetune));
        const int32_t expected =
            freq_amiga_period_pow(static_cast<uint8_t>(note), static_cast<int8_t>(finetune));
        if (period != expected && ++mismatches <= 10) {
          ADD_FAILURE() << "note " << note << " finetune " << finetune << ": " << period
                        << ", pow gives " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(FrequencyTables, LinearHzTruncatesTheExactPowerOfTwoAndRisesWithTheUnits) {
  int mismatches = 0;
  int32_t previous = 0;
  for (int64_t units = checked_units_first; units <= checked_units_last; ++units) {
    const int32_t hz = freq_linear_hz(units);
    const TruncationRange range = truncations_near(exact_linear_hz(units), freq_linear_ceiling_hz);
    if ((hz < range.low || hz > range.high || hz < previous) && ++mismatches <= 10) {
      ADD_FAILURE() << "units " << units << ": " << hz << " Hz, exact truncation " << range.low
                    << ".." << range.high << ", previous " << previous;
    }
    previous = hz;
  }
  for (const int64_t units : far_units()) {
    const int32_t hz = freq_linear_hz(units);
    const TruncationRange range = truncations_near(exact_linear_hz(units), freq_linear_ceiling_hz);
    if ((hz < range.low || hz > range.high) && ++mismatches <= 10) {
      ADD_FAILURE() << "units " << units << ": " << hz << " Hz, exact truncation " << range.low
                    << ".." << range.high;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Worked values: C-4 (period 4608) and the octaves around it are exact powers of two.
  EXPECT_EQ(freq_linear_hz(0), 8363);
  EXPECT_EQ(freq_linear_hz(768), 16726);
  EXPECT_EQ(freq_linear_hz(-768), 4181);  // 4181.5 truncated
  EXPECT_EQ(freq_linear_hz(reachable_units_least), 0);
  EXPECT_EQ(freq_linear_hz(reachable_units_most), freq_linear_ceiling_hz);
}

TEST(FrequencyTables, AmigaPeriodTruncatesTheExactPowerOfTwoAndFallsWithPitch) {
  int mismatches = 0;
  for (int32_t note = 0; note < notes_all; ++note) {
    int32_t previous = std::numeric_limits<int32_t>::max();
    for (int32_t finetune = INT8_MIN; finetune <= INT8_MAX; ++finetune) {
      const int32_t period =
          freq_amiga_period(static_cast<uint8_t>(note), static_cast<int8_t>(finetune));
      const TruncationRange range =
          truncations_near(exact_amiga_period(note, finetune), std::numeric_limits<int32_t>::max());
      // A note higher at the same finetune is never a longer period.
      const int32_t note_below = note > 0 ? freq_amiga_period(static_cast<uint8_t>(note - 1),
                                                              static_cast<int8_t>(finetune))
                                          : std::numeric_limits<int32_t>::max();
      if ((period < range.low || period > range.high || period > previous || period > note_below) &&
          ++mismatches <= 10) {
        ADD_FAILURE() << "note " << note << " finetune " << finetune << ": " << period
                      << ", exact truncation " << range.low << ".." << range.high;
      }
      previous = period;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Worked values: real note 48 is 1712 (C-4), an octave up 856, the last note with a period.
  EXPECT_EQ(freq_amiga_period(48, 0), 1712);
  EXPECT_EQ(freq_amiga_period(60, 0), 856);
  EXPECT_EQ(freq_amiga_period(61, -128), 856);  // the same pitch, 0.58 ulp above 856
  EXPECT_EQ(freq_amiga_period(0, -128), 29020);
  EXPECT_EQ(freq_amiga_period(177, -128), 1);
  EXPECT_EQ(freq_amiga_period(178, -128), 0);
  EXPECT_EQ(freq_amiga_period(255, 127), 0);
}

}  // namespace
