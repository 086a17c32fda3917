// The resonant filter's coefficients from its tables at an output rate: basic arithmetic
// in double only, in a fixed order, so that every platform computes the same bits.  No
// state; the rendering thread.
#include "it/it_filter.h"

#include "mixer/voice.h"

namespace {

// r at or above this keeps both poles inside the unit circle at every resonance: the
// recursion's second stability bound, 4 r^2 + 2 t (r + 1) - 1 > 0, holds for any t > 0.
constexpr double ratio_least = 0.5;

}  // namespace

void it_filter_coefficients(VoiceFilter* filter, int32_t cutoff_eighths, int32_t resonance,
                            int32_t rate) {
  if (cutoff_eighths < 0) cutoff_eighths = 0;
  if (cutoff_eighths > it_filter_cutoff_last) cutoff_eighths = it_filter_cutoff_last;
  if (resonance < 0) resonance = 0;
  if (resonance >= it_filter_resonances) resonance = it_filter_resonances - 1;
  double r = static_cast<double>(rate) * it_filter_period[cutoff_eighths];
  if (r < ratio_least) r = ratio_least;
  const double t = it_filter_damping[resonance];
  const double d = t * r + t - 1.0;
  const double e = r * r;
  const double denominator = 1.0 + d + e;
  filter->a = 1.0 / denominator;
  filter->b = (d + 2.0 * e) / denominator;
  filter->c = -e / denominator;
}
