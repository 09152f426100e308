// Numbers as text, both ways, with nothing cut and nothing guessed: the
// decimal numbers the device writes read back exactly (no exponents, no hex,
// no "inf" or "nan", whatever the locale), the numbers a person types, and
// numbers written for files and people in full, however many digits they take.
//
// Reading takes two functions because the two sources follow two rules. The
// device prints only plain decimals: anything else on the line is a fault or
// an attack and is refused (parse_decimal). A person writes "1e3" or "+0.5"
// for a frequency or a level, and is taken at their word (parse_real).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace g0lab::host {

// "-"? digits ("." digits)?, as the device prints integers and fixed-point
// values; nullopt for anything else (leading spaces, "+", "1e3", "0x10").
std::optional<double> parse_decimal(std::string_view text);

// A finite number as a person types it on a command line: an optional sign,
// digits with an optional point and exponent ("1e3", ".5", "+2"), or C's
// hexadecimal form ("0x1p-4"); the whole text, read the same in every locale
// (a program with Qt runs in the user's). nullopt for anything else: spaces,
// trailing characters, inf and nan.
std::optional<double> parse_real(std::string_view text);

// printf-style formatting into a string as long as the result needs.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace g0lab::host
