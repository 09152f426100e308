// The device's text writer against the C library's snprintf: the voltages
// of every converter code as the voltmeter computed and printed them in
// floating point, unsigned numbers, and snprintf's truncation and result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/text_writer.hpp"

namespace {

TEST(TextWriter, EveryVoltageAsTheFloatPipelinePrintedIt) {
  for (std::uint32_t code = 0; code < 4096; ++code) {
    const float volts =
        static_cast<float>(static_cast<double>(static_cast<float>(code) / 4095.0f) * 3.3);
    for (const unsigned decimals : {2u, 4u}) {
      char host[32];
      std::snprintf(host, sizeof host, "%.*f", static_cast<int>(decimals),
                    static_cast<double>(volts));
      char ours[32];
      TextWriter w{ours, sizeof ours};
      w.PutVolts(code, decimals);
      ASSERT_EQ(w.Finish(), static_cast<int>(std::strlen(host))) << code;
      ASSERT_STREQ(ours, host) << "code " << code << ", " << decimals << " decimals";
    }
  }
}

TEST(TextWriter, UnsignedNumbersAsPercentU) {
  for (const std::uint32_t v : {0u, 1u, 9u, 10u, 99u, 1000u, 64000000u, 2147483647u, 4294967295u}) {
    char host[16];
    std::snprintf(host, sizeof host, "%u", static_cast<unsigned>(v));
    char ours[16];
    TextWriter w{ours, sizeof ours};
    w.PutUnsigned(v);
    w.Finish();
    EXPECT_STREQ(ours, host);
  }
}

// snprintf's contract: the result is the whole text's length; at most
// size - 1 characters and a zero are written; a zero byte inside is a byte.
TEST(TextWriter, TruncatesAndCountsLikeSnprintf) {
  for (const std::uint32_t size : {0u, 1u, 5u, 12u, 13u, 14u, 64u}) {
    char host[64];
    std::memset(host, 'x', sizeof host);
    const int host_length = std::snprintf(host, size, "$$V%s:%u;", "pulse", 1234u);
    char ours[64];
    std::memset(ours, 'x', sizeof ours);
    TextWriter w{ours, size};
    w.Put("$$V");
    w.Put("pulse");
    w.Put(':');
    w.PutUnsigned(1234);
    w.Put(';');
    EXPECT_EQ(w.Finish(), host_length) << size;
    EXPECT_EQ(std::memcmp(ours, host, sizeof ours), 0) << size;
  }
  char out[4];
  TextWriter w{out, sizeof out};
  w.Put('a');
  w.Put('\0');
  w.Put('b');
  EXPECT_EQ(w.Finish(), 3);
  EXPECT_EQ(std::memcmp(out, "a\0b\0", 4), 0);
}

}  // namespace
