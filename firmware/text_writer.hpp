// The device's formatted output: texts built piece by piece into a fixed
// buffer, with the C library's snprintf truncation and result (the full
// length of the text; at most size - 1 characters written and always a
// terminating zero), without the C library's formatter, its floating-point
// conversions or their flash.
#pragma once

#include <cstdint>

struct TextWriter {
  char* out;
  std::uint32_t size;
  std::uint32_t length = 0;  // of the whole text, also past what fits

  void Put(char c);
  void Put(const char* text);
  // Decimal, as "%u" prints it.
  void PutUnsigned(std::uint32_t value);
  // The voltage of converter code `code` (0..4095 of 3.3 V full scale) with
  // `decimals` decimals (1..4), as "%.<decimals>f" prints the voltmeter's
  // value code / 4095 x 3.3: the exact value rounded half up. (Every code
  // and both decimal counts the device uses give the very text the C library
  // prints for the float the voltmeter computed that way; the tests check it
  // for all of them.)
  // The emulator's check calls it by name in the image: kept out of line.
  __attribute__((noinline, used)) void PutVolts(std::uint32_t code, unsigned decimals);
  // Terminates the text and returns its full length, as snprintf does.
  int Finish();
};
