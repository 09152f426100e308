// Numbers in messages: engineering units, as people write them.
#include <gtest/gtest.h>

#include <cmath>

#include "host/lib/units.hpp"

namespace g0lab::host {
namespace {

TEST(Units, EngineeringNotationAsPeopleWriteIt) {
  struct Case {
    double value;
    const char* unit;
    const char* text;
  };
  const Case cases[] = {
      {1e6, "S/s", "1 MS/s"},
      {32e6, "Hz", "32 MHz"},
      {3.4, "V", "3.4 V"},
      {1e-6, "s", "1 µs"},
      {15.625e-9, "s", "15.625 ns"},
      {1'391'304, "S/s", "1.391304 MS/s"},      // seven digits stay whole
      {64e6 / 640 / 1001, "Hz", "99.9001 Hz"},  // seven significant digits
      {9900.990099, "S/s", "9.90099 kS/s"},
      {999'999'999.9, "Hz", "1 GHz"},  // rounding up moves to the next prefix
      {0, "V", "0 V"},
      {-0.1, "V", "-100 mV"},
      {-1000, "Hz", "-1 kHz"},
      {0.5, "", "500 m"},
      {12, "", "12"},
      {2.0, "s", "2 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(engineering(c.value, c.unit), c.text) << c.value;
  EXPECT_EQ(engineering(std::nan(""), "V"), "not a number");
  EXPECT_EQ(engineering_exact(32'000'001, "Hz"), "32.000001 MHz");
  EXPECT_EQ(engineering_range(1, 32e6, "Hz"), "1 Hz to 32 MHz");
}

}  // namespace
}  // namespace g0lab::host
