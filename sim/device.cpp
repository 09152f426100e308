/*
 * Flattens the received line bytes into one string, dropping their arrival times.
 */
#include "sim/device.hpp"

namespace g0lab::sim {

std::string Device::received_bytes() {
  std::string out;
  out.reserve(received().size());
  for (const LineByte& b : received()) out.push_back(static_cast<char>(b.value));
  return out;
}

}  // namespace g0lab::sim
