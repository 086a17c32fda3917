// The tick length in integers: a small model of the x87 extended format (positive numbers,
// 64-bit significand, round to nearest, ties to even) and the two 128-bit helpers it needs,
// written out because 32-bit platforms have no 128-bit integer.  No process-wide values;
// any thread.
//
// Method: every number is significand x 2^exponent with the significand's top bit set.  A
// product or quotient is first formed exactly (a product) or with two bits more than the
// significand and a remainder flag (a quotient), then rounded once, exactly as the hardware
// rounds each operation.  The exponent range never matters: tempi and rates are 32-bit.
#include "music/tick_length.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>

namespace {

// Ticks per second are bpm x 2 / 5 (50 at 125 BPM, a 20 ms tick).
constexpr uint64_t tick_rate_numerator = 2;
constexpr uint64_t tick_rate_denominator = 5;
constexpr uint64_t ms_per_second = 1000;

// A tempo below 1 has no tick length; it plays as tempo 1, the longest tick there is.
constexpr int64_t tempo_min = 1;

constexpr int significand_bits = 64;  // the x87 extended format's significand
constexpr int word_bits = 64;         // one half of a 128-bit number
constexpr int top_bit = word_bits - 1;
constexpr int digit_bits = 32;               // one digit of the long multiplication and division
constexpr uint64_t half_mask = 0xFFFFFFFFu;  // the low 32-bit digit of a 64-bit number
// Quotient bits formed beyond the point, see wide_divide_scaled.
constexpr int quotient_scale_bits = significand_bits + 1;

// A 128-bit unsigned number in two halves.
struct Wide {
  uint64_t high;
  uint64_t low;
};

// The exact 128-bit product of two 64-bit numbers, from four 32 x 32 -> 64 products.
Wide wide_multiply(uint64_t a, uint64_t b) {
  const uint64_t a_low = a & half_mask;
  const uint64_t a_high = a >> digit_bits;
  const uint64_t b_low = b & half_mask;
  const uint64_t b_high = b >> digit_bits;
  const uint64_t low_low = a_low * b_low;
  const uint64_t low_high = a_low * b_high;
  const uint64_t high_low = a_high * b_low;
  const uint64_t high_high = a_high * b_high;
  // Bits 32..63 of the product and the carry out of them: three 32-bit terms, no overflow.
  const uint64_t middle = (low_low >> digit_bits) + (low_high & half_mask) + (high_low & half_mask);
  return {high_high + (low_high >> digit_bits) + (high_low >> digit_bits) + (middle >> digit_bits),
          (middle << digit_bits) | (low_low & half_mask)};
}

// `value` shifted left by 0..127 bits.
Wide wide_shift_left(Wide value, int shift) {
  if (shift == 0) return value;
  if (shift >= word_bits) return {value.low << (shift - word_bits), 0};
  return {(value.high << shift) | (value.low >> (word_bits - shift)), value.low << shift};
}

// floor((high x 2^64 + low) / divisor) and its remainder, for a divisor with its top bit set
// and high below it (so the quotient fits 64 bits): long division in base 2^32, each
// quotient digit estimated from the leading digits and corrected (Knuth's Algorithm D for a
// two-digit divisor, The Art of Computer Programming vol. 2, 4.3.1).
uint64_t wide_divide(uint64_t high, uint64_t low, uint64_t divisor, uint64_t* remainder) {
  assert((divisor >> top_bit) != 0 && high < divisor);
  constexpr uint64_t digit_base = uint64_t{1} << digit_bits;
  const uint64_t divisor_high = divisor >> digit_bits;  // 2^31 or more: the estimate is close
  const uint64_t divisor_low = divisor & half_mask;
  const uint64_t next_digits[2] = {low >> digit_bits, low & half_mask};
  uint64_t partial = high;  // the running remainder, always below the divisor
  uint64_t quotient = 0;
  for (const uint64_t next : next_digits) {
    // partial / divisor_high overestimates the digit by at most 2; the test against the
    // divisor's low digit removes the excess (rest stays below 2^32 while it is checked).
    uint64_t digit = partial / divisor_high;
    uint64_t rest = partial - digit * divisor_high;
    while (digit >= digit_base || digit * divisor_low > ((rest << digit_bits) | next)) {
      --digit;
      rest += divisor_high;
      if (rest >= digit_base) break;
    }
    // partial x 2^32 + next - digit x divisor lies below the divisor, so the 64-bit
    // wrap-around of the parts gives it exactly.
    partial = ((partial << digit_bits) | next) - digit * divisor;
    quotient = (quotient << digit_bits) | digit;
  }
  *remainder = partial;
  return quotient;
}

struct WideQuotient {
  Wide quotient;
  bool inexact;  // a remainder is left: the exact quotient lies above `quotient`
};

// floor(numerator x 2^65 / divisor) and whether a remainder is left.  Both operands have
// their top bit set, so the quotient lies in [2^64, 2^66): at least 65 bits, the
// significand and its rounding bit, with every lower bit summed up in `inexact`.
WideQuotient wide_divide_scaled(uint64_t numerator, uint64_t divisor) {
  assert((numerator >> top_bit) != 0 && (divisor >> top_bit) != 0);
  // numerator x 2^64 / divisor: the upper digit is 0 or 1 (numerator < 2^64 <= 2 x divisor).
  const uint64_t upper = numerator >= divisor ? 1 : 0;
  uint64_t remainder = 0;
  const uint64_t lower = wide_divide(numerator - upper * divisor, 0, divisor, &remainder);
  // One bit more by shift and subtract: 2 x remainder < 2 x divisor has one bit above the
  // 64 kept ones, and one subtraction of the divisor, exact in the 64-bit wrap-around,
  // brings it below the divisor again.
  const bool carry = (remainder >> top_bit) != 0;
  remainder <<= 1;
  const bool bit = carry || remainder >= divisor;
  if (bit) remainder -= divisor;
  return {{(upper << 1) | (lower >> top_bit), (lower << 1) | (bit ? 1u : 0u)}, remainder != 0};
}

// A positive number of the extended format: significand x 2^exponent, top bit set.
struct TickReal {
  uint64_t significand;
  int32_t exponent;
};

// value x 2^exponent (value not 0), plus less than one unit of its last bit when `inexact`,
// rounded to 64 significant bits, ties to even.  `inexact` only comes with a value of more
// than 64 bits, so the leftover lies below the rounding bit and only breaks a tie.
TickReal tick_round(Wide value, bool inexact, int32_t exponent) {
  assert(value.high != 0 || value.low != 0);
  const int leading_zeros =
      value.high != 0 ? std::countl_zero(value.high) : word_bits + std::countl_zero(value.low);
  assert(!inexact || leading_zeros < word_bits);
  // Top bit to bit 127: the high half is the significand, the low half what rounds away.
  const Wide normal = wide_shift_left(value, leading_zeros);
  uint64_t significand = normal.high;
  int32_t scale = exponent + significand_bits - leading_zeros;
  const bool half = (normal.low >> top_bit) != 0;
  const bool above_half = (normal.low << 1) != 0 || inexact;
  if (half && (above_half || (significand & 1u) != 0)) {
    ++significand;
    if (significand == 0) {  // carried out of the top bit: 2^64 is 2^63 x 2
      significand = uint64_t{1} << top_bit;
      ++scale;
    }
  }
  return {significand, scale};
}

// A positive integer, exactly (every integer below 2^64 fits the significand).
TickReal tick_from_integer(uint64_t value) {
  return tick_round({0, value}, false, 0);
}

TickReal tick_multiply(TickReal a, TickReal b) {
  return tick_round(wide_multiply(a.significand, b.significand), false, a.exponent + b.exponent);
}

TickReal tick_divide(TickReal a, TickReal b) {
  const WideQuotient q = wide_divide_scaled(a.significand, b.significand);
  return tick_round(q.quotient, q.inexact, a.exponent - b.exponent - quotient_scale_bits);
}

// The whole part, or UINT64_MAX for anything at or above 2^63 (far beyond any tick).
uint64_t tick_truncate(TickReal value) {
  if (value.exponent >= 0) return std::numeric_limits<uint64_t>::max();
  if (value.exponent <= -significand_bits) return 0;
  return value.significand >> -value.exponent;
}

}  // namespace

