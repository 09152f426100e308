/*
 * Finds and reads command fields in place: number parsing and the star search scan the whole
 * buffer, not just the received characters, so they rely on the rest being zeroed between
 * commands; only TailChar uses the count.
 */
#include "command_text.hpp"

G0LAB_READ_BY_NAME char UartRxBuffer[kRxBufferSize];
G0LAB_READ_BY_NAME std::uint32_t uartRxChar_cnt;

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint32_t ParseNumber(const char* text, std::uint32_t size, std::uint32_t position) {
  std::uint32_t i = position;
  while (i < size && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  while (i < size && IsDigit(text[i])) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    ++i;
  }
  return negative ? 0u - value : value;
}

std::uint32_t ParseNumberAt(std::uint32_t position) {
  return ParseNumber(UartRxBuffer, kRxBufferSize, position);
}

std::uint32_t PositionAfterStarIn(const char* text, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) {
    // A star in the last place returns `size`, from which ParseNumber reads nothing and gives 0.
    if (text[i] == '*') return i + 1;
  }
  return 1;
}

std::uint32_t PositionAfterStar() { return PositionAfterStarIn(UartRxBuffer, kRxBufferSize); }

char TailChar(std::uint32_t back) {
  const std::uint32_t n = uartRxChar_cnt;
  // Keeps the unsigned index from wrapping: with n = 3, back = 4 would give 4294967295.
  if (back > n) return 0;
  return UartRxBuffer[n - back];
}
