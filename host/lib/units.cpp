/*
 * Writes numbers with an SI prefix. engineering picks the prefix by magnitude, rounds, and leaves
 * the trimming of zeros to plain; the other two functions build on it.
 */
#include "host/lib/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace g0lab::host {
namespace {

struct Prefix {
  int exponent;
  const char* text;
};
constexpr Prefix kPrefixes[] = {{-12, "p"}, {-9, "n"}, {-6, "µ"}, {-3, "m"},
                                {0, ""},    {3, "k"},  {6, "M"},  {9, "G"}};

// `mantissa` rounded to `decimals` places, without trailing zeros.
std::string plain(double mantissa, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::max(decimals, 0), mantissa);
  std::string s = buf;
  // Only text with a point is trimmed, or a whole 100 would shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative value that rounds away prints as -0.000, which is trimmed to "-0".
  return s == "-0" ? "0" : s;
}

}  // namespace

std::string engineering(double value, std::string_view unit, int significant) {
  const std::string suffix = unit.empty() ? std::string() : " " + std::string(unit);
  if (std::isnan(value)) return "not a number";
  if (std::isinf(value)) return (value < 0 ? "-infinity" : "infinity") + suffix;
  if (value == 0) return "0" + suffix;
  significant = std::clamp(significant, 1, 15);
  const double magnitude = std::fabs(value);
  std::size_t p = 0;
  while (p + 1 < std::size(kPrefixes) && magnitude >= std::pow(10.0, kPrefixes[p + 1].exponent))
    ++p;
  for (;;) {
    const double mantissa = value / std::pow(10.0, kPrefixes[p].exponent);
    const int digits_before = static_cast<int>(std::floor(std::log10(std::fabs(mantissa)))) + 1;
    // 680851 at 7 digits: mantissa 680.851, three digits before the point, so four decimals. A
    // negative count is treated as 0, so whole digits are never cut.
    const int decimals = significant - std::max(digits_before, 1);
    const double scale = std::pow(10.0, std::max(decimals, 0));
    const double rounded = std::round(mantissa * scale) / scale;
    // 999.9999 may round up to the next prefix's 1.
    if (std::fabs(rounded) >= 1000 && p + 1 < std::size(kPrefixes)) {
      // 999999.96 at 7 digits rounds to 1000 k; the next pass takes M and gives "1 M". p only
      // grows, so the loop ends.
      ++p;
      continue;
    }
    const std::string prefixed = kPrefixes[p].text + std::string(unit);
    return plain(rounded, decimals) + (prefixed.empty() ? "" : " " + prefixed);
  }
}

std::string engineering_exact(double value, std::string_view unit) {
  return engineering(value, unit, 15);
}

std::string engineering_range(double low, double high, std::string_view unit) {
  return engineering(low, unit) + " to " + engineering(high, unit);
}

}  // namespace g0lab::host
