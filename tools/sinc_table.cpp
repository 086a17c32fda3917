// sonovar-sinc-table: writes mixer/mix_sinc_data.cpp, the sinc kernel's coefficient banks
// as x86-64 glibc's sin and this file's Bessel series give them, to stdout, after checking
// that every row's sums stay inside 32 bits for any 16-bit values.  Built only on x86-64
// (glibc), where the checked-in file is defined.  Single-threaded.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mixer/mix_sinc_table.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double sample_nyquist = 0.5;     // cycles per sample
constexpr double window_half_width = 8.0;  // the window reaches zero 8 values out
constexpr double unit_scale = 4194304.0;   // 2^22, a coefficient's unit
constexpr double q32_one = 4294967296.0;   // 1.0 in 32.32
constexpr int64_t sum_limit = int64_t{1} << 31;
constexpr int64_t value_magnitude_max = 32768;  // the largest |16-bit value|
constexpr int per_line = 16;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

double kaiser(double x) {
  const double u = x / window_half_width;
  if (u <= -1.0 || u >= 1.0) return 0.0;
  return bessel_i0(mix_sinc_kaiser_beta * std::sqrt(1.0 - u * u)) / bessel_i0(mix_sinc_kaiser_beta);
}

double sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// The step bound of bank b: 2^(b/2).
double bank_bound(int bank) {
  return std::pow(2.0, bank / 2.0);
}

// One row: taps at offsets j - 7 - t from the position, normalised to sum 1, in units of
// 2^-22 rounded half to even, the rounding's remainder given to the largest tap so that
// the row sums to exactly 2^22 (a constant sample plays at its own level).
void make_row(double cutoff, double t, int64_t coefficients[mix_sinc_taps]) {
  double h[mix_sinc_taps];
  double total = 0.0;
  for (int j = 0; j < mix_sinc_taps; ++j) {
    const double x = static_cast<double>(j - mix_sinc_taps_before) - t;
    h[j] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * kaiser(x);
    total += h[j];
  }
  int64_t sum = 0;
  int largest = 0;
  for (int j = 0; j < mix_sinc_taps; ++j) {
    coefficients[j] = static_cast<int64_t>(std::nearbyint(h[j] / total * unit_scale));
    sum += coefficients[j];
    if (std::llabs(coefficients[j]) > std::llabs(coefficients[largest])) largest = j;
  }
  coefficients[largest] += mix_sinc_row_sum - sum;
}

}  // namespace

int main() {
  static int16_t high[mix_sinc_banks][mix_sinc_phases + 1][mix_sinc_taps];
  static int16_t low[mix_sinc_banks][mix_sinc_phases + 1][mix_sinc_taps];
  for (int b = 0; b < mix_sinc_banks; ++b) {
    const double cutoff = sample_nyquist / bank_bound(b);
    for (int r = 0; r <= mix_sinc_phases; ++r) {
      int64_t c[mix_sinc_taps];
      make_row(cutoff, static_cast<double>(r) / mix_sinc_phases, c);
      int64_t high_magnitudes = 0;
      int64_t low_magnitudes = 0;
      for (int j = 0; j < mix_sinc_taps; ++j) {
        const int64_t h = (c[j] + (1 << (mix_sinc_high_shift - 1))) >> mix_sinc_high_shift;
        const int64_t l = c[j] - (h << mix_sinc_high_shift);
        if (h < INT16_MIN || h > INT16_MAX) {
          std::fprintf(stderr, "bank %d row %d tap %d: high part %" PRId64 " past 16 bits\n", b, r,
                       j, h);
          return 1;
        }
        high[b][r][j] = static_cast<int16_t>(h);
        low[b][r][j] = static_cast<int16_t>(l);
        high_magnitudes += h < 0 ? -h : h;
        low_magnitudes += l < 0 ? -l : l;
      }
      // Every partial sum of value x coefficient products is at most these in magnitude.
      if (high_magnitudes * value_magnitude_max >= sum_limit ||
          low_magnitudes * value_magnitude_max >= sum_limit) {
        std::fprintf(stderr, "bank %d row %d: sums could pass 32 bits\n", b, r);
        return 1;
      }
    }
  }

  std::printf(
      "// The sinc kernel's coefficient banks, written by tools/sinc_table.cpp (program\n"
      "// sonovar-sinc-table): a Kaiser-windowed sinc (beta %.1f) of 16 taps, its cutoff at the\n"
      "// sample's Nyquist frequency divided by each bank's step bound, 257 phases.  Constant\n"
      "// data; do not edit (a test checks that the generator writes exactly this file).\n",
      mix_sinc_kaiser_beta);
  std::printf("#include \"mixer/mix_sinc_table.h\"\n\n");
  std::printf("const uint64_t mix_sinc_bank_steps[mix_sinc_banks - 1] = {\n");
  for (int b = 0; b < mix_sinc_banks - 1; ++b) {
    std::printf("    %" PRIu64 "u,\n", static_cast<uint64_t>(std::floor(bank_bound(b) * q32_one)));
  }
  std::printf("};\n\n");
  std::printf("const MixSincBank mix_sinc_bank_table[mix_sinc_banks] = {\n");
  for (int b = 0; b < mix_sinc_banks; ++b) {
    std::printf("  {  // bank %d: steps up to %.4f\n", b, bank_bound(b));
    for (int part = 0; part < 2; ++part) {
      std::printf("    {\n");
      for (int r = 0; r <= mix_sinc_phases; ++r) {
        std::printf("      {");
        for (int j = 0; j < mix_sinc_taps; ++j) {
          const int v = part == 0 ? high[b][r][j] : low[b][r][j];
          std::printf("%s%d", j == 0 ? "" : (j % per_line == 0 ? ",\n       " : ", "), v);
        }
        std::printf("},\n");
      }
      std::printf("    },\n");
    }
    std::printf("  },\n");
  }
  std::printf("};\n");
  return 0;
}
