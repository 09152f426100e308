// The IEEE binary value nearest a ratio of integers, computed with integers
// only: the processor has no floating-point unit, and the device needs just
// two such numbers (the channel header's sample period, the supply estimate),
// each one correctly rounded conversion.
#pragma once

#include <cstdint>

// The IEEE 754 double nearest num / den (round to nearest, ties to even), as
// its bit pattern. num and den are not 0, and the quotient lies well inside
// the normal range (2^-1000 to 2^1000).
std::uint64_t DoubleBitsOfRatio(std::uint64_t num, std::uint64_t den);

// The same as an IEEE 754 single (float).
std::uint32_t FloatBitsOfRatio(std::uint64_t num, std::uint64_t den);
