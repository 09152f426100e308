// Messages as the device sends them, built for tests that play a device:
// the framed UI description and a capture frame of channel 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace g0lab::test {

// "$$Q", `document`, spaces and the zero byte: the device's stored 3278
// bytes (or more, for a document that does not fit).
inline std::string framed_description(const std::string& document) {
  constexpr std::size_t kStored = 3278;
  std::string framed = "$$Q" + document;
  if (framed.size() + 1 < kStored) framed.append(kStored - 1 - framed.size(), ' ');
  return framed + '\0';
}

// A header's period field as the device writes it: "f8" and the double's
// eight bytes.
inline std::string period_field(double period_s) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &period_s, 8);
  return "f8" + s;
}

// A frame of channel 1: the header with the fields as given, `code(i)` for
// each of the 3072 samples, the end marker.
inline std::string channel_frame(const std::string& period, const std::string& bits,
                                 const std::string& high,
                                 const std::function<unsigned(int)>& code) {
  std::string f = "$$C1," + period + ",3072," + bits + ",0," + high + ";u2";
  for (int i = 0; i < 3072; ++i)
    f += {static_cast<char>(code(i) & 0xFF), static_cast<char>(code(i) >> 8)};
  return f + ";$$D" + '\0';
}

// The capture a plot is drawn from: 100 kS/s, a ramp over the converter's
// range.
inline std::string ramp_frame() {
  return channel_frame(period_field(1e-5), "12", "3.3",
                       [](int i) { return static_cast<unsigned>(i * 4) % 4096; });
}

}  // namespace g0lab::test
