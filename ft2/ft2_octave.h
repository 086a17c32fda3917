// The octave table the ft2 rules compute every pitch from (ft2_octave.cpp).  Constant.
#pragma once

#include <cstdint>

constexpr int32_t ft2_octave_steps = 1536;  // steps per octave
constexpr int ft2_octave_shift = 30;        // table values are 2^(i / 1536) x 2^30

// 2^(i / 1536) x 2^30, rounded to the nearest whole number, for i = 0..1535.
extern const uint32_t ft2_octave_q30[ft2_octave_steps];
