// The integer tick length against the x87 extended format: exhaustively against the
// checked-in table on every build, and directly against `long double` at random rates and
// tempi where that is the x87 format.  Test thread only.
#include "music/tick_length.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/paths.h"
#include "tools/tick_length_table.h"

namespace {

constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();

// One rate of the checked-in table: its digest and the tempi off the exact quotient.
struct RecordedRate {
  uint64_t digest = 0;
  size_t exceptions_announced = 0;
  std::map<int32_t, int32_t> exceptions;  // bpm -> frames
};

// The table file parsed by rate; a line that fits neither form fails the test.
std::map<int32_t, RecordedRate> read_recorded_table() {
  const std::string path = test_paths::source_dir() + "/tests/tick_length_table.txt";
  const std::vector<std::string> lines = test_read_lines(path);
  EXPECT_FALSE(lines.empty()) << "cannot read " << path;
  std::map<int32_t, RecordedRate> table;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    int32_t rate = 0;
    int32_t bpm = 0;
    int32_t frames = 0;
    size_t count = 0;
    uint64_t digest = 0;
    if (std::sscanf(line.c_str(), "rate %" SCNd32 " exceptions %zu digest %" SCNx64, &rate, &count,
                    &digest) == 3) {
      table[rate].digest = digest;
      table[rate].exceptions_announced = count;
    } else if (std::sscanf(line.c_str(), "%" SCNd32 " %" SCNd32 " %" SCNd32, &rate, &bpm,
                           &frames) == 3) {
      EXPECT_TRUE(table.count(rate) != 0) << "exception before its rate line: " << line;
      table[rate].exceptions[bpm] = frames;
    } else {
      ADD_FAILURE() << "unreadable table line: " << line;
    }
  }
  return table;
}

TEST(TickLengthTable, IntegerStepsGiveTheRecordedX87LengthAtEveryTempoAndRate) {
  const std::map<int32_t, RecordedRate> table = read_recorded_table();
  ASSERT_EQ(table.size(), std::size(tick_table_rates));
  for (const int32_t rate : tick_table_rates) {
    SCOPED_TRACE(rate);
    const auto found = table.find(rate);
    ASSERT_NE(found, table.end());
    const RecordedRate& recorded = found->second;
    EXPECT_EQ(recorded.exceptions.size(), recorded.exceptions_announced);
    uint64_t digest = tick_table_digest_start;
    int mismatches = 0;
    for (int32_t bpm = tick_table_bpm_first; bpm <= tick_table_bpm_last; ++bpm) {
      const int32_t frames = tick_length_frames(rate, bpm);
      digest = tick_table_digest_add(digest, frames);
      const auto exception = recorded.exceptions.find(bpm);
      const int32_t expected = exception != recorded.exceptions.end()
                                   ? exception->second
                                   : tick_table_quotient(rate, bpm);
      if (frames != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "bpm " << bpm << ": " << frames << " frames, the table has " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(digest, recorded.digest);
  }
}

// Worked values from the contract: the extended format's short ticks, the clamps, the sign.
struct TickCase {
  const char* name;
  int32_t rate;
  int32_t bpm;
  int32_t frames;
};

TEST(TickLength, WorkedValuesAndTheEdgesOfTheContract) {
  const TickCase cases[] = {
      {"tempo_125_is_20_ms", 44100, 125, 882},
      {"tempo_35_rounds_one_frame_short", 44100, 35, 3149},  // the quotient is 3150
      {"tempo_70_rounds_one_frame_short", 44100, 70, 1574},  // the quotient is 1575
      {"tempo_21_is_the_quotient", 44100, 21, 5250},
      {"tempo_0_plays_as_tempo_1", 44100, 0, 110250},
      {"negative_tempo_plays_as_tempo_1", 44100, -7, 110250},
      {"lowest_tempo_plays_as_tempo_1", 44100, int32_min, 110250},
      {"rate_0_has_no_frames", 0, 125, 0},
      {"negative_rate_signs_the_length", -44100, 35, -3149},
      {"largest_length_below_the_ceiling", 858993458, 1, 2147483645},
      {"length_above_the_ceiling_is_clamped", 858993459, 1, int32_max},
      {"largest_rate_at_the_slowest_tempo", int32_max, 1, int32_max},
      {"smallest_rate_clamps_below", int32_min, 1, int32_min},
      {"fastest_tempo_leaves_under_one_frame", 44100, int32_max, 0},
      {"largest_rate_at_the_fastest_tempo", int32_max, int32_max, 2},
  };
  for (const TickCase& c : cases) {
    EXPECT_EQ(tick_length_frames(c.rate, c.bpm), c.frames) << c.name;
  }
}

// Rates and tempi anywhere in 32 bits, against the hardware's own steps: the rounding of
// quotients far from the table's (near ties, long significands, the clamp) is reached too.
TEST(TickLength, IntegerStepsMatchTheX87FormatAtRandomRatesAndTempi) {
  if constexpr (!tick_x87_available) {
    GTEST_SKIP() << "long double is not the x87 extended format here";
  } else {
    const char* replay = std::getenv("SONOVAR_TEST_SEED");
    const uint32_t seed = replay != nullptr
                              ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                              : std::random_device{}();
    std::printf("seed %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> any_positive(1, int32_max);
    std::uniform_int_distribution<int32_t> device_rate(1, 400000);
    int mismatches = 0;
    auto check = [&](int32_t rate, int32_t bpm) {
      const int32_t frames = tick_length_frames(rate, bpm);
      const int32_t expected = tick_length_frames_x87(rate, bpm);
      if (frames != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "rate " << rate << " bpm " << bpm << ": " << frames << ", x87 gives "
                      << expected;
      }
    };
    // Every 16-bit tempo at the smallest rates: a product of a 64-bit significand with a
    // rate of a bit or two (3 x 2^k) can fall exactly halfway, where ties go to even.
    constexpr int32_t tie_rates_last = 64;
    for (int32_t rate = 1; rate <= tie_rates_last; ++rate) {
      for (int32_t bpm = tick_table_bpm_first; bpm <= tick_table_bpm_last; ++bpm) check(rate, bpm);
    }
    // Every 16-bit tempo at a few rates a device could run at, then any pair at all.
    constexpr int device_rates = 8;
    for (int r = 0; r < device_rates; ++r) {
      const int32_t rate = device_rate(random);
      for (int32_t bpm = tick_table_bpm_first; bpm <= tick_table_bpm_last; ++bpm) check(rate, bpm);
    }
    constexpr int any_pairs = 500000;
    for (int i = 0; i < any_pairs; ++i) {
      const int32_t rate = any_positive(random);
      // Half the tempi in the 16-bit range, where the lengths are long.
      const int32_t bpm =
          i % 2 == 0 ? any_positive(random) : 1 + any_positive(random) % tick_table_bpm_last;
      check(rate, bpm);
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
