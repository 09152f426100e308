// Numbers as text, both ways, with nothing cut and nothing guessed: the
// decimal numbers the device writes read back exactly (no exponents, no hex,
// no "inf" or "nan", whatever the locale), and numbers written for files and
// people in full, however many digits they take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace g0lab::host {

// "-"? digits ("." digits)?, as the device prints integers and fixed-point
// values; nullopt for anything else (leading spaces, "+", "1e3", "0x10").
std::optional<double> parse_decimal(std::string_view text);

// printf-style formatting into a string as long as the result needs.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace g0lab::host
