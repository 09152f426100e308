// Decimal number fields of the command texts.
#pragma once

#include <cstdint>

// Reads a decimal integer from UartRxBuffer starting at `position`, as the
// receive grammar defines number fields: leading white space is skipped, an
// optional sign and the decimal digits are taken, reading stops at the first
// other character or at the end of the 64-character buffer. Without a digit
// the result is 0; a negative number wraps modulo 2^32, and so does a number
// too large for 32 bits (its digits accumulate modulo 2^32).
std::uint32_t ParseNumberAt(std::uint32_t position);

// Position right behind the first "*" among the 64 buffer positions, or 1 if
// the text holds no "*".
std::uint32_t PositionAfterStar();
