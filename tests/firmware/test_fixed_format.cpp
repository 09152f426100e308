// The firmware's float formatter gives the bytes the host's C library gives
// for "%.<d>f" of the float widened to double: every voltage the voltmeter
// can report, and the edges of rounding, sign, range and truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/fixed_format.hpp"

namespace {

std::string Host(float value, unsigned decimals) {
  char text[kFixedTextSize + 16];
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), static_cast<double>(value));
  return text;
}

std::string Ours(float value, unsigned decimals) {
  char text[kFixedTextSize];
  const int length = g0lab_format_fixed(text, sizeof text, value, decimals);
  EXPECT_EQ(length, static_cast<int>(std::strlen(text))) << "length of " << text;
  return text;
}

TEST(FixedFormat, EveryVoltmeterReadingMatchesTheHost) {
  for (int code = 0; code < 4096; ++code) {
    const float volts = static_cast<float>(static_cast<double>(static_cast<float>(code) / 4095.0f) * 3.3);
    for (const unsigned decimals : {2u, 4u}) {
      ASSERT_EQ(Ours(volts, decimals), Host(volts, decimals)) << "code " << code << ", " << decimals << " decimals";
    }
  }
}

TEST(FixedFormat, EdgeCasesMatchTheHost) {
  struct Case {
    float value;
    unsigned decimals;
    const char* text;
  };
  const Case cases[] = {
      {0.125f, 2, "0.12"},  // exact ties go to even
      {0.375f, 2, "0.38"},
      {2.5f, 0, "2"},
      {3.5f, 0, "4"},
      {0.004835f, 2, "0.00"},  // below the last digit: the target's C library says "0.01"
      {4.99999987e-05f, 4, "0.0000"},
      {0.005f, 2, "0.00"},  // the float lies just below 0.005
      {std::nextafter(0.005f, 1.0f), 2, "0.01"},  // the next one just above
      {1.005f, 2, "1.00"},
      {99.995f, 2, "100.00"},  // above 99.995, and a carry into a new digit
      {0.0f, 4, "0.0000"},
      {-0.0f, 2, "-0.00"},
      {-0.004f, 2, "-0.00"},
      {-1e-30f, 4, "-0.0000"},
      {-3.3f, 2, "-3.30"},
      {5.0f, 2, "5.00"},
      {9.995f, 2, "9.99"},
      {1e-45f, 6, "0.000000"},
      {16777216.0f, 1, "16777216.0"},
      {1e20f, 4, "100000002004087734272.0000"},
      {3.4028235e38f, 2, "340282346638528859811704183484516925440.00"},
      {-3.4028235e38f, 6, "-340282346638528859811704183484516925440.000000"},
      {INFINITY, 4, "inf"},
      {-INFINITY, 2, "-inf"},
      {NAN, 4, "nan"},
      {std::copysign(NAN, -1.0f), 2, "-nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Host(c.value, c.decimals), c.text) << "the table itself, " << c.text;
    EXPECT_EQ(Ours(c.value, c.decimals), c.text);
  }
  // Every precision over a spread of magnitudes and both signs.
  for (unsigned decimals = 0; decimals <= 6; ++decimals) {
    for (float x = 1e-7f; x < 1e30f; x *= 1.37f) {
      EXPECT_EQ(Ours(x, decimals), Host(x, decimals)) << decimals << " decimals";
      EXPECT_EQ(Ours(-x, decimals), Host(-x, decimals)) << decimals << " decimals";
    }
  }
}

TEST(FixedFormat, TruncatesLikeSnprintf) {
  for (unsigned size = 0; size <= 10; ++size) {
    char ours[12];
    char host[12];
    std::memset(ours, '#', sizeof ours);
    std::memset(host, '#', sizeof host);
    const int our_length = g0lab_format_fixed(ours, size, -12.345f, 4);
    const int host_length = std::snprintf(host, size, "%.4f", static_cast<double>(-12.345f));
    EXPECT_EQ(our_length, host_length) << "size " << size;
    EXPECT_EQ(std::memcmp(ours, host, sizeof ours), 0) << "size " << size << ": \"" << std::string(ours, size) << "\"";
  }
}

}  // namespace
