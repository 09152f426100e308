// The command being received, as the receive handler collects it, and how
// the commands read their fields from it. The receive handler writes the
// text; the commands (which it runs) only read it.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

// Reads a decimal integer from `text` (`size` characters) starting at
// `position`, as the receive grammar defines number fields: leading white
// space is skipped, an optional sign and the decimal digits are taken, reading
// stops at the first other character or at the end of the text. Without a
// digit the result is 0; a negative number wraps modulo 2^32, and so does a
// number too large for 32 bits (its digits accumulate modulo 2^32).
std::uint32_t ParseNumber(const char* text, std::uint32_t size, std::uint32_t position);
// The same in the command being received (the 64-character buffer).
std::uint32_t ParseNumberAt(std::uint32_t position);

// Position right behind the first "*" among the `size` characters of `text`,
// or 1 if there is none; PositionAfterStar() in the command being received.
std::uint32_t PositionAfterStarIn(const char* text, std::uint32_t size);
std::uint32_t PositionAfterStar();

// Character `back` positions from the end of the command (1 = the last one).
// Positions before the start of a short command read as 0: not "1", and no
// pretrigger letter or trigger channel.
char TailChar(std::uint32_t back);
