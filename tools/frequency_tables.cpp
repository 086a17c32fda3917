// sonovar-frequency-tables: writes music/frequency_tables_data.cpp, the linear frequencies
// and Amiga periods as x86-64 glibc's pow gives them, to stdout, after checking that the
// linear table's bounds in music/frequency_tables.h are where the frequency leaves 1 Hz and
// meets the ceiling.  Built only on x86-64 (glibc).  Single-threaded.
#include "music/frequency_tables.h"

#include <cstdint>
#include <cstdio>

#include "tools/frequency_reference.h"

static_assert(freq_reference_is_defining, "the tables are written from x86-64 glibc's pow");

namespace {

// Units checked beyond each end of the linear table: two octaves, past which the frequency
// is four times below 1 Hz or above the ceiling, farther than any pow's error could reach.
constexpr int64_t edge_margin_units = 2 * 768;

constexpr int linear_per_line = 8;
constexpr int periods_per_line = 16;

// 1 when the table's bounds are the edges of the range that needs a table, else 0 with a
// message: the frequency truncates to 0 below the first units and reaches the ceiling above
// the last, and neither end of the table is a clamp.
int check_linear_bounds() {
  for (int64_t u = freq_linear_units_first - edge_margin_units; u < freq_linear_units_first; ++u) {
    if (freq_linear_hz_pow(u) != 0) {
      std::fprintf(stderr, "units %lld below the table give %d Hz\n", static_cast<long long>(u),
                   freq_linear_hz_pow(u));
      return 0;
    }
  }
  for (int64_t u = freq_linear_units_last + 1; u <= freq_linear_units_last + edge_margin_units;
       ++u) {
    if (freq_linear_hz_pow(u) != freq_linear_ceiling_hz) {
      std::fprintf(stderr, "units %lld above the table give %d Hz\n", static_cast<long long>(u),
                   freq_linear_hz_pow(u));
      return 0;
    }
  }
  if (freq_linear_hz_pow(freq_linear_units_first) == 0 ||
      freq_linear_hz_pow(freq_linear_units_last) == freq_linear_ceiling_hz) {
    std::fprintf(stderr, "the table's ends are already 0 Hz or the ceiling: narrow it\n");
    return 0;
  }
  return 1;
}

// 1 when every note past the Amiga table has period 0 at every finetune, else 0.
int check_amiga_bounds() {
  constexpr int32_t notes_all = 256;
  for (int32_t note = freq_amiga_notes; note < notes_all; ++note) {
    for (int32_t column = 0; column < freq_amiga_finetunes; ++column) {
      const int8_t finetune = static_cast<int8_t>(column - freq_amiga_finetune_bias);
      if (freq_amiga_period_pow(static_cast<uint8_t>(note), finetune) != 0) {
        std::fprintf(stderr, "note %d past the Amiga table has a period\n", note);
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

int main() {
  if (!check_linear_bounds() || !check_amiga_bounds()) return 1;
  std::printf(
      "// The frequency tables' values as x86-64 glibc's pow gives them (music/frequency_tables.h\n"
      "// states the formulas).  Written by sonovar-frequency-tables "
      "(tools/frequency_tables.cpp);\n"
      "// do not edit.  Read-only; any thread.\n"
      "#include \"music/frequency_tables.h\"\n\n"
      "// clang-format off\n"
      "// Hz, units %lld..%lld.\n"
      "const int32_t freq_linear_table[freq_linear_count] = {\n",
      static_cast<long long>(freq_linear_units_first),
      static_cast<long long>(freq_linear_units_last));
  for (int32_t i = 0; i < freq_linear_count; ++i) {
    const int64_t units = freq_linear_units_first + i;
    const bool line_start = i % linear_per_line == 0;
    const bool line_end = i % linear_per_line == linear_per_line - 1 || i == freq_linear_count - 1;
    std::printf("%s%d,%s", line_start ? "  " : " ", freq_linear_hz_pow(units),
                line_end ? "\n" : "");
  }
  std::printf(
      "};\n\n// Periods by real note 0..%d, then finetune -128..127.\n"
      "const uint16_t freq_amiga_table[freq_amiga_notes][freq_amiga_finetunes] = {\n",
      freq_amiga_notes - 1);
  for (int32_t note = 0; note < freq_amiga_notes; ++note) {
    std::printf("  {  // note %d\n", note);
    for (int32_t column = 0; column < freq_amiga_finetunes; ++column) {
      const int8_t finetune = static_cast<int8_t>(column - freq_amiga_finetune_bias);
      const bool line_start = column % periods_per_line == 0;
      const bool line_end = column % periods_per_line == periods_per_line - 1;
      std::printf("%s%d,%s", line_start ? "    " : " ",
                  freq_amiga_period_pow(static_cast<uint8_t>(note), finetune),
                  line_end ? "\n" : "");
    }
    std::printf("  },\n");
  }
  std::printf("};\n// clang-format on\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
