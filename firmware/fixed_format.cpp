#include "fixed_format.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Collects the text with snprintf's truncation: counts everything, stores
// what fits before the terminating zero.
struct Writer {
  char* out;
  unsigned size;
  unsigned length = 0;

  void put(char c) {
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  int finish() {
    if (size != 0) out[length < size ? length : size - 1] = '\0';
    return static_cast<int>(length);
  }
};

// Decimal digits, least significant first. A float below 2^128 has at most
// 39 integer digits; times 10^6 that is 45.
constexpr unsigned kMaxDigits = 46;

}  // namespace

// A finite float is m * 2^e with an integer m < 2^24, so value * 10^d is
// m * 10^d * 2^e exactly. For e < 0 that is a right shift of the integer
// m * 10^d (< 2^44), rounded on the bits shifted out; for e >= 0 it is an
// integer, built by doubling a decimal digit array e times (up to 104).
extern "C" int g0lab_format_fixed(char* out, unsigned size, float value, unsigned decimals) {
  Writer w{out, size};
  if (decimals > 6) decimals = 6;

  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const unsigned field = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction = bits & 0x7FFFFFu;

  if (negative) w.put('-');
  if (field == 0xFFu) {
    w.put(fraction != 0 ? "nan" : "inf");
    return w.finish();
  }

  const std::uint32_t m = field == 0 ? fraction : (fraction | 0x800000u);
  const int e = (field == 0 ? 1 : static_cast<int>(field)) - 127 - 23;

  // The integer to print, value * 10^d rounded, is whole * 2^doublings.
  std::uint64_t whole = m;
  for (unsigned i = 0; i < decimals; ++i) whole *= 10u;  // < 2^44
  unsigned doublings = 0;
  if (e >= 0) {
    doublings = static_cast<unsigned>(e);
  } else {
    const unsigned shift = static_cast<unsigned>(-e);
    // From a shift of 46 on, `whole` is below half of one unit.
    if (shift >= 46) {
      whole = 0;
    } else {
      const std::uint64_t rest = whole & ((std::uint64_t{1} << shift) - 1u);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      whole >>= shift;
      if (rest > half || (rest == half && (whole & 1u) != 0)) ++whole;
    }
  }

  // Decimal digits by doubling (the image then needs no 64-bit division):
  // first the bits of `whole` from the top, then the doublings.
  std::uint8_t digits[kMaxDigits];
  unsigned count = 0;
  auto double_plus = [&](unsigned carry) {
    for (unsigned k = 0; k < count; ++k) {
      const unsigned d = digits[k] * 2u + carry;
      carry = d >= 10u ? 1u : 0u;
      digits[k] = static_cast<std::uint8_t>(d - carry * 10u);
    }
    if (carry != 0) digits[count++] = 1;
  };
  for (int bit = 47; bit >= 0; --bit) double_plus(static_cast<unsigned>(whole >> bit) & 1u);
  for (unsigned i = 0; i < doublings; ++i) double_plus(0);
  // At least one integer digit and all the decimals.
  while (count < decimals + 1) digits[count++] = 0;

  for (unsigned k = count; k-- > 0;) {
    if (k + 1 == decimals) w.put('.');
    w.put(static_cast<char>('0' + digits[k]));
  }
  return w.finish();
}
