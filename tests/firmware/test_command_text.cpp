// Number fields of the command texts, read as the receive grammar defines
// them, on texts given as parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/command_text.hpp"

namespace {

std::uint32_t Parse(const std::string& text, std::uint32_t position = 0) {
  return ParseNumber(text.data(), static_cast<std::uint32_t>(text.size()), position);
}

TEST(CommandText, NumberFields) {
  struct Case {
    const char* text;
    std::uint32_t position;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"2048*100000", 0, 2048},
      {"a,s,r,2048*100000,11100a", 6, 2048},
      {"   \t42", 0, 42},      // leading white space
      {"+17x", 0, 17},         // a sign, then digits up to the first other character
      {"-1", 0, 0xFFFFFFFFu},  // negative numbers wrap modulo 2^32
      {"4294967296", 0, 0},    // so do numbers too large for 32 bits
      {"4294967297", 0, 1},
      {"abc", 0, 0},  // no digit: 0
      {"- 5", 0, 0},  // a sign must be followed by the digits
      {"", 0, 0},
      {"12", 5, 0},  // a position past the end reads nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.position), c.value) << '"' << c.text << '"';
}

// A field that reaches the end of the buffer stops there: a command of exactly
// 64 characters has no zero behind it.
TEST(CommandText, FieldsStopAtTheEndOfTheText) {
  char text[8];
  std::memset(text, '7', sizeof text);
  EXPECT_EQ(ParseNumber(text, 4, 0), 7777u);
  EXPECT_EQ(PositionAfterStarIn("p,s,1000*50", 11), 9u);
  EXPECT_EQ(PositionAfterStarIn("p,s,1000", 8), 1u);  // no "*": from position 1
  const char star_behind_the_end[] = {'1', '2', '*'};
  EXPECT_EQ(PositionAfterStarIn(star_behind_the_end, 2), 1u);
}

}  // namespace
