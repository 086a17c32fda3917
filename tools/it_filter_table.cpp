// Writes it/it_filter_table.cpp: the resonant filter's period and damping tables
// (it/it_filter.h states the formulas), each value computed in long double from glibc's
// powl and rounded to double, printed exactly (hexadecimal).  A test checks that the
// checked-in file is this program's output.  No state.
//
//   sonovar-it-filter-table > it/it_filter_table.cpp
#include <cmath>
#include <cstdio>

#include "it/it_filter.h"

int main() {
  constexpr long double pi = 3.141592653589793238462643383279502884L;
  constexpr long double base_hz = 110.0L;
  constexpr long double octave_offset = 0.25L;
  constexpr long double steps_per_octave = 24.0L;
  constexpr long double resonance_db_scale = 24.0L / 2560.0L;  // Q x 24 / 128 / 20
  std::printf(
      "// The resonant filter's tables, written by tools/it_filter_table.cpp (program\n"
      "// sonovar-it-filter-table): 1 / (2 pi fc) with fc = 110 x 2^(0.25 + k / 192) Hz for\n"
      "// cutoff k / 8, and 10^(-q x 24 / 2560) for resonance q (it/it_filter.h).  Constant\n"
      "// data; do not edit (a test checks that the generator writes exactly this file).\n"
      "#include \"it/it_filter.h\"\n\n"
      "// clang-format off\n"
      "const double it_filter_period[it_filter_periods] = {\n");
  for (int k = 0; k < it_filter_periods; ++k) {
    const long double cutoff = static_cast<long double>(k) / it_filter_cutoff_steps;
    const long double fc = base_hz * powl(2.0L, octave_offset + cutoff / steps_per_octave);
    const double period = static_cast<double>(1.0L / (2.0L * pi * fc));
    std::printf("  %a,%s", period, k % 4 == 3 ? "\n" : "");
  }
  std::printf("\n};\n\nconst double it_filter_damping[it_filter_resonances] = {\n");
  for (int q = 0; q < it_filter_resonances; ++q) {
    const double t =
        static_cast<double>(powl(10.0L, -static_cast<long double>(q) * resonance_db_scale));
    std::printf("  %a,%s", t, q % 4 == 3 ? "\n" : "");
  }
  std::printf("};\n// clang-format on\n");
  return 0;
}