int32_t tick_length_frames(int32_t rate, int32_t bpm) {
  if (rate == 0) return 0;
  const int64_t tempo = bpm < tempo_min ? tempo_min : bpm;
  // The sign of the rate only signs the result: nearest-even rounding and truncation are
  // symmetric about 0.
  const uint64_t rate_magnitude =
      static_cast<uint64_t>(rate < 0 ? -static_cast<int64_t>(rate) : static_cast<int64_t>(rate));
  // Exactly this order of operations, each step rounded to the extended format.
  const TickReal tempo_doubled = tick_from_integer(tick_rate_numerator * tempo);
  const TickReal ticks_per_second =
      tick_divide(tempo_doubled, tick_from_integer(tick_rate_denominator));
  const TickReal ms_per_tick = tick_divide(tick_from_integer(ms_per_second), ticks_per_second);
  const TickReal frames_thousandths = tick_multiply(tick_from_integer(rate_magnitude), ms_per_tick);
  const uint64_t frames =
      tick_truncate(tick_divide(frames_thousandths, tick_from_integer(ms_per_second)));
  // A rate far beyond any device cannot overflow the 32-bit tick length.
  if (rate > 0) {
    constexpr uint64_t frames_max = std::numeric_limits<int32_t>::max();
    return frames >= frames_max ? std::numeric_limits<int32_t>::max()
                                : static_cast<int32_t>(frames);
  }
  constexpr uint64_t frames_min_magnitude = uint64_t{1} << 31;
  return frames >= frames_min_magnitude ? std::numeric_limits<int32_t>::min()
                                        : -static_cast<int32_t>(frames);
}
