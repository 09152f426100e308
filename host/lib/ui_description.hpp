// The UI description as the device sends it: "$$Q", the document, padding
// (spaces), and one final zero byte, exactly the size the device stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"

namespace g0lab::host {

inline constexpr std::size_t kUiDescriptionSize = ::kUiDescriptionSize;

struct UiDescription {
  std::string document;  // without "$$Q", padding and the zero byte
  std::size_t framed_size = 0;
  std::size_t padding = 0;
  std::string error;  // empty when the framing is right
};

UiDescription parse_ui_description(const std::vector<std::uint8_t>& framed);
// What the command line and the Python module say of a description whose
// framing is wrong: "the UI description is badly framed: " and the error.
std::string badly_framed(const UiDescription& ui);

}  // namespace g0lab::host
