// The master bus: stereo separation and gain over a mixed block (mixer/bus.h holds the
// arithmetic).  No state; the caller's thread.
#include "mixer/bus.h"

#include <cmath>

namespace {

constexpr double bus_percent = 100.0;
constexpr double bus_half = 0.5;
constexpr double bus_db_per_decade = 20.0;  // an amplitude ratio of 10 is 20 dB
// log2(10) and ln(2), each the double nearest the true value.
constexpr double bus_log2_of_10 = 3.321928094887362347870319429489390175864831393;
constexpr double bus_ln_2 = 0.693147180559945309417232121458176568075500134;
// Terms of the exponential series for |u| <= ln(2) / 2: the first left out is below 2^-70.
constexpr int bus_series_terms = 17;

}  // namespace

double mixer_gain_factor(double gain_db) {
  if (gain_db == 0.0) return 1.0;
  // 10^(dB/20) = 2^t, t = dB/20 x log2(10): the whole power of two n nearest t, exact by
  // ldexp, times e^u for u = (t - n) ln 2, |u| <= 0.35, by Horner's rule on the series
  // 1 + u (1 + u/2 (1 + u/3 (...))).  Every step is one correctly rounded basic operation.
  const double t = gain_db / bus_db_per_decade * bus_log2_of_10;
  const double n = std::nearbyint(t);
  const double u = (t - n) * bus_ln_2;
  double sum = 1.0;
  for (int k = bus_series_terms; k >= 1; --k) sum = 1.0 + u * sum / static_cast<double>(k);
  return std::ldexp(sum, static_cast<int>(n));
}

MixBus mixer_bus_make(int32_t separation_percent, double gain_db) {
  const double gain = mixer_gain_factor(gain_db);
  const double width = static_cast<double>(separation_percent) / bus_percent;
  MixBus bus;
  bus.own = (1.0 + width) * bus_half * gain;
  bus.other = (1.0 - width) * bus_half * gain;
  // At 100 % and 0 dB own is 1 and other 0: the block as mixed, so nothing runs.
  bus.active = !(bus.own == 1.0 && bus.other == 0.0);
  return bus;
}

void mixer_bus_apply(const MixBus* bus, float* block, int32_t frames) {
  if (!bus->active) return;
  const double own = bus->own;
  const double other = bus->other;
  for (int32_t i = 0; i < frames; ++i) {
    const double left = block[2 * i];
    const double right = block[2 * i + 1];
    block[2 * i] = static_cast<float>(left * own + right * other);
    block[2 * i + 1] = static_cast<float>(right * own + left * other);
  }
}
