#include "host/lib/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lib/sim_options.hpp"

namespace g0lab::host {
namespace {

TEST(TerminalText, ControlBytesAreShownNotObeyed) {
  struct Case {
    std::string bytes;
    std::string shown;
    std::size_t escaped;
  };
  const std::vector<Case> cases = {
      {"Tab {\n\tlabel: \"Scope\"\n}", "Tab {\n\tlabel: \"Scope\"\n}", 0},
      {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07", 2},  // window title
      {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H", 2},        // clear screen, cursor home
      {"over\rwrite", "over\\x0Dwrite", 1},
      {"\x7f", "\\x7F", 1},
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m", 2},  // C1 CSI written in UTF-8
      {"\x9b"
       "31m",
       "\\x9B31m", 1},                         // C1 CSI as one byte
      {"\xc0\xaf", "\\xC0\\xAF", 2},           // overlong "/"
      {"\xed\xa0\x80", "\\xED\\xA0\\x80", 3},  // a surrogate
      {"\xe2\x80", "\\xE2\\x80", 2},           // cut short
      {"CH1 \xc2\xb7 100 kS/s \xe2\x9c\x93 \xf0\x9f\x93\x88",
       "CH1 \xc2\xb7 100 kS/s \xe2\x9c\x93 \xf0\x9f\x93\x88", 0},
      {std::string("a\0b", 3), "a\\x00b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto t = for_terminal(c.bytes);
    EXPECT_EQ(t.text, c.shown);
    EXPECT_EQ(t.escaped, c.escaped);
  }
}

// The escaped line stands for the bytes exactly: g0lab-sim's --send (and
// 'g0lab send') reads every byte back from it.
TEST(TerminalText, EscapedAsciiReadsBackToTheSameBytes) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string line = escaped_ascii(every_byte);
  for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  std::string error;
  EXPECT_EQ(unescape(line, error), every_byte) << error;
  EXPECT_EQ(escaped_ascii("a\\b\r"), "a\\x5Cb\\x0D");
  EXPECT_EQ(escaped_ascii("it's", std::string::npos, "'"), "it\\x27s");
  // A limit ends the line at the first byte past it.
  EXPECT_EQ(escaped_ascii("abcdef", 3), "abc");
  EXPECT_EQ(escaped_ascii("ab\x01"
                          "cdef",
                          3),
            "ab\\x01");
}

}  // namespace
}  // namespace g0lab::host
