#include "host/lib/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace g0lab::host
