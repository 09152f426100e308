/*
 * Pins down which texts the two number readers accept and how long the formatter's output may
 * grow. Both readers run from tables pairing a text with an expected optional, so a refused text
 * must give nullopt, not zero or the value of a valid prefix. The tables overlap where the
 * grammars differ: .5, 5. and 1e3 are refused by parse_decimal but accepted by parse_real.
 */
#include "host/lib/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace g0lab::host {
namespace {

TEST(NumberText, OnlyPlainDecimalsReadAsNumbers) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"3.3000", 3.3},
      {"-2147483648", -2147483648.0},
      {"0.000101", 1.01e-4},
      {"4294967295", 4294967295.0},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"1e400", std::nullopt},
      {"0x1p4", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"123456789012345678901234567890123", std::nullopt},  // longer than any the device writes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, with no tolerance: 3.3000 must give the very double that the
    // literal 3.3 gives.
    EXPECT_EQ(parse_decimal(c.text), c.number);
  }
}

// What a person types is read more freely than what the device sends, but
// still whole and finite.
TEST(NumberText, TypedNumbersTakeSignsExponentsAndHexButNothingElse) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {"1.65", 1.65},        {"1e3", 1000.0},
      {".5", 0.5},           {"5.", 5.0},
      {"+2", 2.0},           {"-0.25", -0.25},
      {"2.5E-3", 2.5e-3},    {"0x1p-4", 0.0625},
      {"-0x10", -16.0},      {"", std::nullopt},
      {"+", std::nullopt},   {"+-1", std::nullopt},
      {"--1", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt},  {"1s", std::nullopt},
      {"1,5", std::nullopt}, {"1e400", std::nullopt},
      {"inf", std::nullopt}, {"-infinity", std::nullopt},
      {"nan", std::nullopt}, {"0x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_real(c.text), c.number);
  }
}

TEST(NumberText, FormattedTextIsNeverCut) {
  // 1e300 has 301 digits before the point; the point and six decimals bring it to 308 characters.
  const std::string huge = format_text("%.6f", 1e300);
  EXPECT_EQ(huge.size(), 301u + 1u + 6u);
  EXPECT_EQ(huge.substr(0, 3), "100");
  EXPECT_EQ(huge.substr(huge.size() - 7), ".000000");
  // The temporary string lives until the full expression ends, so its c_str() pointer stays valid
  // during the call. 1000 letters, a comma and one digit make 1002.
  EXPECT_EQ(format_text("%s,%d", std::string(1000, 'x').c_str(), 7).size(), 1002u);
  EXPECT_EQ(format_text("%.4f", 1.65043), "1.6504");
}

}  // namespace
}  // namespace g0lab::host
