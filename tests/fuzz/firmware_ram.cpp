#include "tests/fuzz/firmware_ram.hpp"

#include <cstdint>
#include <vector>

// Defined by the linker for the two gathered sections (their names are C
// identifiers).
extern "C" {
extern std::uint8_t __start_g0lab_fw_data[], __stop_g0lab_fw_data[];
extern std::uint8_t __start_g0lab_fw_bss[], __stop_g0lab_fw_bss[];
}

namespace g0lab::fuzz {
namespace {

struct Image {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> bss;
  bool taken = false;
};

Image& image() {
  static Image i;
  return i;
}

std::size_t data_size() {
  return static_cast<std::size_t>(__stop_g0lab_fw_data - __start_g0lab_fw_data);
}
std::size_t bss_size() {
  return static_cast<std::size_t>(__stop_g0lab_fw_bss - __start_g0lab_fw_bss);
}

// The sections hold the address sanitizer's red zones between the globals:
// the copy must not be checked by it, nor turned into a memcpy call, which
// it intercepts and checks.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile std::uint8_t* to,
                                                        const volatile std::uint8_t* from,
                                                        std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void firmware_power_on() {
  Image& i = image();
  if (!i.taken) {
    // Nothing of the firmware has run yet, and it has no dynamic
    // initialisation: this is the image the loader made. The zeroed section
    // is copied too rather than zeroed later: the sanitizers' start-up
    // writes bookkeeping of their own into it (the address sanitizer's
    // one-definition indicators), which must stay as it was.
    i.data.resize(data_size());
    i.bss.resize(bss_size());
    copy_bytes(i.data.data(), __start_g0lab_fw_data, i.data.size());
    copy_bytes(i.bss.data(), __start_g0lab_fw_bss, i.bss.size());
    i.taken = true;
    return;
  }
  copy_bytes(__start_g0lab_fw_data, i.data.data(), i.data.size());
  copy_bytes(__start_g0lab_fw_bss, i.bss.data(), i.bss.size());
}

std::size_t firmware_ram_bytes() { return data_size() + bss_size(); }

}  // namespace g0lab::fuzz
