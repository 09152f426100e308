/*
 * Builds text in a caller's buffer while counting its full length. Every character passes through
 * the single-character Put, which keeps one byte free for the terminator that Finish writes last.
 */
#include "text_writer.hpp"

void TextWriter::Put(char c) {
  if (length + 1 < size) out[length] = c;
  ++length;
}

void TextWriter::Put(const char* text) {
  while (*text != 0) Put(*text++);
}

void TextWriter::PutUnsigned(std::uint32_t value) {
  char digits[10];
  unsigned n = 0;
  do {
    // Digits come out lowest first, so they are written backwards below; zero still yields one
    // digit.
    digits[n++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  while (n != 0) Put(digits[--n]);
}

void TextWriter::PutVolts(std::uint32_t code, unsigned decimals) {
  // code x 3.3 / 4095 x 10^decimals = code x 33 x 10^decimals / 40950,
  // rounded half up; below 2^32 for every 12-bit code up to 4 decimals.
  std::uint32_t scale = 1;
  for (unsigned i = 0; i < decimals; ++i) scale *= 10u;
  const std::uint32_t num = code * 33u * scale;
  std::uint32_t scaled = num / 40950u;
  // Code 2048 with 4 decimals: 675,840,000 / 40950 gives 16504, remainder 1200, so no round-up and
  // "1.6504".
  if (2u * (num % 40950u) >= 40950u) ++scaled;
  PutUnsigned(scaled / scale);
  Put('.');
  std::uint32_t fraction = scaled % scale;
  for (std::uint32_t place = scale / 10u; place != 0; place /= 10u) {
    Put(static_cast<char>('0' + fraction / place));
    fraction %= place;
  }
}

int TextWriter::Finish() {
  if (size != 0) out[length < size ? length : size - 1] = 0;
  return static_cast<int>(length);
}
