// sonovar-tick-table: writes the tick length table (tools/tick_length_table.h describes the
// file) from the x87 extended format itself, to stdout; `tests/tick_length_table.txt` is its
// output.  Built only where `long double` has a 64-bit significand.  Single-threaded.
#include "tools/tick_length_table.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

static_assert(tick_x87_available, "the table is written from the x87 extended format");

namespace {

struct TickException {
  int32_t bpm;
  int32_t frames;
};

}  // namespace

int main() {
  std::printf(
      "# Tick lengths of the x87 extended format, tempi %" PRId32 "..%" PRId32
      ", that differ from the\n"
      "# exact quotient floor(rate x 5 / (2 x bpm)), with a digest of every tempo's length.\n"
      "# Written by sonovar-tick-table (tools/tick_length_table.cpp); do not edit.\n",
      tick_table_bpm_first, tick_table_bpm_last);
  for (const int32_t rate : tick_table_rates) {
    std::vector<TickException> exceptions;
    uint64_t digest = tick_table_digest_start;
    for (int32_t bpm = tick_table_bpm_first; bpm <= tick_table_bpm_last; ++bpm) {
      const int32_t frames = tick_length_frames_x87(rate, bpm);
      digest = tick_table_digest_add(digest, frames);
      if (frames != tick_table_quotient(rate, bpm)) exceptions.push_back({bpm, frames});
    }
    std::printf("rate %" PRId32 " exceptions %zu digest %016" PRIx64 "\n", rate, exceptions.size(),
                digest);
    for (const TickException& e : exceptions) {
      std::printf("%" PRId32 " %" PRId32 " %" PRId32 "\n", rate, e.bpm, e.frames);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
