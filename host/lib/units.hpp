// Numbers for people: a value with an SI prefix and its unit, as "1 MS/s",
// "32 MHz", "3.4 V", "15.625 ns", rather than "1e+06 S/s" or "3.400000". The
// same text in every message of the host side.
#pragma once

#include <string>
#include <string_view>

namespace g0lab::host {

// Up to `significant` significant digits (trailing zeros dropped) and the
// prefix that keeps the number between 1 and 1000 (p, n, µ, m, none, k, M,
// G). Seven digits by default: the rate limits (680.851 kS/s) come out
// whole. A value that is no number reads "not a number".
std::string engineering(double value, std::string_view unit, int significant = 7);

// Every digit a person typed (15 significant): a refused 32000001 Hz reads
// "32.000001 MHz", not the "32 MHz" it was refused against.
std::string engineering_exact(double value, std::string_view unit);

// "LOW to HIGH", each with its unit: "1 Hz to 32 MHz".
std::string engineering_range(double low, double high, std::string_view unit);

}  // namespace g0lab::host
