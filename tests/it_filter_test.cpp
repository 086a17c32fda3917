// The it rules' resonant filter coefficients: the tables against the formulas they come
// from, and a stable recursion for every cutoff and resonance at every output rate.
#include "it/it_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "mixer/voice.h"

namespace {

TEST(ItFilter, CoefficientsFollowTheCutoffAndResonanceFormulas) {
  struct Case {
    int32_t cutoff_eighths;
    int32_t resonance;
    int32_t rate;
  };
  const Case cases[] = {{0, 0, 44100},         {64 * 8, 0, 44100},   {100 * 8 + 3, 40, 48000},
                        {127 * 8, 127, 44100}, {20 * 8, 127, 22050}, {90 * 8, 64, 96000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoff_eighths);
    const double pi = 3.14159265358979323846;
    const double fc = 110.0 * std::pow(2.0, 0.25 + c.cutoff_eighths / 8.0 / 24.0);
    const double r = std::max(0.5, c.rate / (2.0 * pi * fc));
    const double t = std::pow(10.0, -c.resonance * 24.0 / 2560.0);
    const double d = t * r + t - 1.0;
    const double e = r * r;
    VoiceFilter filter{};
    it_filter_coefficients(&filter, c.cutoff_eighths, c.resonance, c.rate);
    EXPECT_NEAR(filter.a, 1.0 / (1.0 + d + e), 1e-12);
    EXPECT_NEAR(filter.b, (d + 2.0 * e) / (1.0 + d + e), 1e-12);
    EXPECT_NEAR(filter.c, -e / (1.0 + d + e), 1e-12);
    // Unity gain at 0 Hz: a / (1 - b - c) = 1.
    EXPECT_NEAR(filter.a / (1.0 - filter.b - filter.c), 1.0, 1e-9);
  }
}

TEST(ItFilter, EverySettingAtEveryRateKeepsBothPolesInsideTheUnitCircle) {
  for (int32_t rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
    for (int32_t cutoff = 0; cutoff <= it_filter_cutoff_last; cutoff += 4) {
      for (int32_t resonance = 0; resonance < it_filter_resonances; resonance += 9) {
        VoiceFilter filter{};
        it_filter_coefficients(&filter, cutoff, resonance, rate);
        // y = a x + b y1 + c y2: poles are the roots of z^2 - b z - c.
        const std::complex<double> root =
            std::sqrt(std::complex<double>(filter.b * filter.b + 4.0 * filter.c));
        const double p1 = std::abs((filter.b + root) / 2.0);
        const double p2 = std::abs((filter.b - root) / 2.0);
        ASSERT_LT(std::max(p1, p2), 1.0)
            << rate << " Hz, cutoff " << cutoff << "/8, resonance " << resonance;
      }
    }
  }
}

}  // namespace
