/*
 * Passes each byte straight to the file, or feeds it with its cycle to the decoder and prints the
 * messages that yields. finish() belongs after the last byte and before the caller closes the
 * file, since it still writes. With a null file, byte, flush and finish do nothing.
 */
#include "host/simulator/line_output.hpp"

namespace g0lab::simulator {

void LineOutput::byte(const sim::LineByte& b) {
  if (!file_) return;
  if (!decode_) {
    std::fputc(b.value, file_);
    return;
  }
  decoder_.feed(b.value, b.cycle);
  print(decoder_.take());
}

void LineOutput::flush() {
  if (file_) std::fflush(file_);
}

void LineOutput::finish() {
  if (file_ && decode_) {
    decoder_.finish();
    // Example: 12 bytes skipped in 3 places, 5 of them a cut-off message, prints "skipped 7 bytes
    // in 2 places"; with only those 5 skipped, the line is left out.
    std::uint64_t cut_off = 0;
    for (const auto& m : decoder_.take()) {
      if (m.cut_off) cut_off += m.size();
      std::fprintf(file_, "%s\n", to_text(m).c_str());
    }
    // The decoder counts a cut-off message's bytes as skipped; they are
    // reported above.
    if (decoder_.skipped() > cut_off)
      std::fprintf(file_, "skipped %llu bytes in %llu places\n",
                   static_cast<unsigned long long>(decoder_.skipped() - cut_off),
                   static_cast<unsigned long long>(decoder_.resyncs() - (cut_off ? 1 : 0)));
  }
  flush();
}

void LineOutput::print(const std::vector<host::Message>& messages) {
  // Needs a non-null file; byte() has already returned otherwise.
  for (const auto& m : messages) std::fprintf(file_, "%s\n", to_text(m).c_str());
}

}  // namespace g0lab::simulator
