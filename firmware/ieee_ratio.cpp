#include "ieee_ratio.hpp"

namespace {

// num / den as sign-less binary: `bits` significant bits (the leading 1
// included), rounded to nearest with ties to even, and the power of two of the
// leading bit. Long division one bit at a time: the remainder stays below
// 2 den, so nothing overflows while num and den stay below 2^62 (the device's
// ratios stay below 2^34).
struct Rounded {
  std::uint64_t mantissa;  // bits significant bits
  int exponent;            // value = mantissa x 2^(exponent - bits + 1)
};

Rounded RoundRatio(std::uint64_t num, std::uint64_t den, unsigned bits) {
  // Scale so that num / den lies in [1, 2): the exponent counts the scaling.
  int exponent = 0;
  while (num >= 2 * den) {
    den <<= 1;
    ++exponent;
  }
  while (num < den) {
    num <<= 1;
    --exponent;
  }
  // Quotient bits: the leading 1, then bits - 1 more, then one for rounding;
  // whatever remains makes the sticky bit.
  std::uint64_t q = 0;
  std::uint64_t r = num;
  for (unsigned i = 0; i < bits + 1; ++i) {
    q <<= 1;
    if (r >= den) {
      q |= 1u;
      r -= den;
    }
    r <<= 1;
  }
  const bool round_bit = (q & 1u) != 0;
  const bool sticky = r != 0;
  q >>= 1;
  if (round_bit && (sticky || (q & 1u) != 0)) {
    ++q;
    if (q >> bits) {  // rounded up to the next power of two
      q >>= 1;
      ++exponent;
    }
  }
  return Rounded{q, exponent};
}

}  // namespace

std::uint64_t DoubleBitsOfRatio(std::uint64_t num, std::uint64_t den) {
  const Rounded r = RoundRatio(num, den, 53);
  const std::uint64_t biased = static_cast<std::uint64_t>(r.exponent + 1023);
  return (biased << 52) | (r.mantissa & ((std::uint64_t{1} << 52) - 1));
}

std::uint32_t FloatBitsOfRatio(std::uint64_t num, std::uint64_t den) {
  const Rounded r = RoundRatio(num, den, 24);
  const std::uint32_t biased = static_cast<std::uint32_t>(r.exponent + 127);
  return (biased << 23) | static_cast<std::uint32_t>(r.mantissa & ((1u << 23) - 1));
}
