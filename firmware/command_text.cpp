#include "command_text.hpp"

char UartRxBuffer[kRxBufferSize];
std::uint32_t uartRxChar_cnt;

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint32_t ParseNumberAt(std::uint32_t position) {
  std::uint32_t i = position;
  while (i < kRxBufferSize && IsSpace(UartRxBuffer[i])) ++i;
  bool negative = false;
  if (i < kRxBufferSize && (UartRxBuffer[i] == '+' || UartRxBuffer[i] == '-')) {
    negative = UartRxBuffer[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  while (i < kRxBufferSize && IsDigit(UartRxBuffer[i])) {
    value = value * 10u + static_cast<std::uint32_t>(UartRxBuffer[i] - '0');
    ++i;
  }
  return negative ? 0u - value : value;
}

std::uint32_t PositionAfterStar() {
  for (std::uint32_t i = 0; i < kRxBufferSize; ++i) {
    if (UartRxBuffer[i] == '*') return i + 1;
  }
  return 1;
}

char TailChar(std::uint32_t back) {
  const std::uint32_t n = uartRxChar_cnt;
  if (back > n) return 0;
  return UartRxBuffer[n - back];
}
